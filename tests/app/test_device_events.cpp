#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/session.h"
#include "disk/drive_list.h"
#include "repair/interrupt.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

struct DeviceEvents : ::testing::Test {
    TestEnv env;
    std::string first = env.file("first.img");
    std::string second = env.file("second.img");
    std::unique_ptr<Session> s;
    MainWindowState w;

    void SetUp() override {
        for (const std::string& image : {first, second}) {
            test::make_sparse_file(image, 40960ull * 512);
            test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
            test::make_fs_at(image, 2048, 30000, "fat16");
        }
        s = env.session({{first, false, false}, {second, false, false}});
        drive_list_build(*s);
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const DriveEntry& e : s->drives.entries) out.push_back(e.text);
        return out;
    }
};

// A disk gone: the list is rebuilt from the machine listed again, and "Disk 1", which now
// names nothing (or would name another disk), is no longer selected.
TEST_F(DeviceEvents, TheListFollowsTheMachineAndASelectionOnlyItsOwnDevice) {
    s->remembered_drive = DriveId{true, 0, 1};
    drive_list_build(*s);
    ASSERT_EQ(s->drives.selected, 5);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Logical Drives:", "C:\\ (14.65 MB)",
                                                 "D:\\ (14.65 MB)", "Physical Drives:",
                                                 "Disk 0 (20.00 MB)", "Disk 1 (20.00 MB)"}));

    ASSERT_TRUE(main_machine_changed(*s, w, machine_probe({{first, false, false}}, true)));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Logical Drives:", "C:\\ (14.65 MB)",
                                                 "Physical Drives:", "Disk 0 (20.00 MB)"}));
    EXPECT_EQ(s->drives.selected, -1);
    EXPECT_FALSE(s->remembered_drive);
    EXPECT_EQ(drive_facts_text(*s, DriveId{true, 0, 0}), first + ": 512-byte sectors");

    // The same drive on the same image stays selected.
    s->remembered_drive = DriveId{true, 0, 0};
    ASSERT_TRUE(main_machine_changed(*s, w, machine_probe({{first, false, false}}, true)));
    EXPECT_EQ(s->drives.selected, 3);

    // While an operation runs nothing changes; the window tries again after it.
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    EXPECT_FALSE(main_machine_changed(*s, w, machine_probe({}, true)));
    EXPECT_EQ(texts().size(), 4u);
    EXPECT_TRUE(env.ui.messages.empty());
}

// The device of the drive under an operation is removed: a scan is cancelled, a repair stops
// after the change in hand, and the person is told which drive went. Another device's removal
// stops nothing.
TEST_F(DeviceEvents, ARemovedDrivesOperationStopsWithAMessage) {
    s->remembered_drive = DriveId{false, 'D', 0};
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    EXPECT_FALSE(main_device_removed(*s, w, "/dev/sdq"));
    EXPECT_FALSE(s->main.cancel_requested.load());

    // D: lives on the second image: its disk going ends the scan.
    EXPECT_TRUE(main_device_removed(*s, w, second));
    EXPECT_TRUE(s->main.cancel_requested.load());
    EXPECT_FALSE(interrupt_requested.load());
    ASSERT_EQ(env.ui.texts(), std::vector<std::string>{
        "The drive D: (" + second + ") has been removed. The operation on it has been stopped."});

    s->main.cancel_requested = false;
    s->main.operation_kind = op_repair;
    s->remembered_drive = DriveId{true, 0, 1};
    EXPECT_TRUE(main_device_removed(*s, w, second));
    EXPECT_TRUE(interrupt_requested.load());
    EXPECT_FALSE(s->main.cancel_requested.load());
    interrupt_requested = false;

    // Nothing running: nothing to stop, nothing said.
    s->main.operation_running = false;
    EXPECT_FALSE(main_device_removed(*s, w, second));
    EXPECT_EQ(env.ui.messages.size(), 2u);
}

}  // namespace
}  // namespace halvora
