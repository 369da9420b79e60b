#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/mounts.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::LoopDevice;
using test::run_tool;
using test::ToolRun;

TEST(Mounts, MountTableReadFromAFile) {
    const std::string dir = test::scratch_dir();
    const std::string path = dir + "/mountinfo";
    std::ofstream(path) << "29 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                           "61 29 0:52 / /mnt/vol rw,nosuid,nodev shared:30 - fuseblk /dev/loop3 rw\n"
                           "62 29 0:53 / /mnt/my\\040image rw - fuse /srv/ntfs\\040one.img rw\n";
    const std::vector<MountEntry> e = mountinfo_read(path);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].mount_point, "/");
    EXPECT_EQ(e[0].fs_type, "ext4");
    EXPECT_EQ(e[1].major, 0u);
    EXPECT_EQ(e[1].minor, 52u);
    EXPECT_EQ(e[1].fs_type, "fuseblk");
    EXPECT_EQ(e[2].mount_point, "/mnt/my image");
    EXPECT_EQ(e[2].source, "/srv/ntfs one.img");
    EXPECT_TRUE(mountinfo_read(dir + "/missing").empty());
    EXPECT_TRUE(mountinfo_parse("").empty());
}

// A partition of an image (typed NTFS, so that it has a letter, holding ext4) mounted read-only
// through a loop device with partitions: the image, that loop device and a second loop device
// at the partition's offset all have the mount standing on them, each saying where its bytes
// begin; the attached image's volume is known as mounted.
TEST(Mounts, MountThroughALoopDeviceStandsOnEveryPathToItsBytes) {
    const std::string dir = test::scratch_dir();
    const std::string image = dir + "/disk.img";
    test::make_sparse_file(image, 24ull << 20);
    test::sfdisk_write(image, "start=2048, size=40960, type=7\n");
    LoopDevice disk(image, {"--partscan"});
    ASSERT_FALSE(disk.path.empty()) << "losetup could not set up a loop device";
    const std::string part = disk.path + "p1";
    const std::string point = dir + "/mnt";
    ::mkdir(point.c_str(), 0700);
    // The partition's device, told to the kernel by partx (a kernel without the MBR reader
    // makes none); its node may come a moment later.
    run_tool({"partx", "--add", disk.path});
    for (int i = 0; i < 200 && ::access(part.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    const ToolRun made = run_tool({"mkfs.ext4", "-q", part});
    ASSERT_EQ(made.status, 0) << made.output;
    const ToolRun m = run_tool({"mount", "-t", "ext4", "-o", "ro", part, point});
    ASSERT_EQ(m.status, 0) << m.output;
    struct Unmount {
        std::string point;
        ~Unmount() { run_tool({"umount", point}); }
    } unmount{point};
    LoopDevice window(image, {"--offset", "1048576"});
    ASSERT_FALSE(window.path.empty());

    const std::vector<MountEntry> mounts = mounts_read();
    const auto image_uses = mounts_of(image, mounts);
    const auto disk_uses = mounts_of(disk.path, mounts);
    const auto window_uses = mounts_of(window.path, mounts);
    const auto part_uses = mounts_of(part, mounts);
    const Machine machine = machine_probe({{image, false, false}}, true);

    ASSERT_EQ(image_uses.size(), 1u);
    EXPECT_EQ(image_uses[0].reach, MountReach::holds);
    EXPECT_EQ(image_uses[0].mounted, part);
    EXPECT_EQ(image_uses[0].offset, std::optional<uint64_t>(1048576));
    EXPECT_EQ(mount_use_text(image, image_uses[0]), image + " holds " + part + ", which is mounted on " + point + ".");
    ASSERT_EQ(disk_uses.size(), 1u);
    EXPECT_EQ(disk_uses[0].reach, MountReach::holds);
    EXPECT_EQ(disk_uses[0].offset, std::optional<uint64_t>(1048576));
    ASSERT_EQ(window_uses.size(), 1u);
    EXPECT_EQ(window_uses[0].reach, MountReach::shares);
    EXPECT_EQ(window_uses[0].offset, std::optional<uint64_t>(0));
    EXPECT_EQ(mount_use_text(window.path, window_uses[0]),
              window.path + " shares its backing file " + image + " with " + part + ", which is mounted on " +
                  point + ".");
    ASSERT_EQ(part_uses.size(), 1u);
    EXPECT_EQ(part_uses[0].reach, MountReach::itself);
    EXPECT_EQ(mount_use_text(part, part_uses[0]), part + " is mounted on " + point + ".");
    EXPECT_TRUE(mounts_of(dir + "/missing.img", mounts).empty());
    ASSERT_EQ(machine.volumes.size(), 1u);
    EXPECT_EQ(machine.volumes[0].mounted_on, point);
}

}  // namespace
}  // namespace halvora
