/*
 * Tests the Drive Wizard dialog, where a person picks a logical or physical drive from a list with
 * header rows. The fixture makes two images, a disk with one FAT16 partition and a bare FAT32
 * volume, and opens a session over both. Through DriveBoxHooks it records each drive handed to the
 * drive box, the box's rebuilt entries, runs of the properties command and each enabling of it.
 * Each test queues an action for the modal "drive_wizard" dialog and runs it with
 * drive_wizard_run, which returns 1 after Next and 0 after Cancel, Escape or the close box. It
 * then checks the hooks and the remembered drive.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disk/drive_wizard.h"
#include "drive_wizard_dialog.h"
#include "support/images.h"
#include "support/test_env.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using ::halvora::test::TestEnv;

// The description shown while no drive is chosen, and again after Refresh clears the choice.
const QString kListedAs =
    QStringLiteral("Drives are listed as:\n\nLogical Drives.\nRemovable Drives.\nPhysical Drives.");

template <class T>
T* child(QWidget* w, const QString& name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name.toStdString();
    return c;
}
template <class T>
T* child(QWidget* w, int control) {
    return child<T>(w, QStringLiteral("c%1").arg(control));
}

// Reads the label above the description, found by the name kDriveWizardLabel.
QString label_text(QWidget* w) {
    auto* l = child<QLabel>(w, kDriveWizardLabel);
    return l ? l->text() : QString();
}
QString description(QWidget* w) {
    auto* d = child<QPlainTextEdit>(w, kDriveWizardDescription);
    return d ? d->toPlainText() : QString();
}
bool enabled(QWidget* w, int control) {
    auto* b = child<QAbstractButton>(w, control);
    return b && b->isEnabled();
}
void click(QWidget* w, int control) {
    // A mouse click on a disabled button does nothing, which the header test relies on.
    if (auto* b = child<QAbstractButton>(w, control)) QTest::mouseClick(b, Qt::LeftButton);
}
// Gives the first row whose text starts with prefix, or -1 with a recorded failure; passed to
// setCurrentRow, -1 leaves no row chosen.
int row_of(QListWidget* list, const QString& prefix) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().startsWith(prefix)) return i;
    ADD_FAILURE() << "no row " << prefix.toStdString();
    return -1;
}

void on_wizard(std::function<void(QDialog*)> act) { test::on_modal("drive_wizard", std::move(act)); }

struct DriveWizardDialog : ::testing::Test {
    TestEnv env;
    std::string disk = env.file("disk0.img");
    std::string fat32 = env.file("fat32.img");
    std::unique_ptr<Session> s;
    std::vector<std::string> selected;
    std::vector<std::string> box_entries;
    int properties_runs = 0;
    std::vector<bool> properties_enabled;
    // Hooks the wizard uses to reach the drive box; SetUp points them at the fields above.
    DriveBoxHooks box;

    void SetUp() override {
        ::halvora::test::make_sparse_file(disk, 40000ull * 512);
        ::halvora::test::sfdisk_write(disk, "label: dos\nstart=2048, size=20000, type=6\n");
        ::halvora::test::make_fs_at(disk, 2048, 20000, "fat16");
        ::halvora::test::make_sparse_file(fat32, 70000ull * 512);
        ::halvora::test::make_fs_at(fat32, 0, 70000, "fat32", {"-s", "1"});
        s = env.session({{disk, false, false}, {fat32, true, false}});
        // Accepts a text only if it is among the entries from the last list_rebuilt, recording it;
        // any other text returns false.
        box.select = [this](const std::string& text) {
            for (const auto& e : box_entries)
                if (e == text) {
                    selected.push_back(text);
                    return true;
                }
            return false;
        };
        // Copies the session's drive entries after each rebuild, so box_entries holds the list as
        // the drive box would.
        box.list_rebuilt = [this] {
            box_entries.clear();
            for (const auto& e : s->drives.entries) box_entries.push_back(e.text);
        };
        box.run_properties = [this] { ++properties_runs; };
        box.enable_properties = [this](bool on) { properties_enabled.push_back(on); };
    }
};

TEST_F(DriveWizardDialog, ChoosingADriveDescribesItAndNextHandsItOver) {
    on_wizard([&](QDialog* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Drive Wizard"));
        auto* list = child<QListWidget>(w, QStringLiteral("drive_list"));
        ASSERT_NE(list, nullptr);
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        EXPECT_EQ(rows, (QStringList{"Logical Drives:", "C:\\ (9.77 MB)", "D:\\ (34.18 MB)",
                                     "Physical Drives:", "Disk 0 (19.53 MB)"}));
        EXPECT_TRUE(list->item(0)->icon().isNull()) << "headers carry no icon";
        EXPECT_TRUE(list->item(0)->font().bold());
        EXPECT_FALSE(list->item(1)->icon().isNull());
        EXPECT_EQ(label_text(w), QStringLiteral("Please select a drive"));
        EXPECT_EQ(description(w), kListedAs);
        EXPECT_FALSE(enabled(w, kDriveWizardNext));
        EXPECT_FALSE(enabled(w, kDriveWizardProperties));
        EXPECT_TRUE(enabled(w, kDriveWizardHelp));
        EXPECT_TRUE(enabled(w, kDriveWizardRefresh));
        EXPECT_TRUE(enabled(w, kDriveWizardCancel));
        const std::pair<int, const char*> tips[] = {
            {kDriveWizardCancel, "Cancel Wizard"},
            {kDriveWizardNext, "Next Step"},
            {kDriveWizardProperties, "View drive properties"},
            {kDriveWizardRefresh, "Refresh drive list"},
        };
        for (const auto& [control, tip] : tips) {
            if (auto* b = child<QAbstractButton>(w, control)) {
                EXPECT_EQ(b->toolTip(), QString::fromLatin1(tip)) << control;
            }
        }

        // Choosing D: names it in the label, describes its file system and size, and enables Next
        // and Properties.
        list->setCurrentRow(row_of(list, QStringLiteral("D:")));
        EXPECT_EQ(label_text(w), QStringLiteral("Logical Drive: D:\\ (34.18 MB)"));
        EXPECT_EQ(description(w), QStringLiteral("D:\\ (34.18 MB)\nFile System: FAT 32\nTotal sectors: "
                                                 "69999\nTotal Size: 34.18 MB"));
        EXPECT_TRUE(enabled(w, kDriveWizardNext));
        EXPECT_TRUE(enabled(w, kDriveWizardProperties));
        // Next is the default button now: Return presses it.
        QTest::keyClick(w, Qt::Key_Return);
    });
    // Next hands D: over once, remembers it as logical drive letter D, and the properties command
    // was enabled once.
    EXPECT_EQ(drive_wizard_run(*s, nullptr, box), 1);
    EXPECT_EQ(selected, std::vector<std::string>{"D:\\ (34.18 MB)"});
    EXPECT_EQ(s->remembered_drive, (DriveId{false, 'D', 0}));
    EXPECT_EQ(properties_enabled, std::vector<bool>{true});
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(DriveWizardDialog, HeaderChoiceAsksForAValidDrive) {
    on_wizard([&](QDialog* w) {
        auto* list = child<QListWidget>(w, QStringLiteral("drive_list"));
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(row_of(list, QStringLiteral("C:")));
        EXPECT_TRUE(enabled(w, kDriveWizardNext));
        // A header row is not a drive: the choice is dropped and Next and Properties go grey
        // again.
        list->setCurrentRow(row_of(list, QStringLiteral("Physical Drives:")));
        EXPECT_EQ(description(w), QStringLiteral("Please select a valid drive."));
        EXPECT_EQ(label_text(w), QStringLiteral("Please select a drive"));
        EXPECT_FALSE(enabled(w, kDriveWizardNext));
        EXPECT_FALSE(enabled(w, kDriveWizardProperties));
        click(w, kDriveWizardNext);  // disabled: nothing happens
        EXPECT_TRUE(w->isVisible());
        click(w, kDriveWizardCancel);
    });
    // Properties was last disabled, once, by the header choice, and no drive was handed over or
    // remembered.
    EXPECT_EQ(drive_wizard_run(*s, nullptr, box), 0);
    EXPECT_TRUE(selected.empty());
    EXPECT_FALSE(s->remembered_drive.has_value());
    EXPECT_EQ(properties_enabled, std::vector<bool>{false});
}

TEST_F(DriveWizardDialog, CancelAfterChoosingKeepsTheDriveButReportsNoChoice) {
    on_wizard([&](QDialog* w) {
        auto* list = child<QListWidget>(w, QStringLiteral("drive_list"));
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(row_of(list, QStringLiteral("Disk 0")));
        EXPECT_EQ(label_text(w), QStringLiteral("Physical Drive: Disk 0 (19.53 MB)"));
        // The properties button hands the drive over too, and the wizard stays.
        click(w, kDriveWizardProperties);
        EXPECT_EQ(properties_runs, 1);
        EXPECT_TRUE(w->isVisible());
        // The close box counts as Cancel.
        w->close();
    });
    EXPECT_EQ(drive_wizard_run(*s, nullptr, box), 0);
    // The disk is handed over twice, once when chosen and once by Properties, and stays remembered
    // as physical disk 0 although the wizard returns 0.
    EXPECT_EQ(selected, (std::vector<std::string>{"Disk 0 (19.53 MB)", "Disk 0 (19.53 MB)"}));
    EXPECT_EQ(s->remembered_drive, (DriveId{true, 0, 0}));
}

TEST_F(DriveWizardDialog, RefreshRebuildsTheList) {
    on_wizard([&](QDialog* w) {
        auto* list = child<QListWidget>(w, QStringLiteral("drive_list"));
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(row_of(list, QStringLiteral("C:")));
        // Removes D: from the machine's volumes so that Refresh has a change to show.
        std::erase_if(s->machine.volumes, [](const MachineVolume& v) { return v.letter == 'D'; });
        click(w, kDriveWizardRefresh);
        QStringList rows;
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        EXPECT_EQ(rows, (QStringList{"Logical Drives:", "C:\\ (9.77 MB)", "Physical Drives:",
                                     "Disk 0 (19.53 MB)"}));
        // The rebuilt list has no chosen row, so Next is disabled again.
        EXPECT_EQ(list->currentRow(), -1);
        EXPECT_EQ(description(w), kListedAs);
        EXPECT_EQ(label_text(w), QStringLiteral("Please select a drive"));
        EXPECT_FALSE(enabled(w, kDriveWizardNext));
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(drive_wizard_run(*s, nullptr, box), 0);
    EXPECT_EQ(box_entries, (std::vector<std::string>{"Logical Drives:", "C:\\ (9.77 MB)",
                                                     "Physical Drives:", "Disk 0 (19.53 MB)"}));
    // There are two status texts, one for the list built when the wizard opened and one for
    // Refresh.
    EXPECT_EQ(env.ui.status_texts, (std::vector<std::string>{"Scanning for disk devices...",
                                                             "Scanning for disk devices..."}));
}

}  // namespace
}  // namespace halvora::gui
