#pragma once
// The data-area scan of a Drive Diagnostics scan: reads the scan range in batches of 128
// sectors, records every unreadable batch as a bad sector (check 4) and every boot sector of a
// lost volume it meets as a lost partition (check 31), and publishes its progress. The holes of
// a sparse image file are passed over unread, a span at a time.
#include <atomic>
#include <cstdint>

namespace halvora {

struct Session;

constexpr uint32_t kDataScanBatch = 128;

// Where the scan stands; written by the scan worker, read by the progress window and the
// drive view at any time.
struct DataScanState {
    // The device's last sector number divided by the transfer unit, as the system-area
    // analysis computes it; the end of the scan when the range's last sector is 0.
    std::atomic<uint64_t> disk_last_sector{0};
    std::atomic<uint64_t> current_sector{0};
    // The first sector of the last batch read successfully.
    std::atomic<uint32_t> last_good_batch{0};
    // Sectors per block of the drive map as last drawn (0 before any draw): the scan asks the
    // drive view to refresh whenever its position enters another block.
    std::atomic<uint64_t> view_block_sectors{0};
};

// Scans s.layout.scan_first up to (not including) the end: s.layout.scan_last, or
// scan.disk_last_sector when that is 0. Stops after the batch during which
// s.main.cancel_requested was set, noting its sector in s.diag.scan_cancelled_at and recording
// no check 50, and waits before each batch while s.main.worker_hold is set.
// Does nothing at all when no device is open.
void scan_data_area(Session& s, DataScanState& scan);

}  // namespace halvora
