#pragma once
// The Drive Status summary of the last scan: which analysis ran on which drive, a verdict on
// the drive's health with its picture, a line of counts, and a row for every problem found
// (or every test passed). The desktop dialog and the command line show the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

struct Session;

// The pictures of the skin; none when the highest severity is 0 or 5.
enum class HealthPicture { none, lost_partitions, excellent, good, moderate, poor };

struct HealthColour {
    uint8_t red = 235;
    uint8_t green = 179;
    uint8_t blue = 12;
};

struct DriveStatusRow {
    std::string text;
    size_t result_index = 0;  // the row's result in the list as sorted by drive_status_open
    int32_t check_code = 0;   // a click on a lost partition (31) explores its sector
    uint64_t sector = 0;
};

struct DriveStatus {
    std::string heading;      // "Drive Diagnostics - " and the like
    std::string drive_name;   // the drive box's text up to its first "("
    std::string health_line;  // empty when no verdict applies
    HealthColour health_colour;
    HealthPicture picture = HealthPicture::none;
    std::string counts_line;
    std::vector<DriveStatusRow> rows;
    // "Always Detect Lost Partitions Automatically": shown only after a lost-partition
    // analysis, ticked as the settings flag stands.
    bool auto_detect_shown = false;
    bool auto_detect_ticked = false;
};

constexpr const char* kDriveStatusCaption = "Drive Status";

// Sorts the result list for good (information lines last, the others by current severity,
// highest first) and builds the summary. `lost_partition_analysis`: the summary follows a lost
// drive scan or the automatic lost-partition detection. s.diag.include_repaired makes the
// counts and failure rows include repaired results with their initial severity.
DriveStatus drive_status_open(Session& s, bool lost_partition_analysis);

// The sort of drive_status_open alone; s.diag.on_results_changed follows it.
void drive_status_sort(Session& s);

// The highest severity of the results other than lost partitions (initial severities with
// include_repaired), information lines included; 0 for none.
uint32_t drive_status_highest_severity(const Session& s);

// What follows the verdict of a scan that was cancelled: " (Scan cancelled at sector N)", or
// " (Scan cancelled)" when it stopped before the data area; empty for a scan that ended.
std::string drive_status_cancel_note(const Session& s);

// At least one result has a current severity above Pass, and each of them is a bad sector.
bool drive_status_bad_sectors_only(const Session& s);

// OK: shows the physical-damage message when only bad sectors failed, then closes.
void drive_status_ok(Session& s, bool auto_detect_ticked);

// Closing by any way: the check box sets or clears auto_detect_lost (a box never shown keeps
// the flag as it was), and the selection status line is rewritten.
void drive_status_close(Session& s, bool auto_detect_ticked);

// The summary as lines of text: heading with the drive, health line (when there is one), counts
// line, then the rows.
std::vector<std::string> drive_status_lines(const DriveStatus& status);

}  // namespace halvora
