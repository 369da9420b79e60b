#include "diagnostics/data_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "disk/text.h"
#include "platform/backend.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"

namespace halvora {

namespace {

// One transfer of 1 MiB covers sixteen batches; the batches are only read one by one where
// a transfer fails, to find out which of them are bad.
constexpr uint32_t kReadAheadSectors = 2048;
// The longest run of unread hole batches between two progress reports: 64 MiB.
constexpr uint64_t kHoleSpanBatches = 1024;

constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBadSectorsCode = 50;

constexpr uint32_t kStepBadBatch = 55;
constexpr uint32_t kStepVolumeBehindBackup = 56;
constexpr uint32_t kStepVolumeHere = 57;
constexpr uint32_t kStepNoBadSectors = 60;

constexpr const char* kDataAreaLabel = "Disk Data Area ";
constexpr const char* kCompletedLabel = "Test Completed ";
constexpr const char* kAnalyzingDrive = "Drive Diagnostics - Analyzing Drive...";

enum class BatchOutcome {
    good,
    bad,
    // Nothing was transferred because the batch lies beyond the end of the device, or the
    // device refused the request itself (misaligned or too small for its sector size): the
    // platform's "invalid parameter", which is no sign of damage.
    refused,
    // Not read: the batch lies in a hole of a sparse image file, which reads as zeros.
    hole,
};

// Reads the data area ahead of the batches in large transfers into one buffer.
struct Reader {
    Session& s;
    Device& d;
    AlignedBuffer buffer;
    bool read_ahead = true;
    uint64_t chunk_start = 0;
    uint32_t chunk_sectors = 0;  // 0: no transfer held
    int64_t chunk_result = 0;    // bytes moved, or -errno

    Reader(Session& session, Device& device) : s(session), d(device) {
        buffer.reserve(size_t{kReadAheadSectors} * kSectorSize);
        if (buffer.size() >= size_t{kReadAheadSectors} * kSectorSize) return;
        read_ahead = false;
        buffer.reserve(size_t{kDataScanBatch} * kSectorSize);
    }

    bool usable() const { return buffer.size() >= size_t{kDataScanBatch} * kSectorSize; }

    // sector_read reports neither how much was moved nor why it failed, and the scan needs
    // both: a read that ends at the device's end is good up to there, and a refused one is
    // not a bad sector. Whatever was not transferred reads as zeros.
    int64_t transfer(uint64_t sector, uint32_t count, uint8_t* into) {
        const size_t bytes = size_t{count} * kSectorSize;
        const int64_t n = d.backend->read_at(sector * kSectorSize, {into, bytes});
        if (n > 0) s.read_counter.fetch_add(1, std::memory_order_relaxed);
        const size_t moved = n > 0 ? static_cast<size_t>(n) : 0;
        if (moved < bytes) std::memset(into + moved, 0, bytes - moved);
        return n;
    }

    static BatchOutcome outcome_of(int64_t n) {
        if (n > 0) return BatchOutcome::good;
        if (n == 0 || n == -EINVAL) return BatchOutcome::refused;
        return BatchOutcome::bad;
    }

    // The n sectors at `sector` (a batch inside [sector, end)): their outcome, and where their
    // bytes are.
    BatchOutcome batch(uint64_t sector, uint32_t n, uint64_t end, const uint8_t** data) {
        const bool held = chunk_sectors != 0 && sector >= chunk_start &&
                          sector + n <= chunk_start + chunk_sectors;
        if (!held && read_ahead) {
            chunk_start = sector;
            chunk_sectors = static_cast<uint32_t>(std::min<uint64_t>(kReadAheadSectors, end - sector));
            chunk_result = transfer(chunk_start, chunk_sectors, buffer.data());
            if (chunk_result == -EINVAL) {
                // The device will not take transfers this large: batch by batch from here on.
                read_ahead = false;
                chunk_sectors = 0;
            }
        }
        const bool in_chunk = chunk_sectors != 0 && sector >= chunk_start &&
                              sector + n <= chunk_start + chunk_sectors;
        uint8_t* at = buffer.data() + (in_chunk ? (sector - chunk_start) * kSectorSize : 0);
        *data = at;
        if (in_chunk && chunk_result >= 0) {
            const uint64_t offset = (sector - chunk_start) * kSectorSize;
            return static_cast<uint64_t>(chunk_result) > offset ? BatchOutcome::good
                                                                : BatchOutcome::refused;
        }
        return outcome_of(transfer(sector, n, at));
    }
};

bool starts_with_file_record(const uint8_t* b) { return std::memcmp(b, "FILE", 4) == 0; }

// Reads one sector for a look at it; a failed read leaves its first sector zeroed.
bool probe_read(Session& s, uint64_t sector, uint8_t* buffer) {
    return sector_read(s, *s.device.handle, static_cast<uint32_t>(sector), 1, buffer) ==
           kSectorSize;
}

struct FoundVolume {
    const char* fs_name;
    uint8_t fs_code;
    std::string volume_text;
    uint64_t size;
};

// Records a lost volume at `at` and, when record_result took it as new, adds it to the
// partition list. `int_sector_text` writes the sector with the 32-bit wording.
void record_volume(Session& s, uint64_t at, const FoundVolume& v, uint64_t mark, uint32_t step,
                   bool int_sector_text = false) {
    if (v.size == 0) return;
    const std::string detail =
        (int_sector_text
             ? text_format("A lost volume has been detected at sector %i. %s file system - %s",
                           static_cast<int>(static_cast<uint32_t>(at)), v.fs_name,
                           v.volume_text.c_str())
             : text_format(kLostVolumeDetail, static_cast<int64_t>(at), v.fs_name,
                           v.volume_text.c_str())) +
        format_size(static_cast<int64_t>(v.size)) + ".";
    s.diag.step_code = step;
    s.diag.lost_fs_name = v.fs_name;
    s.diag.lost_volume_text = v.volume_text;
    record_result(s, kLostPartitionCode, at, severity_minor, nullptr, 0, mark, v.fs_code, v.size,
                  detail);
    if (!s.diag.last_lost_is_new.load() || s.partitions.size() >= layout_partition_limit(s)) return;
    PartitionRecord r;
    r.start = at;
    r.end = at + v.size;
    r.name = partition_name_lost(v.size);
    r.type = v.fs_code;
    r.lost = true;
    r.found_by_scan = true;
    r.volume_text = v.volume_text.substr(0, 31);
    s.partitions.push_back(std::move(r));
}

void examine_ntfs(Session& s, uint32_t p, const uint8_t* boot) {
    const FoundVolume v{"NTFS", 7, text_format("Serial number %X - ", le32(boot + 72)),
                        le32(boot + 40)};
    if (p <= v.size) {
        record_volume(s, p, v, kLostMarkDataScanAlt, kStepVolumeHere);
        return;
    }
    // Past its own size, the sector may be the backup boot sector at the end of a volume.
    const uint8_t spc = boot_sectors_per_cluster(boot);
    const uint64_t mft_offset = spc * ntfs_mft_cluster(boot);
    uint8_t probe[kSectorSize];
    probe_read(s, uint64_t{p} + 1, probe);
    const bool loader_follows = probe[2] == 'N' && probe[4] == 'T' && probe[6] == 'L' &&
                                probe[8] == 'D' && probe[10] == 'R';
    probe_read(s, static_cast<uint32_t>(p + mft_offset), probe);
    const bool mft_here = starts_with_file_record(probe);

    if (!mft_here && !loader_follows) {
        const uint32_t q = p - static_cast<uint32_t>(v.size);
        if (probe_read(s, q, probe)) {
            if (std::memcmp(probe, boot, kSectorSize) == 0) return;
            probe_read(s, static_cast<uint32_t>(q + spc * le32(boot + 48)), probe);
            if (starts_with_file_record(probe))
                record_volume(s, q, v, kLostMarkDataScan, kStepVolumeBehindBackup, true);
        }
    }
    if (mft_here) record_volume(s, p, v, kLostMarkDataScanAlt, kStepVolumeHere);
}

struct FatKind {
    const char* marker;
    const char* fs_name;
    uint8_t fs_code;
    size_t serial_offset;
};

constexpr FatKind kFatKinds[] = {
    {"FAT32", "FAT 32", 11, 67},
    {"FAT16", "FAT 16", 6, 39},
    {"FAT12", "FAT 12", 1, 39},
};

void examine_fat(Session& s, uint32_t p, const uint8_t* boot) {
    const FatKind* kind = nullptr;
    for (const FatKind& k : kFatKinds)
        if (find_text_ci(boot, k.marker, kSectorSize)) kind = &k;
    if (!kind) return;
    const uint16_t total16 = fat_total_sectors16(boot);
    const uint32_t total32 = fat_total_sectors32(boot);
    // The extent (last sector minus first) whichever total holds the count, as the lost-volume
    // probe takes it: a volume that ends on the disk's last sector lies within the disk, and a
    // restore writes the extent plus one. An empty 32-bit total describes no volume, rather
    // than one of 2^32 - 1 sectors.
    const uint64_t size = total16 != 0 ? total16 - 1u : (total32 != 0 ? total32 - 1 : 0);
    if (kind->fs_code != 1) {
        uint8_t fat[kSectorSize];
        if (probe_read(s, static_cast<uint32_t>(p + fat_reserved_sectors(boot)), fat) &&
            !(fat[0] == 0xF8 && fat[1] == 0xFF && fat[2] == 0xFF))
            return;
    }
    const FoundVolume v{kind->fs_name, kind->fs_code,
                        text_format("Serial number %X - ", le32(boot + kind->serial_offset)), size};
    record_volume(s, p, v, kLostMarkDataScanAlt, kStepVolumeHere);
}

void examine_sector(Session& s, uint32_t p, const uint8_t* sector) {
    if (!boot_signature_ok(sector) || !boot_starts_with_jump(sector)) return;
    if (find_text_ci(sector, "NTFS", kSectorSize)) examine_ntfs(s, p, sector);
    else examine_fat(s, p, sector);
}

bool bad_sector_recorded(const Session& s) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    return std::any_of(s.diag.results.items.begin(), s.diag.results.items.end(),
                       [](const DiagnosticResult& r) {
                           return r.check_code == kBadSectorCode && r.severity > severity_pass;
                       });
}

std::string tally_text(const Session& s, uint64_t tested) {
    const auto errors = static_cast<int>(s.diag.stats.errors.load());
    const auto lost = static_cast<int>(s.diag.stats.lost_drives.load());
    if (lost >= 1)
        return text_format("Sectors Tested: %" PRId64 " - Errors: %i - Lost Drives: %i",
                           static_cast<int64_t>(tested), errors, lost);
    return text_format("Sectors Tested: %" PRId64 " - Errors: %i", static_cast<int64_t>(tested),
                       errors);
}

// The drive view follows the scan a map block at a time, not a batch at a time.
void follow_block(Session& s, const DataScanState& scan, uint64_t sector, uint64_t& block) {
    const uint64_t per_block = scan.view_block_sectors.load();
    if (per_block == 0 || sector / per_block == block) return;
    block = sector / per_block;
    if (s.scan.hooks.refresh_view) s.scan.hooks.refresh_view();
}

}  // namespace

void scan_data_area(Session& s, DataScanState& scan) {
    if (!s.device.handle) return;
    Reader reader(s, *s.device.handle);
    if (!reader.usable()) return;

    const uint64_t first = s.layout.scan_first;
    const uint64_t last = s.layout.scan_last;
    const uint64_t end = last != 0 ? last : scan.disk_last_sector.load();
    const char* bad_sector_message = catalogue_find(kBadSectorCode)->failure_message;

    s.progress.percent = 0.0;
    s.diag.location_label = kDataAreaLabel;
    progress_set_status(s, kAnalyzingDrive);
    uint64_t current = first;
    scan.current_sector = current;
    s.progress.data_scan_running = true;
    HoleMap holes;
    uint64_t view_block = UINT64_MAX;

    bool aborted = false;
    if (current < end) {
        for (;;) {
            while (s.main.worker_hold.load() && !s.main.cancel_requested.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));

            // Batches wholly inside a hole of a sparse image read as zeros, never fail and hold
            // no boot sector: they pass unread, as one span reported by its last batch.
            const uint64_t hole_end =
                std::min(next_data_sector(*s.device.handle, holes, current), end);
            uint64_t hole_batches = (hole_end - current) / kDataScanBatch;
            if (hole_end == end && (hole_end - current) % kDataScanBatch != 0) ++hole_batches;
            hole_batches = std::min(hole_batches, kHoleSpanBatches);
            if (hole_batches > 0) current += (hole_batches - 1) * kDataScanBatch;

            const double percent = static_cast<double>(current - first) * 100.0 /
                                   static_cast<double>(end - first);
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(kDataScanBatch, end - current));
            const uint8_t* data = nullptr;
            const BatchOutcome outcome =
                hole_batches > 0 ? BatchOutcome::hole : reader.batch(current, n, end, &data);
            if (outcome == BatchOutcome::hole) {
                scan.last_good_batch = static_cast<uint32_t>(current);
                follow_block(s, scan, current, view_block);
            } else if (outcome != BatchOutcome::good) {
                s.diag.step_code = kStepBadBatch;
                if (outcome == BatchOutcome::bad && setting_on(s, scan_bad_sectors))
                    record_result(s, kBadSectorCode, current, severity_moderate,
                                  bad_sector_message, 0, 0, 0, 0);
            } else {
                scan.last_good_batch = static_cast<uint32_t>(current);
                follow_block(s, scan, current, view_block);
                for (uint32_t i = 0; i < n; ++i)
                    examine_sector(s, static_cast<uint32_t>(current + i),
                                   data + size_t{i} * kSectorSize);
            }

            if (s.main.cancel_requested.load()) {
                log_append(s, text_format("Scanning aborted at sector %" PRId64 "\r\n",
                                          static_cast<int64_t>(current)));
                s.diag.scan_cancelled_at = current;
                aborted = true;
                break;
            }
            progress_set_tally(s, tally_text(s, current - first));
            progress_set_position(s, text_format("Scanning: %" PRId64 " of %" PRId64 " Sectors",
                                                 static_cast<int64_t>(current - first),
                                                 static_cast<int64_t>(end - first)));
            s.progress.percent = percent;

            current += kDataScanBatch;
            scan.current_sector = current;
            if (current >= end) break;
        }

        s.progress.data_scan_running = false;
        // A scan stopped part way tested only the sectors before it: it vouches for no others.
        if (setting_on(s, scan_bad_sectors) && !aborted) {
            s.diag.location_label = kCompletedLabel;
            if (!bad_sector_recorded(s)) {
                s.diag.step_code = kStepNoBadSectors;
                record_result(s, kNoBadSectorsCode, 0, severity_pass,
                              catalogue_find(kNoBadSectorsCode)->pass_message, 0, 0, 0, 0);
            }
        }
    }
    // An empty range reads nothing, yet the flag must not stay up and keep the progress
    // window showing a tally.
    s.progress.data_scan_running = false;

    log_append(s, text_format("A Total of %" PRId64 " sectors were analyzed\r\n",
                              static_cast<int64_t>(current - first)));
}

}  // namespace halvora
