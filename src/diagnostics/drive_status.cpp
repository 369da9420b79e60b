/*
 * Builds the summary shown after a scan from the session's diagnostic results. drive_status_open
 * sorts the shared result list under its lock, picks failure rows (or pass rows when nothing is
 * open), then derives the health verdict, cancel note and counts line; drive_status_lines flattens
 * the result into display order. Rows keep each result's index in the sorted list, so the list
 * must not be re-sorted while rows are in use. drive_status_ok and drive_status_close store the
 * auto-detect tick back into the settings bits.
 */
#include "diagnostics/drive_status.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "ui/ui.h"

namespace halvora {

namespace {

// Check code for informational results; these are never shown as rows and always sort after every
// other result.
constexpr int32_t kInformationCode = -1;
constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBadSectorsCode = 50;

// The colour for every verdict except "not formatted" and "poor", which replace it in set_health.
constexpr HealthColour kHealthColour{235, 179, 12};
constexpr HealthColour kNotFormattedColour{255, 0, 0};
constexpr HealthColour kPoorColour{207, 55, 55};

// The severity a summary goes by: the one recorded, while repaired results are included.
uint32_t summary_severity(const DiagnosticResult& r, bool include_repaired) {
    // With repaired results included, a result that has since been repaired still counts at the
    // severity it was first recorded with.
    return include_repaired ? r.initial_severity : r.severity;
}

// These codes are the ones examine_ntfs and examine_fat record with a lost volume; any other code
// gives no prefix.
const char* lost_fs_prefix(uint64_t fs_code) {
    switch (fs_code) {
        case 1: return "FAT 12 - ";
        case 6: return "FAT 16 - ";
        case 7: return "NTFS - ";
        case 11: return "FAT 32 - ";
        default: return "";
    }
}

std::string failure_row(const DiagnosticResult& r, uint32_t severity) {
    const auto sector = static_cast<int64_t>(r.sector);
    if (r.check_code == kBadSectorCode)
        return text_format("FAIL - Bad block detected at sector %" PRId64, sector);
    if (r.check_code == kLostPartitionCode)
        return std::string("Deleted partition detected - ") + lost_fs_prefix(r.parameter3) +
               format_size(static_cast<int64_t>(r.parameter4)) + " - Click to Explore";
    if (r.label.empty())
        return text_format("FAIL - %s - Diagnostic check %i at sector %" PRId64,
                           severity_name(severity), r.check_code, sector);
    return text_format("FAIL - %s - %s- Diagnostic check %i at sector %" PRId64,
                       severity_name(severity), r.label.c_str(), r.check_code, sector);
}

std::string pass_row(const DiagnosticResult& r) {
    // Check 50 is recorded at sector 0 as a whole-disk pass, so its row names no sector.
    if (r.check_code == kNoBadSectorsCode)
        return r.label.empty() ? text_format("PASS - Diagnostic check %i", r.check_code)
                               : text_format("PASS - %s- Diagnostic check %i", r.label.c_str(),
                                             r.check_code);
    const auto sector = static_cast<int64_t>(r.sector);
    return r.label.empty()
               ? text_format("PASS - Diagnostic check %i at sector %" PRId64, r.check_code, sector)
               : text_format("PASS - %s- Diagnostic check %i at sector %" PRId64, r.label.c_str(),
                             r.check_code, sector);
}

std::string counts_line(const Session& s, bool lost_partition_analysis) {
    if (lost_partition_analysis) {
        const int32_t n = count_repairable(s);
        return n == 1 ? std::string("1 lost partition has been detected.")
                      : text_format("%i lost partitions have been detected.", n);
    }
    // With no open results, the error counts are replaced by a single reassurance line.
    if (count_open_results(s) == 0) return "No drive problems have been detected.";
    return text_format("Errors: %i - Lost Drives: %i - Unrecoverable Errors: %i",
                       count_repairable_errors(s), count_lost_partitions(s), count_unrepairable(s));
}

void set_health(DriveStatus& st, const Session& s, bool lost_partition_analysis) {
    st.health_colour = kHealthColour;
    if (lost_partition_analysis) {
        st.health_line = "Lost Partitions Detected";
        st.picture = HealthPicture::lost_partitions;
        return;
    }
    // Lost-partition results are left out of this highest severity, so a drive whose only findings
    // are lost volumes can still read as Excellent.
    switch (drive_status_highest_severity(s)) {
        case severity_pass:
            st.picture = HealthPicture::excellent;
            if (s.diag.disk_formatted.load()) {
                st.health_line = "Drive Status is Excellent";
            } else {
                st.health_line = "Disk is not formatted";
                st.health_colour = kNotFormattedColour;
            }
            return;
        case severity_minor:
            st.picture = HealthPicture::good;
            st.health_line = "Drive Status is Good";
            return;
        case severity_moderate:
            st.picture = HealthPicture::moderate;
            st.health_line = "Drive Status is Moderate";
            return;
        case severity_major:
            st.picture = HealthPicture::poor;
            st.health_line = "Drive Status is Poor";
            st.health_colour = kPoorColour;
            return;
        default:
            // No results, or a disk that could not be analysed: no verdict to give.
            st.picture = HealthPicture::none;
            return;
    }
}

// A cancelled scan's verdict covers only what it reached, and says so; with no verdict the
// line still tells that the scan was cancelled.
void note_cancel(DriveStatus& st, const Session& s, bool lost_partition_analysis) {
    const std::string note = drive_status_cancel_note(s);
    if (lost_partition_analysis || note.empty()) return;
    // The note has the form " (Scan cancelled...)". Standing alone, it loses its leading " (" and
    // its trailing ")": " (Scan cancelled)" is 17 characters, and substr(2, 14) gives "Scan
    // cancelled".
    if (st.health_line.empty()) st.health_line = note.substr(2, note.size() - 3);
    else st.health_line += note;
}

}  // namespace

void drive_status_sort(Session& s) {
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        // Informational results go to the end, and the others go in descending severity. The sort
        // is stable, so results of equal severity keep the order in which they were recorded.
        std::stable_sort(s.diag.results.items.begin(), s.diag.results.items.end(),
                         [](const DiagnosticResult& a, const DiagnosticResult& b) {
                             const bool a_info = a.check_code == kInformationCode;
                             const bool b_info = b.check_code == kInformationCode;
                             if (a_info != b_info) return b_info;
                             return !a_info && a.severity > b.severity;
                         });
    }
    // The results list on screen shows the array's order, so it has to redraw.
    if (s.diag.on_results_changed) s.diag.on_results_changed();
}

std::string drive_status_cancel_note(const Session& s) {
    if (!s.diag.scan_cancelled.load()) return {};
    const uint64_t at = s.diag.scan_cancelled_at.load();
    // A cancel with no particular sector is stored as kInformationSector and gets the note without
    // a position.
    if (at == kInformationSector) return " (Scan cancelled)";
    return text_format(" (Scan cancelled at sector %" PRId64 ")", static_cast<int64_t>(at));
}

uint32_t drive_status_highest_severity(const Session& s) {
    // Read before the lock is taken, so it is read once for the whole loop.
    const bool repaired_too = s.diag.include_repaired.load();
    uint32_t highest = 0;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items)
        if (r.check_code != kLostPartitionCode)
            highest = std::max(highest, summary_severity(r, repaired_too));
    return highest;
}

bool drive_status_bad_sectors_only(const Session& s) {
    bool any = false;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items) {
        // Results at pass level or below are skipped. The answer is true only when at least one
        // failing result exists and every failing result is a bad sector.
        if (r.severity <= severity_pass) continue;
        if (r.check_code != kBadSectorCode) return false;
        any = true;
    }
    return any;
}

DriveStatus drive_status_open(Session& s, bool lost_partition_analysis) {
    DriveStatus st;
    st.auto_detect_ticked = (s.settings.load() & auto_detect_lost) != 0;
    st.auto_detect_shown = lost_partition_analysis;

    // Sorting first makes each row's stored index refer to the order that the results list and
    // these rows share.
    drive_status_sort(s);

    if (lost_partition_analysis) st.heading = "Lost Partition Analysis - ";
    else if (s.diag.scan_type & kScanTypeDriveDiagnostics) st.heading = "Drive Diagnostics - ";
    else st.heading = "System Area Analysis - ";
    const std::string& drive = s.main.selected_drive_text;
    // Keeps the text before the first '('. With no '(', find returns npos and the whole name is
    // kept.
    st.drive_name = drive.substr(0, drive.find('('));

    const bool repaired_too = s.diag.include_repaired.load();
    // Decides the mode for the whole list: failure rows only, or, when nothing is open, pass rows
    // only.
    const bool failures = count_open_results(s) > 0;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        const ResultItems& items = s.diag.results.items;
        for (size_t i = 0; i < items.size(); ++i) {
            const DiagnosticResult& r = items[i];
            if (failures) {
                const uint32_t severity = summary_severity(r, repaired_too);
                if (severity <= severity_pass) continue;
                // The row carries its index, check code and sector, so a click can go back to the
                // result it came from.
                st.rows.push_back({failure_row(r, severity), i, r.check_code, r.sector});
            } else if (r.severity == severity_pass && r.check_code != kInformationCode) {
                st.rows.push_back({pass_row(r), i, r.check_code, r.sector});
            }
        }
    }

    set_health(st, s, lost_partition_analysis);
    // Runs after set_health, so the cancel note is added to the verdict line, or takes its place
    // when there is no verdict.
    note_cancel(st, s, lost_partition_analysis);
    st.counts_line = counts_line(s, lost_partition_analysis);
    return st;
}

void drive_status_ok(Session& s, bool auto_detect_ticked) {
    // Only a drive whose sole failures are bad sectors gets this warning, because no repair
    // applies to it.
    if (drive_status_bad_sectors_only(s))
        ui_inform(s.ui,
                  "The drive has physical damage and cannot be repaired. The files should be saved "
                  "to an alternative drive and the drive replaced ASAP.",
                  "Bad Sectors detected", Icon::warning);
    drive_status_close(s, auto_detect_ticked);
}

void drive_status_close(Session& s, bool auto_detect_ticked) {
    // The tick is stored atomically as a single bit of the shared settings word, and
    // update_selection_status then runs with the new value.
    if (auto_detect_ticked) s.settings.fetch_or(auto_detect_lost);
    else s.settings.fetch_and(~uint32_t{auto_detect_lost});
    update_selection_status(s);
}

std::vector<std::string> drive_status_lines(const DriveStatus& st) {
    std::vector<std::string> lines;
    lines.push_back(st.heading + st.drive_name);
    // The health line is dropped when empty, which happens when there is no verdict and no cancel
    // note.
    if (!st.health_line.empty()) lines.push_back(st.health_line);
    lines.push_back(st.counts_line);
    for (const DriveStatusRow& row : st.rows) lines.push_back(row.text);
    return lines;
}

}  // namespace halvora
