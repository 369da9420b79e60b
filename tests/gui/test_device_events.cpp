/*
 * Tests how the main window's drive box and the Drive Wizard show drives and their devices. The
 * first test attaches a real loop device over a test image and depends on the window's kernel
 * device events, with probe_machine limited by loops_over to loops over that image. The second
 * builds a session straight on the image file. A disabled third saves screenshots to
 * HALVORA_SHOTS_DIR.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QToolTip>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/main_window.h"
#include "drive_wizard_dialog.h"
#include "app/settings.h"
#include "main_window.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;

// The loop devices the kernel has over `image` now, as the machine would list them: this
// test's own disk comes and goes with its loop device, and no other disk is ever looked at.
std::vector<Attachment> loops_over(const std::string& image) {
    // The image is matched by device and inode, so a backing path spelled differently still
    // matches.
    struct stat want {};
    std::vector<Attachment> found;
    if (::stat(image.c_str(), &want) != 0) return found;
    // Each loop device under /sys/block names its backing file in loop/backing_file. Entries where
    // that file cannot be read are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests only for the "loop" prefix.
        if (name.rfind("loop", 0) != 0) continue;
        std::ifstream in(entry.path() / "loop" / "backing_file");
        std::string backing;
        if (!std::getline(in, backing)) continue;
        struct stat st {};
        if (::stat(backing.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            found.push_back({"/dev/" + name, false, false});
    }
    return found;
}

QStringList box_texts(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// A disk plugged in and removed while the window is open: the drive list follows the kernel's
// events without Refresh, and each drive's tip names its device.
TEST(DeviceEventsGui, TheDriveListFollowsALoopDeviceAttachedAndDetached) {
    TestEnv env;
    const std::string image = env.file("stick.img");
    // 40960 * 512 bytes is 20 MB. The 30000-sector partition is 15360000 bytes, shown as 14.65 MB.
    halvora::test::make_sparse_file(image, 40960ull * 512);
    halvora::test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    halvora::test::make_fs_at(image, 2048, 30000, "fat16");

    QtUi qt_ui;
    // The session starts with no drives, so the box is empty until the loop device appears.
    auto s = env.session({});
    s->settings = settings_startup_amend(0) | no_wizard_at_startup;
    log_enable(*s);
    MainWindow window(*s, qt_ui);
    // The window probes only loop devices over this image, never other disks of the machine.
    window.probe_machine = [image] { return machine_probe(loops_over(image), true); };
    window.start();
    // An empty event source means the window cannot follow attach and detach.
    ASSERT_NE(std::string(window.device_event_source()), "")
        << "the window hears no device events";
    auto* box = window.findChild<QComboBox*>(QStringLiteral("c%1").arg(ctl_drive_box));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box_texts(box), QStringList{});

    auto loop = std::make_unique<halvora::test::LoopDevice>(image);
    ASSERT_FALSE(loop->path.empty()) << "losetup could not set up a loop device";
    const QStringList attached = {QStringLiteral("Logical Drives:"), QStringLiteral("C:\\ (14.65 MB)"),
                                  QStringLiteral("Physical Drives:"), QStringLiteral("Disk 0 (20.00 MB)")};
    // QTRY_COMPARE processes events and retries until the list matches or the wait runs out.
    QTRY_COMPARE(box_texts(box), attached);
    // Item 3 is the "Disk 0" entry, after the two headers and C:.
    const QString disk_tip = box->itemData(3, Qt::ToolTipRole).toString();
    EXPECT_TRUE(disk_tip.startsWith(QString::fromStdString(loop->path + ": loop, "))) << disk_tip.toStdString();
    EXPECT_TRUE(disk_tip.endsWith(QStringLiteral("512-byte sectors"))) << disk_tip.toStdString();
    // Selecting an item copies its tip onto the box itself.
    box->setCurrentIndex(3);
    EXPECT_EQ(box->toolTip(), disk_tip);

    loop.reset();
    // Dropping the LoopDevice detaches it, and the list, the selection and the tip all clear.
    QTRY_COMPARE(box_texts(box), QStringList{});
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->toolTip(), QString());
}

// The Drive Wizard shows the chosen drive's device under its description, and each drive's
// device as the list's tip; a header shows none.
TEST(DeviceEventsGui, TheDriveWizardShowsTheChosenDrivesDevice) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    halvora::test::make_sparse_file(image, 40960ull * 512);
    halvora::test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    halvora::test::make_fs_at(image, 2048, 30000, "fat16");
    auto s = env.session({{image, false, false}});
    DriveBoxHooks box;
    DriveWizardWindow wizard(*s, box, nullptr);
    wizard.show();
    auto* list = wizard.findChild<QListWidget*>(QStringLiteral("drive_list"));
    auto* device = wizard.findChild<QLabel*>(QStringLiteral("drive_device"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->toolTip(), QString());
    // The range is 2048 * 512 = 1048576 to 1048576 + 15360000 - 1 = 16408575.
    EXPECT_EQ(list->item(1)->toolTip(),
              QString::fromStdString(image + " (bytes 1048576 to 16408575): 512-byte sectors"));
    EXPECT_EQ(device->text(), QString());

    // Item 3 is Disk 0. Item 2 is the "Physical Drives:" header, which clears the device label.
    wizard.choose(3);
    EXPECT_EQ(wizard.state().label, "Physical Drive: Disk 0 (20.00 MB)");
    EXPECT_EQ(device->text(), QString::fromStdString(image + ": 512-byte sectors"));
    wizard.choose(2);
    EXPECT_EQ(device->text(), QString());
}

// Pictures for people to look at (scripts/screenshots): the drive box's tip and the Drive
// Wizard on a loop device.
TEST(DeviceEventsGui, DISABLED_Screenshots) {
    // Only run on request, and only with a folder to save into.
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    TestEnv env;
    const std::string image = env.file("stick.img");
    halvora::test::make_sparse_file(image, 40960ull * 512);
    halvora::test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    halvora::test::make_fs_at(image, 2048, 30000, "fat16");
    halvora::test::LoopDevice loop(image);
    ASSERT_FALSE(loop.path.empty());
    QtUi qt_ui;
    auto s = env.session({{loop.path, false, false}});
    s->settings = settings_startup_amend(0) | no_wizard_at_startup;
    MainWindow window(*s, qt_ui);
    window.start();
    auto* box = window.findChild<QComboBox*>(QStringLiteral("c%1").arg(ctl_drive_box));
    ASSERT_NE(box, nullptr);
    // Shows item 3's tip under the box and processes events, so the tip window exists to be
    // grabbed.
    QToolTip::showText(box->mapToGlobal(QPoint(10, box->height())), box->itemData(3, Qt::ToolTipRole).toString(), box);
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel")) w->grab().save(QString::fromUtf8(folder) + "/drive-box-tip.png");
    window.grab().save(QString::fromUtf8(folder) + "/main-window-loop-device.png");
    QToolTip::hideText();

    DriveBoxHooks hooks;
    DriveWizardWindow wizard(*s, hooks, nullptr);
    wizard.show();
    wizard.choose(3);
    QApplication::processEvents();
    wizard.grab().save(QString::fromUtf8(folder) + "/drive-wizard-device.png");
}

}  // namespace
}  // namespace halvora::gui
