// The Disk Editor as a person meets it in the desktop program: the button, the warning, the
// dialog's two tabs, the fields and their checks, Apply and Zero Sector through the rollback
// pages, and the change undone from its rollback file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/session.h"
#include "app/settings.h"
#include "disk/drive_wizard.h"
#include "disk/text.h"
#include "drive_wizard_dialog.h"
#include "editor/editor.h"
#include "editor_dialog.h"
#include "main_window.h"
#include "qt_ui.h"
#include "repair/boot_disk.h"
#include "repair/kelvane_host.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using test::when_shown;

using test::serve_until;
namespace ht = halvora::test;

constexpr uint32_t kFatStart = 2048;

// Acts on the visible dialog named `name`, from inside whatever loop shows it: the rollback
// pages are found by name, whichever windows show them.
void when_named(QObject* owner, const char* name, std::function<void(QDialog*)> act) {
    // The poll has to run from a timer because the dialog is shown inside a modal loop that the
    // click or command starts, so the test's own code cannot run again until that dialog closes.
    // The timer's parent is `owner`, so a timer whose dialog never appears is deleted along with
    // the fixture's `timers` object. It checks every 5 ms.
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    // `name` is captured as a pointer, so it must outlive the poll; every caller passes a string
    // literal. `act` is captured by copy, but anything it captures by reference must still be
    // alive when a dialog appears.
    QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(top);
            if (d && d->isVisible() && d->objectName() == QLatin1String(name)) {
                // The timer is stopped before `act` runs, so one dialog is acted on only once,
                // even if `act` opens a nested loop of its own. The timer is deleted later because
                // it is still inside its own timeout slot.
                timer->stop();
                timer->deleteLater();
                act(d);
                return;
            }
        }
    });
    timer->start();
}

// A missing child is recorded as a failure that names it, but the function goes on and returns
// null. A test therefore reports every missing control rather than stopping at the first one.
template <class T = QWidget>
T* child(QWidget* parent, const QString& name) {
    auto* c = parent->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name.toStdString();
    return c;
}

// Controls are found by object name: the letter "c" followed by the numeric id. For example,
// control(1031) is "c1031", the Length field of partition 0.
QString control(int id) { return QStringLiteral("c%1").arg(id); }

// The enabled check makes a disabled button a test failure rather than a click that does nothing.
// A failed ASSERT returns from this helper only, not from the calling test.
void click(QWidget* parent, int id) {
    auto* b = child<QAbstractButton>(parent, control(id));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isEnabled()) << id;
    b->click();
}

// Types into a field as a person would: the old text selected and replaced.
void type(QWidget* parent, int id, const QString& text) {
    auto* e = child<QLineEdit>(parent, control(id));
    ASSERT_NE(e, nullptr);
    e->selectAll();
    // QTest::keyClicks with an empty string sends no keys, so an empty `text` would leave the old
    // text selected but still present. Pressing Delete on the selection clears the field instead.
    if (text.isEmpty()) QTest::keyClick(e, Qt::Key_Delete);
    else QTest::keyClicks(e, text);
}

std::string text_of(QWidget* parent, int id) {
    auto* e = parent->findChild<QLineEdit*>(control(id));
    return e ? from_qt(e->text()) : "<none>";
}

// A disk of one active FAT16 partition at 2048, made by the real tools.
std::vector<uint8_t> fat16_disk_bytes(const ht::TestEnv& env) {
    const std::string image = env.file("made.img");
    // 24 << 20 bytes is 49152 sectors of 512 bytes, room for the partition that ends at 2048 +
    // 40960 = 43008.
    ht::make_sparse_file(image, 24ull << 20);
    // The script creates a DOS label with one partition: start 2048, 40960 sectors, type 6, marked
    // bootable. The editor's first tab is expected to show exactly these values.
    ht::sfdisk_write(image, "label: dos\nstart=2048, size=40960, type=6, bootable\n");
    ht::make_fs_at(image, kFatStart, 40960, "fat16");
    return ht::read_file_bytes(image);
}

// Only the common length of the two vectors is compared. The result holds the byte offsets that
// differ, in ascending order.
std::vector<size_t> differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<size_t> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// Member order matters here: `image` is built from `env`, so `env` must be declared first.
// `timers` parents every poll timer, so none outlives the fixture.
struct EditorFlow : ::testing::Test {
    ht::TestEnv env;
    QtUi ui;
    std::string image = env.file("disk.img");
    // Every message the program raises, in the order raised, including OK-only notices that never
    // reach `answer`.
    std::vector<Message> asked;
    // Questions are answered Yes unless a test says otherwise; `checked` ticks a check box.
    std::function<Reply(const Message&)> answer = [](const Message&) { return Reply{Answer::yes, false}; };
    std::unique_ptr<Session> s;
    std::unique_ptr<MainWindow> w;
    std::string disk;  // the drive box text of the attached disk
    std::vector<std::string> removable;  // disk images attached as removable drives
    QObject timers;

    void SetUp() override {
        // The hook is global, so it captures this fixture. OK-only messages are acknowledged
        // directly, and every question goes to `answer`, which a test may replace at any point,
        // even from inside a dialog callback.
        QtUi::message_hook() = [this](const Message& m) {
            asked.push_back(m);
            if (m.buttons == Buttons::ok) return Reply{Answer::ok, false};
            return answer(m);
        };
    }
    // The window is destroyed while the hook can still answer. Then both global hooks are cleared,
    // so no later test calls into this fixture once it is gone.
    void TearDown() override {
        w.reset();
        QtUi::message_hook() = nullptr;
        QtUi::file_hook() = nullptr;
    }

    void start(const std::vector<uint8_t>& bytes, bool choose = true) {
        ht::write_file_bytes(image, bytes);
        // The third attachment flag is false for the disk under test and true for each image in
        // `removable`, the drives that are attached as removable.
        std::vector<Attachment> attachments = {{image, false, false}};
        for (const std::string& r : removable) attachments.push_back({r, false, true});
        Machine machine = machine_probe(attachments, true);
        s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                      std::move(machine));
        log_enable(*s);
        // The Drive Wizard is kept from opening at startup and rollback is switched on, so that
        // Apply and Zero Sector go through the rollback pages.
        s->settings = settings_startup_amend(0) | no_wizard_at_startup | rollback_enabled;
        w = std::make_unique<MainWindow>(*s, ui);
        w->start();
        // Lets the window finish starting before the drive box is read.
        QApplication::processEvents();
        if (choose) choose_disk();
    }

    void choose_disk() {
        auto* box = w->findChild<QComboBox*>(control(ctl_drive_box));
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->count(); ++i) {
            const std::string text = from_qt(box->itemText(i));
            // Picks the first entry whose second character is 'i', as in a text beginning "Disk".
            // The full text is kept in `disk` for `name()` and for the status-line check. If no
            // entry matches, FAIL returns from this helper with the test marked failed.
            if (text.size() > 1 && text[1] == 'i') {
                box->setCurrentIndex(i);
                QApplication::processEvents();
                disk = text;
                return;
            }
        }
        FAIL() << "no disk in the drive box";
    }

    // The drive as the editor's messages name it: up to the blank before its "(".
    std::string name() const { return disk.substr(0, disk.find(" (")); }

    // Walks the editor's rollback pages with their defaults (Rollback File, the default path);
    // `path` receives the file the page accepted.
    void walk_rollback_pages(std::string& path) {
        // Both pollers must be registered before Apply or Zero Sector is clicked, because the
        // pages appear inside that click. The selection page is expected to hide Back and to keep
        // its default choice.
        when_named(&timers, "rollback_selection_dialog", [](QDialog* d) {
            auto* back = d->findChild<QAbstractButton*>(control(kSelectionBack));
            EXPECT_TRUE(back && back->isHidden()) << "the editor's sequence has no Back";
            click(d, kSelectionNext);
        });
        // `path` is captured by reference, so the caller's string must still exist when the file
        // page shows. Each caller passes a local variable that outlives the click.
        when_named(&timers, "rollback_file_dialog", [&path](QDialog* d) {
            path = text_of(d, kFilePath);
            click(d, kFileFinish);
        });
    }

    // Undoes the rollback file through the engine's rollback, as the Rollback command runs it.
    RollbackOutcome undo(const std::string& path) {
        // The two page callbacks stand in for the interactive steps. The file chooser always
        // returns `path`, and the summary returns true, so the rollback goes ahead without showing
        // anything.
        RollbackPages pages;
        pages.choose_file = [path](Session&, const std::string&) { return std::optional<std::string>(path); };
        pages.summary = [](Session&, const RollbackFile&) { return true; };
        return rollback_command(*s, pages);
    }

    // The log after "Logging Started", one text per line without its time.
    std::vector<std::string> log_lines() const {
        std::string rest = log_text(*s);
        // 17 is the length of "Logging Started" plus its CRLF, so `rest` starts at the first line
        // after the marker. That line is empty in every log these tests expect, which is why each
        // expected list begins with "".
        rest = rest.substr(rest.find("Logging Started\r\n") + 17);
        std::vector<std::string> out;
        // Only lines that end in CRLF are taken; any trailing text without one is dropped. A line
        // with no " - " is kept whole; otherwise everything up to and including the first " - ",
        // the time, is cut off.
        for (size_t at; (at = rest.find("\r\n")) != std::string::npos; rest = rest.substr(at + 2)) {
            std::string line = rest.substr(0, at);
            const size_t dash = line.find(" - ");
            out.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
        }
        return out;
    }
    std::vector<std::string> asked_texts() const {
        std::vector<std::string> out;
        for (const Message& m : asked) out.push_back(m.text);
        return out;
    }
    bool enabled(int id) const {
        // A control that cannot be found counts as disabled.
        auto* c = w->findChild<QWidget*>(control(id));
        return c && c->isEnabled();
    }
};

// The exact text of the warning that opens the editor. Tests compare it whole, CRLF pairs
// included.
const std::string kWarning =
    "WARNING! Incorrect use of the Editor can cause data loss. If you are not familiar with disk file system "
    "structures then it is recommended that you do not use this function.\r\n\r\nAre you sure you want to "
    "continue?";

// The main window's Editor command opens on sector 0. A change to partition 0's length goes
// through Apply and the default rollback pages, is checked byte by byte on the image, and is then
// rolled back until the image matches the original.
TEST_F(EditorFlow, TableFieldChangedFromTheButtonAndUndoneByteForByte) {
    const std::vector<uint8_t> original = fat16_disk_bytes(env);
    start(original);
    EXPECT_TRUE(enabled(ctl_editor));

    std::string rbk;
    bool seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        // Opened on sector 0, the dialog starts on tab 0, the partition table. Fields 1409, 1031
        // and 1032 are partition 0's start, length and type, matching the sfdisk script. Apply and
        // Reset stay off until something changes.
        EXPECT_EQ(child<QTabBar>(d, control(kEditorTabs))->currentIndex(), 0);
        EXPECT_TRUE(child<QWidget>(d, QStringLiteral("partition_page"))->isVisible());
        EXPECT_FALSE(child<QWidget>(d, QStringLiteral("boot_sector_page"))->isVisible());
        EXPECT_EQ(text_of(d, 1409), "2048");
        EXPECT_EQ(text_of(d, 1031), "40960");
        EXPECT_EQ(text_of(d, 1032), "6");
        EXPECT_FALSE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        EXPECT_FALSE(child<QAbstractButton>(d, control(kEditorReset))->isEnabled());

        // One bootable box at a time; Reset shows the disk again.
        auto* boot0 = child<QCheckBox>(d, control(1030));
        auto* boot2 = child<QCheckBox>(d, control(1039));
        EXPECT_TRUE(boot0->isChecked());
        boot2->click();
        EXPECT_TRUE(boot2->isChecked());
        EXPECT_FALSE(boot0->isChecked());
        EXPECT_TRUE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        click(d, kEditorReset);
        EXPECT_TRUE(boot0->isChecked());
        EXPECT_FALSE(boot2->isChecked());
        EXPECT_FALSE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());

        // After Reset there is no pending change, so typing the length is what makes Apply and
        // Reset enabled again.
        type(d, 1031, QStringLiteral("40000"));
        EXPECT_TRUE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        EXPECT_TRUE(child<QAbstractButton>(d, control(kEditorReset))->isEnabled());
        // Registered before Apply, since the rollback pages are shown from inside that click.
        walk_rollback_pages(rbk);
        click(d, kEditorApply);
        // Written: Apply and Reset are off again and the field shows what the disk holds.
        EXPECT_FALSE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        EXPECT_EQ(text_of(d, 1031), "40000");
        click(d, kEditorCancel);
    });
    w->command(ctl_editor);
    ASSERT_TRUE(seen);

    // Three messages in order: the warning before the editor opened, the commit question, which
    // states that sectors 0 to 3 (four sectors) are written, and the success notice.
    EXPECT_EQ(asked_texts(),
              (std::vector<std::string>{
                  kWarning,
                  name() + " : You are about to commit the drive parameter changes to the disk.\r\nAre you "
                           "sure you want to proceed?\r\n\r\nThis writes sectors 0 to 3 of " + name() + ".",
                  name() + " : The drive parameter changes have been successfully written to the disk."}));
    const std::vector<uint8_t> after = ht::read_file_bytes(image);
    // Offset 446 is the first entry of the MBR partition table, and bytes 12 to 15 of an entry
    // hold its sector count as a little-endian 32-bit value. Only bytes 458 to 461 may differ from
    // the original.
    for (size_t at : differing(original, after)) EXPECT_TRUE(at >= 446 + 12 && at < 446 + 16) << at;
    EXPECT_EQ(le32(after.data() + 446 + 12), 40000u);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"", "Disk editor changes saved to sector 0 of " + name() + " ",
                                                     "Total sectors changed from 40960 to 40000",
                                                     "Changes written to the disk",
                                                     "Rollback file created at: " + rbk}));
    // The rollback file holds a single record that covers the four sectors from sector 0.
    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    ASSERT_EQ(f.pairs.size(), 1u);
    EXPECT_EQ(f.pairs[0].sector, 0u);
    EXPECT_EQ(f.pairs[0].count, 4u);
    EXPECT_EQ(f.pairs[0].tag, -1);
    rollback_close(f);

    // The main window is itself again: the editor is a command like the others, the status
    // line still names the drive (there are no results to count).
    EXPECT_FALSE(s->main.operation_running.load());
    EXPECT_TRUE(enabled(ctl_editor));
    EXPECT_TRUE(enabled(ctl_diagnose));
    EXPECT_EQ(from_qt(child<QLabel>(w.get(), control(ctl_status))->text()), disk);

    // Rolling back must restore every byte of the image, not just the changed length field.
    const RollbackOutcome undone = undo(rbk);
    EXPECT_TRUE(undone.completed);
    EXPECT_EQ(undone.status_text, "Disk editor changes successfully Rolled Back");
    EXPECT_EQ(ht::read_file_bytes(image), original);
}

// The drive view opens the editor on the partition's record. Zero Sector clears the partition's
// boot sector through the rollback pages, and the undo restores the image exactly.
TEST_F(EditorFlow, ZeroSectorOnAPartitionAndUndoneByteForByte) {
    const std::vector<uint8_t> original = fat16_disk_bytes(env);
    start(original);
    // The partition's volume has a letter: the editor names it beside the disk's sector.
    std::string location_suffix;
    // Only the volume on disk 0 that starts at the FAT partition's sector gives the suffix. The
    // editor's location text and the write question are both expected to end with it.
    for (const MachineVolume& v : s->machine.volumes)
        if (v.disk == 0 && v.first_sector == kFatStart) location_suffix = std::string(" (the start of ") + v.letter + ":)";
    ASSERT_FALSE(location_suffix.empty());

    std::string rbk;
    bool seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        // Opened on the partition's first sector, which starts with a jump: its boot sector.
        EXPECT_EQ(d->state().sector, kFatStart);
        // The choice of sector reads "Sector 0"; the line under it says what is edited.
        EXPECT_EQ(from_qt(child<QComboBox>(d, control(kEditorSectorChoice))->currentText()), "Sector 0");
        EXPECT_EQ(from_qt(child<QLabel>(d, QStringLiteral("location"))->text()),
                  "Editing sector 2048 of " + name() + location_suffix);
        // Tab 1 is Boot Sector Mode. Field 1047, Bytes Per Sector, reads 512 from the FAT16 boot
        // sector.
        EXPECT_EQ(child<QTabBar>(d, control(kEditorTabs))->currentIndex(), 1);
        EXPECT_EQ(from_qt(child<QLabel>(d, control(kEditorFsLabel))->text()), "FAT 16");
        EXPECT_EQ(text_of(d, 1047), "512");
        walk_rollback_pages(rbk);
        click(d, kEditorZero);
        // Refilled in the mode it was in: every field of the cleared sector reads 0.
        EXPECT_EQ(child<QTabBar>(d, control(kEditorTabs))->currentIndex(), 1);
        EXPECT_EQ(text_of(d, 1047), "0");
        EXPECT_EQ(text_of(d, 1053), "0");
        click(d, kEditorCancel);
    });
    // The drive view's "Open Editor" on the partition's record.
    w->open_editor(1);
    ASSERT_TRUE(seen);

    // The warning, the destroy question, and one message after the write; only the question is
    // checked here. It states that four sectors, 2048 to 2051, are written.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].text, name() + " : You are about to destroy all information stored on this sector.\r\nAre "
                                      "you sure you want to proceed?\r\n\r\nThis writes sectors 2048 to 2051 of " +
                                      name() + location_suffix + ".");
    EXPECT_EQ(asked[1].caption, "Warning");
    const std::vector<uint8_t> after = ht::read_file_bytes(image);
    const std::vector<size_t> changed = differing(original, after);
    ASSERT_FALSE(changed.empty());
    // Every changed byte lies inside sectors 2048 to 2051, and all 4 × 512 bytes of those sectors
    // are now zero.
    EXPECT_GE(changed.front(), size_t{kFatStart} * 512);
    EXPECT_LT(changed.back(), size_t{kFatStart + 4} * 512);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + kFatStart * 512, after.begin() + (kFatStart + 4) * 512),
              std::vector<uint8_t>(4 * 512, 0));
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"", "Disk editor changes saved to sector 2048 of " + name() + " ",
                                                     "Disk Sector 2048 has been set to zero",
                                                     "Changes written to the disk",
                                                     "Rollback file created at: " + rbk}));

    EXPECT_TRUE(undo(rbk).completed);
    EXPECT_EQ(ht::read_file_bytes(image), original);
}

TEST_F(EditorFlow, FieldsThatAreNotNumbersOrTooWideWriteNothing) {
    const std::vector<uint8_t> original = fat16_disk_bytes(env);
    start(original);
    // Each case names the tab to show, the field id, the text typed into it, and the message the
    // editor must give when it refuses the field on Apply.
    struct Case {
        int tab;
        int field;
        const char* typed;
        const char* message;
    };
    // Covered: one above a byte's maximum, blank, a letter inside digits, a minus sign, 4294967296
    // (one above the 32-bit maximum), a number wider than 64 bits that still reads "too large",
    // and two fields on the partition tab. Expected texts, including their spelling, are matched
    // exactly.
    const Case cases[] = {
        {1, 1046, "256", "Sectors Per Cluster value is too large.  The maximum allowed is 255"},
        {1, 1046, "", "Sectors Per Cluster value is blank.  Please make an entry in this field."},
        {1, 1047, "5l2", "Bytes Per Sector value is not a valid number.  Please enter a whole number in this field."},
        {1, 1082, "-8", "Media Descriptor value is not a valid number.  Please enter a whole number in this field."},
        {1, 1055, "4294967296", "Total Sectors Large value is too large.  The maximum allowed is 4294967295"},
        {1, 1049, "99999999999999999999999",
         "Number of Root Dir Enteries value is too large.  The maximum allowed is 65535"},
        {0, 1031, "12x", "Partition 0 Length value is not a valid number.  Please enter a whole number in this field."},
        {0, 1032, "300", "Partition 0 File System value is too large.  The maximum allowed is 255"},
    };
    // Only the warning carries a check box, so it gets Yes and the editor opens. Any other
    // question gets No, so a field that wrongly passed would still write nothing.
    answer = [](const Message& m) { return Reply{m.check_text.empty() ? Answer::no : Answer::yes, false}; };
    bool seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        auto* tabs = child<QTabBar>(d, control(kEditorTabs));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.message));
            tabs->setCurrentIndex(c.tab);
            // Cleared per case so that only the message raised by this Apply is counted.
            asked.clear();
            type(d, c.field, QString::fromLatin1(c.typed));
            click(d, kEditorApply);
            ASSERT_EQ(asked.size(), 1u) << "no question follows a refused field";
            EXPECT_EQ(asked[0].text, c.message);
            EXPECT_EQ(asked[0].caption, "Invalid Value");
            EXPECT_EQ(asked[0].icon, Icon::information);
            // The editor stays open with the typed text, to be corrected.
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(text_of(d, c.field), c.typed);
            // Reset puts back the disk's values, so each case starts from an unchanged dialog.
            click(d, kEditorReset);
        }
        // At the limit the field passes and the question comes; No writes nothing.
        tabs->setCurrentIndex(1);
        asked.clear();
        // 255 is the largest value Sectors Per Cluster accepts, so the checks pass and the write
        // question appears. The hook answers it No, and Apply stays enabled because the change is
        // still pending.
        type(d, 1046, QStringLiteral("255"));
        click(d, kEditorApply);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].caption, "Warning");
        EXPECT_TRUE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        click(d, kEditorCancel);
    });
    w->open_editor(1);
    ASSERT_TRUE(seen);
    // No case may change the image or log a disk editor change.
    EXPECT_EQ(ht::read_file_bytes(image), original);
    EXPECT_EQ(log_text(*s).find("Disk editor"), std::string::npos);
}

TEST_F(EditorFlow, DriveWhoseImageIsGoneShowsEmptyFieldsAndWritesNothing) {
    start(fat16_disk_bytes(env));
    // The image file is deleted after the session has probed it, so the drive is still listed but
    // can no longer be opened.
    ASSERT_EQ(std::remove(image.c_str()), 0);
    bool seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        // With no device, every field is empty. Zero Sector still asks its question, which gets
        // the default Yes, and then reports a failed update as the second message.
        EXPECT_EQ(d->state().device, nullptr);
        EXPECT_EQ(text_of(d, 1409), "");
        EXPECT_EQ(text_of(d, 1031), "");
        asked.clear();
        click(d, kEditorZero);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].text, "An error occured when applying changes to the disk.");
        EXPECT_EQ(asked[1].caption, "Update Failed");
        click(d, kEditorCancel);
    });
    w->command(ctl_editor);
    ASSERT_TRUE(seen);
    // The failed write must not create the image file again.
    EXPECT_FALSE(std::ifstream(image).good()) << "nothing made the image again";
    EXPECT_EQ(log_text(*s).find("Disk editor"), std::string::npos);
}

// A change kept on a boot disk: the page writes the image to the removable drive, the change is
// written, and Kelvane, given the boot disk, undoes it byte for byte from its ROLLBACK.RBK.
TEST_F(EditorFlow, BootDiskKeepsTheChangeForKelvane) {
    const std::string usb = env.file("floppy.img");
    // 2880 sectors of 512 bytes, the size of a 1.44 MB diskette image. It is attached as the only
    // removable drive.
    ht::make_sparse_file(usb, 2880 * 512);
    removable = {usb};
    const std::vector<uint8_t> original = fat16_disk_bytes(env);
    start(original);
    bool seen = false, page_seen = false;
    std::string target;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        type(d, 1031, QStringLiteral("40000"));
        // Both pollers are registered inside the editor callback, before Apply, because the pages
        // show inside that click. The Boot Disk radio button replaces the default Rollback File
        // choice.
        when_named(&timers, "rollback_selection_dialog", [](QDialog* p) {
            child<QRadioButton>(p, control(kSelectionBootDisk))->click();
            click(p, kSelectionNext);
        });
        when_named(&timers, "boot_disk_dialog", [&](QDialog* p) {
            page_seen = true;
            auto* targets = child<QComboBox>(p, control(kBootDiskTargetList));
            // Only the removable image is offered. The disk being edited is left out even though
            // it is attached.
            ASSERT_EQ(targets->count(), 1) << "the disk under edit is not offered";
            target = from_qt(targets->currentText());
            EXPECT_TRUE(target.rfind("Disk 1 ", 0) == 0) << target;
            EXPECT_TRUE(child<QAbstractButton>(p, control(kBootDiskFinish))->isEnabled());
            click(p, kBootDiskFinish);
        });
        // Clears the warning from the list so the check below starts at the commit question.
        asked.clear();
        click(d, kEditorApply);
        EXPECT_FALSE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled()) << "written";
        click(d, kEditorCancel);
    });
    w->command(ctl_editor);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(page_seen);
    // The erase question names the chosen target. It comes between the commit question and the
    // success notice.
    EXPECT_EQ(asked_texts(),
              (std::vector<std::string>{
                  name() + " : You are about to commit the drive parameter changes to the disk.\r\nAre you "
                           "sure you want to proceed?\r\n\r\nThis writes sectors 0 to 3 of " + name() + ".",
                  "The operation will erase all the data on " + target + ". Are you sure you want to proceed?",
                  name() + " : The drive parameter changes have been successfully written to the disk."}));
    EXPECT_EQ(le32(ht::read_file_bytes(image).data() + 446 + 12), 40000u);
    EXPECT_EQ(log_lines().back(), "Boot Disk created at: " + target);
    // fsck.fat -n checks the boot disk image without changing it. Exit status 0 means the written
    // image holds a FAT file system that passes the check.
    const ht::ToolRun check = ht::run_tool({"fsck.fat", "-n", usb});
    EXPECT_EQ(check.status, 0) << check.output;

    KelvaneHost host;
    host.disks = {image};
    host.boot_disk = usb;
    std::string screen;
    // The keys are played in order: '1', Enter, then 'Y'. Once they run out, read_key returns -1.
    std::deque<int> keys = {'1', kKelvaneKeyEnter, 'Y'};
    // Everything printed is collected in `screen`, so any failure message shows the whole session.
    host.print = [&screen](const std::string& t) { screen += t; };
    host.read_key = [&keys] {
        if (keys.empty()) return -1;
        const int k = keys.front();
        keys.pop_front();
        return k;
    };
    EXPECT_EQ(kelvane_host_run(host), KelvaneEnd::rolled_back) << screen;
    EXPECT_NE(screen.find("User disk edit at sector 0 rolled back.\r\n"), std::string::npos) << screen;
    EXPECT_EQ(ht::read_file_bytes(image), original);
}

TEST_F(EditorFlow, WarningDriveWizardAndTheOptionsMenuTick) {
    const std::vector<uint8_t> original = fat16_disk_bytes(env);
    // Started without choosing a drive, so the first Editor command finds no drive selected.
    start(original, false);
    int editors = 0;
    // Registers a one-shot poller that counts the editor and closes it. It must be called again
    // before each command that is expected to open the editor.
    auto count_editor = [&] {
        when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
            ++editors;
            click(d, kEditorCancel);
        });
    };
    auto tick = [&] {
        // Looks up the warning item among the options menu entries and reports whether it is
        // ticked. A missing item counts as a failure and as not ticked.
        for (const MenuItem& m : options_menu_items(*s, w->state()))
            if (m.id == opt_editor_warning) {
                EXPECT_EQ(m.text, "Always show Editor Warning");
                return m.ticked;
            }
        ADD_FAILURE() << "no editor warning item";
        return false;
    };

    // No drive: the Drive Wizard first; cancelled, nothing more is asked.
    bool wizard = false;
    when_shown<DriveWizardWindow>(&timers, [&](DriveWizardWindow* d) {
        wizard = true;
        click(d, kDriveWizardCancel);
    });
    w->command(ctl_editor);
    EXPECT_TRUE(wizard);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(editors, 0);

    choose_disk();
    EXPECT_TRUE(tick());
    // The warning is refused with No, but its check box is returned as ticked.
    answer = [](const Message&) { return Reply{Answer::no, true}; };
    w->command(ctl_editor);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, kWarning);
    EXPECT_EQ(asked[0].caption, "Warning");
    EXPECT_EQ(asked[0].icon, Icon::warning);
    EXPECT_EQ(asked[0].buttons, Buttons::yes_no);
    EXPECT_EQ(asked[0].check_text, "Do not show this again");
    EXPECT_EQ(editors, 0) << "NO keeps the editor shut";
    // The box was ticked: the choice is recorded whichever button closed the warning.
    EXPECT_FALSE(tick());

    asked.clear();
    count_editor();
    // With the warning off, the editor opens without any message.
    w->command(ctl_editor);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(editors, 1);

    // Choosing the menu item turns the warning back on. A Yes without the box ticked opens the
    // editor and leaves it on.
    w->options_choice(opt_editor_warning);
    EXPECT_TRUE(tick());
    answer = [](const Message&) { return Reply{Answer::yes, false}; };
    count_editor();
    w->command(ctl_editor);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(editors, 2);
    EXPECT_TRUE(tick());
    EXPECT_EQ(ht::read_file_bytes(image), original);
}

// What a control shows: a label's or button's text, a group's title, a field's text.
std::string shown(QWidget* d, const QString& name) {
    // Casts are tried in order: label, group box, button, then line edit. Check boxes and radio
    // buttons are buttons, so their text comes from the button branch. Unknown or missing controls
    // give bracketed markers that make a failed comparison readable.
    QWidget* c = d->findChild<QWidget*>(name);
    if (!c) return "<no " + name.toStdString() + ">";
    if (auto* l = qobject_cast<QLabel*>(c)) return from_qt(l->text());
    if (auto* g = qobject_cast<QGroupBox*>(c)) return from_qt(g->title());
    if (auto* b = qobject_cast<QAbstractButton*>(c)) return from_qt(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return from_qt(e->text());
    return "<" + name.toStdString() + " shows no text>";
}

std::string tip(QWidget* d, const QString& name) {
    QWidget* c = d->findChild<QWidget*>(name);
    return c ? from_qt(c->toolTip()) : "<no " + name.toStdString() + ">";
}

// One expected text for a named control. `is_tip` compares the control's tooltip instead of what
// it shows.
struct Shown {
    const char* name;
    std::string text;
    bool is_tip = false;
};

// Each mismatch names the control and whether it was the tooltip that failed.
void expect_shown(QWidget* d, const std::vector<Shown>& rows) {
    for (const Shown& r : rows) {
        const QString name = QString::fromLatin1(r.name);
        EXPECT_EQ(r.is_tip ? tip(d, name) : shown(d, name), r.text) << r.name << (r.is_tip ? " tip" : "");
    }
}

// A disk whose one partition holds a boot sector that says NTFS, for the NTFS labels.
std::vector<uint8_t> ntfs_labelled_disk() {
    ht::SyntheticDisk d(4096);
    // Partition type 0x07 is the value the editor's own legend lists as NTFS.
    d.mbr_entry(0, 0, 0x07, 63, 4000);
    // A jump instruction followed by the OEM name "NTFS" padded with blanks, written at the start
    // of sector 63.
    const uint8_t head[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    std::copy(std::begin(head), std::end(head), d.sector(63));
    // In this boot sector layout, offset 11 holds bytes per sector and offset 40 holds the 64-bit
    // total sector count. The editor is expected to show 3999 in field 1055.
    d.put16(63 * 512 + 11, 512);
    d.put64(63 * 512 + 40, 3999);
    // The 0x55 0xAA signature ends the boot sector.
    d.sector(63)[510] = 0x55;
    d.sector(63)[511] = 0xAA;
    return d.bytes;
}

TEST_F(EditorFlow, TextsOfTheEditorAndItsRollbackPages) {
    start(fat16_disk_bytes(env));
    answer = [](const Message&) { return Reply{Answer::yes, false}; };
    // Apply, Cancel, Reset and Zero Sector are c1 to c4, each checked for its text and its
    // tooltip. c1101 is only a tooltip check.
    const std::vector<Shown> buttons = {
        {"c1", "Apply"},          {"c1", "Apply changes", true}, {"c2", "Cancel"},
        {"c2", "Cancel", true},   {"c3", "Reset"},               {"c3", "Reset", true},
        {"c4", "Zero Sector"},    {"c4", "Zero Sector", true},   {"c1101", "Open Help", true},
        {"choice_label", "What would you like to edit?"},
    };
    bool seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        EXPECT_EQ(from_qt(d->windowTitle()), "Disk Editor");
        auto* tabs = child<QTabBar>(d, control(kEditorTabs));
        ASSERT_EQ(tabs->count(), 2);
        EXPECT_EQ(from_qt(tabs->tabText(0)), "Partition Mode");
        EXPECT_EQ(from_qt(tabs->tabText(1)), "Boot Sector Mode");
        auto* choice = child<QComboBox>(d, control(kEditorSectorChoice));
        ASSERT_GE(choice->count(), 1);
        EXPECT_EQ(from_qt(choice->itemText(0)), "Sector 0");
        expect_shown(d, buttons);
        // The FAT boot sector of the partition.
        expect_shown(d, {{"c1056", "FAT 16"},
                         {"label1047", "Bytes Per Sector"},
                         {"label1046", "Sectors Per Cluster"},
                         {"label1051", "Sectors Per Track"},
                         {"label1082", "Media Descriptor"},
                         {"label1053", "Reserved Sectors"},
                         {"label1052", "Number Of Heads"},
                         {"label1055", "Sectors Large"},
                         {"label1050", "Sectors Per FAT"},
                         {"label1048", "Fat Copies"},
                         {"label1054", "Sectors Small"},
                         {"label1049", "Root Dir Entries"}});
        // Sector 0 from the choice: the partition table.
        choice->setCurrentIndex(0);
        // setCurrentIndex alone does not emit QComboBox::activated, which Qt sends only on a user
        // choice, so the signal is emitted by hand to switch the dialog to sector 0.
        emit choice->activated(0);
        EXPECT_EQ(tabs->currentIndex(), 0);
        std::vector<Shown> table = {
            {"c1069", "Partition 0 (Online)"},        {"c1068", "Partition 1 (Deleted/Empty)"},
            {"c1067", "Partition 2 (Deleted/Empty)"}, {"c1066", "Partition 3 (Deleted/Empty)"},
            {"c1085", "Common File System Values:  0 = Unused, 6 = FAT16, 7 = NTFS, 13 = FAT32  "},
        };
        // The four partitions repeat the same three labels and Bootable box. The ids are listed in
        // partition order 0 to 3.
        for (const char* box : {"c1030", "c1035", "c1039", "c1043"}) table.push_back({box, "Bootable"});
        for (const char* l : {"label1409", "label1033", "label1037", "label1041"}) table.push_back({l, "Starting Sector"});
        for (const char* l : {"label1031", "label1034", "label1038", "label1042"}) table.push_back({l, "Length"});
        for (const char* l : {"label1032", "label1036", "label1040", "label1044"}) table.push_back({l, "File System"});
        expect_shown(d, table);

        // The rollback pages of the editor's sequence, as Apply shows them. Cancel on the file
        // page ends the sequence: nothing is written.
        type(d, 1031, QStringLiteral("40000"));
        std::string default_path;
        int pages = 0;
        when_named(&timers, "rollback_selection_dialog", [&](QDialog* page) {
            ++pages;
            expect_shown(page, {{"heading", "Select a Rollback type"},
                                {"c1089", name() + " is a non-system drive."},
                                {"c1121_text", "Rollback File: This creates a single file that contains the "
                                               "drive rollback information. This option is recommended for "
                                               "all non-system drive changes."},
                                {"c1122_text", "Boot Disk: This creates a bootable diskette that the system can "
                                               "boot from should it fail to boot after the drive changes have "
                                               "been made. This option is recommended for all system drive "
                                               "changes."},
                                {"c1088", "Rollback enables a drive to be rolled back to its original "
                                          "pre-modified state."},
                                {"c1", "Next"},
                                {"c1", "Next Step", true},
                                {"c2", "Cancel", true},
                                {"c5", "Back", true},
                                {"c1101", "Open Help", true}});
            // Rollback File is the default choice on the selection page.
            EXPECT_TRUE(child<QRadioButton>(page, QStringLiteral("c1121"))->isChecked());
            click(page, kSelectionNext);
        });
        when_named(&timers, "rollback_file_dialog", [&](QDialog* page) {
            ++pages;
            default_path = text_of(page, kFilePath);
            // The description has the drive name with its blank before "(".
            expect_shown(page, {{"heading", "Create a Rollback File -"},
                                {"c1090", name()},
                                {"c1462", rollback_drive_name(disk) +
                                              " Rollback file will be created.\nRollback will enable the drive "
                                              "to be rolled back to its original state.\n\nClick Browse to "
                                              "select the directory to save the Rollback file to."},
                                {"c1012", "Select the Rollback file directory", true},
                                {"c1", "Finish"},
                                {"c1", "Finish", true},
                                {"c2", "Cancel", true},
                                {"c5", "Back", true}});
            // Cancel on the file page ends the whole sequence. Both pages were shown, nothing is
            // written, and Apply stays enabled.
            click(page, kFileCancel);
        });
        click(d, kEditorApply);
        EXPECT_EQ(pages, 2);
        // The suggested rollback file path lies inside the desktop folder of the test's paths.
        EXPECT_EQ(default_path.rfind(env.paths.desktop_dir, 0), 0u) << default_path;
        EXPECT_TRUE(child<QAbstractButton>(d, control(kEditorApply))->isEnabled());
        click(d, kEditorCancel);
    });
    w->open_editor(1);
    ASSERT_TRUE(seen);

    // The NTFS labels, on a fresh program over a disk whose partition says NTFS.
    w.reset();
    start(ntfs_labelled_disk());
    seen = false;
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        seen = true;
        // Opened from the partition record, the editor sits on sector 63, where the synthetic
        // partition's boot sector is.
        EXPECT_EQ(d->state().sector, 63u);
        expect_shown(d, {{"c1056", "NTFS"},
                         {"label1047", "Bytes Per Sector"},
                         {"label1052", "Number Of Heads"},
                         {"label1054", "Clusters per Index"},
                         {"label1055", "Total Sectors"},
                         {"label1050", "Clusters per FRS"},
                         {"label1048", "MFT Start Cluster"},
                         {"label1049", "Mirror Start Cluster"},
                         {"c1055", "3999"}});
        click(d, kEditorCancel);
    });
    w->open_editor(1);
    ASSERT_TRUE(seen);
}

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at.
TEST_F(EditorFlow, DISABLED_Screenshots) {
    // The folder that receives the images, required from the environment because this test exists
    // only to take pictures.
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    auto shoot = [&](QWidget* window, const char* shot) {
        QApplication::processEvents();
        window->grab().save(QString::fromUtf8(folder) + "/" + shot + ".png");
    };
    start(fat16_disk_bytes(env));
    w->show();
    // As in the fields test, only the warning (the one message with a check box) is answered Yes;
    // every other question gets No.
    answer = [](const Message& m) { return Reply{m.check_text.empty() ? Answer::no : Answer::yes, false}; };
    // The warning as the program shows it; the other questions are answered by the hook.
    auto hook = QtUi::message_hook();
    // The hook is taken out so the real message box appears and can be photographed. The box
    // callback puts the hook back before it clicks the control with id 1.
    QtUi::message_hook() = nullptr;
    test::on_next_box([&, hook](QMessageBox* box) {
        shoot(box, "editor-warning");
        QtUi::message_hook() = hook;
        click(box, 1);
    });
    when_shown<EditorWindow>(&timers, [&](EditorWindow* d) {
        shoot(d, "editor-boot-sector");
        auto* choice = child<QComboBox>(d, control(kEditorSectorChoice));
        choice->setCurrentIndex(0);
        emit choice->activated(0);
        type(d, 1031, QStringLiteral("40000"));
        shoot(d, "editor-partition-table");
        when_named(&timers, "rollback_selection_dialog", [&](QDialog* p) {
            shoot(p, "editor-rollback-selection");
            click(p, kSelectionNext);
        });
        when_named(&timers, "rollback_file_dialog", [&](QDialog* p) {
            shoot(p, "editor-rollback-file");
            click(p, kFileCancel);
        });
        // Switches the answer to Yes for every question. The write question bypasses the hook
        // anyway, because it is removed again just below.
        answer = [](const Message&) { return Reply{Answer::yes, false}; };
        // The write question as the program shows it, naming the sectors it writes.
        auto answering = QtUi::message_hook();
        QtUi::message_hook() = nullptr;
        // The real write question is photographed, the saved hook is put back, and "&No" is
        // pressed so the image is left unchanged.
        test::on_next_box([&, answering](QMessageBox* box) {
            shoot(box, "editor-write-question");
            QtUi::message_hook() = answering;
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QLatin1String("&No")) b->click();
        });
        click(d, kEditorApply);
        click(d, kEditorCancel);
    });
    w->open_editor(1);
}

}  // namespace
}  // namespace halvora::gui
