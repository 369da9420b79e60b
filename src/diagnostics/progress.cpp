/*
 * Keeps the texts a running scan publishes and turns the shared progress values into what each 500
 * ms tick shows. The setters write the four texts under text_lock, cut to their limits, and
 * progress_texts copies them back under the same lock for readers on other threads. progress_open
 * resets the tick, frame and clock state and returns the first view; each progress_tick_texts call
 * then advances the counters and builds a ProgressView, choosing cancelling, waiting or percent
 * texts from cancel_requested, worker_hold and percent. progress_close only clears
 * progress_active, and the next tick reports close_window. progress_cancel_clicked raises
 * worker_hold for as long as its question is open.
 */
#include "diagnostics/progress.h"

#include <cmath>

#include "app/session.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "ui/ui.h"

namespace halvora {

namespace {

// The member pointer lets the four setters share one locked write; substr keeps at most `limit`
// characters, and a shorter text is kept whole.
void set_text(Session& s, std::string ProgressValues::*field, const std::string& text, size_t limit) {
    std::lock_guard<std::mutex> guard(s.progress.text_lock);
    s.progress.*field = text.substr(0, limit);
}

// The bar's position: the percent cut to a whole number and kept on the bar.
int bar_position(double percent) {
    // The negated test also sends a NaN percent to 0, since every comparison with NaN is false.
    if (!(percent > 0)) return 0;
    if (percent >= 100) return 100;
    // Truncation, not rounding: 42.9 gives 42.
    return static_cast<int>(percent);
}

}  // namespace

ProgressTexts progress_texts(const Session& s) {
    std::lock_guard<std::mutex> guard(s.progress.text_lock);
    return {s.progress.status_text, s.progress.position_text, s.progress.tally_text,
            s.progress.drive_name};
}

void progress_set_status(Session& s, const std::string& text) {
    set_text(s, &ProgressValues::status_text, text, kMaxProgressStatus);
}

void progress_set_position(Session& s, const std::string& text) {
    set_text(s, &ProgressValues::position_text, text, kMaxProgressStatus);
}

void progress_set_tally(Session& s, const std::string& text) {
    set_text(s, &ProgressValues::tally_text, text, kMaxProgressStatus);
}

void progress_set_drive_name(Session& s, const std::string& text) {
    set_text(s, &ProgressValues::drive_name, text, kMaxScannedDriveName);
}

void progress_clear_texts(Session& s) {
    std::lock_guard<std::mutex> guard(s.progress.text_lock);
    s.progress.status_text.clear();
    s.progress.position_text.clear();
    s.progress.tally_text.clear();
}

int64_t progress_clock_seconds(Clock& clock) {
    // Integer division truncates, so 4999 ms gives 4 seconds.
    return static_cast<int64_t>(clock.ticks_ms() / 1000);
}

// Works in whole minutes: 59 s gives "< 1 Minute" (as does any negative value), 3725 s gives m =
// 62, h = 1, r = 2 and "1 Hour 2 Mins".
std::string time_left_text(int64_t seconds_left) {
    const long long m = seconds_left / 60;
    if (m < 1) return "< 1 Minute";
    if (m == 1) return text_format("%lld Minute", m);
    if (m < 60) return text_format("%lld Minutes", m);
    const long long h = m / 60, r = m % 60;
    if (h == 1) return text_format(r == 1 ? "%lld Hour %lld Min" : "%lld Hour %lld Mins", h, r);
    return text_format(r == 1 ? "%lld Hours %lld Min" : "%lld Hours %lld Mins", h, r);
}

// The estimate assumes a steady rate: seconds left = elapsed / percent × (100 − percent). For
// example, 50% after 600 s gives 600 s left, shown as "10 Minutes".
std::string progress_percent_line(double percent, int64_t elapsed) {
    // A percent that is not a number also waits for "Calculating..." rather than dividing.
    if (elapsed < 5 || !(percent >= 1.0))
        return text_format("Current Progress: %0.02f%%  Time Left: Calculating...", percent);
    // Capping keeps the factor (100 − percent) above zero: 100% after 600 s becomes 600 / 99.99 ×
    // 0.01 ≈ 0.06 s, shown as "< 1 Minute".
    if (percent >= 100) percent = 99.99;
    const double left = static_cast<double>(elapsed) / percent * (100 - percent);
    const auto seconds = static_cast<int64_t>(left);
    return text_format("Current Progress: %0.02f%%  Time Left: ", percent) + time_left_text(seconds);
}

// The texts are not cleared here, so whatever the scan published before the window opened appears
// at once; waiting_counter is left as it stands.
ProgressView progress_open(Session& s, int64_t now) {
    ProgressValues& p = s.progress;
    p.progress_active = true;
    p.tick_counter = 0;
    // The base of `elapsed` in every tick, so the time-left estimate counts from the window's
    // opening, not from the scan's start.
    p.start_time = now;
    p.animation_frame = 0;
    const ProgressTexts texts = progress_texts(s);
    ProgressView v;
    if (!texts.status.empty()) v.activity = texts.status;
    if (!texts.position.empty()) v.position = texts.position;
    if (!texts.drive_name.empty()) v.drive_name = texts.drive_name;
    v.frame = 0;
    return v;
}

void progress_close(Session& s) { s.progress.progress_active = false; }

ProgressView progress_tick_texts(Session& s, int64_t now) {
    ProgressValues& p = s.progress;
    ProgressView v;
    // The view is still built after this, so the window gets its final texts together with the
    // close request.
    if (!p.progress_active) v.close_window = true;

    // The counter runs 0 to 99 and wraps: 99 + 1 becomes 0.
    int tick = p.tick_counter + 1;
    if (tick >= kProgressTicks) tick = 0;
    p.tick_counter = tick;

    // A requested cancel replaces both lines and skips the frame, bar and percent updates for as
    // long as it stands.
    if (s.main.cancel_requested) {
        v.activity = kCancellingOperation;
        v.percent_line = kCancellingOperation;
        return v;
    }

    const ProgressTexts texts = progress_texts(s);
    v.activity = texts.status;
    // While the worker is held, the animation and the waiting texts stand still.
    const bool held = s.main.worker_hold;
    if (!held) {
        int frame = p.animation_frame + 1;
        // Frames run 0 to 10; a negative value also restarts at 0.
        if (frame >= kProgressFrames || frame < 0) frame = 0;
        p.animation_frame = frame;
        v.frame = frame;
    }

    double percent = p.percent;
    // No measurable progress: the bar follows the tick counter, and the percent line is set only
    // at waiting values 0 and 4, so "Working..." and "Please wait..." each stay for four ticks,
    // two seconds.
    if (percent < 0) {
        if (!held) {
            v.bar = tick;
            uint8_t waiting = p.waiting_counter;
            // The counter cycles 0 to 7; a value above 7 restarts at 0.
            if (waiting > 7) waiting = 0;
            if (waiting == 0) v.percent_line = kProgressWorking;
            if (waiting == 4) v.percent_line = kProgressPleaseWait;
            p.waiting_counter = static_cast<uint8_t>(waiting + 1);
        }
        return v;
    }

    if (!texts.position.empty()) v.position = texts.position;
    // The tally goes to the main window's status line only while the data-area scan runs.
    if (p.data_scan_running) v.status_line = texts.tally;
    const int64_t elapsed = now - p.start_time;
    if (elapsed >= 5 && percent >= 100) {
        // The estimate never reaches zero: 100 is shown, and left in the shared value, as 99.99.
        p.percent.compare_exchange_strong(percent, 99.99);
        percent = 99.99;
    }
    v.percent_line = progress_percent_line(percent, elapsed);
    v.bar = bar_position(percent);
    // After progress_close the title is no longer touched.
    if (p.progress_active) v.window_title = v.percent_line;
    return v;
}

// The flags are raised before the modal question and lowered after it, so a second click during
// the question returns false at the first test.
bool progress_cancel_clicked(Session& s) {
    if (s.main.cancel_requested || s.progress.cancel_question_open) return false;
    s.progress.cancel_question_open = true;
    s.main.worker_hold = true;
    s.main.question_open = true;
    const bool yes = ui_confirm(s.ui, "Are you sure you want to CANCEL?", "Confirm", Icon::warning);
    if (yes) {
        // The log line is written before cancel_requested is set, so it comes before anything the
        // cancel causes.
        log_append(s, "User cancelled diagnostics\r\n");
        s.main.cancel_requested = true;
    }
    s.main.question_open = false;
    s.main.worker_hold = false;
    s.progress.cancel_question_open = false;
    return yes;
}

// A held tick returns an empty StatusTick: the tick count and blink do not advance, and a close
// request is not passed on until a tick that is not held.
StatusTick status_window_tick(StatusWindowState& w, const std::string& text, bool held,
                              bool close_request) {
    StatusTick t;
    if (held) return t;
    ++w.ticks;
    // The first tick only counts; the second shows the window; later ticks never show it again.
    if (w.ticks == 2) t.show_window = true;
    // The text alternates: full on the first tick, empty on the second, and so on.
    t.text = w.blink_on ? text : std::string();
    w.blink_on = !w.blink_on;
    t.close = close_request;
    return t;
}

}  // namespace halvora
