/*
 * Drives the settings, analysis-options and diagnostics-wizard dialogs through real widget events,
 * against a session built on a small disk image. It then checks the session state, the questions
 * answered through env.ui, the status texts and the event log. Each test queues a step with
 * when_up before calling the blocking run function. The step finds the visible window, acts on it
 * and closes it, so the run call can return. Answers to questions are queued with env.ui.answer in
 * the order they will be asked. TearDown checks that every queued step ran and waits for any scan
 * worker to finish.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis_options_dialog.h"
#include "app/settings.h"
#include "diagnostics/scan_control.h"
#include "diagnostics/scan_settings.h"
#include "diagnostics_wizard_dialog.h"
#include "disk/drive_list.h"
#include "report/event_log.h"
#include "settings_dialog.h"
#include "structures/layout.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora::gui {
namespace {

using test::TestEnv;

// Last sector of the image: 40960 sectors of 512 bytes make 20,971,520 bytes, which the drive list
// shows as 20.00 MB. It is also the whole-disk scan_last.
constexpr uint32_t kDiskEnd = 40959;

// Text every refused range must produce, under the caption "Invalid selection".
const char* const kInvalidRange = "Please select a valid start and end sector value.";
const char* const kGeneralDescription =
    "Select a drive health diagnostic scan:\n\nBoot Sector Analysis - Fast\nDrive Diagnostics - "
    "Extensive\nLost Drive Scan - Fast\n\nSettings - Manual override";

// Finds a control by the object name "c" plus its number, so 1004 looks for "c1004", the name
// SkinButton gives itself. A missing control records a non-fatal failure and returns null: click,
// type and tick then do nothing, while direct callers would dereference it.
template <class T>
T* child(QWidget* w, int control) {
    T* c = w->findChild<T*>(QStringLiteral("c%1").arg(control));
    EXPECT_NE(c, nullptr) << "control " << control;
    return c;
}

// Goes through a real mouse click so the button emits clicked as it would for a person. A control
// that is missing or is no button is skipped.
void click(QWidget* w, int control) {
    if (auto* b = child<QAbstractButton>(w, control)) QTest::mouseClick(b, Qt::LeftButton);
}

// Types into a field as a person would: the old text selected and replaced.
void type(QWidget* w, int control, const char* text) {
    // Returns early on a missing field; child has already recorded the failure.
    auto* field = child<QLineEdit>(w, control);
    if (!field) return;
    // Selecting first makes the keys replace the old text. Key clicks of an empty string would
    // type nothing and leave the old text, so an empty text sends Backspace to erase the
    // selection.
    field->selectAll();
    if (*text) QTest::keyClicks(field, QString::fromLatin1(text));
    else QTest::keyClick(field, Qt::Key_Backspace);
}

// Clicks a check box on its box, where a person clicks it.
void tick(QCheckBox* box) {
    // x = 6 lands on the indicator rather than the caption. A null box is ignored.
    if (box) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Moves the real cursor to the centre of the control. The dialogs update their description from
// the pointer, so callers poll with qWaitFor instead of checking at once.
void point_at(QWidget* w, int control) {
    if (auto* c = child<QWidget>(w, control)) QCursor::setPos(c->mapToGlobal(c->rect().center()));
}

// A 20 MB disk with one bootable FAT16 partition, picked in the drive box as Disk 0.
struct ScanDialogsTest : ::testing::Test {
    TestEnv env;
    // Created in SetUp from env over the disk image; every dialog run and check reads this
    // session.
    std::unique_ptr<Session> s;
    // Single-shot timer that closes dialogs left open.
    QTimer watchdog;
    QObject scope;  // owns the polls of when_up
    // Raised by when_up and lowered when a step runs; it must be zero at TearDown.
    int steps_waiting = 0;

    void SetUp() override {
        const std::string image = env.file("disk.img");
        // Sparse file of exactly (40959 + 1) * 512 bytes.
        test::make_sparse_file(image, (uint64_t{kDiskEnd} + 1) * 512);
        // One DOS partition from sector 2048 of 30000 sectors, so its last sector is 32047, the
        // range a later test types as a good one.
        test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6, bootable\n");
        test::make_fs_at(image, 2048, 30000, "fat16", {"-i", "C0FFEE11"});
        s = env.session({{image, false, false}});
        // The settings tests compare each check box with these startup bits.
        s->settings = kSettingsStartupOr;
        log_enable(*s);
        s->remembered_drive = DriveId{true, 0, 0};
        ASSERT_TRUE(drive_list_build(*s));
        ASSERT_EQ(s->main.selected_drive_text, "Disk 0 (20.00 MB)");
        drive_state_reset(*s);
        // Needs at least two entries: the settings drop-down holds one item per entry, with index
        // 0 the whole-disk range and index 1 the FAT16 partition.
        ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
        ASSERT_GE(s->partitions.size(), 2u);
        // Cleared so each test sees only the status texts its own steps produce.
        env.ui.status_texts.clear();

        // A dialog left open by a failed step would hold the test forever.
        watchdog.setSingleShot(true);
        // Closes every modal dialog in turn with done(0), so a blocked run call returns and the
        // test fails instead of hanging.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "a dialog was left open";
            while (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(0);
        });
        // Sixty seconds, longer than the 60000 ms waits for a scan inside a single test.
        watchdog.start(60000);
    }

    void TearDown() override {
        // A step still waiting means its dialog type never became visible.
        EXPECT_EQ(steps_waiting, 0) << "a dialog step never ran";
        // Waits for any scan worker so it does not outlive the session.
        scan_wait(*s);
    }

    // Runs `step` on the dialog of type W as soon as it is up, from inside its own loop. The
    // polling belongs to this test: it never outlives it to act on a later test's dialog.
    template <class W>
    void when_up(std::function<void(W*)> step) {
        // Counted before the poll starts, so a dialog that never shows leaves the count above
        // zero.
        ++steps_waiting;
        // Parented to scope, so it is destroyed with the fixture even if it never fired.
        auto* poll = new QTimer(&scope);
        poll->setInterval(5);
        // Polls every 5 ms over all top-level widgets for a visible window of type W. The first
        // match wins.
        QObject::connect(poll, &QTimer::timeout, [this, poll, step] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* w = qobject_cast<W*>(top);
                if (!w || !w->isVisible()) continue;
                // Stopped and queued for deletion before the step runs. A step that opens a nested
                // dialog blocks inside its own event loop, where this timer would otherwise fire
                // again and run the step a second time.
                poll->stop();
                poll->deleteLater();
                --steps_waiting;
                step(w);
                return;
            }
        });
        poll->start();
    }

    // The log without its stamps.
    std::vector<std::string> log_lines() const {
        // Splits on CRLF and moves past each break, so "a\r\nb\r\n" gives {"a", "b"} with no empty
        // last entry. An empty line in the middle stays as "".
        std::vector<std::string> lines;
        const std::string text = log_text(*s);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            const size_t stamp = line.find(" - ");
            // A line beginning with the compared six characters that also holds " - " loses
            // everything through the first " - ". Other lines are kept whole.
            if (stamp != std::string::npos && line.compare(0, 6, "March ") == 0) line.erase(0, stamp + 3);
            lines.push_back(line);
            at = end + 2;
        }
        return lines;
    }

    // Matches a whole stamp-free line exactly, not a part of one.
    bool logged(const std::string& line) const {
        for (const std::string& l : log_lines())
            if (l == line) return true;
        return false;
    }
};

// Checks the dialog's first state against the session, then shows that Cancel keeps the range but
// still marks the settings as used.
TEST_F(ScanDialogsTest, SettingsShowsTheDriveTheRangeAndTheSwitches) {
    when_up<SettingsDialogWindow>([this](SettingsDialogWindow* d) {
        EXPECT_EQ(d->findChild<QLabel*>("heading")->text(), "Drive Scan Settings - Disk 0 (20.00 MB)");
        auto* choices = child<QComboBox>(d, kSettingsAutoSettings);
        // The drop-down has one item per partitions entry, and its item texts are the partition
        // names.
        ASSERT_EQ(choices->count(), static_cast<int>(s->partitions.size()));
        EXPECT_EQ(choices->itemText(1).toStdString(), s->partitions[1].name);
        EXPECT_EQ(choices->currentIndex(), 0);  // the whole disk is the range
        EXPECT_EQ(child<QLineEdit>(d, kSettingsStartField)->text(), "0");
        EXPECT_EQ(child<QLineEdit>(d, kSettingsLastField)->text(), "40959");
        // Each switch in the table must show its caption, be visible exactly when the table says
        // so, and be ticked exactly when its bit is in kSettingsStartupOr.
        for (const SettingsSwitch& sw : settings_switch_table()) {
            auto* box = child<QCheckBox>(d, sw.control);
            EXPECT_EQ(box->text().toStdString(), sw.caption);
            EXPECT_EQ(box->isVisible(), sw.shown) << sw.caption;
            EXPECT_EQ(box->isChecked(), (kSettingsStartupOr & sw.bit) != 0) << sw.caption;
        }
        // Reset starts disabled, because the range has not changed yet.
        EXPECT_FALSE(child<QWidget>(d, kSettingsReset)->isEnabled());
        EXPECT_TRUE(child<QWidget>(d, kSettingsHelp)->isEnabled());
        for (const ControlText& tip : settings_dialog_tips())
            EXPECT_EQ(child<QWidget>(d, tip.control)->toolTip().toStdString(), tip.text);

        // The drop-down fills the fields; typing clears its choice again.
        QTest::keyClick(choices, Qt::Key_Down);
        // Key Down picks item 1, which copies partition 1's start and end into the fields and
        // enables Reset.
        EXPECT_EQ(child<QLineEdit>(d, kSettingsStartField)->text(), QString::number(s->partitions[1].start));
        EXPECT_EQ(child<QLineEdit>(d, kSettingsLastField)->text(), QString::number(s->partitions[1].end));
        EXPECT_TRUE(child<QWidget>(d, kSettingsReset)->isEnabled());
        type(d, kSettingsLastField, "3000");
        // Editing a field drops the drop-down back to no choice (-1).
        EXPECT_EQ(choices->currentIndex(), -1);
        click(d, kSettingsCancel);
    });
    // Cancel makes the run return false and leaves the range at 0..40959.
    EXPECT_FALSE(settings_dialog_run(*s, nullptr));
    EXPECT_EQ(s->layout.scan_first, 0u);
    EXPECT_EQ(s->layout.scan_last, kDiskEnd);
    EXPECT_TRUE(s->scan_settings.settings_used);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(ScanDialogsTest, SettingsRefusesABadRangeStaysOpenAndAppliesAGoodOne) {
    struct Bad {
        const char* start;
        const char* last;
    };
    // Equal ends, reversed ends, one sector past kDiskEnd, a non-digit and an empty start. Each
    // must be refused.
    const Bad bad[] = {{"0", "0"}, {"5", "4"}, {"0", "40960"}, {"12x", "100"}, {"", "100"}};
    when_up<SettingsDialogWindow>([&](SettingsDialogWindow* d) {
        for (const Bad& b : bad) {
            type(d, kSettingsStartField, b.start);
            type(d, kSettingsLastField, b.last);
            const size_t before = env.ui.messages.size();
            click(d, kSettingsOk);
            // Exactly one warning for each refused press of OK.
            ASSERT_EQ(env.ui.messages.size(), before + 1) << b.start << " " << b.last;
            EXPECT_EQ(env.ui.messages.back().text, kInvalidRange);
            EXPECT_EQ(env.ui.messages.back().caption, "Invalid selection");
            EXPECT_EQ(env.ui.messages.back().icon, Icon::warning);
            // Still open, with the old range back in the fields and the drop-down.
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(child<QLineEdit>(d, kSettingsStartField)->text(), "0");
            EXPECT_EQ(child<QLineEdit>(d, kSettingsLastField)->text(), "40959");
            EXPECT_EQ(child<QComboBox>(d, kSettingsAutoSettings)->currentIndex(), 0);
            EXPECT_TRUE(child<QWidget>(d, kSettingsReset)->isEnabled());
        }
        // 2048..32047 is exactly the FAT16 partition, so it is accepted and sets manual_range.
        type(d, kSettingsStartField, "2048");
        type(d, kSettingsLastField, "32047");
        click(d, kSettingsOk);
    });
    EXPECT_TRUE(settings_dialog_run(*s, nullptr));
    EXPECT_EQ(s->layout.scan_first, 2048u);
    EXPECT_EQ(s->layout.scan_last, 32047u);
    EXPECT_TRUE(s->scan_settings.manual_range);
    EXPECT_TRUE(s->scan_settings.settings_used);
    // The five warnings are the only messages: the good range asks nothing.
    EXPECT_EQ(env.ui.messages.size(), std::size(bad));
}

TEST_F(ScanDialogsTest, SettingsInterlocksAskThroughTheBoxesAndResetOutlivesCancel) {
    // Rollback and the lost-partition check start ticked, so the interlocks can be driven both
    // ways.
    s->settings = rollback_enabled | check_lost_partitions;
    // Answers the question asked when rollback is unticked.
    env.ui.answer(Answer::no);  // keep rollback
    when_up<SettingsDialogWindow>([&](SettingsDialogWindow* d) {
        auto* rollback = child<QCheckBox>(d, 1018);
        auto* lost = child<QCheckBox>(d, 1019);
        auto* overlap = child<QCheckBox>(d, 1362);
        // Unticking rollback asks for confirmation, and the queued No ticks it again.
        tick(rollback);
        EXPECT_TRUE(rollback->isChecked());  // No ticks it again
        tick(lost);
        EXPECT_FALSE(lost->isChecked());
        // Ticking the overlap box also ticks the lost box, with an information message.
        tick(overlap);
        EXPECT_TRUE(overlap->isChecked());
        EXPECT_TRUE(lost->isChecked());
        // Unticking the lost box also unticks the overlap box, with a second message.
        tick(lost);
        EXPECT_FALSE(lost->isChecked());
        EXPECT_FALSE(overlap->isChecked());

        // Reset waits for a change of the range.
        click(d, kSettingsReset);
        EXPECT_FALSE(lost->isChecked());
        type(d, kSettingsStartField, "7");
        // With the start changed to 7, Reset restores the range and ticks the lost box and box
        // 1305.
        click(d, kSettingsReset);
        EXPECT_EQ(child<QLineEdit>(d, kSettingsStartField)->text(), "0");
        EXPECT_TRUE(lost->isChecked());
        EXPECT_TRUE(child<QCheckBox>(d, 1305)->isChecked());
        click(d, kSettingsCancel);
    });
    EXPECT_FALSE(settings_dialog_run(*s, nullptr));
    // One message per interlock, in the order the ticks were made.
    EXPECT_EQ(env.ui.texts(),
              (std::vector<std::string>{
                  "Rollback has been disabled. You will not be able to reverse any changes once "
                  "these have been committed to the drive.  Are you sure you want to proceed?",
                  "To check for overlapping partitions, the check for lost partitions will be "
                  "enabled also.",
                  "To disable the check for lost partitions, the check for overlapping partitions "
                  "will be disabled also."}));
    EXPECT_EQ(env.ui.messages[1].caption, "Settings");
    // After Cancel the settings still hold the reset bits: Reset writes them at once, not on OK.
    EXPECT_EQ(s->settings.load(), rollback_enabled | check_lost_partitions | kSettingsDialogResetOr);
}

TEST_F(ScanDialogsTest, AnalysisOptionsDescribesTheButtonUnderThePointer) {
    // Cleared so the check at the top of the step shows that opening the dialog sets it.
    s->main.cancel_requested = false;
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        EXPECT_TRUE(s->main.cancel_requested);
        EXPECT_EQ(child<QLabel>(d, 1130)->text(), "Physical Drive: Disk 0 ");
        EXPECT_EQ(d->description(), kGeneralDescription);
        // Every button in the table must carry its tooltip.
        for (const AnalysisButton& b : analysis_options_buttons())
            EXPECT_EQ(child<QWidget>(d, b.control)->toolTip().toStdString(), b.tip);
        for (const AnalysisButton& b : analysis_options_buttons()) {
            // Cancel and Help are skipped. Every other button must change the description to its
            // own text, with CRLF turned into LF, once the pointer rests on it.
            if (b.control == kAnalysisCancel || b.control == kAnalysisHelp) continue;
            point_at(d, b.control);
            const QString want = QString::fromLatin1(analysis_options_description(b.control))
                                     .replace("\r\n", "\n");
            EXPECT_TRUE(QTest::qWaitFor([&] { return d->description() == want; }, 5000)) << b.control;
        }
        // Pointing at the drive label, which is no button, brings back the general description.
        point_at(d, 1130);
        EXPECT_TRUE(QTest::qWaitFor([&] { return d->description() == kGeneralDescription; }, 5000));
        // Cleared again, so the check after the run shows that Cancel sets it.
        s->main.cancel_requested = false;
        click(d, kAnalysisCancel);
    });
    analysis_options_run(*s, nullptr);
    EXPECT_TRUE(s->main.cancel_requested);
    EXPECT_FALSE(s->scan.worker_active);
    EXPECT_TRUE(env.ui.status_texts.empty());
}

TEST_F(ScanDialogsTest, BootSectorAnalysisStartsTheScanFromTheDialog) {
    // Answers the follow-up question asked after a clean system area.
    env.ui.answer(Answer::no);  // no complete drive diagnostic scan after the system area
    bool closed_by_start = false;
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        click(d, kAnalysisBootSector);
        // Starting the scan closes the dialog before the click returns.
        closed_by_start = !d->isVisible();
    });
    analysis_options_run(*s, nullptr);
    EXPECT_TRUE(closed_by_start);
    // The scan runs on a worker; the test waits up to a minute for it to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->scan.worker_active.load(); }, 60000));
    scan_wait(*s);

    EXPECT_EQ(env.ui.status_texts, std::vector<std::string>{"Detecting drive parameters..."});
    // The worker took the status text down.
    EXPECT_FALSE(env.ui.status_open);  // the worker took it down
    EXPECT_EQ(env.ui.texts(),
              std::vector<std::string>{"No system area errors have been detected. Would you like "
                                       "to perform a complete drive diagnostic scan?"});
    // These lines must appear in this order, with any other lines allowed in between; the loop
    // below walks them as a subsequence.
    const std::vector<std::string> want = {"",
                                           "Boot Sector Analysis Selected",
                                           "Diagnostics Started",
                                           "Physical Drive: Disk 0 (20.00 MB) ",
                                           "System area selected for analysis",
                                           "Drive Health Status - Excellent",
                                           "Boot Sector Anaylsis Completed"};
    const auto lines = log_lines();
    size_t at = 0;
    for (const std::string& line : lines)
        if (at < want.size() && line == want[at]) ++at;
    // Reports the first expected line that was not matched.
    EXPECT_EQ(at, want.size()) << "missing from the log: " << (at < want.size() ? want[at] : "");
    EXPECT_EQ(s->diag.scan_type, kScanTypeBootSector);
    EXPECT_FALSE(s->main.operation_running);
}

TEST_F(ScanDialogsTest, BootSectorAnalysisWithAManualRangeAsksFirst) {
    // A first sector other than 0 counts as a chosen range, so this scan type asks before ignoring
    // it.
    s->layout.scan_first = 2048;
    env.ui.answer(Answer::no);
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        click(d, kAnalysisBootSector);
        // Answering No starts nothing, and the dialog stays open.
        EXPECT_TRUE(d->isVisible());  // No: nothing starts, the dialog stays
        click(d, kAnalysisCancel);
    });
    analysis_options_run(*s, nullptr);
    EXPECT_EQ(env.ui.texts(), std::vector<std::string>{"Sector selection range is ignored for this "
                                                       "scan type. Are you sure you want to proceed?"});
    EXPECT_FALSE(s->scan.worker_active);
    // Nothing was logged, because the scan never started.
    EXPECT_FALSE(logged("Boot Sector Analysis Selected"));
}

// Nothing starts without a valid drive, so nothing else would take the status text down: the
// dialog takes it down itself and stays for another choice.
TEST_F(ScanDialogsTest, NoValidDriveTakesTheStatusTextDownAndKeepsTheDialog) {
    s->main.selected_drive_text = "";
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        click(d, kAnalysisBootSector);
        EXPECT_TRUE(d->isVisible());
        // The status text is already down while the dialog is still open.
        EXPECT_FALSE(env.ui.status_open);
        click(d, kAnalysisCancel);
    });
    analysis_options_run(*s, nullptr);
    EXPECT_EQ(env.ui.status_texts, std::vector<std::string>{"Detecting drive parameters..."});
    EXPECT_FALSE(env.ui.status_open);
    EXPECT_EQ(env.ui.texts(), std::vector<std::string>{"Please select a valid drive"});
    EXPECT_EQ(env.ui.messages[0].caption, "No Drive Selected");
    EXPECT_FALSE(s->scan.worker_active);
    EXPECT_FALSE(s->main.operation_running);
    // Still set from opening the dialog; the failed start does not clear it.
    EXPECT_TRUE(s->main.cancel_requested);
}

TEST_F(ScanDialogsTest, LostDriveScanRefusedThenRunOnItsOwnThread) {
    // Lost-partition detection starts off, so the first click must ask.
    s->settings = s->settings & ~check_lost_partitions;
    env.ui.answer(Answer::no);   // keep lost-partition detection off: cancelled
    env.ui.answer(Answer::yes);  // the second time, switch it on
    env.ui.answer(Answer::no);   // no complete disk scan after finding nothing
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        click(d, kAnalysisLostDrive);
        // After the first No the scan is cancelled and the dialog stays for another choice.
        EXPECT_TRUE(d->isVisible());
        click(d, kAnalysisLostDrive);
    });
    analysis_options_run(*s, nullptr);
    // Waits for the scan's result line first, and then for the whole operation to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("No deleted drives detected"); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->main.operation_running.load(); }, 60000));
    scan_wait(*s);

    const auto texts = env.ui.texts();
    const std::string enable =
        "Detecting lost partitions has been disabled.\r\nWould you like to enable this function?";
    // The enable question, the cancel notice, the enable question again and the question after a
    // scan that found nothing.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         enable, "Lost partition detection is disabled. The scan has been cancelled.",
                         enable, "No deleted drives detected.  Would you like to perform a complete disk scan?"}));
    ASSERT_EQ(env.ui.messages.size(), 4u);
    EXPECT_EQ(env.ui.messages[1].caption, "Lost Drive Scan");
    // The Yes answer left the setting on.
    EXPECT_TRUE(s->settings & check_lost_partitions);
    EXPECT_EQ(env.ui.status_texts, std::vector<std::string>{"Detecting drive parameters..."});
    EXPECT_TRUE(logged("Lost Drive Scan Started"));
    EXPECT_FALSE(s->scan.worker_active);
}

TEST_F(ScanDialogsTest, SettingsOpenOverTheAnalysisOptions) {
    bool settings_seen = false;
    when_up<AnalysisOptionsWindow>([&](AnalysisOptionsWindow* d) {
        // Queued inside the outer step, before the click, so its poll is live when the settings
        // dialog opens from within that click.
        when_up<SettingsDialogWindow>([&, d](SettingsDialogWindow* settings) {
            // The settings dialog must be parented to the options dialog.
            settings_seen = settings->parentWidget() == d;
            type(settings, kSettingsStartField, "100");
            click(settings, kSettingsOk);
        });
        click(d, kAnalysisSettings);
        // The options dialog stays open after the settings dialog closes.
        EXPECT_TRUE(d->isVisible());
        click(d, kAnalysisCancel);
    });
    analysis_options_run(*s, nullptr);
    EXPECT_TRUE(settings_seen);
    EXPECT_EQ(s->layout.scan_first, 100u);
    EXPECT_TRUE(s->scan_settings.manual_range);
    EXPECT_FALSE(s->scan.worker_active);
}

TEST_F(ScanDialogsTest, WizardReturnsTheChoiceAndStoresItsBox) {
    struct Case {
        // Whether the box is unticked before the choice.
        int control;  // 0: the window's close box
        bool untick;
        int choice;
    };
    // Two mode buttons, Cancel and the close box. The last two both return wizard_cancelled.
    const Case cases[] = {{kWizardHealth, false, wizard_health},
                          {kWizardLost, true, wizard_lost},
                          {kWizardCancel, false, wizard_cancelled},
                          {0, true, wizard_cancelled}};
    for (const Case& c : cases) {
        s->settings = kSettingsStartupOr;
        when_up<DiagnosticsWizardWindow>([&](DiagnosticsWizardWindow* d) {
            auto* box = child<QCheckBox>(d, kWizardShowAtStartup);
            // With kSettingsStartupOr the no-wizard flag is clear, so the box starts ticked.
            EXPECT_TRUE(box->isChecked());
            EXPECT_EQ(box->text(), "Show Wizard at Startup");
            for (const ControlText& tip : diagnostics_wizard_tips())
                EXPECT_EQ(child<QWidget>(d, tip.control)->toolTip().toStdString(), tip.text);
            if (c.untick) tick(box);
            if (c.control) click(d, c.control);
            else d->close();
        });
        EXPECT_EQ(diagnostics_wizard_run(*s, nullptr), c.choice) << c.control;
        // The flag follows the box even when the wizard is cancelled or closed.
        EXPECT_EQ((s->settings & no_wizard_at_startup) != 0, c.untick) << c.control;
    }

    // A ticked box clears the flag again.
    s->settings = kSettingsStartupOr | no_wizard_at_startup;
    when_up<DiagnosticsWizardWindow>([&](DiagnosticsWizardWindow* d) {
        auto* box = child<QCheckBox>(d, kWizardShowAtStartup);
        EXPECT_FALSE(box->isChecked());
        tick(box);
        click(d, kWizardHealth);
    });
    EXPECT_EQ(diagnostics_wizard_run(*s, nullptr), wizard_health);
    EXPECT_EQ(s->settings & no_wizard_at_startup, 0u);
}

TEST_F(ScanDialogsTest, WizardDescribesTheChoiceUnderThePointer) {
    when_up<DiagnosticsWizardWindow>([&](DiagnosticsWizardWindow* d) {
        const auto text = [](int control) {
            return QString::fromLatin1(diagnostics_wizard_description(control)).replace("\r\n", "\n");
        };
        // Before the pointer moves, the description is the one for control 0.
        EXPECT_EQ(d->description(), text(0));
        // Each control must show its own description, with CRLF turned into LF, while the pointer
        // rests on it.
        for (int control : {kWizardHealth, kWizardLost, kWizardShowAtStartup}) {
            point_at(d, control);
            EXPECT_TRUE(QTest::qWaitFor([&] { return d->description() == text(control); }, 5000))
                << control;
        }
        // The pointer is still on the startup box, and this is the text then shown.
        EXPECT_EQ(d->description(),
                  "Select a diagnostics and\nrecovery mode:\n\nDrive Health Diagnostics\n& "
                  "Repair.\n\nLost Partition Recovery.");
        click(d, kWizardCancel);
    });
    EXPECT_EQ(diagnostics_wizard_run(*s, nullptr), wizard_cancelled);
}

}  // namespace
}  // namespace halvora::gui
