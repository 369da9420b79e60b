#pragma once
// Scan control: starts a Boot Sector Analysis or Drive Diagnostics scan on its worker thread,
// runs a Lost Drive Scan, finishes a scan with the drive health status line, the Drive Status
// summary and the repair question, and lets the windows cancel, hold or close a running scan.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/data_scan.h"
#include "ui/ui.h"

namespace halvora {

struct Session;
struct DiagnosticResult;
struct DriveStatus;

enum class ScanTab { drive_view, drive_map };

// How the person left the Drive Status summary.
struct DriveStatusClosed {
    bool ok = true;                  // OK, rather than the close box
    bool auto_detect_ticked = false; // "Always Detect Lost Partitions Automatically"
};

// What the scan asks of the main window. Each is optional: a front end without a window (the
// command line, the tests) leaves them empty. They are called on the thread running the scan.
struct ScanHooks {
    std::function<void()> refresh_commands;             // re-apply the command states
    std::function<void()> diagnose_look_changed;        // s.main.diagnose_is_cancel and its tip
    std::function<void(bool enabled)> enable_diagnose;  // the Diagnose button
    std::function<void(bool enabled)> enable_results_control;  // control 1114
    std::function<void(ScanTab)> select_tab;
    std::function<void()> refresh_view;                 // drive view, drive map, statistics
    std::function<void()> relayout;                     // re-lay the main window out
    std::function<void()> list_filter_changed;          // the radio buttons follow the settings
    std::function<void()> list_redraw;                  // row count and rows from the result list
    std::function<void()> dates_changed;                // s.layout.scan_date_text (control 1097)
    std::function<void()> progress_started;             // open the progress window
    std::function<bool()> progress_window_open;         // it has not closed yet
    // The scan has ended and cleared progress active: the window may close now rather than at
    // its next tick, as the closing dialogs wait for it to be gone.
    std::function<void()> progress_ending;
    std::function<bool()> main_window_minimised;
    std::function<bool()> not_formatted_message_open;   // the main window shows its own
    // Shows the summary modally; without it the summary counts as closed by OK, box unchanged.
    std::function<DriveStatusClosed(const DriveStatus&)> show_drive_status;
    std::function<void()> post_automated_recovery;      // command 1016
    // Called before each message or question of the scan control goes to the Ui port, with
    // the worker already held.
    std::function<void()> question_opening;
    // Called with true just before a question whose Yes starts a repair or a recovery, and
    // with false once it is answered.
    std::function<void(bool before)> repair_question_asked;
};

// The scan state shared by the worker, the main window and the progress window.
struct ScanControl {
    ScanHooks hooks;
    DataScanState data;  // current sector and disk last sector

    // Set by the main window when the person confirmed closing during a scan: no closing
    // dialog or question is shown.
    std::atomic<bool> closing{false};
    // A Drive Diagnostics scan ended without cancel; words the not-formatted message.
    std::atomic<bool> full_diagnostic_done{false};
    // Set by the lost drive scan before it starts Drive Diagnostics: the list keeps its filter.
    std::atomic<bool> keep_list_filter{false};
    // The summary speaks of lost partitions (lost drive scan, automatic detection).
    std::atomic<bool> lost_partition_analysis{false};
    // The first lost drive scan of the run switches overlap detection on.
    bool lost_scan_seen = false;

    // A worker exists from start_diagnostics to the end of scan_worker.
    std::atomic<bool> worker_active{false};
    // What the last scan came to, for the command line.
    std::atomic<bool> open_failed{false};
    std::string drive_text;  // the scanned drive's text, as the worker uses it

    std::mutex thread_lock;  // guards the two thread objects
    // The worker's wait for the progress window to go sleeps on this between its polls, so
    // that the window's closing wakes it at once (scan_wake).
    std::mutex wake_lock;
    std::condition_variable wake;
    std::thread worker;
    std::thread lost_worker;

    ScanControl() = default;
    ScanControl(const ScanControl&) = delete;
    ScanControl& operator=(const ScanControl&) = delete;
    // Waits for a scan still running rather than ending the process.
    ~ScanControl();
};

// Starts a Boot Sector Analysis or Drive Diagnostics scan with s.diag.scan_type already set, of
// the drive in s.main.selected_drive_text. An invalid drive text shows "Please select a valid
// drive" and starts nothing. Returns whether the worker thread was created.
bool start_diagnostics(Session& s);

// The body of the worker thread.
void scan_worker(Session& s);

// Ends a scan: `early` when it stops before its analysis (the drive could not be opened).
void finish_scan(Session& s, bool early);

// Runs a Lost Drive Scan of the selected drive to its end on the calling thread; it may end by
// starting a Drive Diagnostics scan on the worker.
void lost_drive_scan(Session& s);
// The same on a thread of its own, as the Drive Analysis Options dialog starts it.
void lost_drive_scan_start(Session& s);

// Waits until the lost drive scan thread and the scan worker have ended. Does nothing when
// called from one of them.
void scan_wait(Session& s);

// Something the worker may be waiting for has changed (the progress window closed, the main
// window was restored): it looks again now instead of at the end of its pause.
void scan_wake(Session& s);

// The main window's close during a scan was confirmed: the scan is cancelled and shows none of
// its closing dialogs.
void scan_closing(Session& s);

// The health status line that finish_scan logs, without its line end; empty when none is
// written (a Terminal Error). A cancelled scan's line says where it stopped: its verdict is on
// the sectors it reached.
std::string health_status_text(const Session& s);

// The results list's wording of a result: its headline, and the text under it.
std::string scan_result_headline(const DiagnosticResult& r);
std::string scan_result_detail(const DiagnosticResult& r);

}  // namespace halvora
