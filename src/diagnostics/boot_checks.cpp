#include "diagnostics/boot_checks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/lost_search.h"

namespace halvora {

namespace {

constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kMftCode = 14;
constexpr int32_t kSectorSizeCode = 32;
constexpr int32_t kClusterCode = 33;
constexpr int32_t kFatCountCode = 34;
constexpr int32_t kMirrorCode = 41;
constexpr int32_t kTotalsCode = 43;
constexpr int32_t kSerialCode = 45;
constexpr int32_t kNoBootSectorCode = 48;
constexpr int32_t kFileRecordCode = 52;
constexpr int32_t kIndexBufferCode = 53;

// The step codes the event log prints with a failure, one for each test.
enum StepCode : uint32_t {
    step_boot_unreadable = 6,
    step_boot_read = 7,
    step_mft_sound = 8,
    step_mirror_sound = 9,
    step_file_record_sound = 10,
    step_file_record_bad = 11,
    step_index_bad = 12,
    step_index_sound = 13,
    step_ntfs_serial_duplicate = 14,
    step_ntfs_serial_unique = 15,
    step_ntfs_sector_size_bad = 16,
    step_ntfs_sector_size_sound = 17,
    step_fat_count_sound = 20,
    step_totals_sound = 21,
    step_fat_sector_size_sound = 22,
    step_fat_serial_duplicate = 23,
    step_fat_serial_unique = 24,
    step_cluster_sound = 25,
    step_mft_bad = 70,
    step_mft_unreadable = 71,
    step_mirror_bad = 72,
    step_mirror_unreadable = 73,
    step_root_directory_bad = 74,
    step_fat_unstable = 75,
    step_fat_bad = 76,
    step_reserved_bad = 77,
    step_root_entries_bad = 78,
    step_fat32_total_small = 79,
    step_fat_total_small = 80,
    step_media_bad = 81,
    step_cluster_zero = 82,
    step_totals_both = 85,
    step_fat_sector_size_bad = 86,
    step_cluster_bad = 90,
    step_ntfs_total_small = 101,
    step_mirror_not_file = 103,
};

// Why check-only mode failed, completing "Error could not be repaired because %s".
constexpr const char* kReasonBootUnreadable = "the boot sector could not be read.";
constexpr const char* kReasonReserved = "the reserved sectors value is invalid.";
constexpr const char* kReasonFat = "the boot sector does not correctly link to a valid file allocation table.";
constexpr const char* kReasonFatUnstable = "the file allocation table could not be read consistently.";
constexpr const char* kReasonRootDirectory = "the boot sector does not correctly link to a valid root directory.";
constexpr const char* kReasonRootEntries = "invalid number of root directory entries reported.";
constexpr const char* kReasonTotalSmall = "the total sectors on the volume is too small.";
constexpr const char* kReasonMedia = "the media descriptor value is invalid.";
constexpr const char* kReasonCluster = "invalid number of sectors per cluster reported.";
constexpr const char* kReasonFatCount = "invalid number of file allocation tables reported.";
constexpr const char* kReasonTotalsBoth = "the large and small total sector values are both set.";
constexpr const char* kReasonSectorSize = "bytes per sector value is invalid.";
constexpr const char* kReasonMftUnreadable = "disk read failure in the MFT table.";
constexpr const char* kReasonMft = "the boot sector does not correctly link to a valid MFT table.";
constexpr const char* kReasonMirrorUnreadable = "disk read failure in the MFT mirror table.";
constexpr const char* kReasonMirror = "boot sector does not link to a valid MFT mirror table.";
constexpr const char* kReasonFileRecord = "invalid number of clusters per file record segment.";
constexpr const char* kReasonIndex = "invalid number of clusters per index.";
constexpr const char* kReasonSerial = "duplicate volume serial numbers detected.";

// The pseudo-random steps by which a proposed serial moves on run from 0 to 32767.
constexpr uint32_t kSerialStepRange = 32768;
// After this many draws the proposal moves on by one, so a source stuck at 0 still ends.
constexpr int kSerialDraws = 1000;

// NTFS keeps its file records and index buffers at these sizes on 512-byte sectors; a device
// with larger sectors makes them at least one sector.
constexpr uint64_t kFileRecordBytes = 1024;
constexpr uint64_t kIndexBufferBytes = 4096;

// One run of the checks over one sector.
struct Check {
    Check(Session& session, uint64_t at, bool only)
        : s(session), sector(at), check_only(only), unit(session.device.transfer_unit),
          bytes(size_t{session.device.transfer_unit} * kSectorSize) {}
    Session& s;
    uint64_t sector;
    bool check_only;
    uint32_t unit;  // f: 512-byte sectors in one device sector
    size_t bytes;   // one device sector
    BootCheckVerdict verdict;
};

void step(Check& c, uint32_t code) { c.s.diag.step_code = code; }

// A scan stops at its next test once cancelled; the repair's verification runs to its end.
bool cancelled(const Check& c) { return !c.check_only && c.s.main.cancel_requested.load(); }

// A test that shows no usable boot sector: check-only mode gives the reason, a scan hands the
// sector to the search, which works out the volume's real layout.
void fail(Check& c, const char* reason) {
    if (c.check_only) {
        c.verdict.check_failed = true;
        c.verdict.failure_reason = reason;
        return;
    }
    boot_sector_search(c.s, c.sector);
}

void pass(Check& c, int32_t code, uint64_t p1 = 0) {
    if (c.check_only) return;
    record_result(c.s, code, c.sector, severity_pass, catalogue_find(code)->pass_message, p1, 0, 0, 0);
}

void record_failure(Check& c, int32_t code, uint32_t severity, uint64_t p1, uint64_t p2 = 0,
                    uint64_t p3 = 0, const std::string& detail = {}) {
    record_result(c.s, code, c.sector, severity, catalogue_find(code)->failure_message, p1, p2, p3,
                  0, detail);
}

// One device sector (or `count` of them); false when it did not arrive in full or lies beyond
// the 32-bit sector numbers of the device.
bool read_at(Check& c, uint64_t sector, std::vector<uint8_t>& buffer, uint32_t count = 1) {
    buffer.assign(c.bytes * count, 0);
    if (count == 1) return read_transfer_unit(c.s, sector, buffer.data());
    if (!c.s.device.handle || c.unit == 0 || sector > 0xFFFFFFFFull) return false;
    return sector_read(c.s, *c.s.device.handle, static_cast<uint32_t>(sector), c.unit * count,
                       buffer.data()) == buffer.size();
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string location_label(const Session& s, uint64_t sector) {
    const PartitionList& list = s.partitions;
    if (sector > 0) {
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].start == sector && is_letter(list[i].drive_letter))
                return text_format("Boot Sector of %c: ", list[i].drive_letter);
    } else if (list.size() == 1 && is_letter(list[0].drive_letter)) {
        return text_format("Boot Sector of %c: ", list[0].drive_letter);
    }
    return "Boot Sector ";
}

bool check_48_recorded(const Session& s, uint64_t sector) {
    return result_recorded(s, kNoBootSectorCode, sector);
}

// Only volumes whose file system gave up a serial number can be compared.
bool serial_known(const MachineVolume& v) {
    return v.fs == VolumeFs::fat12 || v.fs == VolumeFs::fat16 || v.fs == VolumeFs::fat32 ||
           v.fs == VolumeFs::ntfs;
}

bool serial_carried(const Session& s, uint32_t serial) {
    return std::any_of(s.machine.volumes.begin(), s.machine.volumes.end(),
                       [serial](const MachineVolume& v) { return serial_known(v) && v.serial == serial; });
}

// Returns false when check-only mode stops here.
bool serial_test(Check& c, uint32_t serial, uint64_t offset, uint32_t step_duplicate,
                 uint32_t step_unique) {
    char first = 0, second = 0;
    for (const MachineVolume& v : c.s.machine.volumes) {
        if (!serial_known(v) || v.serial != serial) continue;
        if (first == 0) {
            first = v.letter;
        } else {
            second = v.letter;
            break;
        }
    }
    if (second == 0) {
        step(c, step_unique);
        pass(c, kSerialCode);
        return true;
    }
    step(c, step_duplicate);
    if (c.check_only) {
        fail(c, kReasonSerial);
        return false;
    }
    // The repair writes the proposal, so it must not become the next duplicate.
    uint32_t proposed = serial;
    for (int draws = 0; serial_carried(c.s, proposed); ++draws)
        proposed += draws < kSerialDraws ? c.s.random.next() % kSerialStepRange : 1;
    const std::string detail =
        text_format(catalogue_find(kSerialCode)->failure_detail, first, second, serial);
    record_failure(c, kSerialCode, severity_minor, proposed, offset, serial, detail);
    return true;
}

// NTFS gives a size in clusters when a cluster holds at least one, else as the negative power
// of two of the size in bytes (1024 bytes: 0xF6, 4096 bytes: 0xF4).
uint32_t ntfs_clusters_field(uint64_t size_bytes, uint64_t cluster_bytes) {
    if (cluster_bytes != 0 && cluster_bytes <= size_bytes)
        return static_cast<uint32_t>(size_bytes / cluster_bytes);
    return static_cast<uint32_t>(256 - std::countr_zero(size_bytes));
}

bool sector_size_sound(const Check& c, uint16_t bytes_per_sector) {
    return bytes_per_sector % kSectorSize == 0 && bytes_per_sector / kSectorSize == c.unit;
}

// A record of the master file table: "FILE" at one of its first four offsets ...
bool mft_file_text(const std::vector<uint8_t>& rec) {
    for (size_t i = 0; i < 4 && i + 4 <= rec.size(); ++i)
        if (std::memcmp(rec.data() + i, "FILE", 4) == 0) return true;
    return false;
}

// ... and the name $MFT in 16-bit characters within its first 1024 bytes.
bool mft_name(const std::vector<uint8_t>& rec) {
    for (size_t i = 0; i < 1024 && i + 8 <= rec.size(); ++i) {
        const uint8_t* p = rec.data() + i;
        if (p[0] == '$' && p[2] == 'M' && p[4] == 'F' && p[6] == 'T' && p[7] == 0) return true;
    }
    return false;
}

// Where the table at `cluster` starts, or none when that lies beyond the device's sector numbers.
bool cluster_sector(const Check& c, uint64_t cluster, uint64_t per_cluster, uint64_t* out) {
    if (cluster > 0xFFFFFFFFull) return false;
    *out = c.sector + cluster * per_cluster * c.unit;
    return true;
}

// A sector size other than the disk's whose master file table lies where that size puts it.
bool made_for_other_sectors(Check& c, const uint8_t* b) {
    const uint16_t bytes = boot_bytes_per_sector(b);
    if (sector_size_sound(c, bytes) || bytes < kSectorSize || bytes > 4096 ||
        (bytes & (bytes - 1)) != 0 || bytes % (c.unit * kSectorSize) != 0)
        return false;
    const uint64_t scale = bytes / (c.unit * kSectorSize);
    uint64_t at = 0;
    std::vector<uint8_t> rec;
    return cluster_sector(c, ntfs_mft_cluster(b), boot_sectors_per_cluster(b) * scale, &at) &&
           read_at(c, at, rec, 2) && mft_file_text(rec) && mft_name(rec);
}

void unselect_last(Session& s, int32_t code, uint64_t sector) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (auto r = s.diag.results.items.rbegin(); r != s.diag.results.items.rend(); ++r) {
        if (r->check_code == code && r->sector == sector) {
            r->selected = false;
            return;
        }
    }
}

void ntfs_steps(Check& c, const std::vector<uint8_t>& boot) {
    const uint8_t* b = boot.data();
    if (ntfs_total_sectors(b) < 10) {
        step(c, step_ntfs_total_small);
        return fail(c, kReasonTotalSmall);
    }
    const uint64_t per_cluster = boot_sectors_per_cluster(b);
    std::vector<uint8_t> rec;
    if (made_for_other_sectors(c, b)) {
        // Imaged from a disk with other sectors: the volume is sound as it stands, and a boot
        // sector rebuilt in this disk's sectors would make it unreadable.
        step(c, step_ntfs_sector_size_bad);
        if (c.check_only) return fail(c, kReasonSectorSize);
        const uint16_t made_for = boot_bytes_per_sector(b);
        record_failure(c, kSectorSizeCode, severity_minor, uint64_t{c.unit} * kSectorSize, made_for,
                       0,
                       text_format("The volume was made for sectors of %i bytes, but this disk has "
                                   "sectors of %i bytes. The boot sector is left as it is: values "
                                   "for this disk's sectors would make the volume unreadable.",
                                   int{made_for}, static_cast<int>(c.unit * kSectorSize)));
        unselect_last(c.s, kSectorSizeCode, c.sector);
        return;
    }

    uint64_t at = 0;
    if (!cluster_sector(c, ntfs_mft_cluster(b), per_cluster, &at) || !read_at(c, at, rec, 2)) {
        step(c, step_mft_unreadable);
        return fail(c, kReasonMftUnreadable);
    }
    if (cancelled(c)) return;
    if (!mft_file_text(rec) || !mft_name(rec)) {
        step(c, step_mft_bad);
        return fail(c, kReasonMft);
    }
    step(c, step_mft_sound);
    pass(c, kMftCode);

    if (!cluster_sector(c, ntfs_mft_mirror_cluster(b), per_cluster, &at) || !read_at(c, at, rec, 2)) {
        step(c, step_mirror_unreadable);
        return fail(c, kReasonMirrorUnreadable);
    }
    if (cancelled(c)) return;
    if (!mft_name(rec)) {
        step(c, step_mirror_bad);
        return fail(c, kReasonMirror);
    }
    if (!mft_file_text(rec)) {
        step(c, step_mirror_not_file);
        return fail(c, kReasonMirror);
    }
    step(c, step_mirror_sound);
    pass(c, kMirrorCode);

    // The search has already worked this volume out; the repair rewrites the sector anyway.
    // A rebuilt sector under verification carries that very result and is checked in full.
    if (!c.check_only && check_48_recorded(c.s, c.sector)) return;

    // Expected values in bytes, so that clusters above 4 KiB and devices with large sectors get
    // what NTFS writes; on 512-byte sectors up to 8 sectors per cluster this is 2, 1 or 0xF6 for
    // the file record and 8 divided by the sectors per cluster for the index buffer.
    const uint64_t device_bytes = uint64_t{c.unit} * kSectorSize;
    const uint64_t record_bytes = std::max(kFileRecordBytes, device_bytes);
    const uint64_t index_bytes = std::max(kIndexBufferBytes, device_bytes);
    const uint32_t expect_record = ntfs_clusters_field(record_bytes, per_cluster * device_bytes);
    if (ntfs_clusters_per_file_record(b) == expect_record) {
        step(c, step_file_record_sound);
        pass(c, kFileRecordCode);
    } else {
        step(c, step_file_record_bad);
        if (c.check_only) return fail(c, kReasonFileRecord);
        record_failure(c, kFileRecordCode, severity_moderate, expect_record);
    }

    // No sectors per cluster is taken as one, as the rebuild does, rather than divided by.
    const uint64_t index_cluster = std::max<uint64_t>(per_cluster, 1) * device_bytes;
    const uint32_t expect_index = ntfs_clusters_field(index_bytes, index_cluster);
    if (ntfs_clusters_per_index_buffer(b) == expect_index) {
        step(c, step_index_sound);
        pass(c, kIndexBufferCode, expect_index);
    } else {
        step(c, step_index_bad);
        if (c.check_only) return fail(c, kReasonIndex);
        record_failure(c, kIndexBufferCode, severity_moderate, expect_index);
    }

    if (cancelled(c)) return;
    if (!serial_test(c, static_cast<uint32_t>(ntfs_volume_serial(b)), 72,
                     step_ntfs_serial_duplicate, step_ntfs_serial_unique))
        return;

    if (sector_size_sound(c, boot_bytes_per_sector(b))) {
        step(c, step_ntfs_sector_size_sound);
        pass(c, kSectorSizeCode);
    } else {
        step(c, step_ntfs_sector_size_bad);
        if (c.check_only) return fail(c, kReasonSectorSize);
        record_failure(c, kSectorSizeCode, severity_minor, device_bytes);
    }
}

// Where the root directory starts, in sectors of the volume: behind all its allocation tables,
// and on FAT32 at its root cluster. False when FAT32 names a cluster no directory can be in.
bool root_directory_offset(const uint8_t* b, uint8_t kind, uint64_t* out) {
    const uint64_t tables = uint64_t{fat_reserved_sectors(b)} +
                            uint64_t{fat_number_of_fats(b)} *
                                (kind == fs_fat32 ? fat32_sectors_per_fat(b) : fat_sectors_per_fat16(b));
    if (kind != fs_fat32) {
        *out = tables;
        return true;
    }
    const uint32_t root = fat32_root_cluster(b);
    if (root < 2) return false;
    *out = tables + uint64_t{root - 2} * boot_sectors_per_cluster(b);
    return true;
}

// The first allocation table and the root directory. Returns false when the sector is not a
// usable boot sector (handed over, or the reason given).
bool fat_structure(Check& c, const uint8_t* b, uint8_t kind) {
    const uint64_t whole_end =
        c.s.partitions.empty() ? c.s.device.highest_sector : c.s.partitions[0].end;
    const uint64_t reserved = uint64_t{fat_reserved_sectors(b)} * c.unit;
    bool failed = false;
    const char* reason = nullptr;
    if (reserved > whole_end || reserved == 0) {
        step(c, step_reserved_bad);
        failed = true;
        reason = kReasonReserved;
    }
    std::vector<uint8_t> fat;
    const bool fat_read = read_at(c, c.sector + reserved, fat);
    if (cancelled(c)) return false;
    if (fat_read && fat[1] != 0xFF) {
        step(c, step_fat_bad);
        fail(c, kReasonFat);
        return false;
    }
    if (failed) {
        fail(c, reason);
        return false;
    }
    if (!fat_read) return true;

    std::vector<uint8_t> again;
    if (read_at(c, c.sector + reserved, again) && again != fat) {
        step(c, step_fat_unstable);
        fail(c, kReasonFatUnstable);
        return false;
    }
    if (cancelled(c)) return false;

    std::vector<uint8_t> directory;
    uint64_t offset = 0;
    const bool found = root_directory_offset(b, kind, &offset);
    if (!found || (read_at(c, c.sector + offset * c.unit, directory) &&
                   !check_directory_sector(c.s, directory.data()))) {
        step(c, step_root_directory_bad);
        fail(c, kReasonRootDirectory);
        return false;
    }
    return !cancelled(c);
}

// The parameter block's fields. A scan marks the sector damaged and goes on; check-only mode
// stops at the first bad field with its reason.
bool fat_fields(Check& c, const uint8_t* b, uint8_t kind, bool* damaged) {
    const auto bad = [&](uint32_t code, const char* reason) {
        if (code != 0) step(c, code);
        *damaged = true;
        if (c.check_only) fail(c, reason);
        return !c.check_only;
    };
    const uint32_t total16 = fat_total_sectors16(b), total32 = fat_total_sectors32(b);
    // Any number of entries that fills whole sectors will do; formatters pick more than 512
    // for large clusters.
    const uint32_t root_entries = fat_root_entries(b);
    if (kind != fs_fat32 && (root_entries == 0 || root_entries * 32 % c.bytes != 0) &&
        !bad(step_root_entries_bad, kReasonRootEntries))
        return false;
    if (kind == fs_fat32 && total32 < 10 && !bad(step_fat32_total_small, kReasonTotalSmall)) return false;
    if (kind != fs_fat32 && total16 < 10 && total32 < 10 && !bad(step_fat_total_small, kReasonTotalSmall))
        return false;
    if (kind != fs_fat12 && boot_media_descriptor(b) < 0xF0 && !bad(step_media_bad, kReasonMedia))
        return false;
    if (boot_sectors_per_cluster(b) == 0 && !bad(step_cluster_zero, kReasonCluster)) return false;

    const uint8_t fats = fat_number_of_fats(b);
    if (fats == 1 || fats == 2) {
        step(c, step_fat_count_sound);
        pass(c, kFatCountCode);
    } else if (!bad(0, kReasonFatCount)) {
        return false;
    }

    if (kind == fs_fat32 && total16 > 0 && total32 > 0) {
        if (!bad(step_totals_both, kReasonTotalsBoth)) return false;
    } else {
        step(c, step_totals_sound);
        pass(c, kTotalsCode);
    }
    return true;
}

void fat_steps(Check& c, const std::vector<uint8_t>& boot, uint8_t kind) {
    const uint8_t* b = boot.data();
    if (!fat_structure(c, b, kind)) return;

    bool damaged = false;
    if (!fat_fields(c, b, kind, &damaged)) return;

    if (sector_size_sound(c, boot_bytes_per_sector(b))) {
        step(c, step_fat_sector_size_sound);
        pass(c, kSectorSizeCode);
        if (damaged) boot_sector_search(c.s, c.sector);
    } else {
        step(c, step_fat_sector_size_bad);
        if (c.check_only) return fail(c, kReasonSectorSize);
        boot_sector_search(c.s, c.sector);
    }
    if (cancelled(c)) return;

    const uint32_t serial = kind == fs_fat32 ? fat32_volume_serial(b) : fat16_volume_serial(b);
    if (!serial_test(c, serial, kind == fs_fat32 ? 67 : 39, step_fat_serial_duplicate,
                     step_fat_serial_unique))
        return;

    if (std::popcount(boot_sectors_per_cluster(b)) > 1) {
        step(c, step_cluster_bad);
        return fail(c, kReasonCluster);
    }
    step(c, step_cluster_sound);
    pass(c, kClusterCode);
}

bool name_byte_allowed(uint8_t v, size_t position) {
    if (v >= 0x20 && v <= 0x5B) return true;
    return v == 0 || v == '_' || v == '-' || v == '~' || (position == 0 && v == 0xE5);
}

bool name_byte_forbidden(uint8_t v) {
    return std::strchr("#,/\\!%*\"|^@", v) != nullptr && v != 0;
}

// A date field: 1980 plus its top seven bits is a year no later than this one.
bool date_sound(uint16_t value, int year) {
    return value >= 512 && (value >> 9) + 1980 <= year;
}

}  // namespace

bool check_directory_sector(Session& s, const uint8_t* entries) {
    const int year = s.clock.local_now().year;
    bool end_seen = false;
    for (size_t n = 0; n < 16; ++n) {
        const uint8_t* e = entries + 32 * n;
        if (e[0] == 0) end_seen = true;
        else if (end_seen) return true;
        if (!end_seen && std::all_of(e + 1, e + 31, [&](uint8_t v) { return v == e[0]; })) return false;

        const uint8_t attribute = e[11];
        if (attribute == 0x0F) {
            if (e[12] != 0 || e[26] != 0 || e[27] != 0) return false;
            continue;
        }
        if (attribute > 0x3F) return false;

        const bool blanks_inside = (attribute & 0x18) != 0;
        bool blank_seen = false;
        for (size_t i = 0; i < 10; ++i) {
            const uint8_t v = e[i];
            if (!name_byte_allowed(v, i)) return false;
            if (i < 8) {
                if (blank_seen && v != ' ' && !blanks_inside) return false;
                if (v == ' ') blank_seen = true;
            }
            if (v == '.' && i > 2) return false;
            if (name_byte_forbidden(v)) return false;
        }

        if (e[0] >= 0x80 && e[0] != 0xE5) return false;
        if (e[0] == 0) continue;
        if (!date_sound(le16(e + 24), year)) return false;
        for (size_t at : {size_t{18}, size_t{16}}) {
            const uint16_t date = le16(e + at);
            if (date != 0 && !date_sound(date, year)) return false;
        }
    }
    return true;
}

BootCheckVerdict check_boot_sector(Session& s, uint64_t sector, bool check_only) {
    Check c(s, sector, check_only);
    s.diag.location_label = location_label(s, sector);

    std::vector<uint8_t> boot;
    const bool scan_bad = (s.settings.load() & scan_bad_sectors) != 0;
    if (!read_at(c, sector, boot)) {
        step(c, step_boot_unreadable);
        if (check_only) fail(c, kReasonBootUnreadable);
        else if (scan_bad)
            record_failure(c, kBadSectorCode, severity_moderate, 0);
        return c.verdict;
    }
    if (cancelled(c)) return c.verdict;
    step(c, step_boot_read);
    if (!check_only && scan_bad) pass(c, kBadSectorCode);

    const uint8_t kind = fs_recognise(boot.data(), FsOrder::checks);
    if (kind == fs_ntfs) ntfs_steps(c, boot);
    else fat_steps(c, boot, kind);
    return c.verdict;
}

}  // namespace halvora
