/*
 * Runs a drive scan from the first click to the closing messages. start_diagnostics checks the
 * drive text, resets the drive state while keeping the chosen sector range, and starts a worker
 * thread for run_scan. run_scan rebuilds the layout, opens the drive, analyses the system area,
 * may offer to extend the scan to the data area, then calls finish_scan and shows closing messages
 * that depend on the counts of open and repairable results. lost_drive_scan runs on its own
 * thread, selects every lost partition it found and can restart as full diagnostics through
 * start_diagnostics. Questions go through s.ui.ask with s.main.worker_hold set, and the windows
 * are reached only through the ScanHooks callbacks, each skipped when unset.
 */
#include "diagnostics/scan_control.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/boot_checks.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "diagnostics/table_checks.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"
#include "structures/lost_search.h"

namespace halvora {

namespace {

// Check codes this file records or names in headlines; -1 matches the information lines of the
// results list, whose sector is kInformationSector.
constexpr int32_t kInformationCode = -1;
constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBadSectorsCode = 50;
constexpr int32_t kDiskUnreadableCode = 1;
constexpr int32_t kNoBootableCode = 6;
constexpr int32_t kSectorSizeCode = 36;

// Step codes, stored in s.diag.step_code just before the record_result they belong to.
constexpr uint32_t kStepSectorSizeDiffers = 50;
constexpr uint32_t kStepSectorSizeMatches = 51;
constexpr uint32_t kStepTablesDone = 53;
constexpr uint32_t kStepFirstSectorUnreadable = 54;
constexpr uint32_t kStepFirstSectorBlank = 93;

// Longest drive text a diagnostic scan keeps; the lost drive scan below keeps up to 250
// characters.
constexpr size_t kMaxDriveBoxText = 31;
constexpr size_t kMaxLostScanDriveText = 250;

constexpr const char* kDiagnoseTip = "Drive scan options";
constexpr const char* kAnalysisComplete = "Analysis complete.";
constexpr const char* kAnalysisCancelled = "Analysis cancelled.";
constexpr const char* kAnalysisCancelledDetail = "Analysis cancelled - %" PRId64 " sectors analyzed.";
constexpr const char* kUnableToOpen =
    "Unable to open the drive for scanning.  Please check no other programs are using this "
    "drive.";

// Invokes a hook only when it is set, so a session with no window attached runs the same code with
// every hook skipped.
template <typename F, typename... A>
void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

// Set by the cancel button or by scan_closing; the checks stop at their next look at it.
bool cancelled(const Session& s) { return s.main.cancel_requested.load(); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls every 100 ms until whoever set the hold (a question on screen) releases it.
void wait_while_held(const Session& s) {
    while (s.main.worker_hold.load()) sleep_ms(100);
}

// Every message of the scan goes to the person with the worker held, so that nothing reads
// the disk while it is on screen.
Reply held_ask(Session& s, ScanControl& sc, const Message& m) {
    // exchange returns the old hold state, which is restored afterwards, so an ask made while the
    // worker is already held does not release that hold early.
    const bool was_held = s.main.worker_hold.exchange(true);
    call(sc.hooks.question_opening);
    const Reply r = s.ui.ask(m);
    s.main.worker_hold = was_held;
    return r;
}

void held_inform(Session& s, ScanControl& sc, const std::string& text, const std::string& caption,
                 Icon icon) {
    // An OK box whose default answer is OK.
    held_ask(s, sc, {text, caption, icon, Buttons::ok, {}, Answer::ok});
}

bool held_confirm(Session& s, ScanControl& sc, const std::string& text,
                  const std::string& caption, Icon icon) {
    // The default is No, so only an explicit Yes returns true.
    return held_ask(s, sc, {text, caption, icon, Buttons::yes_no, {}, Answer::no}).answer ==
           Answer::yes;
}

// Accepts a colon as the second character, as in a lettered drive, or an i/I, which
// physical_drive_text treats as a physical drive; anything shorter than two characters fails.
bool valid_drive_text(const std::string& text) {
    return text.size() >= 2 && (text[1] == ':' || text[1] == 'i' || text[1] == 'I');
}

bool physical_drive_text(const std::string& text) {
    return text.size() >= 2 && (text[1] == 'i' || text[1] == 'I');
}

// The drive text up to its "(", blanks included.
std::string cut_at_parenthesis(const std::string& text) { return text.substr(0, text.find('(')); }

// The drive text up to the blank before its "(".
std::string drive_name_before_size(const std::string& text) {
    // For "C: (20 GB)" the cut gives "C: " and the loop below strips it to "C:".
    std::string name = cut_at_parenthesis(text);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Any other kind, fs_unknown included, reads "Unknown FS".
const char* fs_kind_text(uint8_t kind) {
    switch (kind) {
        case fs_fat12: return "FAT 12";
        case fs_fat16: return "FAT 16";
        case fs_fat32: return "FAT 32";
        case fs_ntfs: return "NTFS";
        default: return "Unknown FS";
    }
}

// Physical drives are logged without a file system; logical ones are called removable when the
// selected list index lies past removable_position, and take the file system of the first
// partition record, or Unknown FS when there is none.
void log_header(Session& s, const std::string& text) {
    std::string kind, fs;
    if (physical_drive_text(text)) {
        kind = "Physical Drive: " + text;
    } else {
        const DriveList& list = s.drives;
        kind = (list.selected > list.removable_position ? "Removable Drive: " : "Logical Drive: ") +
               text;
        fs = fs_kind_text(s.partitions.empty() ? uint8_t{fs_unknown} : s.partitions[0].fs_kind);
    }
    log_append(s, text_format("%s %s\r\n", kind.c_str(), fs.c_str()));
}

// While a scan runs the Diagnose button acts as Cancel; the hook lets the window repaint it.
void set_diagnose_look(Session& s, ScanControl& sc, bool cancel_look, const char* tip) {
    s.main.diagnose_is_cancel = cancel_look;
    s.main.diagnose_tip = tip;
    call(sc.hooks.diagnose_look_changed);
}

// The status text is written from the worker threads, so it is set under its own lock.
void set_status_text(Session& s, const std::string& text) {
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = text;
}

// The progress window is given the clock's current seconds as its start time.
void progress_start(Session& s, ScanControl& sc) {
    progress_open(s, progress_clock_seconds(s.clock));
    call(sc.hooks.progress_started);
}

// The last-scan date is always written to the drive dates, but the shown date text changes only
// when the file time is nonzero and the month lies in 1..12.
void record_scan_time(Session& s, ScanControl& sc) {
    const LocalTime now = s.clock.local_now();
    const uint64_t file_time = file_time_from_local(now);
    DriveDates dates = drive_dates_read(s);
    dates.last_scan = file_time;
    drive_dates_write(s, dates);
    if (file_time != 0 && now.month >= 1 && now.month <= 12) {
        s.layout.scan_date_text = drive_date_text(file_time);
        call(sc.hooks.dates_changed);
    }
}

// A new diagnostic scan shows every result and turns the lost-drives-only filter off.
void switch_to_show_all(Session& s, ScanControl& sc) {
    set_setting(s, show_all_results, true);
    set_setting(s, show_lost_drives, false);
    call(sc.hooks.list_filter_changed);
}

// Overlap detection on; the question about it comes back when the detection was off.
void overlap_detection_on(Session& s) {
    // fetch_or returns the bits held before; if detection was off, the no-question flag is cleared
    // so the overlap question is asked again, and if it was already on, the flag is left as set.
    const uint32_t before = s.settings.fetch_or(check_overlapping);
    if (!(before & check_overlapping)) set_setting(s, no_overlap_question, false);
}

// Diagnostic Fail order of the results list: information lines last, Terminal first.
void sort_by_failure(Session& s) {
    {
        // Sorted in place under the list lock; stable, so results with equal severity keep their
        // recorded order. Severities 2, 5, info, 3 become 5, 3, 2, info.
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        auto& items = s.diag.results.items;
        std::stable_sort(items.begin(), items.end(),
                         [](const DiagnosticResult& a, const DiagnosticResult& b) {
                             const bool a_info = a.check_code == kInformationCode;
                             const bool b_info = b.check_code == kInformationCode;
                             if (a_info != b_info) return b_info;
                             return a.severity > b.severity;
                         });
    }
    // Notified after the lock is released, as the results list header requires of
    // on_results_changed.
    call(s.diag.on_results_changed);
}

void wait_for_progress_window(ScanControl& sc) {
    const ScanHooks& h = sc.hooks;
    // True while the progress window is still open or the main window is minimised; the closing
    // dialogs wait for both to clear so they are not shown behind them.
    auto waiting = [&h] {
        return (h.progress_window_open && h.progress_window_open()) ||
               (h.main_window_minimised && h.main_window_minimised());
    };
    // Checked under the lock that scan_wake takes, so a close between the check and the sleep
    // still wakes it; the pause stays as the fallback for a window that never says so.
    std::unique_lock<std::mutex> lock(sc.wake_lock);
    while (waiting()) sc.wake.wait_for(lock, std::chrono::milliseconds(200));
}

void show_drive_status(Session& s, ScanControl& sc) {
    // Without a show_drive_status hook, `closed` stays OK with the status's own tick, so the OK
    // path still runs.
    const DriveStatus status = drive_status_open(s, sc.lost_partition_analysis.load());
    DriveStatusClosed closed{true, status.auto_detect_ticked};
    // The worker is held while the drive status window is up, and the previous hold state is
    // restored after it.
    const bool was_held = s.main.worker_hold.exchange(true);
    call(sc.hooks.question_opening);
    if (sc.hooks.show_drive_status) closed = sc.hooks.show_drive_status(status);
    if (closed.ok) drive_status_ok(s, closed.auto_detect_ticked);
    else drive_status_close(s, closed.auto_detect_ticked);
    s.main.worker_hold = was_held;
}

// The line that ends a scan in the result list. `repairable`: the wording of the case with
// repairable results, whose short form carries its text as detail, not as message.
void record_information(Session& s, ScanControl& sc, uint32_t step_with_count,
                        uint32_t step_without_count, bool repairable) {
    // The data-area scan's sector counter is nonzero only when that scan ran, so it chooses the
    // wording with a count: a cancel after 12000 sectors gives "Analysis cancelled." with detail
    // "Analysis cancelled - 12000 sectors analyzed.".
    const uint64_t analysed = sc.data.current_sector.load();
    const bool cancelled_scan = s.diag.scan_cancelled.load();
    const char* line = cancelled_scan ? kAnalysisCancelled : kAnalysisComplete;
    if (analysed > 0) {
        s.diag.step_code = step_with_count;
        record_result(s, kInformationCode, kInformationSector, severity_pass, line, 0, 0, 0, 0,
                      text_format(cancelled_scan ? kAnalysisCancelledDetail : kAnalysisCompleteDetail,
                                  static_cast<int64_t>(analysed)));
    } else if (repairable) {
        // With no message, scan_result_detail shows the detail, so the short line still reads
        // "Analysis complete." or "Analysis cancelled.".
        s.diag.step_code = step_without_count;
        record_result(s, kInformationCode, kInformationSector, severity_pass, nullptr, 0, 0, 0, 0,
                      line);
    } else {
        s.diag.step_code = step_without_count;
        record_result(s, kInformationCode, kInformationSector, severity_pass, line, 0, 0, 0, 0);
    }
}

void repair_question(Session& s, ScanControl& sc) {
    // The question promises errors "auto-selected for repair": one the search could not confirm
    // stays unselected, and a Yes would repair nothing of it.
    const int32_t errors = count_selected_errors(s);
    const int32_t lost = count_lost_partitions(s);
    std::string suffix;
    // Lost partitions take over the suffix: 3 errors and no lost partitions give ": 3 repairable
    // errors have been detected.", and 3 errors with 2 lost partitions give "...errors and 2
    // deleted drives have been detected.".
    if (lost == 1) suffix = " and 1 deleted drive have been detected.";
    else if (lost > 1) suffix = text_format(" and %i deleted drives have been detected.", lost);
    else if (errors == 1) suffix = " has been detected.";
    else suffix = " have been detected.";
    // The drive text up to its "(", so the size is dropped from the question.
    const std::string drive = cut_at_parenthesis(sc.drive_text);

    std::string question;
    if (errors == 1)
        question = drive + text_format(": 1 repairable error%s\r\nErrors are auto-selected for "
                                       "repair. Would you like to repair the error now?",
                                       suffix.c_str());
    else if (errors > 1)
        question = drive + text_format(": %i repairable errors%s\r\nErrors are auto-selected for "
                                       "repair. Would you like to repair the errors now?",
                                       errors, suffix.c_str());
    // The question is left empty when no error is selected for repair, and only then is the
    // lost-partition notice below considered.
    if (!question.empty()) {
        // The hook brackets the question, so the window knows a repair question is on screen.
        call(sc.hooks.repair_question_asked, true);
        const bool yes = held_confirm(s, sc, question, "Confirm", Icon::question);
        call(sc.hooks.repair_question_asked, false);
        // A Yes hands the repair to the window through its hook; this thread does no repairing.
        if (yes) call(sc.hooks.post_automated_recovery);
        return;
    }
    // Lost partitions with no selected error are left for the person to select by hand, so only a
    // notice is shown.
    if (lost > 0)
        held_inform(s, sc,
                    drive + text_format(": %i repairable errors%s\r\nReview and manually select the "
                                        "deleted drives from the diagnostic report.",
                                        0, suffix.c_str()),
                    "Analysis complete", Icon::information);
}

void not_formatted_message(Session& s, ScanControl& sc) {
    // The advice changes once a full data-area scan has finished on this drive.
    const std::string ending =
        sc.full_diagnostic_done.load()
            ? " : is not formatted. The data should be recovered with Tressel's Varnic Professional."
            : " : is not formatted. The entire drive should be analyzed to determine if the drive "
              "can be repaired.";
    const bool own_message_open =
        sc.hooks.not_formatted_message_open && sc.hooks.not_formatted_message_open();
    // The box is skipped when the window already shows its own not-formatted message, but the log
    // line below is written either way.
    if (!own_message_open)
        held_inform(s, sc, drive_name_before_size(sc.drive_text) + ending, "Disk is not formatted",
                    Icon::warning);
    log_append(s, text_format("Drive Health Status - %s is not formatted\r\n",
                              cut_at_parenthesis(sc.drive_text).c_str()));
}

// Three outcomes, each with its own step code pair: no open results, open results with nothing
// repairable, and repairable results, which also get the repair question; during shutdown the
// information line is still recorded but nothing is shown.
void closing_messages(Session& s, ScanControl& sc) {
    const bool closing = sc.closing.load();
    if (count_open_results(s) == 0) {
        record_information(s, sc, 61, 62, false);
        if (closing) return;
        wait_for_progress_window(sc);
        // The results list is disabled while the drive status or the not-formatted box is up.
        call(sc.hooks.enable_results_control, false);
        if (s.diag.disk_formatted.load()) show_drive_status(s, sc);
        else not_formatted_message(s, sc);
        call(sc.hooks.enable_results_control, true);
    } else if (count_repairable(s) == 0) {
        record_information(s, sc, 63, 64, false);
        if (closing) return;
        wait_for_progress_window(sc);
        show_drive_status(s, sc);
    } else {
        record_information(s, sc, 67, 68, true);
        if (closing) return;
        wait_for_progress_window(sc);
        show_drive_status(s, sc);
        repair_question(s, sc);
    }
}

// Rebuilds the layout with recording suspended and drops what its gap search found: the scan
// finds lost partitions itself, and records them.
void rebuild_layout(Session& s, ScanControl& sc) {
    // With recording suspended, the checks that run inside layout_build record nothing; the scan
    // records its own results afterwards.
    s.diag.recording_suspended = true;
    layout_build(s, sc.drive_text, true, LayoutCaller::scan_worker);
    // The first record is kept: log_scan_range takes it as the whole span of the drive.
    if (s.partitions.size() > 1)
        s.partitions.erase(std::remove_if(s.partitions.begin() + 1, s.partitions.end(),
                                          [](const PartitionRecord& r) {
                                              return r.lost || r.found_by_scan;
                                          }),
                           s.partitions.end());
    // The list and the lost drive count start empty for the scan that follows.
    results_reset(s);
    s.diag.stats.lost_drives = 0;
    s.diag.recording_suspended = false;
}

void log_scan_range(Session& s) {
    if (!(s.diag.scan_type & kScanTypeDriveDiagnostics)) {
        log_append(s, "System area selected for analysis\r\n");
        return;
    }
    const uint32_t first = s.layout.scan_first, last = s.layout.scan_last;
    // A scan reaches the last 32-bit sector at most, and covers a larger disk whole from there.
    const bool whole = !s.partitions.empty() && first == s.partitions[0].start &&
                       last == std::min<uint64_t>(s.partitions[0].end, UINT32_MAX);
    // "Disk" for a physical drive, "drive" for a volume.
    if (whole && s.device.identity.physical) log_append(s, "Entire disk selected for scan\r\n");
    else if (whole) log_append(s, "Entire drive selected for scan\r\n");
    else
        log_append(s, text_format("Sector range %i to %i selected for scan\r\n",
                                  static_cast<int>(first), static_cast<int>(last)));
}

bool all_zero(const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

// Every failure recorded here sits at sector 0 and takes its severity and message from the
// catalogue entry of its code.
void record_failure(Session& s, int32_t code, uint32_t step) {
    s.diag.step_code = step;
    const CatalogueEntry* e = catalogue_find(code);
    record_result(s, code, 0, e->failure_severity, e->failure_message, 0, 0, 0, 0);
}

void system_area_analysis(Session& s, ScanControl& sc) {
    progress_set_status(s, "Checking Sector Size");
    // The device's transfer unit in bytes, set against the sector size that the geometry reports;
    // a mismatch records check 36 as a failure, a match records its pass.
    const uint64_t detected = uint64_t{s.device.transfer_unit} * kSectorSize;
    if (detected != s.device.geometry.bytes_per_sector) {
        record_failure(s, kSectorSizeCode, kStepSectorSizeDiffers);
    } else {
        s.diag.step_code = kStepSectorSizeMatches;
        record_result(s, kSectorSizeCode, 0, severity_pass,
                      catalogue_find(kSectorSizeCode)->pass_message, 0, 0, 0, 0);
    }

    progress_set_status(s, "Analyzing System Area...");
    s.progress.percent = -1.0;
    // A device no transfer size works on counts in single sectors rather than dividing by 0.
    sc.data.disk_last_sector =
        uint64_t{s.device.highest_sector} / std::max<uint32_t>(1, s.device.transfer_unit);

    // One transfer unit of sector 0, at least one sector long.
    std::vector<uint8_t> first(size_t{std::max<uint32_t>(1, s.device.transfer_unit)} * kSectorSize);
    // An unreadable first sector records check 1 and ends the system-area analysis, so no table is
    // checked.
    if (!read_transfer_unit(s, 0, first.data())) {
        record_failure(s, kDiskUnreadableCode, kStepFirstSectorUnreadable);
        return;
    }
    // A blank sector 0 in front of a GUID table that lists the partitions is a protective
    // record lost (check 107), not a partition table erased: the volumes behind it are listed.
    if (all_zero(first) && !s.layout.gpt_listed) {
        // A blank first sector starts a search for a boot sector from sector 0 and marks the disk
        // not formatted, but the analysis goes on.
        s.diag.step_code = kStepFirstSectorBlank;
        boot_sector_search(s, 0);
        s.diag.disk_formatted = false;
    }

    // A lettered drive, or a disk whose sector 0 starts a volume, gets the boot sector check only;
    // no partition table is walked.
    if ((sc.drive_text.size() >= 2 && sc.drive_text[1] == ':') || volume_start_test(s, 0)) {
        s.diag.scanning_volume = true;
        check_boot_sector(s, 0);
        return;
    }
    s.diag.scanning_volume = false;
    // The walk records whether an active entry was seen, which the bootable check below reads.
    TableWalk walk = table_walk_start(s);
    check_partition_table(s, walk, 0);
    if (cancelled(s)) return;
    if (s.layout.gpt) {
        check_guid_partition_table(s);
        if (cancelled(s)) return;
    }
    s.diag.step_code = kStepTablesDone;
    // A GUID-partitioned disk starts from its firmware's boot partition, not from an active entry.
    if (!walk.bootable_found && !s.layout.gpt && setting_on(s, check_bootable))
        record_failure(s, kNoBootableCode, kStepTablesDone);
}

// Asked only after a boot sector analysis that found no open results and was not cancelled.
void mid_scan_question(Session& s, ScanControl& sc) {
    if (count_open_results(s) != 0 || (s.diag.scan_type & kScanTypeDriveDiagnostics) ||
        cancelled(s))
        return;
    // Progress closes and the worker is held while the question is up; s.ui.ask is called directly
    // here rather than through held_ask.
    progress_close(s);
    s.main.worker_hold = true;
    call(sc.hooks.enable_diagnose, false);
    call(sc.hooks.enable_results_control, false);
    call(sc.hooks.question_opening);
    const bool yes = s.ui.ask({"No system area errors have been detected. Would you like to "
                               "perform a complete drive diagnostic scan?",
                               "Analysis Complete", Icon::information, Buttons::yes_no, {},
                               Answer::no})
                         .answer == Answer::yes;
    if (yes) {
        call(sc.hooks.enable_diagnose, true);
        // A Yes adds the data-area bit, so run_scan goes on to scan_data_area, and progress
        // reopens for that scan.
        s.diag.scan_type |= kScanTypeDriveDiagnostics;
        call(sc.hooks.question_opening);
        overlap_question(s);
        progress_start(s, sc);
    } else {
        // A No leaves the list sorted by failure and redrawn.
        sort_by_failure(s);
        call(sc.hooks.list_redraw);
    }
    s.main.worker_hold = false;
}

void run_scan(Session& s, ScanControl& sc) {
    // Each scan starts from a clean state; the cancel flags are reset here, as the results list
    // header requires.
    sc.data.current_sector = 0;
    s.layout.extended_base = 0;
    s.scan_settings.overlap_just_set = false;
    s.scan_settings.settings_used = false;
    s.diag.scanning_volume = false;
    s.diag.disk_formatted = true;
    s.diag.table_sectors.clear();
    s.diag.location_label.clear();
    sc.full_diagnostic_done = false;
    sc.lost_partition_analysis = false;
    s.diag.scan_cancelled = false;
    s.diag.scan_cancelled_at = kInformationSector;
    call(sc.hooks.refresh_commands);
    call(sc.hooks.select_tab, ScanTab::drive_view);
    // keep_list_filter is a one-shot flag set by the lost drive scan when it restarts as
    // diagnostics, so its lost-drives filter survives that one scan.
    if (!sc.keep_list_filter.load()) switch_to_show_all(s, sc);
    sc.keep_list_filter = false;
    call(sc.hooks.refresh_view);
    results_reset(s);
    call(sc.hooks.list_redraw);

    // The chosen range is kept aside across the rebuild and the drive opening and put back once
    // the drive is open.
    const uint32_t range_first = s.layout.scan_first;
    const uint32_t range_last = s.layout.scan_last;
    rebuild_layout(s, sc);
    s.ui.status_close();

    // On a failed open, finish_scan runs early and no closing messages are shown.
    if (!open_selected_drive(s, sc.drive_text)) {
        sc.open_failed = true;
        held_inform(s, sc, kUnableToOpen, "Drive error", Icon::warning);
        set_diagnose_look(s, sc, false, kDiagnoseTip);
        call(sc.hooks.relayout);
        finish_scan(s, true);
        return;
    }

    s.layout.scan_first = range_first;
    s.layout.scan_last = range_last;
    log_scan_range(s);

    progress_start(s, sc);
    record_scan_time(s, sc);

    // The system area is analysed for a boot sector scan, or when the range starts at sector 0 and
    // ends within the disk; a Drive Diagnostics range of 1000 to 5000 skips it and scans only the
    // data area.
    const bool system_area = (range_first == 0 && range_last <= s.device.highest_sector) ||
                             s.diag.scan_type == kScanTypeBootSector;
    // Whether a cancel cut the scan's work short; one that comes after its last check does not.
    bool stopped = false;
    if (system_area) {
        system_area_analysis(s, sc);
        stopped = cancelled(s);
        wait_while_held(s);
        mid_scan_question(s, sc);
    }

    // Read after mid_scan_question, whose Yes may have just set the bit.
    const bool data_area = (s.diag.scan_type & kScanTypeDriveDiagnostics) != 0;
    if (data_area) {
        const bool reached = !cancelled(s);
        if (reached) scan_data_area(s, sc.data);
        // Stopped when a cancel came before the data scan began, or when the data scan stored the
        // sector it stopped at.
        stopped = !reached || s.diag.scan_cancelled_at.load() != kInformationSector;
    }

    wait_while_held(s);
    // Set before finish_scan, whose log lines and health note read it.
    s.diag.scan_cancelled = stopped;
    finish_scan(s, false);
    // Only an uncancelled data-area scan counts as a full diagnostic; not_formatted_message
    // changes its advice on it.
    if (data_area && !cancelled(s)) sc.full_diagnostic_done = true;
    // Cleared before the closing messages, so the drive status opens in its diagnostic form.
    sc.lost_partition_analysis = false;

    closing_messages(s, sc);

    call(sc.hooks.enable_diagnose, true);
    call(sc.hooks.refresh_commands);
}

// Joins a thread that has ended or is about to; never the calling one.
void join_other(std::thread& t) {
    // A thread cannot join itself; when it is the caller, the thread is left to the owner to
    // detach.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace

ScanControl::~ScanControl() {
    // The lost worker goes first, since it may start the diagnostic worker.
    join_other(lost_worker);
    join_other(worker);
    // A thread still joinable here is the destroying thread itself; detaching it keeps the
    // std::thread destructor from terminating the program.
    if (lost_worker.joinable()) lost_worker.detach();
    if (worker.joinable()) worker.detach();
}

bool start_diagnostics(Session& s) {
    ScanControl& sc = s.scan;
    // The selected text is cut to 31 characters before it is checked.
    const std::string text = s.main.selected_drive_text.substr(0, kMaxDriveBoxText);
    if (!valid_drive_text(text)) {
        held_inform(s, sc, "Please select a valid drive", "No Drive Selected", Icon::error);
        set_diagnose_look(s, sc, false, "Drive Scan Options");
        return false;
    }

    progress_clear_texts(s);
    s.main.operation_kind = op_scan;
    s.main.operation_running = true;
    log_append(s, "Diagnostics Started\r\n");
    log_header(s, text);

    call(sc.hooks.refresh_commands);
    s.main.cancel_requested = false;
    set_diagnose_look(s, sc, true, "Cancel");
    progress_set_drive_name(s, s.main.selected_drive_text.substr(0, kMaxScannedDriveName));
    sc.drive_text = text;
    sc.open_failed = false;

    // The range chosen in the Settings dialog outlives the reset: the scan is started with it.
    const uint32_t range_first = s.layout.scan_first;
    const uint32_t range_last = s.layout.scan_last;
    drive_state_reset(s);
    s.layout.scan_first = range_first;
    s.layout.scan_last = range_last;

    std::thread previous;
    {
        // The previous worker is moved out under the lock and joined outside it, so scan_wait and
        // lost_drive_scan_start are not blocked while it finishes.
        std::lock_guard<std::mutex> guard(sc.thread_lock);
        previous = std::move(sc.worker);
    }
    join_other(previous);
    if (previous.joinable()) previous.detach();

    // Set before the thread exists so that a check right after the return already sees a scan
    // running; the worker clears it when run_scan returns.
    sc.worker_active = true;
    try {
        // The lambda keeps a reference to the session, which must outlive the thread; scan_wait
        // and the ScanControl destructor join it.
        std::thread worker([&s] { scan_worker(s); });
        std::lock_guard<std::mutex> guard(sc.thread_lock);
        sc.worker = std::move(worker);
    } catch (const std::system_error&) {
        sc.worker_active = false;
        s.main.operation_running = false;
        set_diagnose_look(s, sc, false, kDiagnoseTip);
        call(sc.hooks.refresh_commands);
        return false;
    }
    return true;
}

void scan_worker(Session& s) {
    run_scan(s, s.scan);
    s.scan.worker_active = false;
}

// `early` comes from a failed drive open: the commands are refreshed at once; otherwise Diagnose
// stays disabled until run_scan re-enables it after the closing messages.
void finish_scan(Session& s, bool early) {
    ScanControl& sc = s.scan;
    progress_set_status(s, "Analyzing Complete");
    s.main.operation_running = false;
    progress_close(s);
    call(sc.hooks.progress_ending);
    if (early) call(sc.hooks.refresh_commands);
    else call(sc.hooks.enable_diagnose, false);

    // The device handle is closed here on both paths.
    device_close(s.device.handle);
    set_diagnose_look(s, sc, false, kDiagnoseTip);

    call(sc.hooks.select_tab, ScanTab::drive_map);
    call(sc.hooks.refresh_view);

    const std::string health = health_status_text(s);
    // health_status_text returns nothing for results above Poor, and then no health line is
    // logged.
    if (!health.empty()) log_append(s, health + "\r\n");
    const bool diagnostics = (s.diag.scan_type & kScanTypeDriveDiagnostics) != 0;
    if (s.diag.scan_cancelled.load())
        log_append(s, diagnostics ? "Drive Diagnostics Cancelled\r\n"
                                  : "Boot Sector Analysis Cancelled\r\n");
    else
        log_append(s, diagnostics ? "Drive Diagnostics Completed\r\n"
                                  : "Boot Sector Anaylsis Completed\r\n");
}

// Runs on the lost worker thread; the list is switched to lost drives before anything is found.
void lost_drive_scan(Session& s) {
    ScanControl& sc = s.scan;
    sc.full_diagnostic_done = false;
    set_setting(s, show_lost_drives, true);
    set_setting(s, show_all_results, false);
    call(sc.hooks.list_filter_changed);
    // Only the first lost drive scan of a session turns overlap checking on.
    if (!sc.lost_scan_seen) {
        set_setting(s, check_overlapping, true);
        sc.lost_scan_seen = true;
    }

    const std::string text = s.main.selected_drive_text.substr(0, kMaxLostScanDriveText);
    sc.drive_text = text;
    sc.open_failed = false;
    s.main.operation_kind = op_scan;
    s.main.operation_running = true;
    log_append(s, "\r\n");
    log_append(s, "Lost Drive Scan Started\r\n");
    log_header(s, text);

    call(sc.hooks.refresh_commands);
    call(sc.hooks.enable_diagnose, false);
    drive_state_reset(s);
    // Set after drive_state_reset, so the layout build below runs as a lost drive scan.
    s.diag.scan_type = kScanTypeLostDrive;
    s.diag.scan_cancelled = false;
    s.diag.scan_cancelled_at = kInformationSector;
    // Left set by an earlier scan of a volume, it would drop every lost partition of this disk.
    s.diag.scanning_volume = false;
    results_reset(s);
    call(sc.hooks.list_redraw);
    // The lost drive count read below is the one layout_build leaves in the statistics.
    if (!layout_build(s, text, true, LayoutCaller::lost_drive_scan)) {
        // Finding nothing on a drive that could not be read is no finding at all.
        sc.open_failed = true;
        s.ui.status_close();
        held_inform(s, sc, kUnableToOpen, "Drive error", Icon::warning);
        s.main.operation_running = false;
        call(sc.hooks.enable_diagnose, true);
        call(sc.hooks.refresh_view);
        call(sc.hooks.refresh_commands);
        return;
    }
    record_scan_time(s, sc);

    const auto lost = static_cast<int>(s.diag.stats.lost_drives.load());
    // Three lost partitions give "3 Deleted Partitions Detected"; none gives "0 Deleted Partitions
    // Detected" in the status, and a plain line in the log.
    const std::string found = lost == 1 ? std::string("1 Deleted Partition Detected")
                                        : text_format("%i Deleted Partitions Detected", lost);
    set_status_text(s, found);
    log_append(s, lost == 0 ? std::string("No deleted drives detected\r\n") : found + "\r\n");

    s.ui.status_close();

    if (results_count(s) > 0) {
        {
            std::lock_guard<std::mutex> guard(s.diag.results.lock);
            // Every lost partition found is selected for recovery at once.
            for (DiagnosticResult& r : s.diag.results.items) r.selected = true;
        }
        call(sc.hooks.select_tab, ScanTab::drive_map);
        call(sc.hooks.refresh_view);
        s.main.operation_running = false;
        // Set before show_drive_status, which passes it to drive_status_open.
        sc.lost_partition_analysis = true;
        show_drive_status(s, sc);
        update_selection_status(s);
        call(sc.hooks.list_redraw);
        call(sc.hooks.repair_question_asked, true);
        const bool recover = held_confirm(
            s, sc, "Lost drives have been detected.\r\nWould you like to recover the drives now?",
            "Confirm", Icon::question);
        call(sc.hooks.repair_question_asked, false);
        if (recover) {
            call(sc.hooks.post_automated_recovery);
            call(sc.hooks.refresh_commands);
            return;
        }
        const bool was_held = s.main.worker_hold.exchange(true);
        call(sc.hooks.question_opening);
        // The rescan question is asked with the worker held, and the old hold is restored after
        // it.
        const bool rescan = rescan_question(s);
        s.main.worker_hold = was_held;
        if (rescan) {
            // A full scan is started from this lost worker thread with the lost-drives filter
            // kept; scan_wait joins this thread first for that reason.
            sc.keep_list_filter = true;
            overlap_detection_on(s);
            s.diag.scan_type = kScanTypeDriveDiagnostics;
            s.ui.status_show(kDetectingDriveParameters);
            start_diagnostics(s);
            return;
        }
    } else {
        const Reply r = held_ask(s, sc,
                                 {"No deleted drives detected.  Would you like to perform a "
                                  "complete disk scan?",
                                  "No deleted drives detected", Icon::information,
                                  Buttons::yes_no, {}, Answer::no});
        if (r.answer == Answer::yes) {
            s.diag.scan_type = kScanTypeDriveDiagnostics;
            overlap_detection_on(s);
            sc.keep_list_filter = true;
            s.ui.status_show(kDetectingDriveParameters);
            start_diagnostics(s);
            return;
        }
    }

    // Reached when no recovery or rescan was chosen.
    s.main.operation_running = false;
    call(sc.hooks.refresh_view);
    call(sc.hooks.refresh_commands);
}

// Replaces the lost worker in the same way start_diagnostics replaces its worker: the old thread
// is taken under the lock, joined outside it, and detached if it is the caller.
void lost_drive_scan_start(Session& s) {
    ScanControl& sc = s.scan;
    std::thread previous;
    {
        std::lock_guard<std::mutex> guard(sc.thread_lock);
        previous = std::move(sc.lost_worker);
    }
    join_other(previous);
    if (previous.joinable()) previous.detach();
    std::thread t([&s] { lost_drive_scan(s); });
    std::lock_guard<std::mutex> guard(sc.thread_lock);
    sc.lost_worker = std::move(t);
}

void scan_wait(Session& s) {
    ScanControl& sc = s.scan;
    const std::thread::id self = std::this_thread::get_id();
    // One thread is taken per pass under the lock and joined outside it; the loop repeats because
    // the joined lost worker may have started a diagnostic worker meanwhile, and it ends once
    // neither thread is left to join.
    for (;;) {
        std::thread t;
        {
            std::lock_guard<std::mutex> guard(sc.thread_lock);
            // The lost drive scan may still start the worker, so it is waited for first.
            if (sc.lost_worker.joinable() && sc.lost_worker.get_id() != self)
                t = std::move(sc.lost_worker);
            else if (sc.worker.joinable() && sc.worker.get_id() != self)
                t = std::move(sc.worker);
        }
        if (!t.joinable()) return;
        t.join();
    }
}

void scan_wake(Session& s) {
    ScanControl& sc = s.scan;
    // The notify is made under the lock that wait_for_progress_window holds while it tests, so a
    // wake cannot fall between its test and its wait.
    std::lock_guard<std::mutex> guard(sc.wake_lock);
    sc.wake.notify_all();
}

void scan_closing(Session& s) {
    // With closing set, closing_messages records its line but shows nothing; the cancel stops the
    // checks.
    s.scan.closing = true;
    s.main.cancel_requested = true;
}

std::string health_status_text(const Session& s) {
    std::string health;
    // The highest severity in the drive status: 0 reads Unknown, pass depends on whether the disk
    // is formatted, and anything above major returns an empty text that finish_scan does not log.
    switch (drive_status_highest_severity(s)) {
        case 0: health = "Drive Health Status - Unknown"; break;
        case severity_pass:
            health = s.diag.disk_formatted.load() ? "Drive Health Status - Excellent"
                                                  : "Disk is not formatted";
            break;
        case severity_minor: health = "Drive Health Status - Good"; break;
        case severity_moderate: health = "Drive Health Status - Moderate"; break;
        case severity_major: health = "Drive Health Status - Poor"; break;
        default: return {};
    }
    return health + drive_status_cancel_note(s);
}

std::string scan_result_headline(const DiagnosticResult& r) {
    const auto sector = static_cast<int64_t>(r.sector);
    const bool labelled = !r.label.empty();
    const char* label = r.label.c_str();
    const char* severity = severity_name(r.severity);
    const int code = r.check_code;
    const bool pass = r.severity == severity_pass;

    // The cases are tested in order, so a repaired or failed repair outranks the plain pass and
    // fail wordings.
    if (code == kInformationCode) return "Information only message";
    if (pass && r.repaired && code == kLostPartitionCode)
        return text_format("PASS - Deleted partition at sector %" PRId64 " has been RESTORED!", sector);
    if (pass && r.repaired)
        return labelled ? text_format("PASS - %s- Diagnostic check %i at sector %" PRId64
                                      " has been REPAIRED!", label, code, sector)
                        : text_format("PASS - Diagnostic check %i at sector %" PRId64
                                      " has been REPAIRED!", code, sector);
    if (r.repair_failed && code == kLostPartitionCode)
        return text_format("FAIL - Deleted partition at sector %" PRId64 " recovery has FAILED!", sector);
    if (r.repair_failed)
        return labelled ? text_format("FAIL - %s- Recovery of check %i at sector %" PRId64
                                      " has FAILED!", label, code, sector)
                        : text_format("FAIL - Recovery of check %i at sector %" PRId64
                                      " has FAILED!", code, sector);
    if (pass && code == kNoBadSectorsCode) return "PASS - Test Completed Diagnostic check 50";
    if (pass)
        return labelled ? text_format("PASS - %s- Diagnostic check %i at sector %" PRId64, label,
                                      code, sector)
                        : text_format("PASS - Diagnostic check %i at sector %" PRId64, code, sector);
    if (code == kBadSectorCode)
        return labelled ? text_format("FAIL - %s - %s- Bad block detected at sector %" PRId64,
                                      severity, label, sector)
                        : text_format("FAIL - %s - Bad block detected at sector %" PRId64,
                                      severity, sector);
    // A lost partition's end is its start plus parameter 4: sector 2048 with 1000 gives "Sector
    // 2048 to 3048".
    if (code == kLostPartitionCode)
        return text_format("Deleted partition detected - Sector %" PRId64 " to %" PRId64, sector,
                           static_cast<int64_t>(r.sector + r.parameter4));
    return labelled ? text_format("FAIL - %s - %s- Diagnostic check %i at sector %" PRId64,
                                  severity, label, code, sector)
                    : text_format("FAIL - %s - Diagnostic check %i at sector %" PRId64, severity,
                                  code, sector);
}

std::string scan_result_detail(const DiagnosticResult& r) {
    // The detail wins over the catalogue message; the fallback text covers a result with neither.
    if (!r.detail.empty()) return r.detail;
    if (r.message) return r.message;
    return "Further details about this error are unavailable";
}

}  // namespace halvora
