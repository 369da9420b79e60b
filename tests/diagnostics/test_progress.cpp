/*
 * Checks the progress window's text and tick logic. This covers the time-left wording, the percent
 * line with its estimate, and the per-tick ProgressView, whose unset fields mean "leave that part
 * of the window alone". Opening resets the counters and records the start time. Each tick then
 * reads the session's percent, hold, cancel and close flags to decide which fields to fill. It
 * also checks the cancel confirmation, with the flags it raises while asking, and the blink
 * sequence of the separate status window.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diagnostics/progress.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Under 60 seconds reads "< 1 Minute", and below an hour whole minutes are rounded down. From an
// hour up, the remaining minutes use "Min" only for exactly 1 and "Mins" otherwise, including 0.
// Hours have no upper limit: 360000 gives 100 hours.
TEST(TimeLeft, WordingAtItsBoundaries) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "< 1 Minute"},          {59, "< 1 Minute"},         {60, "1 Minute"},
        {119, "1 Minute"},          {120, "2 Minutes"},         {3599, "59 Minutes"},
        {3600, "1 Hour 0 Mins"},    {3660, "1 Hour 1 Min"},     {3720, "1 Hour 2 Mins"},
        {7199, "1 Hour 59 Mins"},   {7200, "2 Hours 0 Mins"},   {7260, "2 Hours 1 Min"},
        {7320, "2 Hours 2 Mins"},   {360000, "100 Hours 0 Mins"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(time_left_text(seconds), text) << seconds;
}

// The estimate waits for 5 seconds elapsed and at least 1 percent; before that it reads
// "Calculating...". It is elapsed divided by percent times the rest: 50 % after 100 s gives 100 s,
// and 12.5 % after 1000 s gives 7000 s, which is 1 hour 56 minutes. Only estimated lines cap the
// percent at 99.99, so 100 at 4 s still prints 100.00.
TEST(TimeLeft, PercentLine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double percent;
        int64_t elapsed;
        const char* line;
    };
    const Case cases[] = {
        {50, 4, "Current Progress: 50.00%  Time Left: Calculating..."},
        {0.99, 100, "Current Progress: 0.99%  Time Left: Calculating..."},
        {0, 100, "Current Progress: 0.00%  Time Left: Calculating..."},
        {100, 4, "Current Progress: 100.00%  Time Left: Calculating..."},
        {nan, 100, "Current Progress: nan%  Time Left: Calculating..."},
        // 5 / 1 x 99 = 495 seconds.
        {1.0, 5, "Current Progress: 1.00%  Time Left: 8 Minutes"},
        {50, 100, "Current Progress: 50.00%  Time Left: 1 Minute"},
        {12.5, 1000, "Current Progress: 12.50%  Time Left: 1 Hour 56 Mins"},
        {100, 10, "Current Progress: 99.99%  Time Left: < 1 Minute"},
        {250, 10, "Current Progress: 99.99%  Time Left: < 1 Minute"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_percent_line(c.percent, c.elapsed), c.line);
}

struct ProgressTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();

    // The fake clock counts in thousandths of a second: 123456 ticks give 123 whole seconds.
    int64_t now() { return progress_clock_seconds(env.clock); }
    // Each tick advances the clock by 500 ticks, half a second, before the window's per-tick logic
    // runs.
    ProgressView tick() {
        env.clock.ticks += 500;
        return progress_tick_texts(*s, now());
    }
};

// Opening copies the texts set beforehand and resets both the tick counter and the animation frame
// to 0. It records the start time as 123 s from 123456 ticks. With no position text set, position
// stays unset.
TEST_F(ProgressTest, OpeningShowsTheTextsThatAreSet) {
    progress_set_status(*s, "Analyzing System Area...");
    progress_set_drive_name(*s, "Disk 1 (19.53 MB)");
    s->progress.tick_counter = 42;
    s->progress.animation_frame = 7;
    env.clock.ticks = 123456;

    const ProgressView v = progress_open(*s, now());
    EXPECT_EQ(v.activity, "Analyzing System Area...");
    EXPECT_FALSE(v.position);
    EXPECT_EQ(v.drive_name, "Disk 1 (19.53 MB)");
    EXPECT_EQ(v.frame, 0);
    EXPECT_TRUE(s->progress.progress_active);
    EXPECT_EQ(s->progress.tick_counter.load(), 0);
    EXPECT_EQ(s->progress.start_time.load(), 123);
}

// A percent of -1 selects the waiting mode. The bar is the tick count modulo 100, so it refills
// every 50 seconds, and the frame is the tick count modulo 11. Ticks 1, 9, 17 and so on show
// "Working...", while ticks 5, 13 and so on show "Please wait...".
TEST_F(ProgressTest, SystemAreaTicksCycleTheBarAndAlternateTheWaitingTexts) {
    s->progress.percent = -1;
    progress_set_status(*s, "Analyzing System Area...");
    progress_open(*s, now());

    for (int n = 1; n <= 201; ++n) {
        const ProgressView v = tick();
        SCOPED_TRACE(n);
        EXPECT_EQ(v.activity, "Analyzing System Area...");
        EXPECT_EQ(v.bar, n % 100) << "the bar fills in 50 seconds and starts again";
        EXPECT_EQ(v.frame, n % 11);
        // Every 4 ticks (2 seconds) the other text; the ticks between leave the line alone.
        if (n % 8 == 1) EXPECT_EQ(v.percent_line, "Current Progress: Working...");
        else if (n % 8 == 5) EXPECT_EQ(v.percent_line, "Current Progress: Please wait...");
        else EXPECT_FALSE(v.percent_line);
        EXPECT_FALSE(v.position);
        EXPECT_FALSE(v.window_title);
        EXPECT_FALSE(v.close_window);
    }
}

// While held, ticks leave frame, bar and waiting text unset, but the tick counter keeps running.
// The counter reaches 12 from 1 tick before the hold, 10 held ticks and 1 after. The frame resumes
// at 2 because the held ticks did not advance it.
TEST_F(ProgressTest, HeldWorkerFreezesAnimationBarAndWaitingTexts) {
    s->progress.percent = -1;
    progress_open(*s, now());
    tick();
    s->main.worker_hold = true;
    for (int n = 0; n < 10; ++n) {
        const ProgressView v = tick();
        EXPECT_FALSE(v.frame);
        EXPECT_FALSE(v.bar);
        EXPECT_FALSE(v.percent_line);
    }
    s->main.worker_hold = false;
    const ProgressView v = tick();
    EXPECT_EQ(v.frame, 2);
    EXPECT_FALSE(v.percent_line) << "the waiting counter stood still while held";
    EXPECT_EQ(s->progress.tick_counter.load(), 12) << "the tick counter never stops";
}

// Ticks from 0.5 to 4.5 s stay on "Calculating...". The estimate line is copied into the window
// title, and the position and tally lines appear while the data scan runs.
TEST_F(ProgressTest, DataScanShowsCalculatingThenTheEstimate) {
    s->progress.percent = 0;
    s->progress.data_scan_running = true;
    progress_set_status(*s, "Drive Diagnostics - Analyzing Drive...");
    progress_set_position(*s, "Scanning: 400 of 40000 Sectors");
    progress_set_tally(*s, "Sectors tested: 400  Errors: 0");
    env.clock.ticks = 10'000'000;
    progress_open(*s, now());

    s->progress.percent = 10;
    for (int n = 1; n <= 9; ++n) {  // 0.5 to 4.5 seconds
        const ProgressView v = tick();
        EXPECT_EQ(v.percent_line, "Current Progress: 10.00%  Time Left: Calculating...") << n;
        EXPECT_EQ(v.bar, 10);
    }
    ProgressView v = tick();  // 5 seconds: 5 / 10 x 90 = 45 seconds left
    const std::string line = "Current Progress: 10.00%  Time Left: < 1 Minute";
    EXPECT_EQ(v.percent_line, line);
    EXPECT_EQ(v.window_title, line);
    EXPECT_EQ(v.activity, "Drive Diagnostics - Analyzing Drive...");
    EXPECT_EQ(v.position, "Scanning: 400 of 40000 Sectors");
    EXPECT_EQ(v.status_line, "Sectors tested: 400  Errors: 0");
    EXPECT_EQ(v.bar, 10);

    // Adding 600 s and half a second gives 605.5 s elapsed, but 0.5 % is below 1 %, so the line
    // still reads "Calculating...".
    s->progress.percent = 0.5;
    env.clock.ticks += 600'000;
    v = tick();
    EXPECT_EQ(v.percent_line, "Current Progress: 0.50%  Time Left: Calculating...");

    // 606 whole seconds at 10.5 %: 606 / 10.5 x 89.5 = 5165 seconds, 86 minutes.
    s->progress.percent = 10.5;
    s->progress.data_scan_running = false;
    v = tick();
    EXPECT_EQ(v.percent_line, "Current Progress: 10.50%  Time Left: 1 Hour 26 Mins");
    EXPECT_FALSE(v.status_line);
}

// At 10.5 s elapsed, 100 % is shown as 99.99 and written back into the shared percent. The bar
// stops at 99.
TEST_F(ProgressTest, AHundredPercentIsShownAndKeptAs99Point99) {
    s->progress.percent = 0;
    progress_open(*s, now());
    env.clock.ticks += 10'000;
    s->progress.percent = 100;
    const ProgressView v = tick();
    EXPECT_EQ(v.percent_line, "Current Progress: 99.99%  Time Left: < 1 Minute");
    EXPECT_EQ(v.bar, 99);
    EXPECT_DOUBLE_EQ(s->progress.percent.load(), 99.99);
}

// After progress_close, the next tick asks to close the window and still gives the percent line,
// but no window title.
TEST_F(ProgressTest, ClosingAndCancelling) {
    s->progress.percent = 50;
    progress_open(*s, now());
    env.clock.ticks += 10'000;
    progress_close(*s);
    ProgressView v = tick();
    EXPECT_TRUE(v.close_window);
    EXPECT_TRUE(v.percent_line);
    EXPECT_FALSE(v.window_title) << "a closing window no longer titles the main window";

    // Reopening clears the close request. A requested cancel then replaces the activity and
    // percent lines, leaves frame, bar and position unset, and counts the one tick since the
    // counter was reset.
    progress_open(*s, now());
    s->main.cancel_requested = true;
    v = tick();
    EXPECT_FALSE(v.close_window);
    EXPECT_EQ(v.activity, "Cancelling Operation...");
    EXPECT_EQ(v.percent_line, "Cancelling Operation...");
    EXPECT_FALSE(v.frame);
    EXPECT_FALSE(v.bar);
    EXPECT_FALSE(v.position);
    EXPECT_EQ(s->progress.tick_counter.load(), 1);
}

// Sees the shared flags while the question is on screen.
struct FlagProbeUi final : Ui {
    // Must point at the session before any question is asked, because ask reads its flags.
    Session* s = nullptr;
    Answer answer = Answer::no;
    int asked = 0;
    bool hold_seen = false, question_seen = false, cancel_open_seen = false;
    Message last;
    // Records the message and the three flags as they stand while the question is open. It also
    // tries a second cancel click, which must return false without asking again.
    Reply ask(const Message& m) override {
        ++asked;
        last = m;
        hold_seen = s->main.worker_hold;
        question_seen = s->main.question_open;
        cancel_open_seen = s->progress.cancel_question_open;
        // A second click while the question is open does nothing.
        EXPECT_FALSE(progress_cancel_clicked(*s));
        return {answer, false};
    }
    std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};

// A "no" answer returns false, requests no cancel, clears the three flags afterwards and logs
// nothing. A "yes" answer requests the cancel and appends a timestamped log line ending in CR LF.
TEST(ProgressCancel, AsksHoldingTheWorkerAndLogsAYes) {
    TestEnv env;
    FlagProbeUi ui;
    // The session uses the probe for questions and the environment's clock, random source and
    // shell for everything else.
    Session s(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths, Machine{});
    ui.s = &s;
    log_enable(s);

    EXPECT_FALSE(progress_cancel_clicked(s));
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(ui.last.text, "Are you sure you want to CANCEL?");
    EXPECT_EQ(ui.last.caption, "Confirm");
    EXPECT_EQ(ui.last.icon, Icon::warning);
    EXPECT_EQ(ui.last.buttons, Buttons::yes_no);
    EXPECT_TRUE(ui.hold_seen && ui.question_seen && ui.cancel_open_seen);
    EXPECT_FALSE(s.main.cancel_requested);
    EXPECT_FALSE(s.main.worker_hold || s.main.question_open || s.progress.cancel_question_open);
    EXPECT_EQ(log_text(s).find("User cancelled"), std::string::npos);

    ui.answer = Answer::yes;
    EXPECT_TRUE(progress_cancel_clicked(s));
    EXPECT_TRUE(s.main.cancel_requested);
    EXPECT_FALSE(s.main.worker_hold || s.main.question_open || s.progress.cancel_question_open);
    const std::string log = log_text(s);
    const std::string line = "March 7, 09:05:03 - User cancelled diagnostics\r\n";
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(log.substr(log.size() - line.size()), line);

    // Once a cancel has been requested, a click returns false without asking, so the question
    // count stays at 2.
    EXPECT_FALSE(progress_cancel_clicked(s)) << "a cancel already requested";
    EXPECT_EQ(ui.asked, 2);
}

// The third argument holds the window and the fourth ends it. The first tick keeps the window
// hidden and shows the text, and a held tick yields nothing. The next tick shows the window with
// empty text, and the ending tick hides it, shows the text and closes. A window that ends on its
// first tick closes without ever being shown.
TEST(StatusWindow, HiddenForTheFirstTickThenBlinks) {
    StatusWindowState w;
    StatusTick t = status_window_tick(w, "Repairing errors...", false, false);
    EXPECT_FALSE(t.show_window);
    EXPECT_EQ(t.text, "Repairing errors...");
    t = status_window_tick(w, "Repairing errors...", true, true);
    EXPECT_FALSE(t.show_window || t.text || t.close) << "held: nothing at all";
    t = status_window_tick(w, "Repairing errors...", false, false);
    EXPECT_TRUE(t.show_window);
    EXPECT_EQ(t.text, "");
    t = status_window_tick(w, "Repairing errors...", false, true);
    EXPECT_FALSE(t.show_window);
    EXPECT_EQ(t.text, "Repairing errors...");
    EXPECT_TRUE(t.close);

    StatusWindowState quick;
    t = status_window_tick(quick, "Applying changes...", false, true);
    EXPECT_TRUE(t.close);
    EXPECT_FALSE(t.show_window) << "closed within its first tick, never seen";
}

}  // namespace
}  // namespace halvora
