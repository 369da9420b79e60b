#pragma once
// What a running scan publishes for the progress window and the command line's progress line,
// and the texts a tick shows, as functions of those values and the clock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace halvora {

struct Session;
struct Clock;

constexpr int kProgressFrames = 11;
constexpr int kProgressTicks = 100;  // the tick counter runs 0 to 99
constexpr const char* kProgressCaption = "Analyzing Drive...";
constexpr const char* kMainWindowTitle = "Halvora Professional";
constexpr const char* kCancellingOperation = "Cancelling Operation...";
constexpr const char* kProgressWorking = "Current Progress: Working...";
constexpr const char* kProgressPleaseWait = "Current Progress: Please wait...";

// Written by the scan worker, read by the window's timer: the texts under their lock. The tick
// state belongs to the timer; it is atomic because the worker opens the window.
struct ProgressValues {
    std::atomic<double> percent{-1.0};  // below 0: no measurable progress
    std::atomic<bool> data_scan_running{false};
    std::atomic<bool> progress_active{false};
    std::atomic<bool> cancel_question_open{false};
    mutable std::mutex text_lock;
    std::string status_text;   // the activity line
    std::string position_text; // "Scanning: %I64i of %I64i Sectors"
    std::string tally_text;
    std::string drive_name;    // the scanned drive's text
    std::atomic<int64_t> start_time{0};  // clock seconds when the progress window opened
    std::atomic<int> tick_counter{0};
    std::atomic<int> animation_frame{0};
    std::atomic<uint8_t> waiting_counter{0};  // kept for the life of the process
};

struct ProgressTexts {
    std::string status;
    std::string position;
    std::string tally;
    std::string drive_name;
};

constexpr size_t kMaxProgressStatus = 511;
constexpr size_t kMaxScannedDriveName = 100;

// A copy of the four texts, taken under their lock.
ProgressTexts progress_texts(const Session& s);
void progress_set_status(Session& s, const std::string& text);
void progress_set_position(Session& s, const std::string& text);
void progress_set_tally(Session& s, const std::string& text);
void progress_set_drive_name(Session& s, const std::string& text);
// Empties the status, position and tally texts, as a scan starts.
void progress_clear_texts(Session& s);

// Whole seconds of the clock. Only differences are used, so a steady clock serves: a change
// of the wall clock during a scan cannot upset the estimate.
int64_t progress_clock_seconds(Clock& clock);

// The ending of the percentage line for this many seconds left.
std::string time_left_text(int64_t seconds_left);
// "Current Progress: %0.02f%%  Time Left: ..." for the percent after `elapsed` seconds; a
// percent of 100 or more is estimated as 99.99.
std::string progress_percent_line(double percent, int64_t elapsed);

// What to show; an empty field leaves its control as it is.
struct ProgressView {
    bool close_window = false;                // stop the timer and close the progress window
    std::optional<std::string> activity;      // control 1149
    std::optional<std::string> position;      // control 1150
    std::optional<std::string> drive_name;    // control 1151
    std::optional<std::string> percent_line;  // control 1154
    std::optional<int> frame;                 // animation frame for 1196, 0 to 10
    std::optional<int> bar;                   // progress bar 1298, 0 to 100
    std::optional<std::string> status_line;   // the main window's status line (1103)
    std::optional<std::string> window_title;  // the main window's title
};

// The progress window opens: marks progress active, starts the tick counter and the clock of
// the estimate, and returns what the window shows first.
ProgressView progress_open(Session& s, int64_t now);
// Asks for the window to close; the next tick closes it.
void progress_close(Session& s);
// One tick of the 500 ms timer: advances the tick counter, the animation frame and the
// waiting-text counter, and returns what to show.
ProgressView progress_tick_texts(Session& s, int64_t now);
// Cancel of the progress window: asks, holding the worker meanwhile; ignored while a cancel is
// requested or its question is open. Returns whether a cancel was requested.
bool progress_cancel_clicked(Session& s);

// The status window's blinking line, ticked every 500 ms by the window's own timer.
struct StatusWindowState {
    int ticks = 0;
    bool blink_on = true;
};

struct StatusTick {
    bool show_window = false;         // becomes visible at the second tick
    std::optional<std::string> text;  // the status text or, blinking, an empty one
    bool close = false;               // stop the timer and close the window
};

// `held`: the worker is held or the main window's close question is pending; nothing happens.
StatusTick status_window_tick(StatusWindowState& w, const std::string& text, bool held,
                              bool close_request);

}  // namespace halvora
