// The window as a screen reader, a keyboard and a dark desktop meet it, and its texts whole at
// the sizes people use.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/drive_properties_window.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "diagnostics/results.h"
#include "drive_properties_dialog.h"
#include "drive_wizard_dialog.h"
#include "explore_dialog.h"
#include "help_window.h"
#include "main_window.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "status_window.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"
#include "view_pane.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;
using test::serve_until;

// Returns the text Qt's accessibility layer reports for `w`, or an empty string when Qt has no
// interface for it.
QString reader_text(QWidget* w, QAccessible::Text t) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(t) : QString();
}

struct Look : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    QtUi qt_ui;
    std::unique_ptr<MainWindow> window;

    // Each test starts from a FAT16 disk session and a started main window. The window is built
    // here, after the session it refers to exists.
    void SetUp() override {
        s = test::fat16_disk_session(env);
        window = std::make_unique<MainWindow>(*s, qt_ui);
        window->start();
    }
    void TearDown() override {
        // Closes a guide that a key or a click left open, since it outlives the main window.
        if (HelpWindow* h = help_window()) h->close();
    }

    // Controls are found by "c" plus the id. A missing control is recorded as a failure through
    // EXPECT, and nullptr is returned.
    template <class T = QWidget>
    T* control(int id) {
        auto* c = window->findChild<T*>(QStringLiteral("c%1").arg(id));
        EXPECT_NE(c, nullptr) << "control " << id;
        return c;
    }
    // Picks the combo entry starting with "Disk 0"; if several match, the last one wins. The
    // ASSERT checks that the session's selected drive text followed the combo.
    void choose_disk() {
        auto* box = control<QComboBox>(ctl_drive_box);
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).startsWith(QLatin1String("Disk 0"))) box->setCurrentIndex(i);
        ASSERT_EQ(s->main.selected_drive_text.rfind("Disk 0", 0), 0u);
    }
    void add_result() {
        {
            // The result is pushed under the results lock, and refresh_commands then updates the
            // commands that depend on there being results.
            std::lock_guard<std::mutex> guard(s->diag.results.lock);
            DiagnosticResult r;
            r.check_code = 31;
            r.severity = 2;
            s->diag.results.items.push_back(r);
        }
        // Without this refresh the window's commands would still reflect the empty result list.
        window->refresh_commands();
    }
};

TEST_F(Look, EveryControlOfTheMainWindowIsNamedForScreenReaders) {
    choose_disk();
    // The helper lists controls that a screen reader could not name; the list must be empty.
    EXPECT_EQ(test::unnamed_controls(window.get()), std::vector<std::string>{});

    struct Case {
        int control;
        const char* name;
        const char* description;
    };
    // Each case gives a control, its accessible name and its description. Where there is a
    // shortcut, it is shown in parentheses in the description.
    const Case cases[] = {
        {ctl_diagnose, "Diagnose", "Diagnose the selected drive (Ctrl+D)"},
        {ctl_recovery, "Automated Recovery", "Automated drive repair and optimization (Ctrl+R)"},
        {ctl_rollback, "Rollback", "Drive rollback (Ctrl+Z)"},
        {ctl_settings, "Settings", "Drive scan settings (Ctrl+,)"},
        {ctl_editor, "Disk Editor", "Advanced disk editor"},
        {ctl_clear_scan, "Clear Scan", "Clear scan results"},
        {ctl_help, "Help", "Help options (F1)"},
        {ctl_refresh, "Refresh the drive list", "Refresh the drive list (F5)"},
        {ctl_print, "Print Options", "Print Options (Ctrl+P)"},
        {ctl_event_log, "Event log", "Event log (Ctrl+L)"},
        {ctl_csv, "Export diagnostic report to a csv file", "Export diagnostic report to a csv file"},
        {ctl_close, "Close", "Close"},
        {ctl_block_indicator, "Block Indicator - Enabled", "Block Indicator - Enabled"},
    };
    for (const Case& c : cases) {
        QWidget* w = control(c.control);
        EXPECT_EQ(reader_text(w, QAccessible::Name), QString::fromLatin1(c.name)) << c.control;
        // Diagnose's description is built from the session's diagnose_tip plus the shortcut, so it
        // is checked on its own and skipped by the common check.
        if (c.control == ctl_diagnose) {
            // The tip of Diagnose is the engine's own, whatever it says now.
            EXPECT_EQ(reader_text(w, QAccessible::Description),
                      to_qt(s->main.diagnose_tip) + QStringLiteral(" (Ctrl+D)"));
            continue;
        }
        EXPECT_EQ(reader_text(w, QAccessible::Description), QString::fromLatin1(c.description)) << c.control;
    }
    // Labels that change follow: Diagnose becomes Cancel while a scan runs.
    s->main.diagnose_is_cancel = true;
    // The state is changed and the commands refreshed; it is then set back and refreshed again so
    // later checks see Diagnose.
    window->refresh_commands();
    EXPECT_EQ(reader_text(control(ctl_diagnose), QAccessible::Name), QStringLiteral("Cancel"));
    s->main.diagnose_is_cancel = false;
    window->refresh_commands();
    // The dates are read with their painted headings, the lower pane by its tab.
    EXPECT_EQ(reader_text(control(ctl_scan_date), QAccessible::Name),
              QStringLiteral("Last Diagnostic Scan: N/A"));
    // Tab index 2 is Statistics; the view pane's accessible name follows the current tab.
    control<QTabBar>(ctl_tabs)->setCurrentIndex(2);
    EXPECT_EQ(reader_text(control(ctl_view), QAccessible::Name), QStringLiteral("Statistics"));
}

// Each key does what its button does; a greyed button's key does nothing.
TEST_F(Look, KeysRunTheMainCommands) {
    choose_disk();
    // Keys go to the active window, so activation is confirmed before every key press.
    auto activate = [&] {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    };
    ASSERT_TRUE(activate());

    // Whatever comes up is noted by its name and closed as its close box would close it.
    QStringList seen;
    // Polls every 5 ms over the visible top-level windows other than the main one. Menus, dialogs
    // and guides are recorded by objectName and closed; dialogs are rejected, as their close box
    // would. It runs until the test ends.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window.get() || !top->isVisible()) continue;
            if (auto* m = qobject_cast<QMenu*>(top)) {
                seen << m->objectName();
                m->close();
            } else if (auto* d = qobject_cast<QDialog*>(top)) {
                seen << d->objectName();
                d->reject();
            } else if (auto* h = qobject_cast<HelpWindow*>(top)) {
                seen << h->objectName();
                h->close();
            }
        }
    });
    closer.start();

    struct Case {
        QKeyCombination key;
        const char* opens;
    };
    // Each key, paired with the objectName of the window or menu it should bring up.
    const Case cases[] = {
        {QKeyCombination(Qt::Key_F1), "help_window"},
        {QKeyCombination(Qt::CTRL, Qt::Key_P), "print_menu"},
        {QKeyCombination(Qt::CTRL, Qt::Key_L), "event_log_menu"},
        {QKeyCombination(Qt::CTRL, Qt::Key_Comma), "settings_dialog"},
        {QKeyCombination(Qt::CTRL, Qt::Key_D), "analysis_options_dialog"},
    };
    // Without repairable results Automated Recovery is greyed, and so is its key.
    ASSERT_FALSE(control(ctl_recovery)->isEnabled());
    // A greyed command's key must bring nothing up and start no worker operation.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(window->state().worker_operation, op_none);

    add_result();
    // Diagnose, the last, first asks whether the results may go.
    env.ui.answer(Answer::yes);
    for (const Case& c : cases) {
        ASSERT_TRUE(activate());
        seen.clear();
        QTest::keyClick(window.get(), c.key.key(), c.key.keyboardModifiers());
        // Waits up to 5 s for the closer to see something. The next wait lets everything close, so
        // each key starts with no modal window and no guide.
        EXPECT_TRUE(serve_until([&] { return !seen.isEmpty(); }, 5000)) << c.opens;
        EXPECT_EQ(seen.value(0), QString::fromLatin1(c.opens));
        serve_until([&] { return QApplication::activeModalWidget() == nullptr && !help_window(); }, 5000);
    }

    // F5 builds the drive list again.
    auto* box = control<QComboBox>(ctl_drive_box);
    // The last entry is removed with signals blocked, so the window does not react. F5 must then
    // bring the list back to its first count.
    const int entries = box->count();
    box->blockSignals(true);
    box->removeItem(entries - 1);
    box->blockSignals(false);
    ASSERT_TRUE(activate());
    QTest::keyClick(window.get(), Qt::Key_F5);
    EXPECT_TRUE(serve_until([&] { return box->count() == entries; }, 5000));
}

// Every ground is dark and every text light. Window (45,45,48) has HSL lightness (48+45)/2 = 46,
// Base 31 and Button 57, all under the threshold of 80 below; the texts are at 230, above 180.
QPalette dark_palette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(55, 55, 60));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return p;
}

// How light the picture of a widget is at a point: 0 black to 255 white.
int lightness_at(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at * w->devicePixelRatioF()).lightness(); }

TEST_F(Look, ADarkDesktopGivesTheStatusWindowAndExploreDarkGroundsAndKeepsTheSkin) {
    choose_disk();
    // The palette is application-wide, so it is saved here and restored before the light-desktop
    // check.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark_palette());
    {
        StatusWindow status(window.get(), QStringLiteral("Scanning..."));
        status.show();
        QApplication::processEvents();
        // Samples 4 px from the right edge and 3 px from the top, to read the ground rather than
        // the text; under 80 counts as dark.
        EXPECT_LT(lightness_at(&status, QPoint(status.width() - 4, 3)), 80);
        auto* label = status.findChild<QLabel*>(QStringLiteral("c1103"));
        ASSERT_NE(label, nullptr);
        // The status label's text must be light, above 180, on the dark ground.
        EXPECT_GT(label->palette().color(QPalette::WindowText).lightness(), 180);

        ExploreWindow explore(*s, 2048, window.get());
        explore.show();
        QApplication::processEvents();
        auto* files = explore.findChild<QTreeWidget*>(QStringLiteral("files"));
        ASSERT_NE(files, nullptr);
        QWidget* list = files->viewport();
        // Samples near the bottom-right corner of the file list's viewport.
        EXPECT_LT(lightness_at(list, QPoint(list->width() - 4, list->height() - 4)), 80);
        EXPECT_LT(lightness_at(&explore, QPoint(3, 3)), 80);
        explore.reject();
    }
    // The skin paints the main window's column and footer light: their texts stay dark.
    for (int id : {ctl_show_all, ctl_scan_date, ctl_status})
        EXPECT_LT(control(id)->palette().color(QPalette::WindowText).lightness(), 60) << id;
    // Restored before the light check, so the window built next takes the light palette.
    QApplication::setPalette(saved);

    // On a light desktop the status window is white, as before.
    StatusWindow light(window.get(), QStringLiteral("Scanning..."));
    light.show();
    QApplication::processEvents();
    // Lightness above 230 counts as white.
    EXPECT_GT(lightness_at(&light, QPoint(light.width() - 4, 3)), 230);
}

// Whether `text` in `font` fits `room` whole, on one line or wrapped where `flags` allow.
bool fits(const QFont& font, const QRect& room, const QString& text, int flags = 0) {
    // The bounding box is given the room's width and a 10000 px height, so text can wrap as
    // `flags` allow without a height limit. With flags 0 the text stays on one line, and a line
    // wider than the room fails the width test.
    const QRect need = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 10000), flags, text);
    return need.width() <= room.width() && need.height() <= room.height();
}

TEST_F(Look, TextsAreWholeInTheSmallestAndALargeWindow) {
    choose_disk();
    // Shown normal so that resize takes effect and is not held by a maximized state.
    window->showNormal();
    for (const QSize size : {QSize(800, 590), QSize(1280, 1024)}) {
        window->resize(size);
        QApplication::processEvents();
        // If the window manager or a minimum size changed the size, the checks below would not
        // test the intended sizes.
        ASSERT_EQ(window->size(), size);
        auto* tabs = control<QTabBar>(ctl_tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            const QRect tab = tabs->tabRect(i);
            EXPECT_TRUE(tabs->rect().contains(tab)) << i << " at " << size.width();
            // Each tab's text must fit its tab with 4 px to spare at either side and 2 px above
            // and below.
            EXPECT_TRUE(fits(tabs->font(), tab.adjusted(4, 2, -4, -2), tabs->tabText(i))) << i;
        }
        for (int id : {ctl_show_all, ctl_show_errors, ctl_show_lost}) {
            auto* r = control<QRadioButton>(id);
            // A radio button needs its indicator, the spacing and its text's advance: for example
            // 13 + 4 + 80 = 97 px, which must not exceed the button's width.
            const int need = r->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, r) +
                             r->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, r) +
                             r->fontMetrics().horizontalAdvance(r->text());
            EXPECT_LE(need, r->width()) << r->text().toStdString();
        }
        for (int id : {ctl_scan_date, ctl_repair_date}) {
            auto* l = control<QLabel>(id);
            EXPECT_TRUE(fits(l->font(), l->contentsRect(), l->text())) << id;
        }
        // The statistics' headings stand between the lines of their row.
        for (const ViewPaneWidget::HeadingText& h : window->view_pane()->statistics_headings()) {
            const QRect ink = QFontMetrics(h.font).tightBoundingRect(h.text);
            EXPECT_LE(ink.height(), h.room.height()) << h.text.toStdString();
            EXPECT_LE(ink.width(), h.room.width()) << h.text.toStdString();
        }
    }
}

TEST_F(Look, TheDriveWizardsCaptionAndThePropertiesHeadingsAreWhole) {
    DriveBoxHooks box;
    DriveWizardWindow wizard(*s, box, window.get());
    wizard.show();
    auto* list = wizard.findChild<QListWidget*>(QStringLiteral("drive_list"));
    auto* label = wizard.findChild<QLabel*>(QStringLiteral("c%1").arg(kDriveWizardLabel));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(label, nullptr);
    // Counts the rows whose selection produces a caption; rows with an empty caption are skipped,
    // and at least two must show one.
    int shown = 0;
    for (int row = 0; row < list->count(); ++row) {
        list->setCurrentRow(row);
        QApplication::processEvents();
        if (label->text().isEmpty()) continue;
        ++shown;
        EXPECT_TRUE(fits(label->font(), label->contentsRect(), label->text(),
                         label->wordWrap() ? Qt::TextWordWrap : 0))
            << label->text().toStdString();
    }
    EXPECT_GE(shown, 2);
    // The longest caption there is: a removable drive's, with a letter and a size.
    label->setText(QStringLiteral("Removable Drive Z:\\ (1023.99 GB)"));
    EXPECT_TRUE(fits(label->font(), label->contentsRect(), label->text(), label->wordWrap() ? Qt::TextWordWrap : 0));
    wizard.close();

    s->main.selected_drive_text = "Disk 0 (20.00 MB)";
    choose_disk();
    DriveProperties p;
    // Fills `p` from the session; if it fails, the window cannot be built.
    ASSERT_TRUE(drive_properties_build(*s, p));
    DrivePropertiesWindow properties(*s, p, {}, window.get());
    properties.show();
    QApplication::processEvents();
    auto* table = properties.findChild<QTableWidget*>(QStringLiteral("table"));
    ASSERT_NE(table, nullptr);
    // Headings need their text advance plus 8 px of the column's width, and cells their advance
    // plus 6 px.
    const QFontMetrics heading(table->horizontalHeader()->font());
    for (int c = 0; c < table->columnCount(); ++c) {
        const QString text = table->horizontalHeaderItem(c)->text();
        EXPECT_LE(heading.horizontalAdvance(text) + 8, table->columnWidth(c)) << text.toStdString();
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem* item = table->item(r, c);
            EXPECT_LE(QFontMetrics(item->font()).horizontalAdvance(item->text()) + 6, table->columnWidth(c))
                << item->text().toStdString();
        }
    }
    properties.reject();
}

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at:
// the main window's three tabs in the smallest window and at 1280 x 1024, the Drive Wizard on a
// removable drive, Drive Properties at its first size, and the status window, Explore and the
// main window on a dark desktop.
TEST_F(Look, DISABLED_Screenshots) {
    // Disabled like the other shot test, and it needs HALVORA_SHOTS_DIR to name the folder.
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    auto shoot = [&](QWidget* w, const QString& name) {
        QApplication::processEvents();
        w->grab().save(QString::fromUtf8(folder) + "/look-" + name + ".png");
    };
    choose_disk();
    window->showNormal();
    auto* tabs = control<QTabBar>(ctl_tabs);
    // The names follow the tab indices 0 to 2.
    const char* tab_names[] = {"drive-view", "drive-map", "statistics"};
    for (const QSize size : {QSize(800, 590), QSize(1280, 1024)}) {
        window->resize(size);
        for (int t = 0; t < 3; ++t) {
            tabs->setCurrentIndex(t);
            // For example, look-main-800x590-drive-view.png.
            shoot(window.get(), QStringLiteral("main-%1x%2-%3").arg(size.width()).arg(size.height()).arg(QLatin1String(tab_names[t])));
        }
    }
    {
        DriveBoxHooks box;
        DriveWizardWindow wizard(*s, box, window.get());
        wizard.show();
        auto* list = wizard.findChild<QListWidget*>(QStringLiteral("drive_list"));
        // The last row whose text starts with "C:" is selected before the shot.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->text().startsWith(QLatin1String("C:"))) list->setCurrentRow(row);
        shoot(&wizard, QStringLiteral("drive-wizard"));
        auto* label = wizard.findChild<QLabel*>(QStringLiteral("c%1").arg(kDriveWizardLabel));
        label->setText(QStringLiteral("Removable Drive Z:\\ (1023.99 GB)"));
        shoot(&wizard, QStringLiteral("drive-wizard-long-caption"));
        wizard.close();
    }
    {
        DriveProperties p;
        ASSERT_TRUE(drive_properties_build(*s, p));
        DrivePropertiesWindow properties(*s, p, {}, window.get());
        properties.show();
        shoot(&properties, QStringLiteral("drive-properties"));
        properties.reject();
    }
    const QPalette saved = QApplication::palette();
    // The light pass comes first and changes nothing. The dark pass sets the dark palette, and the
    // saved one is restored after the loop. Fresh windows are built in each pass so they take the
    // palette then in effect.
    for (const bool dark : {false, true}) {
        if (dark) QApplication::setPalette(dark_palette());
        const QString tone = dark ? QStringLiteral("dark") : QStringLiteral("light");
        StatusWindow status(window.get(), QStringLiteral("Scanning..."));
        status.show();
        shoot(&status, QStringLiteral("status-window-") + tone);
        ExploreWindow explore(*s, 2048, window.get());
        explore.show();
        shoot(&explore, QStringLiteral("explore-") + tone);
        explore.reject();
        // The main window is shot at the smallest size in both passes.
        window->resize(800, 590);
        shoot(window.get(), QStringLiteral("main-") + tone);
    }
    QApplication::setPalette(saved);
}

}  // namespace
}  // namespace halvora::gui
