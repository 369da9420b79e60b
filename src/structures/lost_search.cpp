#include "structures/lost_search.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/session.h"
#include "diagnostics/progress.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/fat_geometry.h"
#include "structures/layout.h"

namespace halvora {

namespace {

constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBootSectorCode = 48;
// A volume smaller than a 1.44 MB floppy (2,880 sectors, with a margin) is taken for FAT12.
constexpr uint64_t kSmallVolumeSectors = 2890;
// How far the forward scan reads beyond the sector, or beyond the last lost volume, in
// transfer units.
constexpr uint64_t kForwardReach = 4096;
// The master file tables (records that name where they start themselves) weighed before the
// search gives up on confirming one.
constexpr int kMftTablesWeighed = 4;
constexpr const char* kLayoutUnconfirmed =
    "The layout of the volume could not be confirmed from its contents, so its boot sector is "
    "not rebuilt.";

// The state of one search; nothing outlives the call.
struct Search {
    Search(Session& session, const SearchOptions& o) : s(session), options(o) {}
    Session& s;
    const SearchOptions& options;
    uint64_t a = 0;         // the sector under examination
    uint64_t size = 0;      // D: the expected size of what starts at a
    uint64_t unit = 0;      // the transfer unit
    uint64_t last_sector = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> second;
    HoleMap holes;
    SearchOutcome outcome;
};

void wait_while_held(Session& s) {
    while (s.main.worker_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The common step before every read of the scans: hold while a question is open, show where
// the search is, and tell whether the scan was cancelled.
bool step(Search& k, uint64_t sector) {
    wait_while_held(k.s);
    progress_set_status(k.s, text_format("Detecting drive parameters at sector %lld",
                                         static_cast<long long>(sector)));
    if (k.s.main.cancel_requested.load()) {
        k.outcome.cancelled = true;
        return false;
    }
    return true;
}

// The first of the positions e, e + unit, ... (relative to the sector under examination)
// whose read may hold data, or the first at or past `stop`: the ones before it lie wholly in a
// hole of a sparse image and would read as zeros.
uint64_t past_holes(Search& k, uint64_t e, uint64_t stop) {
    const uint64_t at = k.a + e;
    // Past the reach of 32-bit sector numbers every read fails, which is not a hole's zeros.
    if (e >= stop || at > 0xFFFFFFFFull) return e;
    const uint64_t data =
        std::min<uint64_t>(next_data_sector(*k.s.device.handle, k.holes, at), 0x100000000ull);
    if (data < at + k.unit) return e;
    const uint64_t passed = std::min((data - at) / k.unit, (stop - e + k.unit - 1) / k.unit);
    return e + passed * k.unit;
}

const PartitionRecord* partition_at(const Session& s, uint64_t sector) {
    for (size_t i = 1; i < s.partitions.size(); ++i)
        if (s.partitions[i].start == sector) return &s.partitions[i];
    return nullptr;
}

bool check_48_recorded(const Session& s, uint64_t sector) {
    return result_recorded(s, kNoBootSectorCode, sector);
}

void conclude(Search& k, uint8_t kind, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    SearchOutcome& o = k.outcome;
    o.kind = kind;
    o.layout_found = true;
    o.parameter1 = p1;
    o.parameter2 = p2;
    o.parameter3 = p3;
    o.parameter4 = p4;
    if (k.options.check_only) return;
    record_result(k.s, kNoBootSectorCode, k.a, 4, nullptr, p1, p2, p3, p4,
                  no_boot_sector_detail(k.s, k.a));
}

// A boot sector met by the forward scan where a partition table was expected: a lost volume.
// Returns the sectors it spans, so that the scan goes on behind it.
uint64_t lost_volume_at(Search& k, uint64_t e) {
    const uint8_t* b = k.buffer.data();
    if (!boot_signature_ok(b)) return 0;
    const VolumeRecognition v = volume_recognise(b);
    if (v.type_code == 0) return 0;
    ++k.outcome.lost_volumes;

    const uint64_t at = k.a + e;
    uint64_t size = v.size;
    if (k.size < e + size) size = k.size > e ? k.size - e : 0;
    // Whatever the boot sector claims, the volume ends on the disk.
    size = at >= k.last_sector ? 0 : std::min(size, k.last_sector - at);

    if (!k.options.check_only) {
        const std::string detail =
            text_format("A lost volume has been detected at sector %lld. %s file system - %s",
                        static_cast<long long>(at), v.fs_name.c_str(), v.volume_text.c_str()) +
            format_size(static_cast<int64_t>(size)) + ".";
        k.s.diag.lost_fs_name = v.fs_name;
        k.s.diag.lost_volume_text = v.volume_text;
        record_result(k.s, kLostPartitionCode, at, 2, nullptr, 0, 0, v.type_code, size, detail);
        if (k.s.diag.last_lost_is_new.load() && k.s.partitions.size() < layout_partition_limit(k.s)) {
            PartitionRecord r;
            r.start = at;
            r.end = at + size;
            r.name = partition_name_lost(size);
            r.type = v.type_code;
            r.found_by_scan = true;
            r.lost = true;
            r.volume_text = v.volume_text.substr(0, 31);
            k.s.partitions.push_back(std::move(r));
        }
    }
    return size;
}

// Counts, in the first sector of a file allocation table, the entries that follow their
// predecessor by one, read as 16-bit and as 32-bit entries. A chain of 16-bit entries marks
// FAT16.
bool sequence_says_fat16(const uint8_t* fat) {
    uint32_t count16 = 0, count32 = 0;
    uint32_t previous = 0;
    for (size_t i = 0; i < 112; ++i) {
        const uint32_t v = le16(fat + 32 + 2 * i);
        if (v == previous + 1) ++count16;
        previous = v;
    }
    previous = 0;
    for (size_t i = 0; i < 112; ++i) {
        const uint32_t v = le32(fat + 64 + 4 * i);
        if (v == (previous & 0xFFFF) + 1) ++count32;
        previous = v;
    }
    return count16 > count32;
}

// Check 48 for a volume whose layout could not be worked out for certain: the finding stands,
// but nothing is selected for a rebuild that would have to guess.
void conclude_unconfirmed(Search& k, uint8_t kind) {
    SearchOutcome& o = k.outcome;
    o.kind = kind;
    o.layout_found = false;
    o.parameter1 = kind;
    o.parameter2 = o.parameter3 = o.parameter4 = 0;
    if (k.options.check_only) return;
    record_result(k.s, kNoBootSectorCode, k.a, 4, nullptr, kind, 0, 0, 0,
                  no_boot_sector_detail(k.s, k.a) + " " + kLayoutUnconfirmed);
    std::lock_guard<std::mutex> guard(k.s.diag.results.lock);
    for (auto r = k.s.diag.results.items.rbegin(); r != k.s.diag.results.items.rend(); ++r) {
        if (r->check_code == kNoBootSectorCode && r->sector == k.a) {
            r->selected = false;
            break;
        }
    }
}

// A FAT volume: its geometry as far as the volume confirms it. False when no allocation table
// lies where the volume starts.
bool conclude_fat(Search& k, uint64_t first_table) {
    const uint64_t unit = k.unit;
    const FatSectorReader read = [&k, unit](uint64_t offset, uint8_t* out) {
        const uint64_t at = k.a + offset * unit;
        return step(k, at) && read_transfer_unit(k.s, at, out);
    };
    const FatGeometryResult r =
        fat_geometry_find(k.s, read, k.size / unit, static_cast<uint32_t>(unit * kSectorSize),
                          first_table / unit);
    if (k.outcome.cancelled || r.finding == FatFinding::none) return false;
    const Check48Parameters p = fat_geometry_pack(r, k.a, static_cast<uint32_t>(unit));
    if (r.finding == FatFinding::unconfirmed) conclude_unconfirmed(k, r.kind_guess);
    else conclude(k, r.geometry.kind, p.p1, p.p2, p.p3, p.p4);
    return true;
}

bool is_ntfs_backup(const uint8_t* b, uint64_t offset) {
    if (!boot_signature_ok(b) || b[0] != 0xEB || b[1] != 0x52 || b[2] != 0x90) return false;
    if (std::memcmp(b + 3, "NTFS", 4) != 0) return false;
    const uint64_t total = ntfs_total_sectors(b);
    return (total >= offset ? total - offset : offset - total) <= 10;
}

// "FILE" at the start and the name $MFT, in 16-bit characters ending in a zero character,
// within the first 512 bytes.
bool is_mft_record_sector(const uint8_t* b) {
    if (std::memcmp(b, "FILE", 4) != 0) return false;
    static const uint8_t name[10] = {'$', 0, 'M', 0, 'F', 0, 'T', 0, 0, 0};
    for (size_t i = 0; i + sizeof name <= kSectorSize; ++i)
        if (std::memcmp(b + i, name, sizeof name) == 0) return true;
    return false;
}

// Puts back the last two bytes of each 512-byte part of a file record from its update
// sequence array; a record whose array does not fit is left as read.
void apply_fixups(uint8_t* rec, size_t len) {
    const size_t array = le16(rec + 4);
    const size_t count = le16(rec + 6);
    if (count < 2 || array + 2 * count > len) return;
    for (size_t i = 1; i < count; ++i) {
        const size_t end = i * kSectorSize;
        if (end > len) return;
        if (std::memcmp(rec + end - 2, rec + array, 2) != 0) return;
        std::memcpy(rec + end - 2, rec + array + 2 * i, 2);
    }
}

// What the $DATA attribute of the master file table's first record says.
struct MftData {
    uint64_t sectors_per_cluster = 1;
    bool have_start = false;
    uint64_t start_cluster = 0;  // the first run's cluster
};

uint64_t round_up_power_of_two(uint64_t q) {
    uint64_t p = 1;
    while (p < q && p < 256) p *= 2;
    return p;
}

// Walks the attributes of a file record. False when the record points outside itself: it is
// then not taken for a record of the master file table.
bool read_mft_data(const uint8_t* rec, size_t len, MftData& out) {
    size_t off = le16(rec + 20);
    for (int n = 0; n < 90; ++n) {
        if (off + 8 > len) return false;
        const uint32_t type = le32(rec + off);
        if (type == 0xFFFFFFFF) return true;
        const uint32_t length = le32(rec + off + 4);
        if (length == 0) return true;
        if (type == 0x80) {
            if (off + 64 > len || length < 64) return false;
            const bool non_resident = rec[off + 8] != 0;
            const uint64_t data_bytes = le64(rec + off + 48);
            if (non_resident && data_bytes > 4096) {
                const size_t end = std::min(len, off + size_t{length});
                size_t pos = off + le16(rec + off + 32);
                const size_t first = pos;
                uint64_t clusters = 0;
                bool first_run = true;
                while (pos - first < 100) {
                    if (pos >= end) return false;
                    const uint8_t header = rec[pos];
                    const size_t count_bytes = header & 0x0F;
                    const size_t offset_bytes = header >> 4;
                    if (count_bytes == 0) break;
                    if (count_bytes > 8 || offset_bytes > 8 ||
                        pos + 1 + count_bytes + offset_bytes > end)
                        return false;
                    uint64_t count = 0;
                    for (size_t i = 0; i < count_bytes; ++i)
                        count |= uint64_t{rec[pos + 1 + i]} << (8 * i);
                    if (first_run && offset_bytes > 0) {
                        uint64_t lcn = 0;
                        for (size_t i = 0; i < offset_bytes; ++i)
                            lcn |= uint64_t{rec[pos + 1 + count_bytes + i]} << (8 * i);
                        const bool negative = (lcn >> (8 * offset_bytes - 1)) & 1;
                        if (!negative) {
                            out.have_start = true;
                            out.start_cluster = lcn;
                        }
                    }
                    first_run = false;
                    clusters += count;
                    pos += 1 + count_bytes + offset_bytes;
                }
                const uint64_t data_sectors = (data_bytes + kSectorSize - 1) / kSectorSize;
                // No clusters at all gives the smallest cluster rather than a division by zero.
                out.sectors_per_cluster =
                    clusters == 0 ? 1 : round_up_power_of_two(data_sectors / clusters);
                return true;
            }
        }
        off += length;
        if (off >= 1025) return true;
    }
    return true;
}

// The first cluster of a file record's non-resident $DATA attribute; false when it has none.
bool data_start_cluster(const uint8_t* rec, size_t len, uint64_t* out) {
    size_t off = le16(rec + 20);
    for (int n = 0; n < 90 && off + 8 <= len; ++n) {
        const uint32_t type = le32(rec + off);
        const uint32_t length = le32(rec + off + 4);
        if (type == 0xFFFFFFFF || length == 0) return false;
        if (type == 0x80 && rec[off + 8] != 0 && off + 64 <= len) {
            const size_t run = off + le16(rec + off + 32);
            if (run >= len) return false;
            const size_t count_bytes = rec[run] & 0x0F, offset_bytes = rec[run] >> 4;
            if (count_bytes == 0 || offset_bytes == 0 || offset_bytes > 8 ||
                run + 1 + count_bytes + offset_bytes > len)
                return false;
            uint64_t lcn = 0;
            for (size_t i = 0; i < offset_bytes; ++i)
                lcn |= uint64_t{rec[run + 1 + count_bytes + i]} << (8 * i);
            if ((lcn >> (8 * offset_bytes - 1)) & 1) return false;
            *out = lcn;
            return true;
        }
        off += length;
    }
    return false;
}

// The master file table is the record named $MFT whose own run list says it starts where it
// lies; its second record ($MFTMirr) names the mirror, and the mirror must hold a copy of that
// very first record. A record of an older file system left under a quick format fails one of
// these, so its place is never written into a new boot sector.
void conclude_mft(Search& k) {
    const size_t record_units = k.unit >= 2 ? 1 : 2;
    const uint64_t record_sectors = record_units * k.unit;
    const size_t record_bytes = record_sectors * kSectorSize;
    std::vector<uint8_t> raw(record_bytes), rec(record_bytes), copy(record_bytes);
    int tables = 0;
    const auto read_record = [&k, record_sectors](uint64_t at, uint8_t* out) {
        return k.a + at + record_sectors - 1 <= 0xFFFFFFFFull &&
               sector_read(k.s, *k.s.device.handle, static_cast<uint32_t>(k.a + at),
                           static_cast<uint32_t>(record_sectors), out) ==
                   record_sectors * kSectorSize;
    };
    for (uint64_t n = 0; n < k.size; n += k.unit) {
        // Zeros are no file record.
        const uint64_t next = past_holes(k, n, k.size);
        if (next != n) {
            if (!step(k, k.a + next - k.unit)) return;
            n = next;
            if (n >= k.size) return;
        }
        if (!step(k, k.a + n)) return;
        if (!read_transfer_unit(k.s, k.a + n, k.buffer.data())) continue;
        if (!is_mft_record_sector(k.buffer.data())) continue;
        if (!read_record(n, raw.data())) continue;
        rec = raw;
        apply_fixups(rec.data(), rec.size());
        MftData here;
        if (!read_mft_data(rec.data(), rec.size(), here) || !here.have_start) continue;
        const uint64_t spc = here.sectors_per_cluster;
        if (here.start_cluster > UINT64_MAX / spc || here.start_cluster * spc != n) continue;
        // A table that names itself but no mirror holding it is not confirmed by reading on
        // through the rest of a large volume.
        if (++tables > kMftTablesWeighed) return;

        if (!read_record(n + record_sectors, copy.data())) continue;
        apply_fixups(copy.data(), copy.size());
        uint64_t mirror_cluster = 0;
        if (!data_start_cluster(copy.data(), copy.size(), &mirror_cluster) ||
            mirror_cluster > (k.size / spc))
            continue;
        const uint64_t mirror = mirror_cluster * spc;
        if (mirror == n || mirror >= k.size || !read_record(mirror, copy.data()) || copy != raw)
            continue;
        conclude(k, search_ntfs, search_ntfs + kCheck48Confirmed + spc * 65536, mirror, k.size, n);
        return;
    }
}

void conclude_ntfs(Search& k) {
    const uint64_t from = k.size < 5 ? k.a : k.a + k.size - 5;
    for (uint64_t x = from; x <= k.a + k.size; ++x) {
        if (!step(k, x)) return;
        if (!read_transfer_unit(k.s, x, k.buffer.data())) continue;
        if (!is_ntfs_backup(k.buffer.data(), x - k.a)) continue;
        conclude(k, search_ntfs, search_ntfs, kNtfsBackupMarker, x, 0);
        return;
    }
    conclude_mft(k);
}

}  // namespace

std::string no_boot_sector_detail(const Session& s, uint64_t sector) {
    std::string who = "The disk";
    for (const PartitionRecord& r : s.partitions) {
        const uint8_t c = r.drive_letter;
        if (r.start == sector && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            who = text_format("Drive %c:", c);
            break;
        }
    }
    return who + " does not start with a valid boot sector or partition table.";
}

SearchOutcome boot_sector_search(Session& s, uint64_t sector, const SearchOptions& options) {
    Search k(s, options);
    k.a = sector;
    k.last_sector = s.device.highest_sector;
    // The search counts in 32-bit sectors: on a larger disk it reaches the last of them.
    const uint64_t whole_end = s.partitions.empty()
                                   ? s.device.highest_sector
                                   : std::min<uint64_t>(s.partitions[0].end, s.device.highest_sector);
    if (k.a > whole_end) return k.outcome;

    for (size_t i = 1; i < s.partitions.size(); ++i) {
        PartitionRecord& r = s.partitions[i];
        if (fs_kind_of_type(r.type) != 0) r.non_windows = false;
        else if (!r.non_windows)
            log_append(s, text_format("Non-Windows partition detected at sector %lld\r\n",
                                      static_cast<long long>(k.a)));
    }
    if (check_48_recorded(s, k.a)) return k.outcome;
    const PartitionRecord* record = partition_at(s, k.a);
    if (record && record->non_windows) return k.outcome;
    const uint8_t record_kind = record ? fs_kind_of_type(record->type) : 0;

    const bool expect_volume = volume_start_test(s, static_cast<uint32_t>(k.a)) ||
                               record != nullptr || !s.device.identity.physical;
    // Outside a partition record the volume can reach no further than the end of the disk.
    if (record && record->end >= record->start) k.size = uint64_t{record->end} - record->start + 1;
    else k.size = uint64_t{s.device.highest_sector} + 1 - k.a;
    // Whatever a table claims (a corrupted count, an image cut short), nothing lies past the
    // disk's end: every search below reads within it.
    k.size = std::min(k.size, uint64_t{s.device.highest_sector} + 1 - k.a);

    k.unit = s.device.transfer_unit;
    if (k.unit == 0) return k.outcome;
    k.buffer.assign(k.unit * kSectorSize, 0);
    k.second.assign(k.unit * kSectorSize, 0);
    if (!read_transfer_unit(s, k.a, k.buffer.data())) return k.outcome;
    const bool ntfs_named = std::memcmp(k.buffer.data() + 3, "NTFS", 4) == 0;

    uint64_t limit = std::min(k.a + kForwardReach * k.unit, k.a + k.size);
    uint8_t kind = search_nothing;
    uint64_t fat_offset = 0;
    progress_set_status(s, "Detecting drive parameters");

    if (!ntfs_named) {
        for (uint64_t e = k.unit; k.a + e < limit; e += k.unit) {
            const uint64_t next = past_holes(k, e, limit - k.a);
            if (next != e) {
                // What a read of zeros does to the conclusion, once for them all; the last of
                // them shows where the search stands.
                if (!step(k, k.a + next - k.unit)) return k.outcome;
                if (k.size < kSmallVolumeSectors) kind = search_fat12;
                if (!expect_volume) kind = search_lost_volumes;
                e = next;
                if (k.a + e >= limit) break;
            }
            if (!step(k, k.a + e)) return k.outcome;
            if (!read_transfer_unit(s, k.a + e, k.buffer.data())) continue;
            const uint8_t* b = k.buffer.data();
            if (k.size < kSmallVolumeSectors) kind = search_fat12;
            bool fat_found = false;
            if (b[0] == 0xF8 && b[1] == 0xFF && b[2] == 0xFF && (b[3] == 0xFF || b[3] == 0x0F) &&
                b[4] == 0xFF && b[5] == 0xFF && b[6] == 0xFF) {
                kind = search_fat32;
                fat_offset = e;
                fat_found = true;
            }
            if (b[0] == 0xF8 && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) {
                kind = search_fat16;
                fat_offset = e;
                fat_found = true;
            }
            if (fat_found) {
                if (sequence_says_fat16(b)) kind = search_fat16;
                break;
            }
            if (!expect_volume) {
                kind = search_lost_volumes;
                const uint64_t spans = lost_volume_at(k, e);
                if (spans != 0) {
                    e += spans;
                    limit = std::min(k.a + e + kForwardReach * k.unit, k.a + k.size);
                }
            }
        }
    }

    k.outcome.kind = kind;
    switch (kind) {
    case search_fat12:
        // Too small for anything but FAT12: the finding stands even with no table to go by.
        if (!conclude_fat(k, fat_offset) && !k.outcome.cancelled) conclude_unconfirmed(k, search_fat12);
        break;
    case search_fat16:
    case search_fat32:
        conclude_fat(k, fat_offset);
        break;
    case search_nothing:
        // A FAT12 table starts without the signature the scan looks for.
        if (!ntfs_named && conclude_fat(k, 0)) break;
        k.outcome.kind = search_ntfs;
        conclude_ntfs(k);
        break;
    default:
        break;
    }
    // A partition whose entry names a FAT or NTFS file system and whose boot sector is not usable
    // is a finding, even when its layout could not be worked out.
    if (!k.outcome.cancelled && expect_volume && record_kind != 0 && !check_48_recorded(s, k.a))
        conclude_unconfirmed(k, record_kind);
    return k.outcome;
}

}  // namespace halvora
