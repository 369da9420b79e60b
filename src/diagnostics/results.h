#pragma once
// Diagnostic results: the record, the list, the scan statistics and the one operation through
// which every check records what it found.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halvora {

struct Session;
struct CatalogueEntry;

struct DiagnosticResult {
    int32_t check_code = 0;     // -1 for an information line
    uint64_t sector = 0;        // all bits set for information lines
    uint32_t severity = 1;      // 1 pass .. 5 terminal
    const char* message = nullptr;  // a catalogue text, or none
    uint64_t parameter1 = 0;
    uint64_t parameter2 = 0;
    uint64_t parameter3 = 0;
    uint64_t parameter4 = 0;
    bool selected = false;
    std::string detail;         // at most 499 characters
    std::string label;          // at most 99 characters
    uint32_t view_slot = 0;     // owned by the results list on screen
    bool repaired = false;
    bool repair_failed = false;
    uint32_t initial_severity = 1;
};

// Appended by the scan worker, read by the windows: every access holds the lock.
struct ResultList {
    mutable std::mutex lock;
    std::vector<DiagnosticResult> items;
    uint32_t capacity = 0;      // grows in steps of 100
};

struct ScanStatistics {
    std::atomic<uint32_t> tests{0};
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> lost_drives{0};
    std::atomic<uint32_t> bad_sectors{0};
    std::atomic<uint32_t> boot_sector_errors{0};
    std::atomic<uint32_t> partition_errors{0};
};

constexpr size_t kMaxTableSectors = 100;

// Shared by the checks, the finders and record_result.
struct Diagnostics {
    ResultList results;
    ScanStatistics stats;
    std::vector<uint32_t> table_sectors;   // at most 100, each once
    std::atomic<bool> recording_suspended{false};
    std::atomic<bool> scanning_volume{false};
    std::atomic<bool> last_lost_is_new{false};
    std::atomic<bool> disk_formatted{false};
    std::atomic<bool> include_repaired{false};
    std::string location_label;            // set by each check before it records
    uint32_t step_code = 0;
    std::string lost_fs_name;              // the lost volume description
    std::string lost_volume_text;
    int scan_type = 0;                     // the running scan's type word (lost drive scan, ...)
};

}  // namespace halvora
