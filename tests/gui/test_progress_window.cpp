/*
 * Drives ProgressWindow and StatusWindow against a Session built on a TestEnv, checking their
 * texts, bar, animation frame, box ownership and when each window shows and deletes itself. Most
 * tests move the fake clock with pass and call tick themselves instead of waiting on the windows'
 * timers; only the timer tests run the real event loop. Scan state is set through the core
 * progress_* calls and Session fields before a tick, so each tick reads what a scan thread would
 * have left. Questions go through QtUi's static message hook, which the fixture records, answers
 * and clears on destruction.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <thread>

#include "app/session.h"
#include "gui/ui_test_support.h"
#include "progress_window.h"
#include "qt_ui.h"
#include "status_window.h"
#include "support/test_env.h"

namespace halvora::gui {
namespace {

using test::serve_until;

// Returns a marker instead of dereferencing null when the named label is absent, so a missing
// label fails the comparison rather than crashing.
QString label_text(QWidget* w, const char* name) {
    auto* l = w->findChild<QLabel*>(name);
    return l ? l->text() : QStringLiteral("<missing>");
}

// A session whose person is the desktop seam, with a fixed clock, and a shown main window.
struct ProgressWindowTest : ::testing::Test {
    halvora::test::TestEnv env;
    QtUi ui;
    std::unique_ptr<Session> s;
    QWidget main_window;
    // Every message that reached the hook, in order, for the tests to inspect.
    std::vector<Message> asked;
    // Replaceable reply used by the hook; the default No means an unplanned question declines.
    std::function<Reply(const Message&)> answer = [](const Message&) { return Reply{Answer::no}; };

    ProgressWindowTest() {
        s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                      machine_probe({}, true));
        // Logging is enabled so the cancel test can find its line in log_text.
        log_enable(*s);
        ui.set_owner(&main_window);
        // A known 800 by 600 geometry gives the centre, local 400,300, that the first test checks
        // the progress window against.
        main_window.setGeometry(100, 100, 800, 600);
        main_window.show();
        // The hook is static and shared by every QtUi, so it captures this fixture and must be
        // cleared in the destructor or it would answer boxes in later tests.
        QtUi::message_hook() = [this](const Message& m) {
            asked.push_back(m);
            return answer(m);
        };
    }
    ~ProgressWindowTest() override { QtUi::message_hook() = nullptr; }

    // As core's progress_start does on the scan's thread before the window is made.
    QPointer<ProgressWindow> open() {
        // The start time is taken in clock seconds here; elapsed time for the Time Left estimate
        // counts from this call.
        progress_open(*s, progress_clock_seconds(env.clock));
        // Returned as a QPointer so tests can see the window vanish after its own deleteLater.
        return new ProgressWindow(*s, &main_window);
    }
    // Moves only the fake clock; the window sees the change at its next tick.
    void pass(int ms) { env.clock.ticks += static_cast<uint64_t>(ms); }
};

TEST_F(ProgressWindowTest, OpensWithTheTextsSoFarCentredOverTheMainWindow) {
    progress_set_status(*s, "Analyzing System Area...");
    progress_set_drive_name(*s, "Disk 0 - 64.00 MB");
    QPointer<ProgressWindow> w = open();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Analyzing Drive...");
    EXPECT_EQ(label_text(w, "c1149"), "Analyzing System Area...");
    EXPECT_EQ(label_text(w, "c1150"), "");
    EXPECT_EQ(label_text(w, "c1151"), "Disk 0 - 64.00 MB");
    EXPECT_EQ(w->shown_frame(), 0);
    EXPECT_NE(w->findChild<QAbstractButton*>("c1100"), nullptr);
    EXPECT_NE(w->findChild<QProgressBar*>("c1298"), nullptr);
    EXPECT_EQ(w->findChild<QLabel*>("c1196")->pixmap().size(), QSize(100, 75));
    const QPoint centre = main_window.mapToGlobal(QPoint(400, 300));
    // Centred: the top-left is the main window's global centre less half the progress window's
    // size.
    EXPECT_EQ(w->pos(), centre - QPoint(w->width() / 2, w->height() / 2));
    // Boxes now belong to the progress window.
    EXPECT_EQ(ui.owner(), w.data());
    // Deleting the window hands box ownership back to the main window.
    delete w.data();
    EXPECT_EQ(ui.owner(), &main_window);
}

// Neighbouring frames are compared as images, so two equal neighbours fail with the index of the
// second.
TEST_F(ProgressWindowTest, AnimationHasElevenDistinctFrames) {
    const auto frames = ProgressWindow::animation_frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kProgressFrames));
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_NE(frames[i].toImage(), frames[i - 1].toImage()) << i;
}

TEST_F(ProgressWindowTest, SystemAreaPhaseCyclesTheBarAndTheWaitingTexts) {
    progress_set_status(*s, "Analyzing System Area...");
    QPointer<ProgressWindow> w = open();
    auto* bar = w->findChild<QProgressBar*>("c1298");
    QStringList lines;
    // Nine ticks half a second apart: the bar counts one per tick, the frame wraps at
    // kProgressFrames, and the waiting text changes every four ticks as the expected list shows.
    for (int i = 1; i <= 9; ++i) {
        pass(500);
        w->tick();
        lines << label_text(w, "c1154");
        EXPECT_EQ(bar->value(), i);
        EXPECT_EQ(w->shown_frame(), i % kProgressFrames);
    }
    EXPECT_EQ(lines, QStringList({"Current Progress: Working...", "Current Progress: Working...",
                                  "Current Progress: Working...", "Current Progress: Working...",
                                  "Current Progress: Please wait...", "Current Progress: Please wait...",
                                  "Current Progress: Please wait...", "Current Progress: Please wait...",
                                  "Current Progress: Working..."}));
    // A held worker freezes the animation and the bar.
    s->main.worker_hold = true;
    // While held, the tick leaves the bar and frame where the ninth tick left them.
    w->tick();
    EXPECT_EQ(bar->value(), 9);
    EXPECT_EQ(w->shown_frame(), 9);
    delete w.data();
}

TEST_F(ProgressWindowTest, DataScanShowsPositionEstimateAndFeedsTheMainWindow) {
    QPointer<ProgressWindow> w = open();
    QSignalSpy status(w.data(), &ProgressWindow::status_line);
    QSignalSpy title(w.data(), &ProgressWindow::window_title);
    progress_set_status(*s, "Scanning Drive...");
    progress_set_position(*s, "Scanning: 512 of 131072 Sectors");
    progress_set_tally(*s, "Sectors Tested: 512  Errors: 0");
    // A running data scan switches the progress line to percent and time left, the percent shown
    // with two decimals.
    s->progress.data_scan_running = true;
    s->progress.percent = 0.5;
    // Two seconds in, at 0.5 %, the estimate still reads Calculating....
    pass(2000);
    w->tick();
    EXPECT_EQ(label_text(w, "c1149"), "Scanning Drive...");
    EXPECT_EQ(label_text(w, "c1150"), "Scanning: 512 of 131072 Sectors");
    EXPECT_EQ(label_text(w, "c1154"), "Current Progress: 0.50%  Time Left: Calculating...");
    // Each tick emits the tally on status_line and the progress line on window_title, once each
    // here.
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.at(0).at(0).toString(), "Sectors Tested: 512  Errors: 0");
    ASSERT_EQ(title.size(), 1);
    EXPECT_EQ(title.at(0).at(0).toString(), "Current Progress: 0.50%  Time Left: Calculating...");

    // 50 % after 7200 s: as long again, two hours.
    s->progress.percent = 50;
    // 2000 ms plus 7198 s makes 7200 s elapsed; at 50 % the remainder equals the elapsed time,
    // shown as 2 Hours 0 Mins.
    pass(7198 * 1000);
    w->tick();
    EXPECT_EQ(label_text(w, "c1154"), "Current Progress: 50.00%  Time Left: 2 Hours 0 Mins");
    EXPECT_EQ(w->findChild<QProgressBar*>("c1298")->value(), 50);

    // 100 % is shown as 99.99 % with the bar at 99 and under a minute left.
    s->progress.percent = 100;
    w->tick();
    EXPECT_EQ(label_text(w, "c1154"), "Current Progress: 99.99%  Time Left: < 1 Minute");
    EXPECT_EQ(w->findChild<QProgressBar*>("c1298")->value(), 99);
    delete w.data();
}

TEST_F(ProgressWindowTest, ClosesAtTheTickAfterTheScanLetsGo) {
    QPointer<ProgressWindow> w = open();
    QSignalSpy title(w.data(), &ProgressWindow::window_title);
    QSignalSpy closed(w.data(), &ProgressWindow::progress_closed);
    w->tick();
    EXPECT_TRUE(w->isVisible());
    // Closing the scan does not close the window at once; the next tick does, emitting
    // progress_closed, resetting the title and restoring box ownership.
    progress_close(*s);
    w->tick();
    EXPECT_EQ(closed.size(), 1);
    ASSERT_GE(title.size(), 1);
    EXPECT_EQ(title.last().at(0).toString(), "Halvora Professional");
    EXPECT_EQ(ui.owner(), &main_window);
    // The window deletes itself with deleteLater, so deferred deletes are flushed before the
    // QPointer can turn null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// The scan ended before the GUI thread came to make the window: it must not be kept up.
TEST_F(ProgressWindowTest, AWindowMadeAfterTheScanEndedGoesAtItsFirstTick) {
    // Open and close both happen before construction, so progress_active is already false when the
    // window is made.
    progress_open(*s, 0);
    progress_close(*s);
    QPointer<ProgressWindow> w = new ProgressWindow(*s, &main_window);
    EXPECT_FALSE(s->progress.progress_active);
    w->tick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST_F(ProgressWindowTest, CancelAsksAndRequestsOnlyOnYes) {
    QPointer<ProgressWindow> w = open();
    auto* cancel = w->findChild<QAbstractButton*>("c1100");
    QSignalSpy question(w.data(), &ProgressWindow::cancel_question);
    bool cancel_enabled_meanwhile = true, held_meanwhile = false;
    // Records the Cancel button and worker hold states while the box is up.
    answer = [&](const Message&) {
        cancel_enabled_meanwhile = cancel->isEnabled();
        held_meanwhile = s->main.worker_hold;
        return Reply{Answer::no};
    };
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Are you sure you want to CANCEL?");
    EXPECT_EQ(asked[0].caption, "Confirm");
    EXPECT_EQ(asked[0].icon, Icon::warning);
    EXPECT_EQ(asked[0].buttons, Buttons::yes_no);
    // While asking, Cancel is disabled and the worker held; a No lifts both and requests nothing.
    EXPECT_FALSE(cancel_enabled_meanwhile);
    EXPECT_TRUE(held_meanwhile);
    EXPECT_FALSE(s->main.cancel_requested);
    EXPECT_FALSE(s->main.worker_hold);
    EXPECT_TRUE(cancel->isEnabled());
    // cancel_question is emitted true when the box opens and false once it is answered.
    ASSERT_EQ(question.size(), 2);
    EXPECT_TRUE(question.at(0).at(0).toBool());
    EXPECT_FALSE(question.at(1).at(0).toBool());

    answer = [](const Message&) { return Reply{Answer::yes}; };
    QTest::keyClick(w.data(), Qt::Key_Escape);  // Escape is Cancel, not a close
    EXPECT_EQ(asked.size(), 2u);
    // A Yes sets cancel_requested and logs a CRLF-ended line.
    EXPECT_TRUE(s->main.cancel_requested);
    EXPECT_NE(log_text(*s).find("User cancelled diagnostics\r\n"), std::string::npos);
    ASSERT_FALSE(w.isNull());
    // The next tick shows the cancelling text in both labels.
    w->tick();
    EXPECT_EQ(label_text(w, "c1149"), "Cancelling Operation...");
    EXPECT_EQ(label_text(w, "c1154"), "Cancelling Operation...");
    // A cancel already requested is not asked again.
    cancel->click();
    EXPECT_EQ(asked.size(), 2u);
    delete w.data();
}

TEST_F(ProgressWindowTest, TheCancelQuestionIsNotAskedTwice) {
    QPointer<ProgressWindow> w = open();
    auto* cancel = w->findChild<QAbstractButton*>("c1100");
    answer = [&](const Message&) {
        // A re-entrant click from inside the open box must not ask a second time.
        w->cancel_clicked();  // a second click while the box is open
        return Reply{Answer::no};
    };
    cancel->click();
    EXPECT_EQ(asked.size(), 1u);
    // The main window's own Cancel question is open.
    s->progress.cancel_question_open = true;
    cancel->click();
    EXPECT_EQ(asked.size(), 1u);
    delete w.data();
}

TEST_F(ProgressWindowTest, AScanEndingDuringTheQuestionClosesTheWindowAfterIt) {
    QPointer<ProgressWindow> w = open();
    bool alive_after_tick = false;
    // The scan ends while the box is open; the tick inside the answer must keep the window up, its
    // closing deferred until the question returns.
    answer = [&](const Message&) {
        progress_close(*s);
        w->tick();
        alive_after_tick = !w.isNull() && w->isVisible();
        return Reply{Answer::no};
    };
    w->cancel_clicked();
    EXPECT_TRUE(alive_after_tick);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// A worker's question came up owned by the window just as the scan let the window go: the
// window waits for the answer instead of taking the box away with it.
TEST_F(ProgressWindowTest, AWindowOwningAnOpenBoxWaitsForItsAnswer) {
    // A real QMessageBox is used here, so the hook is cleared.
    QtUi::message_hook() = nullptr;
    QPointer<ProgressWindow> w = open();
    QWidget* parent = nullptr;
    bool alive_after_tick = false;
    // Runs when the box appears, parented to the progress window; the scan is closed and the
    // window ticked while the box is still open.
    test::on_next_box([&](QMessageBox* box) {
        parent = box->parentWidget();
        progress_close(*s);
        w->tick();
        // Answered a while later, the box's own loop having run meanwhile.
        QTimer::singleShot(400, box, [&, box] {
            alive_after_tick = !w.isNull();
            // c6 is the Yes button, giving the Yes expected below.
            box->findChild<QAbstractButton*>("c6")->click();
        });
    });
    const Reply r = ui.ask({"Errors were found.  Repair now?", "Confirm", Icon::question,
                            Buttons::yes_no, {}, Answer::no});
    EXPECT_EQ(r.answer, Answer::yes);
    EXPECT_EQ(parent, w.data());
    EXPECT_TRUE(alive_after_tick);
    // The window goes only once the box is answered, within two seconds of served events.
    EXPECT_TRUE(serve_until([&] { return w.isNull(); }, 2000));
    EXPECT_EQ(ui.owner(), &main_window);
}

TEST_F(ProgressWindowTest, StaysHiddenOverAMinimisedMainWindow) {
    main_window.showMinimized();
    QPointer<ProgressWindow> w = open();
    // Over a minimised main window the window stays hidden both when made and after a tick.
    EXPECT_FALSE(w->isVisible());
    w->tick();
    EXPECT_FALSE(w->isVisible());
    delete w.data();
}

TEST_F(ProgressWindowTest, ItsOwnTimerTicksTwiceASecond) {
    QPointer<ProgressWindow> w = open();
    // 1.3 s of the real event loop at two ticks a second gives two or three ticks depending on
    // when the timer started.
    QTest::qWait(1300);
    EXPECT_GE(s->progress.tick_counter, 2);
    EXPECT_LE(s->progress.tick_counter, 3);
    delete w.data();
}

TEST(StatusWindow, ShowsFromTheSecondTickBlinksAndClosesAtTheNextTick) {
    QtUi ui;
    // status_show from another thread; the window is made on the GUI thread, hence serve_until.
    std::thread worker([&] { ui.status_show("Repairing errors..."); });
    worker.join();
    ASSERT_TRUE(serve_until([&] { return ui.status_window() != nullptr; }));
    QPointer<StatusWindow> w = ui.status_window();
    // Hidden when made and after the first tick, shown from the second.
    EXPECT_FALSE(w->isVisible());
    w->tick();
    EXPECT_FALSE(w->isVisible());
    w->tick();
    EXPECT_TRUE(w->isVisible());
    // The text blinks: empty, then the text, then empty again on each further tick.
    EXPECT_EQ(w->shown_text(), "");
    w->tick();
    EXPECT_EQ(w->shown_text(), "Repairing errors...");
    w->tick();
    EXPECT_EQ(w->shown_text(), "");
    // status_close only asks; the window survives until its next tick.
    ui.status_close();
    EXPECT_FALSE(w.isNull());
    w->tick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(StatusWindow, ClosedWithinItsFirstTickNeverShows) {
    QtUi ui;
    ui.status_show("Detecting drive parameters...");
    QPointer<StatusWindow> w = ui.status_window();
    ASSERT_FALSE(w.isNull());
    // Closed before any tick: QtUi forgets the window at once and it deletes itself at its first
    // tick without ever showing.
    ui.status_close();
    EXPECT_EQ(ui.status_window(), nullptr);
    w->tick();
    EXPECT_FALSE(w->isVisible());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(StatusWindow, StandsStillWhileHeld) {
    QtUi ui;
    bool held = true;
    // While the held callback returns true, ticks neither show the window nor act on the close
    // request.
    ui.set_status_held([&] { return held; });
    ui.status_show("Applying changes...");
    QPointer<StatusWindow> w = ui.status_window();
    ui.status_close();
    for (int i = 0; i < 4; ++i) w->tick();
    EXPECT_FALSE(w.isNull());
    EXPECT_FALSE(w->isVisible());
    held = false;
    w->tick();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(StatusWindow, AppearsAfterOneSecondOnItsOwnTimerAndGoesOnRequest) {
    QtUi ui;
    std::atomic<bool> asked_to_close{false};
    std::thread worker([&] { ui.status_show("Scanning for disk devices..."); });
    worker.join();
    ASSERT_TRUE(serve_until([&] { return ui.status_window() != nullptr; }));
    QPointer<StatusWindow> w = ui.status_window();
    // Still hidden before a second has passed; it must show within the following second.
    QTest::qWait(700);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(serve_until([&] { return w->isVisible(); }, 1000));
    EXPECT_EQ(w->windowTitle(), "Status");
    // status_close from another thread is carried out on the GUI thread; the window then deletes
    // itself.
    std::thread closer([&] {
        ui.status_close();
        asked_to_close = true;
    });
    closer.join();
    EXPECT_TRUE(asked_to_close);
    EXPECT_TRUE(serve_until([&] { return w.isNull(); }, 1500));
}

}  // namespace
}  // namespace halvora::gui
