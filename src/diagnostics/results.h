#pragma once
// Diagnostic results: the record, the list, the scan statistics and the one operation through
// which every check records what it found.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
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

constexpr uint32_t kResultGrowth = 100;
constexpr size_t kMaxDetailLength = 499;
constexpr size_t kMaxLabelLength = 99;
constexpr const char* kDefaultLocationLabel = "Physical Drive ";
// The sector of an information line.
constexpr uint64_t kInformationSector = ~uint64_t{0};

// Appended by the scan worker, read by the windows: every access holds the lock, so a reader
// never sees a result half written or the array while it moves.
// A deque, so that a list of a hundred thousand results never moves as it grows: appending
// does not stall the scan that records, and no reader's row can be left behind by a move.
using ResultItems = std::deque<DiagnosticResult>;

struct ResultList {
    mutable std::mutex lock;
    ResultItems items;
    uint32_t capacity = 0;      // grows in steps of 100
    // The (code, sector) pairs already held, so a scan of many bad sectors does not look
    // through the whole list for every new result. Rebuilt whenever it disagrees with items.
    struct Key {
        int32_t code;
        uint64_t sector;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<uint64_t>{}(k.sector * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.code));
        }
    };
    std::unordered_set<Key, KeyHash> recorded;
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

// The scan type word: bit 0x200 means the data area is scanned.
constexpr uint64_t kScanTypeBootSector = 0;
constexpr uint64_t kScanTypeDriveDiagnostics = 0x200;
constexpr uint64_t kScanTypeLostDrive = 0x8000;

// Finder marks (parameter 2 of a lost partition) of the data-area scan; such finds are never
// selected for repair.
constexpr uint64_t kLostMarkDataScan = 666;
constexpr uint64_t kLostMarkDataScanAlt = 667;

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
    // The last Boot Sector Analysis or Drive Diagnostics scan was cancelled before the end of
    // its work; the data-area scan stopped at scan_cancelled_at (kInformationSector when the
    // cancel came before that scan began). Both are reset as a scan starts.
    std::atomic<bool> scan_cancelled{false};
    std::atomic<uint64_t> scan_cancelled_at{kInformationSector};
    std::string location_label;            // set by each check before it records
    uint32_t step_code = 0;
    std::string lost_fs_name;              // the lost volume description
    std::string lost_volume_text;
    uint64_t scan_type = kScanTypeBootSector;  // the running scan's type word
    // Called after each stored result, outside the list's lock, on the recording thread; the
    // desktop program follows the list (row count, drive view) through it.
    std::function<void()> on_results_changed;
};

// Records one result of a check. Never fails: a result it rejects (duplicate, recording
// suspended, beyond the sector limit, a lost partition its rules refuse, check 48 at sector 1)
// changes nothing at all. Callers set s.diag.location_label and s.diag.step_code first; finders
// of lost partitions also set the lost volume description.
void record_result(Session& s, int32_t code, uint64_t sector, uint32_t severity,
                   const char* message, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4,
                   const std::string& detail = {});

// Whether a result of `code` at `sector` is in the list; through the list's index, so that a
// check asked once per partition of a large table stays linear.
bool result_recorded(const Session& s, int32_t code, uint64_t sector);

// Appends the sector to the table sector list unless it is listed or the list is full.
void remember_table_sector(Session& s, uint32_t sector);

// Counts over the whole list; s.diag.include_repaired also counts repaired results.
int32_t count_lost_partitions(const Session& s);
int32_t count_open_results(const Session& s);
int32_t count_repairable(const Session& s);
int32_t count_repairable_errors(const Session& s);
// The repairable errors (lost partitions aside) that stand selected for repair: what a repair
// started now would mend.
int32_t count_selected_errors(const Session& s);
int32_t count_unrepairable(const Session& s);

// Writes the selection status line into s.main.status_text.
void update_selection_status(Session& s);

// An empty list with room for 100 results, as a scan starts.
void results_reset(Session& s);
void scan_statistics_reset(Session& s);

// A copy of the list, taken under its lock.
std::vector<DiagnosticResult> results_snapshot(const Session& s);
size_t results_count(const Session& s);

}  // namespace halvora
