/*
 * Tests is_system_drive_in, which takes a Machine, a DriveId and a BlockTopology. The topology
 * carries block nodes linked as slaves and holders, plus per-case mountinfo and swaps text. Each
 * case builds a fresh topology from machine_layers, adds its own mount and swap lines, and expects
 * either true or false for one disk or volume of a fixed six-disk machine. One test makes two dm
 * nodes list each other as slaves and expects the walk to still end with the right answers. A last
 * test calls is_system_drive on a TestEnv session whose only disk is an attached file.
 */
#include <gtest/gtest.h>

#include "disk/drive_id.h"
#include "platform/machine.h"
#include "repair/system_drive.h"
#include "support/test_env.h"

namespace halvora {
namespace {

// A whole-disk node: 0 and an empty string fill the two fields that part() uses for the partition
// number and the parent disk.
BlockNode disk(const char* name, const char* numbers) { return {name, numbers, 0, "", "", {}, {}}; }
BlockNode part(const char* name, const char* numbers, int number, const char* parent) {
    return {name, numbers, number, parent, "", {}, {}};
}

// sda (sda1, sda2), sdb (sdb1 under LVM volume vg0-root), sdc (a whole-disk physical volume
// under vg1-swap), nvme0n1 (nvme0n1p1, nvme0n1p2), sdd (sdd1), and md0 over sda1 and sdd1.
// dm-0 names its lower layer as a slave; sdc names its upper layer as a holder, so both
// listings count.
BlockTopology machine_layers() {
    // The dm and md nodes are added here as plain disk() nodes, and the loop below gives them
    // their names and links.
    BlockTopology t;
    t.nodes = {disk("sda", "8:0"),
               part("sda1", "8:1", 1, "sda"),
               part("sda2", "8:2", 2, "sda"),
               disk("sdb", "8:16"),
               part("sdb1", "8:17", 1, "sdb"),
               disk("sdc", "8:32"),
               disk("nvme0n1", "259:0"),
               part("nvme0n1p1", "259:1", 1, "nvme0n1"),
               part("nvme0n1p2", "259:2", 2, "nvme0n1"),
               disk("sdd", "8:48"),
               part("sdd1", "8:49", 1, "sdd"),
               disk("dm-0", "253:0"),
               disk("dm-1", "253:1"),
               disk("md0", "9:0")};
    // The links are set from both sides on purpose. dm-0 and md0 list what they sit on as slaves.
    // dm-1 lists nothing, so swap on /dev/dm-1 can reach sdc only through sdc's holders entry.
    for (BlockNode& n : t.nodes) {
        if (n.name == "dm-0") n.dm_name = "vg0-root", n.slaves = {"sdb1"};
        if (n.name == "dm-1") n.dm_name = "vg1-swap";
        if (n.name == "sdc") n.holders = {"dm-1"};
        if (n.name == "md0") n.slaves = {"sda1", "sdd1"};
    }
    return t;
}

// Six disks numbered 0 to 5. The empty last name makes disk 5 an attached image at
// /tmp/attached.img with no /dev path. Volumes C to F point at a disk and a partition; G does not.
Machine machine() {
    Machine m;
    const char* names[] = {"sda", "sdb", "sdc", "nvme0n1", "sdd", ""};
    for (int i = 0; i < 6; ++i) {
        MachineDisk d;
        d.number = i;
        d.kernel_name = names[i];
        d.where.path = *names[i] ? std::string("/dev/") + names[i] : "/tmp/attached.img";
        d.attached = !*names[i];
        m.disks.push_back(d);
    }
    // Each call appends one lettered volume, so the order of the calls below is the order of
    // m.volumes.
    auto volume = [&](char letter, int on_disk, int partition, std::string path) {
        MachineVolume v;
        v.letter = letter;
        v.disk = on_disk;
        v.partition = partition;
        v.where.path = std::move(path);
        m.volumes.push_back(v);
    };
    volume('C', 0, 1, "/dev/sda1");
    volume('D', 0, 2, "/dev/sda2");
    volume('E', 1, 1, "/dev/sdb1");
    volume('F', 5, 1, "/tmp/attached.img");
    // G has disk -1 and partition 0, so it belongs to no disk in the list and is known only by its
    // device path /dev/sdd1.
    volume('G', -1, 0, "/dev/sdd1");
    return m;
}

// disk_id sets the first field true and the disk number third. volume_id sets it false and puts
// the letter second.
DriveId disk_id(int n) { return {true, 0, n}; }
DriveId volume_id(char letter) { return {false, letter, 0}; }

// The test prepends this header to each case's swaps text, so the cases hold only the entry lines.
const char* const kSwapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

struct SystemDriveCase {
    const char* name;
    const char* mountinfo;
    const char* swaps;  // after the header line
    DriveId drive;
    bool expected;
};

// An unrelated mount on every machine: /home on sdd1 is not a system mount.
#define HOME_ON_SDD1 "40 22 8:49 / /home rw,relatime shared:9 - ext4 /dev/sdd1 rw\n"
// Its device numbers 8:2 and its source /dev/sda2 both match the sda2 node, which is volume D on
// disk 0.
#define ROOT_ON_SDA2 "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"

// For the btrfs case, 0:31 matches no node, so its expected true can only come from the
// /dev/vg0/root source. The case "a disk with nothing of these" expects sdd to be false even
// though /home sits on sdd1. The overlay root's source names no device.
const SystemDriveCase kCases[] = {
    {"root on sda2: the disk", ROOT_ON_SDA2 HOME_ON_SDD1, "", disk_id(0), true},
    {"root on sda2: its volume", ROOT_ON_SDA2, "", volume_id('D'), true},
    {"root on sda2: the other volume of the disk", ROOT_ON_SDA2, "", volume_id('C'), false},
    {"root on sda2: another disk", ROOT_ON_SDA2, "", disk_id(1), false},
    {"root on LVM over sdb1: the disk",
     "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg0-root rw\n", "", disk_id(1), true},
    {"root on LVM over sdb1: the volume",
     "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg0-root rw\n", "", volume_id('E'),
     true},
    {"btrfs root named by its LVM path",
     "22 1 0:31 / / rw,relatime shared:1 - btrfs /dev/vg0/root rw\n", "", disk_id(1), true},
    {"/boot/efi on nvme0n1p1",
     ROOT_ON_SDA2 "30 22 259:1 / /boot/efi rw,relatime shared:7 - vfat /dev/nvme0n1p1 rw\n", "",
     disk_id(3), true},
    {"/usr on nvme0n1p2", "31 22 259:2 / /usr rw shared:8 - ext4 /dev/nvme0n1p2 rw\n", "",
     disk_id(3), true},
    {"swap on a dm device over sdc", ROOT_ON_SDA2,
     "/dev/dm-1                               partition\t8388604\t\t0\t\t-2\n", disk_id(2), true},
    {"swap file on /home of sdd1", ROOT_ON_SDA2 HOME_ON_SDD1,
     "/home/swapfile                          file\t\t2097148\t\t0\t\t-3\n", disk_id(4), true},
    {"/boot on RAID over sda1 and sdd1: sdd", "25 22 9:0 / /boot rw shared:4 - ext4 /dev/md0 rw\n",
     "", disk_id(4), true},
    {"/boot on RAID over sda1 and sdd1: volume sda1",
     "25 22 9:0 / /boot rw shared:4 - ext4 /dev/md0 rw\n", "", volume_id('C'), true},
    {"a disk with nothing of these", ROOT_ON_SDA2 HOME_ON_SDD1,
     "/dev/dm-1                               partition\t8388604\t\t0\t\t-2\n", disk_id(4), false},
    {"a volume by its own device", ROOT_ON_SDA2 HOME_ON_SDD1, "", volume_id('G'), false},
    {"an attached image", "22 1 7:0 / / rw shared:1 - ext4 /dev/loop0 rw\n", "", disk_id(5), false},
    {"a volume of an attached image", "22 1 7:0 / / rw shared:1 - ext4 /dev/loop0 rw\n", "",
     volume_id('F'), false},
    {"a drive the machine does not have", ROOT_ON_SDA2, "", disk_id(9), false},
    {"a container's overlay root", "500 400 0:52 / / rw - overlay overlay rw,lowerdir=/x\n", "",
     disk_id(0), false},
};

// The topology is rebuilt for every case, because each case writes its own mountinfo and swaps
// into it.
TEST(SystemDrive, RuleOverMountsSwapsAndLayers) {
    const Machine m = machine();
    for (const SystemDriveCase& c : kCases) {
        BlockTopology t = machine_layers();
        t.mountinfo = c.mountinfo;
        t.swaps = std::string(kSwapsHeader) + c.swaps;
        EXPECT_EQ(is_system_drive_in(m, c.drive, t), c.expected) << c.name;
    }
}

// Listings that point at each other must not hang the walk.
TEST(SystemDrive, LoopingLayersEndTheWalk) {
    // dm-0 and dm-1 each name the other as a slave. Only dm-1 also reaches sdb1, so the root on
    // vg0-root must still be found on disk 1 and nowhere on disk 0.
    BlockTopology t = machine_layers();
    for (BlockNode& n : t.nodes) {
        if (n.name == "dm-0") n.slaves = {"dm-1"};
        if (n.name == "dm-1") n.slaves = {"dm-0", "sdb1"};
    }
    t.mountinfo = "22 1 253:0 / / rw shared:1 - ext4 /dev/mapper/vg0-root rw\n";
    EXPECT_TRUE(is_system_drive_in(machine(), disk_id(1), t));
    EXPECT_FALSE(is_system_drive_in(machine(), disk_id(0), t));
}

// The session's only disk is the attached image file, so disk 0 here is that image and not a /dev
// device.
TEST(SystemDrive, AttachedImagesAreNeverSystemDrives) {
    test::TestEnv env;
    auto s = env.session({{env.file("disk.img"), false, false}});
    EXPECT_FALSE(is_system_drive(*s, disk_id(0)));
}

}  // namespace
}  // namespace halvora
