/*
 * Drives the real Qt main window over a session built on the FAT16 test image and checks what a
 * person sees: the controls present at start, how choosing a drive and holding results change the
 * status line and which commands are enabled, the pixel layout and splitter drag, and how hooks
 * called from worker threads reach the window's thread. SetUp gives each test a fresh TestEnv,
 * session and started window. Controls are found by the object name "c" followed by their numeric
 * id.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/main_window.h"
#include "app/settings.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "drive_status_dialog.h"
#include "main_window.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "support/images.h"
#include "support/test_env.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;

// Looks a control up by object name, so id 5 is searched as "c5"; a missing control records a
// non-fatal failure and null is still returned, so callers that must stop use ASSERT_NE on the
// result.
QWidget* control(QWidget* w, int id) {
    QWidget* c = w->findChild<QWidget*>(QStringLiteral("c%1").arg(id));
    EXPECT_NE(c, nullptr) << "control " << id;
    return c;
}

// Gives an empty string when the control is absent or is not a QLabel, so a text comparison fails
// instead of dereferencing null.
QString text_of(QWidget* w, int id) {
    auto* l = qobject_cast<QLabel*>(control(w, id));
    return l ? l->text() : QString();
}

// Members are destroyed in reverse order, so the window, which is built from references to *s and
// qt_ui, goes before them.
struct MainWindowGui : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    QtUi qt_ui;
    std::unique_ptr<MainWindow> window;

    void SetUp() override {
        s = test::fat16_disk_session(env);
        window = std::make_unique<MainWindow>(*s, qt_ui);
        window->start();
    }

    // Returns the index of the first drive box item whose text starts with prefix, or -1 after
    // recording a failure.
    int entry(const QString& prefix) {
        auto* box = qobject_cast<QComboBox*>(control(window.get(), ctl_drive_box));
        for (int i = 0; box && i < box->count(); ++i)
            if (box->itemText(i).startsWith(prefix)) return i;
        ADD_FAILURE() << "no entry " << prefix.toStdString();
        return -1;
    }
};

TEST_F(MainWindowGui, StartsWithEveryControlAndSelectADrive) {
    QWidget* w = window.get();
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_GE(w->width(), kMainMinWidth);
    EXPECT_GE(w->height(), kMainMinHeight);
    EXPECT_EQ(text_of(w, ctl_status), QStringLiteral("Select a Drive"));
    EXPECT_EQ(text_of(w, ctl_scan_date), QStringLiteral("N/A"));
    EXPECT_EQ(text_of(w, ctl_repair_date), QStringLiteral("N/A"));

    auto* box = qobject_cast<QComboBox*>(control(w, ctl_drive_box));
    ASSERT_NE(box, nullptr);
    // Index -1 means no drive is chosen yet, which matches the "Select a Drive" status above.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_GE(entry(QStringLiteral("Disk 0 (")), 0);

    auto* tabs = qobject_cast<QTabBar*>(control(w, ctl_tabs));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Drive View"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Drive Map"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Statistics"));
    EXPECT_EQ(tabs->currentIndex(), 1);  // the Drive Map bit is on at start

    EXPECT_TRUE(qobject_cast<QRadioButton*>(control(w, ctl_show_all))->isChecked());
    EXPECT_EQ(qobject_cast<QRadioButton*>(control(w, ctl_show_errors))->text(),
              QStringLiteral("Show Errors"));
    EXPECT_EQ(qobject_cast<QRadioButton*>(control(w, ctl_show_lost))->text(),
              QStringLiteral("Show Lost Drives"));

    for (int id : {ctl_close, ctl_minimise, ctl_maximise, ctl_refresh, ctl_wizard, ctl_diagnose,
                   ctl_settings, ctl_rollback, ctl_editor, ctl_options, ctl_block_indicator,
                   ctl_event_log, ctl_help})
        EXPECT_TRUE(control(w, id)->isEnabled()) << id;
    // Commands that need a drive or results.
    for (int id : {ctl_recovery, ctl_properties, ctl_csv, ctl_print, ctl_clear_scan})
        EXPECT_FALSE(control(w, id)->isEnabled()) << id;
    // These ids are only required to exist; control() records a failure for any that is missing.
    for (int id : {ctl_results, ctl_view, ctl_splitter, ctl_rollback_indicator,
                   ctl_auto_detect_indicator})
        control(w, id);
}

TEST_F(MainWindowGui, SelectingTheDriveShowsItInTheStatusLine) {
    QWidget* w = window.get();
    auto* box = qobject_cast<QComboBox*>(control(w, ctl_drive_box));
    const int disk = entry(QStringLiteral("Disk 0 ("));
    box->setCurrentIndex(disk);
    EXPECT_EQ(text_of(w, ctl_status), box->itemText(disk));
    EXPECT_EQ(QString::fromStdString(s->main.selected_drive_text), box->itemText(disk));
    // The test image yields two partitions once the disk is selected.
    EXPECT_EQ(s->partitions.size(), 2u);
    // Choosing a drive moves the tab bar from Drive Map (index 1 at start) to Drive View.
    EXPECT_EQ(qobject_cast<QTabBar*>(control(w, ctl_tabs))->currentIndex(), 0);
    EXPECT_TRUE(control(w, ctl_diagnose)->isEnabled());
    EXPECT_TRUE(control(w, ctl_settings)->isEnabled());
    // Clear Scan stays off until there are results to clear.
    EXPECT_FALSE(control(w, ctl_clear_scan)->isEnabled());
    EXPECT_TRUE(control(w, ctl_properties)->isEnabled());  // a disk is selected

    // With results present, No to losing them puts the drive box back on the disk.
    {
        // The results list is shared with worker threads, so it is filled under its own mutex.
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        DiagnosticResult r;
        r.check_code = 31;
        r.severity = 2;
        s->diag.results.items.push_back(r);
    }
    // Pushing into the list directly does not notify the window; refresh_commands recomputes the
    // enabled states.
    window->refresh_commands();
    EXPECT_TRUE(control(w, ctl_clear_scan)->isEnabled());
    // Queues the answer to the "Confirm" question that changing drive with results pending asks.
    env.ui.answer(Answer::no);
    box->setCurrentIndex(entry(QStringLiteral("C:")));
    // Answering No restores the previous selection and keeps the one result.
    EXPECT_EQ(box->currentIndex(), disk);
    EXPECT_EQ(text_of(w, ctl_status), box->itemText(disk));
    EXPECT_EQ(env.ui.messages.back().caption, "Confirm");
    EXPECT_EQ(results_count(*s), 1u);

    // A running scan disables the drive box and turns Diagnose into Cancel.
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    s->main.diagnose_is_cancel = true;
    window->refresh_commands();
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(control(w, ctl_settings)->isEnabled());
    EXPECT_TRUE(control(w, ctl_diagnose)->isEnabled());
    EXPECT_EQ(window->state().commands.find(ctl_diagnose)->label, "Cancel");
    // Puts the session back to idle before the fixture tears the window down.
    s->main.operation_running = false;
    s->main.diagnose_is_cancel = false;
}

TEST_F(MainWindowGui, LayoutAndSplitter) {
    QWidget* w = window.get();
    // showNormal leaves any maximised state so the exact size below can be applied.
    w->showNormal();
    w->resize(1000, 700);
    // Lets the resize and layout events run before geometries are read.
    QApplication::processEvents();
    ASSERT_EQ(w->size(), QSize(1000, 700));
    EXPECT_EQ(control(w, ctl_results)->geometry(), QRect(165, 125, 825, 289));
    EXPECT_EQ(control(w, ctl_view)->geometry(), QRect(165, 439, 825, 200));
    EXPECT_EQ(control(w, ctl_status)->geometry(), QRect(365, 660, 389, 31));

    // Dragging the splitter 50 pixels up makes the pane 50 higher.
    QWidget* bar = control(w, ctl_splitter);
    const QPoint press = bar->rect().center();
    // Builds a synthetic mouse event with both local and global positions and delivers it
    // synchronously to the splitter bar.
    auto send = [bar](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    };
    send(QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(QEvent::MouseMove, press - QPoint(0, 50), Qt::LeftButton);
    // The release carries no pressed buttons, ending the drag.
    send(QEvent::MouseButtonRelease, press - QPoint(0, 50), Qt::NoButton);
    EXPECT_EQ(window->state().pane_height, 270);
    // The results pane loses the 50 pixels: 700 - 270 - 191 = 239, against 289 before the drag.
    EXPECT_EQ(control(w, ctl_results)->height(), 700 - 270 - 191);
}

TEST_F(MainWindowGui, HooksFromAWorkerReachTheWindow) {
    QWidget* w = window.get();
    {
        // status_text is read by the window thread, so it is written under status_lock.
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        s->main.status_text = "Tests: 3 - Errors: 0";
    }
    // The hook is called off the GUI thread; serve_until then pumps events until the status label
    // shows the new text.
    std::thread worker([this] { s->scan.hooks.refresh_commands(); });
    worker.join();
    EXPECT_TRUE(halvora::gui::test::serve_until(
        [&] { return text_of(w, ctl_status) == QStringLiteral("Tests: 3 - Errors: 0"); }));

    // The summary is shown on the window's thread while the worker waits for its answer.
    DriveStatus status = drive_status_open(*s, false);
    std::atomic<bool> answered{false};
    DriveStatusClosed closed{true, false};
    // The summary runs its own loop: a timer inside it finds and closes it.
    bool seen = false, modal_marked = false;
    // Polls every 10 ms from inside the summary's own event loop, records whether modal_open was
    // set while it was visible, then closes it.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<DriveStatusWindow*>(top); d && d->isVisible()) {
                seen = true;
                modal_marked = s->main.modal_open.load();
                d->close();
            }
        }
    });
    closer.start();
    // The asker blocks inside show_drive_status until the GUI thread returns the window's result,
    // while the main thread serves events.
    std::thread asker([&] {
        closed = s->scan.hooks.show_drive_status(status);
        answered = true;
    });
    EXPECT_TRUE(halvora::gui::test::serve_until([&] { return answered.load(); }));
    asker.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(modal_marked);
    // Closing the summary window counts as not ok, and modal_open is cleared again once it is
    // gone.
    EXPECT_FALSE(closed.ok);
    EXPECT_FALSE(s->main.modal_open.load());
}

TEST_F(MainWindowGui, CloseWritesTheLogAndStoresTheSettings) {
    QWidget* w = window.get();
    // Adds a flag so the stored settings differ from a fresh session's before closing.
    s->settings = s->settings | auto_detect_lost;
    log_append(*s, "Closing\r\n");
    QTest::mouseClick(qobject_cast<QAbstractButton*>(control(w, ctl_close)), Qt::LeftButton);
    EXPECT_TRUE(halvora::gui::test::serve_until([&] { return !w->isVisible(); }));
    EXPECT_TRUE(std::filesystem::exists(log_file_path(*s)));
    // A second session on the same environment reads back what closing stored.
    auto fresh = env.session();
    settings_load(*fresh);
    EXPECT_EQ(fresh->settings.load(), s->settings.load());
}

}  // namespace
}  // namespace halvora::gui
