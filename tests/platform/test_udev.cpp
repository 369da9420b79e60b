/*
 * Tests how device facts (path, size, model, serial, WWN, bus, rotational, removable and sector
 * sizes) are drawn from a device's record and turned into one line of text. The table test feeds
 * hand-built records to udev_facts_from_record, then checks each field and the text
 * device_facts_text makes from them. Each record holds a path, a name, a type, a chain of
 * subsystem names, database properties and sysfs attribute values. The second test builds a real
 * image with a FAT16 partition and probes it with machine_probe. It then attaches the image as a
 * loop device and compares udev_facts_of and the partition's facts with the kernel's own sysfs
 * values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/machine.h"
#include "platform/udev.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// sysfs attribute files hold one value on a line. getline drops the newline, so the text can be
// compared with parsed numbers. If the file is missing, text stays empty.
std::string sysfs_text(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

// What a record states, from udevd's database where it has a value and from sysfs where a
// machine without udevd has only that; unknown stays unknown.
TEST(Udev, FactsComeFromTheDatabaseThenFromSysfs) {
    // name labels the trace, record is the input, want holds the expected facts and text the
    // expected summary line.
    struct Case {
        const char* name;
        UdevRecord record;
        DeviceFacts want;
        std::string text;
    };
    // size is counted in 512-byte units whatever the logical block size. For example, 976773168 ×
    // 512 = 500107862016 bytes, 2048 × 512 = 1048576, the NVMe namespace's 8 × 512 = 4096, and the
    // loop's 4096 × 512 = 2097152.
    const std::vector<Case> cases = {
        {"SATA disk with udevd",
         {"/dev/sda", "sda", "disk", {"scsi", "scsi", "scsi", "pci"},
          {{"ID_BUS", "ata"}, {"ID_ATA_SATA", "1"}, {"ID_MODEL", "Samsung_SSD_860_EVO_500GB"},
           {"ID_MODEL_ENC", "Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20"},
           {"ID_SERIAL_SHORT", "S3Z9NB0K123456A"}, {"ID_WWN", "0x5002538e40a1b2c3"}},
          {{"size", "976773168"}, {"queue/rotational", "0"}, {"removable", "0"},
           {"queue/logical_block_size", "512"}, {"queue/physical_block_size", "4096"},
           {"device/model", "Samsung SSD 860"}, {"device/vendor", "ATA     "}}},
         {"/dev/sda", 500107862016ull, "Samsung SSD 860 EVO 500GB", "S3Z9NB0K123456A",
          "0x5002538e40a1b2c3", "SATA", false, false, 512, 4096},
         "/dev/sda: Samsung SSD 860 EVO 500GB, serial S3Z9NB0K123456A, WWN 0x5002538e40a1b2c3, "
         "SATA, solid state, 512-byte logical, 4096-byte physical sectors"},
        {"USB stick without udevd: a SCSI disk under a USB device",
         {"/dev/sdb1", "sdb1", "partition", {"scsi", "scsi", "scsi", "usb", "usb", "pci"}, {},
          {{"size", "2048"}, {"queue/rotational", "1"}, {"removable", "1"},
           {"queue/logical_block_size", "512"}, {"queue/physical_block_size", "512"},
           {"device/model", "Cruzer Blade    "}, {"device/vendor", "SanDisk "}}},
         {"/dev/sdb1", 1048576, "Cruzer Blade", std::nullopt, std::nullopt, "USB", true, true, 512,
          512},
         "/dev/sdb1: Cruzer Blade, USB, rotational, removable, 512-byte sectors"},
        {"libata disk without udevd",
         {"/dev/sdc", "sdc", "disk", {"scsi", "scsi", "scsi", "pci"}, {},
          {{"device/vendor", "ATA     "}, {"device/model", "QEMU HARDDISK"}, {"device/wwid", "t10.ATA QEMU HARDDISK QM00001"}}},
         {"/dev/sdc", std::nullopt, "QEMU HARDDISK", std::nullopt,
          "t10.ATA QEMU HARDDISK QM00001", "ATA", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt},
         "/dev/sdc: QEMU HARDDISK, WWN t10.ATA QEMU HARDDISK QM00001, ATA"},
        {"NVMe namespace without udevd",
         {"/dev/nvme0n1", "nvme0n1", "disk", {"nvme", "pci"}, {},
          {{"size", "8"}, {"device/model", "WD Blue SN570 "}, {"device/serial", "  21234X800123 "},
           {"wwid", "eui.e8238fa6bf530001001b448b4a1a2b3c"}, {"queue/rotational", "0"},
           {"queue/logical_block_size", "4096"}, {"queue/physical_block_size", "4096"}}},
         {"/dev/nvme0n1", 4096, "WD Blue SN570", "21234X800123",
          "eui.e8238fa6bf530001001b448b4a1a2b3c", "NVMe", false, std::nullopt, 4096, 4096},
         "/dev/nvme0n1: WD Blue SN570, serial 21234X800123, WWN "
         "eui.e8238fa6bf530001001b448b4a1a2b3c, NVMe, solid state, 4096-byte sectors"},
        {"virtio disk: serial of its own, no model",
         {"/dev/vda", "vda", "disk", {"virtio", "pci"}, {},
          {{"serial", "boot-disk"}, {"queue/rotational", "1"}, {"removable", "0"},
           {"queue/logical_block_size", "512"}, {"queue/physical_block_size", "bogus"}}},
         {"/dev/vda", std::nullopt, std::nullopt, "boot-disk", std::nullopt, "virtio", true, false,
          512, std::nullopt},
         "/dev/vda: serial boot-disk, virtio, rotational, 512-byte sectors"},
        {"loop device",
         {"/dev/loop3", "loop3", "disk", {}, {}, {{"size", "4096"}, {"removable", "0"}}},
         {"/dev/loop3", 2097152, std::nullopt, std::nullopt, std::nullopt, "loop", std::nullopt,
          false, std::nullopt, std::nullopt},
         "/dev/loop3: loop"},
        {"nothing known", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case goes through the same path, so a field that no source gives must stay nullopt,
        // as in the last case with an empty record.
        const DeviceFacts f = udev_facts_from_record(c.record);
        EXPECT_EQ(f.path, c.want.path);
        EXPECT_EQ(f.bytes, c.want.bytes);
        // The decoded ID_MODEL_ENC, its \x20 escapes as spaces with trailing spaces cut, wins over
        // the shorter sysfs device/model. Without the database, device/model is used with its
        // padding trimmed.
        EXPECT_EQ(f.model, c.want.model);
        EXPECT_EQ(f.serial, c.want.serial);
        EXPECT_EQ(f.wwn, c.want.wwn);
        // The bus is SATA from ID_BUS ata with ID_ATA_SATA 1. It is USB when usb appears in the
        // subsystem chain, ATA from the padded vendor "ATA", NVMe, virtio, or loop when the chain
        // is empty.
        EXPECT_EQ(f.bus, c.want.bus);
        EXPECT_EQ(f.rotational, c.want.rotational);
        EXPECT_EQ(f.removable, c.want.removable);
        EXPECT_EQ(f.logical_sector_size, c.want.logical_sector_size);
        // A value that is not a number, such as "bogus", leaves the size unknown rather than zero.
        EXPECT_EQ(f.physical_sector_size, c.want.physical_sector_size);
        // The text leaves out unknown facts. It names one sector size when logical and physical
        // agree and both when they differ, and it is empty when nothing is known.
        EXPECT_EQ(device_facts_text(f), c.text);
    }
}

// An attached image has its path and size; a loop device over it is known to the kernel with
// its /dev path, its size and its sector sizes, and its partition too. Nothing is opened.
TEST(Udev, ImagesAndLoopDevicesCarryWhatApplies) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, 20ull << 20);
    // A DOS label with one partition of 30000 sectors from sector 2048, inside a 20 MiB sparse
    // file.
    sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    make_fs_at(image, 2048, 30000, "fat16");

    // The image itself is probed, so its disk has the file's length and a 512-byte logical sector.
    // It has no bus, model or physical sector size, since no device stands behind it.
    const Machine m = machine_probe({{image, false, false}}, true);
    ASSERT_EQ(m.disks.size(), 1u);
    EXPECT_EQ(m.disks[0].facts.path, image);
    EXPECT_EQ(m.disks[0].facts.bytes, 20ull << 20);
    EXPECT_EQ(m.disks[0].facts.logical_sector_size, 512u);
    EXPECT_EQ(m.disks[0].facts.physical_sector_size, std::nullopt);
    EXPECT_EQ(m.disks[0].facts.bus, std::nullopt);
    EXPECT_EQ(m.disks[0].facts.model, std::nullopt);
    EXPECT_EQ(device_facts_text(m.disks[0].facts), image + ": 512-byte sectors");
    ASSERT_EQ(m.volumes.size(), 1u);
    EXPECT_EQ(m.volumes[0].facts.path, image);
    // The volume has the partition's length, 30000 × 512 = 15360000 bytes, and the image's path.
    EXPECT_EQ(m.volumes[0].facts.bytes, 30000u * 512);

    LoopDevice loop(image, {"--partscan"});
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    // Dropping the first five characters, "/dev/", gives for example loop3, the name under
    // /sys/block.
    const std::string name = loop.path.substr(5);
    const DeviceFacts f = udev_facts_of(loop.path);
    EXPECT_EQ(f.path, loop.path);
    EXPECT_EQ(f.bytes, 20ull << 20);
    EXPECT_EQ(f.bus, "loop");
    EXPECT_EQ(f.logical_sector_size, 512u);
    // The physical sector size and rotational flag depend on the host's kernel, so they are
    // compared with what sysfs reports rather than with fixed values.
    EXPECT_EQ(f.physical_sector_size,
              static_cast<uint32_t>(std::stoul(sysfs_text("/sys/block/" + name + "/queue/physical_block_size"))));
    EXPECT_EQ(f.rotational, sysfs_text("/sys/block/" + name + "/queue/rotational") == "1");
    EXPECT_EQ(f.removable, false);
    EXPECT_EQ(f.model, std::nullopt);

    // The partition the kernel made of it: its own path and size, its disk's make. partx
    // tells the kernel of it where the kernel's own MBR reader is not built in.
    run_tool({"partx", "--add", loop.path});
    const std::string part = loop.path + "p1";
    // Polls at most 200 times at 10 ms each, about two seconds, until the partition node exists.
    for (int i = 0; i < 200 && ::access(part.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::access(part.c_str(), F_OK), 0);
    // Probing the loop device finds one volume, the p1 node. It has the partition's size and its
    // parent disk's bus and sector size.
    const Machine on_loop = machine_probe({{loop.path, false, false}}, true);
    ASSERT_EQ(on_loop.volumes.size(), 1u);
    EXPECT_EQ(on_loop.volumes[0].facts.path, part);
    EXPECT_EQ(on_loop.volumes[0].facts.bytes, 30000u * 512);
    EXPECT_EQ(on_loop.volumes[0].facts.bus, "loop");
    EXPECT_EQ(on_loop.volumes[0].facts.logical_sector_size, 512u);
}
