// The diagnose path as a person walks it in the desktop program: start, choose the drive, pick
// a scan in the dialogs, watch it, answer its questions and read the results and the summary.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QCursor>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QMessageBox>
#include <QTabBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis_options_dialog.h"
#include "app/help.h"
#include "app/main_window.h"
#include "app/results_list.h"
#include "app/session.h"
#include "app/settings.h"
#include "platform/settings_store.h"
#include "report/event_log.h"
#include "desktop_shell.h"
#include "diagnostics_wizard_dialog.h"
#include "drive_status_dialog.h"
#include "help_window.h"
#include "main_window.h"
#include "progress_window.h"
#include "qt_ui.h"
#include "results_list.h"
#include "settings_dialog.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"
#include "view/view.h"
#include "view_pane.h"

namespace halvora::gui {
namespace {

using test::when_shown;

using test::serve_until;
namespace ht = halvora::test;

void click(QWidget* parent, int control) {
    auto* b = parent->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(control));
    ASSERT_NE(b, nullptr) << control;
    b->click();
}

std::string label_text(QWidget* parent, const QString& name) {
    auto* l = parent->findChild<QLabel*>(name);
    return l ? from_qt(l->text()) : std::string("<no label ") + name.toStdString() + ">";
}

// A disk of one FAT16 partition, made by the real tools.
std::string fat16_disk(const ht::TestEnv& env) {
    const std::string image = env.file("disk.img");
    ht::make_sparse_file(image, 64ull << 20);
    ht::sfdisk_write(image, "label: dos\nstart=2048, size=102400, type=6\n");
    ht::make_fs_at(image, 2048, 102400, "fat16");
    return image;
}

struct DiagnoseFlow : ::testing::Test {
    ht::TestEnv env;
    QtUi ui;
    std::vector<Message> asked;
    std::deque<Answer> answers;  // for questions; an unexpected question is answered No
    std::shared_ptr<ht::FaultDisk> fault;
    std::unique_ptr<Session> s;
    std::unique_ptr<MainWindow> w;
    QObject timers;  // parent of the waits of this test

    void SetUp() override {
        QtUi::message_hook() = [this](const Message& m) {
            asked.push_back(m);
            if (m.buttons == Buttons::ok) return Reply{Answer::ok, false};
            if (answers.empty()) return Reply{Answer::no, false};
            const Answer a = answers.front();
            answers.pop_front();
            return Reply{a, false};
        };
    }
    void TearDown() override {
        if (w) {
            s->scan.closing = true;
            s->main.cancel_requested = true;
            serve_until([&] { return !s->scan.worker_active; }, 20000);
        }
        w.reset();
        QtUi::message_hook() = nullptr;
    }

    // The program as it starts, over one attached disk; the Diagnostics Wizard is switched off
    // so that the test starts from the main window.
    void start(const std::string& image, std::chrono::microseconds read_delay = {}) {
        start_with({image}, read_delay);
    }
    void start_with(const std::vector<std::string>& images, std::chrono::microseconds read_delay = {}) {
        const std::string& image = images.front();
        if (read_delay.count() > 0) {
            fault = ht::FaultDisk::from_file(image);
            fault->read_delay = read_delay;
            fault->geometry = Geometry{8, 255, 63, 512};
        }
        std::vector<Attachment> attached;
        for (const std::string& i : images) attached.push_back({i, false, false});
        Machine machine = machine_probe(attached, true);
        if (fault) machine.opener = ht::fault_opener({{image, fault}});
        s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                      std::move(machine));
        log_enable(*s);
        s->settings = settings_startup_amend(0) | no_wizard_at_startup;
        w = std::make_unique<MainWindow>(*s, ui);
        w->start();
        QApplication::processEvents();
    }

    // Chooses the attached disk in the drive box (the first, or the one whose text begins with
    // `prefix`), as a click on it would.
    std::string choose_disk(const std::string& prefix = "Disk") {
        auto* box = w->findChild<QComboBox*>(QStringLiteral("c1009"));
        EXPECT_NE(box, nullptr);
        for (int i = 0; box && i < box->count(); ++i) {
            const std::string text = from_qt(box->itemText(i));
            if (text.size() > 1 && text[1] == 'i' && text.rfind(prefix, 0) == 0) {
                box->setCurrentIndex(i);
                QApplication::processEvents();
                return text;
            }
        }
        ADD_FAILURE() << "no disk in the drive box";
        return {};
    }

    bool enabled(int control) const {
        auto* c = w->findChild<QWidget*>(QStringLiteral("c%1").arg(control));
        return c && c->isEnabled();
    }
    std::string status_line() const { return label_text(w.get(), QStringLiteral("c1103")); }
    bool scan_over() const { return !s->scan.worker_active && !s->main.operation_running && !w->progress_window(); }
    std::vector<std::string> asked_texts() const {
        std::vector<std::string> out;
        for (const Message& m : asked) out.push_back(m.text);
        return out;
    }
};

TEST_F(DiagnoseFlow, BootSectorAnalysisFromTheMainWindow) {
    start(fat16_disk(env));
    EXPECT_EQ(status_line(), "Select a Drive");
    const std::string disk = choose_disk();
    EXPECT_EQ(status_line(), disk);
    // Before: a drive and no results.
    EXPECT_TRUE(enabled(1004));
    EXPECT_TRUE(enabled(1285));
    EXPECT_FALSE(enabled(1319));  // Clear Scan needs results
    EXPECT_FALSE(enabled(1016));  // Automated Recovery comes with the next slice
    EXPECT_EQ(w->state().commands.find(1004)->label, "Diagnose");

    std::vector<std::string> summary;
    bool ok_was_offered = false;
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [&](DriveStatusWindow* d) {
        summary.push_back(label_text(d, QStringLiteral("heading")));
        summary.push_back(label_text(d, QStringLiteral("drive_name")));
        summary.push_back(label_text(d, QStringLiteral("health_line")));
        summary.push_back(label_text(d, QStringLiteral("c1131")));
        ok_was_offered = d->findChild<QAbstractButton*>(QStringLiteral("c1")) != nullptr;
        click(d, 1);
    });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return scan_over() && !summary.empty(); }, 20000));
    QApplication::processEvents();

    EXPECT_TRUE(ok_was_offered);
    ASSERT_EQ(summary.size(), 4u);
    EXPECT_EQ(summary[0], "System Area Analysis - ");
    EXPECT_EQ(summary[2], "Drive Status is Excellent");
    EXPECT_EQ(summary[3], "No drive problems have been detected.");

    // The results list: one row per result under "Show All", each worded and coloured as a pass.
    auto* list = w->findChild<ResultsList*>(QStringLiteral("c1013"));
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->row_count(), 0);
    EXPECT_EQ(static_cast<size_t>(list->row_count()), results_count(*s));
    const DiagnosticResult first = results_snapshot(*s).at(0);
    EXPECT_EQ(first.severity, 1u);
    EXPECT_EQ(scan_result_headline(first).rfind("PASS - ", 0), 0u) << scan_result_headline(first);
    ASSERT_GT(list->row_count(), 1);
    EXPECT_EQ(results_snapshot(*s).at(1).severity, 1u);
    // Away from the texts, at the right end of the first two rows.
    const QImage rows = list->viewport()->grab().toImage();
    const int x = rows.width() - 4;
    EXPECT_EQ(rows.pixelColor(x, 50), QColor(205, 243, 205));   // even row, Pass
    EXPECT_EQ(rows.pixelColor(x, 110), QColor(230, 249, 230));  // odd row, Pass

    // After: results present, idle again.
    EXPECT_EQ(w->state().commands.find(1004)->label, "Diagnose");
    EXPECT_TRUE(enabled(1319));
    EXPECT_TRUE(enabled(1009));
    EXPECT_EQ(status_line().rfind("Tests: ", 0), 0u) << status_line();

    const std::string log = log_text(*s);
    EXPECT_NE(log.find("Boot Sector Analysis Selected\r\n"), std::string::npos) << log;
}

TEST_F(DiagnoseFlow, CancelFromTheProgressWindowStopsADriveDiagnosticsScan) {
    start(fat16_disk(env), std::chrono::milliseconds(100));
    choose_disk();
    bool states_seen = false;
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    when_shown<ProgressWindow>(&timers, [&](ProgressWindow* p) {
        // During: the scan's own button cancels; what would disturb it is disabled.
        states_seen = true;
        EXPECT_EQ(w->state().commands.find(1004)->label, "Cancel");
        EXPECT_TRUE(enabled(1004));
        EXPECT_FALSE(enabled(1009));
        EXPECT_FALSE(enabled(1285));
        EXPECT_FALSE(enabled(1319));
        answers.push_back(Answer::yes);
        p->cancel_clicked();
    });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return states_seen && scan_over(); }, 60000));
    EXPECT_TRUE(states_seen);
    const auto texts = asked_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Are you sure you want to CANCEL?"), texts.end());
    EXPECT_EQ(w->state().commands.find(1004)->label, "Diagnose");
    EXPECT_TRUE(enabled(1009));
}

// While "Are you sure you want to CANCEL?" is asked, from the progress window or from Diagnose
// (which reads "Cancel" during a scan), Close and Diagnose are grey, whatever refreshes the
// commands meanwhile; they come back with the answer.
TEST_F(DiagnoseFlow, TheCancelQuestionGreysCloseAndDiagnoseWhileItIsAsked) {
    start(fat16_disk(env), std::chrono::milliseconds(100));
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return s->progress.data_scan_running.load() && w->progress_window(); }, 60000));
    // The boxes themselves, as a person sees them.
    QtUi::message_hook() = nullptr;
    struct Seen {
        QString text;
        bool close = true, diagnose = true;
    };
    auto ask_and_answer = [&](const QString& answer, const std::function<void()>& ask) {
        Seen seen;
        test::on_next_box([&, answer](QMessageBox* box) {
            // Whatever the scan asks of the window meanwhile is served first.
            QApplication::processEvents();
            seen.text = box->text();
            seen.close = enabled(1000);
            seen.diagnose = enabled(1004);
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) b->click();
        });
        ask();
        QApplication::processEvents();
        return seen;
    };
    const Seen from_progress = ask_and_answer(QStringLiteral("&No"), [&] { w->progress_window()->cancel_clicked(); });
    EXPECT_EQ(from_progress.text, QStringLiteral("Are you sure you want to CANCEL?"));
    EXPECT_FALSE(from_progress.close);
    EXPECT_FALSE(from_progress.diagnose);
    EXPECT_TRUE(enabled(1000));
    EXPECT_TRUE(enabled(1004));
    EXPECT_FALSE(s->main.cancel_requested.load());

    const Seen from_diagnose = ask_and_answer(QStringLiteral("&Yes"), [&] { w->command(1004); });
    EXPECT_EQ(from_diagnose.text, QStringLiteral("Are you sure you want to CANCEL?"));
    EXPECT_FALSE(from_diagnose.close);
    EXPECT_FALSE(from_diagnose.diagnose);
    EXPECT_TRUE(s->main.cancel_requested.load());
    // The cancelled scan's own questions, if any, are answered No by the hook again.
    QtUi::message_hook() = [this](const Message& m) {
        asked.push_back(m);
        return Reply{m.buttons == Buttons::ok ? Answer::ok : Answer::no, false};
    };
    ASSERT_TRUE(serve_until([&] { return scan_over(); }, 60000));
    EXPECT_TRUE(enabled(1000));
    EXPECT_TRUE(enabled(1004));
}

TEST_F(DiagnoseFlow, ClosingDuringAScanCancelsItAndWritesTheLogAfterTheWorkerEnds) {
    start(fat16_disk(env), std::chrono::milliseconds(100));
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    // Close while the sectors are being read.
    ASSERT_TRUE(serve_until([&] { return s->progress.data_scan_running.load(); }, 60000));
    answers.push_back(Answer::yes);
    w->close();
    ASSERT_TRUE(serve_until([&] { return !s->scan.worker_active && !w->isVisible(); }, 60000));
    const auto texts = asked_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Are you sure you want to CLOSE?"), texts.end());
    // The log file was written once the worker had ended, and it says where the scan stopped.
    const std::vector<uint8_t> bytes = ht::read_file_bytes(log_file_path(*s));
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("Scanning aborted at sector "), std::string::npos) << log;
    // The settings were stored at close.
    const auto stored = settings_store_get(env.paths.config_dir, "Halvora_Settings");
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>((*stored)[1]) & 0x01, 0x01);  // no wizard at start-up, as it ran
}

TEST_F(DiagnoseFlow, TheEndOfTheDesktopSessionClosesWithoutQuestionsAndStoresTheSettings) {
    start(fat16_disk(env));
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 20000));
    const size_t asked_before = asked.size();

    w->end_session();
    ASSERT_TRUE(serve_until([&] { return !w->isVisible(); }, 5000));
    // A person's close would ask whether to lose the results; the session's end asks nothing.
    EXPECT_EQ(asked.size(), asked_before);
    EXPECT_TRUE(settings_store_get(env.paths.config_dir, "Halvora_Settings").has_value());
    // As a confirmed Close: the session's log is kept, its lines in the file as they were logged.
    const std::vector<uint8_t> bytes = ht::read_file_bytes(log_file_path(*s));
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("Diagnostic check"), std::string::npos) << log;
    EXPECT_EQ(log, log_text(*s));
}

// The session ends while a dialog of the window and the user guide are open: both go, as their
// close boxes would close them, and then the window, with its log and settings written.
TEST_F(DiagnoseFlow, TheEndOfTheSessionClosesTheDialogAndTheGuideStillOpen) {
    start(fat16_disk(env));
    choose_disk();
    bool dialog_up = false;
    when_shown<SettingsDialogWindow>(&timers, [&](SettingsDialogWindow*) {
        dialog_up = true;
        ASSERT_NE(open_help(*s, "settings"), nullptr);
        w->end_session();
    });
    w->command(1285);
    ASSERT_TRUE(dialog_up);
    ASSERT_TRUE(serve_until([&] { return !w->isVisible(); }, 5000));
    EXPECT_EQ(help_window(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(asked.empty()) << asked.front().text;
    EXPECT_TRUE(settings_store_get(env.paths.config_dir, "Halvora_Settings").has_value());
    EXPECT_TRUE(std::ifstream(log_file_path(*s)).good());
}

QColor ramp_colour_qt(Ramp r, int i) {
    const ViewRgb c = ramp_colour(r, i);
    return QColor(c.r, c.g, c.b);
}

// The colour of the drive map's block at (column, row) as the pane paints it on the Drive Map
// tab: the middle of its cell, row 4 of a ramp's gradient.
QColor map_block(MainWindow& w, int column, int row) {
    w.findChild<QTabBar*>(QStringLiteral("c%1").arg(ctl_tabs))->setCurrentIndex(static_cast<int>(ViewTab::drive_map));
    QApplication::processEvents();
    EXPECT_EQ(w.state().tab, ViewTab::drive_map);
    const QImage surface = w.view_pane()->draw_surface();
    return surface.pixelColor(kMapGridX + column * kMapCellWidth + 5, kMapGridY + row * kMapCellHeight + 4);
}

// A sector scan paints the part of its drive it has read as passed; that belongs to the drive
// it scanned. Another drive chosen afterwards, and the scanned one after Clear Scan, show an
// empty map until they are scanned themselves.
TEST_F(DiagnoseFlow, TheDriveMapShowsTheScannedStretchOnlyOnTheDriveThatWasScanned) {
    const std::string first = fat16_disk(env);
    const std::string second = env.file("second.img");
    ht::write_file_bytes(second, ht::read_file_bytes(first));
    start_with({first, second});
    choose_disk("Disk 0 ");
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 60000));
    QApplication::processEvents();
    ASSERT_EQ(w->state().tab, ViewTab::drive_map);
    const QColor passed = ramp_colour_qt(Ramp::pass, 4);
    const QColor empty(Qt::white);
    // A block in the middle of the disk, where no result lies: read, so passed.
    EXPECT_EQ(map_block(*w, 30, 5), passed);

    answers.push_back(Answer::yes);  // the results will be lost
    choose_disk("Disk 1 ");
    ASSERT_EQ(s->main.selected_drive_text.rfind("Disk 1 ", 0), 0u);
    EXPECT_EQ(map_block(*w, 30, 5), empty) << "a drive never scanned shows no result";

    choose_disk("Disk 0 ");  // Disk 1 has no results to lose: no question
    EXPECT_EQ(map_block(*w, 30, 5), empty) << "the scan's results went with the drive change";

    // Scanned again, then cleared.
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 60000));
    QApplication::processEvents();
    EXPECT_EQ(map_block(*w, 30, 5), passed);
    answers.push_back(Answer::yes);  // "Are you sure you want to CLEAR the diagnostic results?"
    w->command(ctl_clear_scan);
    QApplication::processEvents();
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(map_block(*w, 30, 5), empty) << "Clear Scan leaves the map as before any scan";
}

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at.
TEST_F(DiagnoseFlow, DISABLED_Screenshots) {
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    auto shoot = [&](QWidget* window, const char* name) {
        QApplication::processEvents();
        window->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    start(fat16_disk(env), std::chrono::milliseconds(100));
    w->show();
    choose_disk();

    // The three scan dialogs.
    when_shown<SettingsDialogWindow>(&timers, [&](SettingsDialogWindow* d) { shoot(d, "settings-dialog"); d->reject(); });
    w->command(1285);
    when_shown<DiagnosticsWizardWindow>(&timers, [&](DiagnosticsWizardWindow* d) { shoot(d, "diagnostics-wizard"); d->reject(); });
    diagnostics_wizard_run(*s, w.get());

    // A Drive Diagnostics scan: the options dialog, the progress window mid-scan, the summary.
    bool summary_shot = false;
    when_shown<AnalysisOptionsWindow>(&timers, [&](AnalysisOptionsWindow* d) {
        shoot(d, "analysis-options");
        click(d, 1060);
    });
    when_shown<ProgressWindow>(&timers, [&](ProgressWindow* p) {
                QTimer::singleShot(2000, [&, p] {
            if (w->progress_window()) shoot(p, "progress-window");
            shoot(w.get(), "main-window-scanning");
        });
    });
    when_shown<DriveStatusWindow>(&timers, [&](DriveStatusWindow* d) {
        shoot(d, "drive-status");
        summary_shot = true;
        click(d, 1);
    });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return summary_shot && scan_over(); }, 120000));
    shoot(w.get(), "main-window-results");

    // The drive view's right-click menu with the mouse resting on the panel: the whole screen,
    // since the tip and the menu are windows of their own.
    w->findChild<QTabBar*>(QStringLiteral("c%1").arg(ctl_tabs))->setCurrentIndex(static_cast<int>(ViewTab::drive_view));
    ViewPaneWidget* pane = w->view_pane();
    const QPoint panel(pane->pane().width / 2, 60);
    QCursor::setPos(pane->mapToGlobal(panel));
    serve_until([&] { return pane->tip_shown(); }, 2000);
    QApplication::processEvents();
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/drive-view-tip-screen.png");
    auto* menu_timer = new QTimer(&timers);
    menu_timer->setInterval(300);
    QObject::connect(menu_timer, &QTimer::timeout, [&, menu_timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        menu_timer->stop();
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/drive-view-menu-screen.png");
        menu->close();
    });
    menu_timer->start();
    pane->click(panel, Qt::RightButton);

    // Online Support with nothing to open the address.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(env.dir));
    auto hook = QtUi::message_hook();
    QtUi::message_hook() = nullptr;
    DesktopShell desktop;
    Session support(Seams{&ui, &env.clock, &env.random, &desktop}, env.paths, machine_probe({}, true));
    test::on_next_box([&](QMessageBox* box) {
        shoot(box, "support-unreachable");
        box->buttons().front()->click();
    });
    help_menu_choose(support, kHelpOnlineSupport);
    QtUi::message_hook() = hook;
    qputenv("PATH", path);
}

}  // namespace
}  // namespace halvora::gui
