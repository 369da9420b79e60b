/*
 * Tests `machine_probe`, which turns an attachment list into numbered disks and lettered volumes.
 * The tests also cover the lookups `machine_volume`, `machine_disk` and `machine_volume_at`, plus
 * `mountinfo_parse` and `LinuxShell`. Each attachment is a path with two flags: a true first flag
 * makes it a volume image instead of a disk, and a true second flag marks it removable. Images are
 * built with sfdisk, the mkfs tools or `SyntheticDisk`. With the probe flag true, only attachments
 * are listed; with false, the machine's own disks come first.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/shell.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::make_fs_at;
using test::make_sparse_file;
using test::read_sectors;
using test::scratch_dir;
using test::sfdisk_write;
using test::SyntheticDisk;

// Little-endian 32-bit read, for example bytes 78 56 34 12 give 0x12345678; `at` throws on a short
// buffer, so a truncated sector fails the test instead of reading past its end.
uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

// A FAT32 primary, an unformatted Linux primary, and an extended partition holding an NTFS
// and a FAT16 logical drive.
std::string make_mixed_disk(const std::string& dir) {
    // 80 MiB is 163840 sectors; the extended entry has no size and so runs to the end of the disk.
    const std::string image = dir + "/mixed.img";
    make_sparse_file(image, 80ull << 20);
    // The logical drives become partitions 5 and 6. The unformatted type 83 entry (2) and the
    // extended entry (3) are expected to get no letter.
    sfdisk_write(image,
                 "label: dos\n"
                 "start=2048, size=81920, type=c\n"
                 "start=83968, size=2048, type=83\n"
                 "start=86016, type=5\n"
                 "start=88064, size=32768, type=7\n"
                 "start=122880, size=20480, type=6\n");
    // The fixed volume ids become the serials checked later; NTFS gets no id here, so its serial
    // is read back from disk.
    make_fs_at(image, 2048, 81920, "fat32", {"-n", "BIGFAT", "-i", "12345678"});
    make_fs_at(image, 88064, 32768, "ntfs", {"-L", "NTVOL"});
    make_fs_at(image, 122880, 20480, "fat16", {"-n", "SMALL16", "-i", "0BADF00D"});
    return image;
}

std::string make_fat12_volume(const std::string& path, const std::string& label) {
    make_sparse_file(path, 1440 * 1024);
    // The whole file is the FAT12 volume, with no partition table, 2880 sectors.
    const auto r = test::run_tool({"mkfs.fat", "-F", "12", "-n", label, "-i", "CAFEBABE", path});
    // EXPECT, not ASSERT, because an ASSERT cannot be used in a helper that returns a value.
    EXPECT_EQ(r.status, 0) << r.output;
    return path;
}

TEST(Machine, PartitionsOfAnAttachedDiskGetLettersInPartitionOrderThenVolumeImages) {
    const std::string dir = scratch_dir();
    const std::string disk = make_mixed_disk(dir);
    const std::string floppy = make_fat12_volume(dir + "/floppy.img", "FLOPPY");

    // The probe flag true leaves the machine's own disks out, so the image is disk 0.
    const Machine m =
        machine_probe({{disk, false, false}, {floppy, true, true}}, /*no_probe=*/true);

    ASSERT_EQ(m.disks.size(), 1u);
    EXPECT_EQ(m.disks[0].number, 0);
    EXPECT_EQ(m.disks[0].where.path, disk);
    EXPECT_TRUE(m.disks[0].attached);
    EXPECT_FALSE(m.disks[0].removable);
    EXPECT_EQ(m.disks[0].kernel_name, "");

    // Three lettered partitions plus the floppy image; the Linux and extended entries take no
    // letter.
    ASSERT_EQ(m.volumes.size(), 4u);
    struct Expect {
        char letter;
        int partition;
        uint64_t first;
        uint64_t sectors;
        VolumeFs fs;
        const char* label;
    };
    const Expect want[] = {
        {'C', 1, 2048, 81920, VolumeFs::fat32, "BIGFAT"},
        {'D', 5, 88064, 32768, VolumeFs::ntfs, "NTVOL"},
        {'E', 6, 122880, 20480, VolumeFs::fat16, "SMALL16"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].letter);
        const MachineVolume& v = m.volumes[i];
        EXPECT_EQ(v.letter, want[i].letter);
        EXPECT_EQ(v.disk, 0);
        EXPECT_EQ(v.partition, want[i].partition);
        EXPECT_EQ(v.first_sector, want[i].first);
        EXPECT_EQ(v.where.path, disk);
        // The volume's place is a byte range on the disk image, for example C: offset 2048*512 =
        // 1048576 and length 81920*512 = 41943040.
        EXPECT_EQ(v.where.offset, want[i].first * 512);
        EXPECT_EQ(v.where.length, want[i].sectors * 512);
        EXPECT_EQ(v.size_bytes, want[i].sectors * 512);
        EXPECT_EQ(v.fs, want[i].fs);
        EXPECT_EQ(v.label, want[i].label);
        EXPECT_FALSE(v.removable);
        EXPECT_FALSE(v.floppy);
        EXPECT_EQ(v.mounted_on, "");
    }
    EXPECT_EQ(m.volumes[0].serial, 0x12345678u);
    // The NTFS serial is the four bytes at offset 72 of the partition's first sector.
    EXPECT_EQ(m.volumes[1].serial, le32_at(read_sectors(disk, 88064, 1), 72));
    EXPECT_NE(m.volumes[1].serial, 0u);
    EXPECT_EQ(m.volumes[2].serial, 0x0BADF00Du);

    const MachineVolume& f = m.volumes[3];
    EXPECT_EQ(f.letter, 'F');
    EXPECT_EQ(f.where.path, floppy);
    EXPECT_EQ(f.where.offset, 0u);
    // No length means the whole file; a volume image lies on no disk (-1) and has no partition
    // number (0).
    EXPECT_FALSE(f.where.length.has_value());
    EXPECT_EQ(f.disk, -1);
    EXPECT_EQ(f.partition, 0);
    EXPECT_EQ(f.size_bytes, 1440u * 1024);
    EXPECT_EQ(f.fs, VolumeFs::fat12);
    EXPECT_EQ(f.label, "FLOPPY");
    EXPECT_EQ(f.serial, 0xCAFEBABEu);
    EXPECT_TRUE(f.removable);

    // Lowercase 'd' finds D, so letter lookup ignores case; G is past the four letters given.
    EXPECT_EQ(machine_volume(m, 'd'), &m.volumes[1]);
    EXPECT_EQ(machine_volume(m, 'G'), nullptr);
    EXPECT_EQ(machine_disk(m, 0), &m.disks[0]);
    EXPECT_EQ(machine_disk(m, 1), nullptr);
}

// Two partitions holding the same boot sector bytes are two volumes, each found by where it
// starts on its disk.
TEST(Machine, VolumeAtAPartitionStartIsFoundByPlaceNotContents) {
    const std::string dir = scratch_dir();
    const std::string img = dir + "/twins.img";
    make_sparse_file(img, 24ull << 20);
    sfdisk_write(img, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
    make_fs_at(img, 2048, 20480, "fat16");
    make_fs_at(img, 22528, 20480, "fat16");
    std::vector<uint8_t> b = test::read_file_bytes(img);
    // Copies the first boot sector over the second partition's start, so the two partitions cannot
    // be told apart by contents.
    std::copy(b.begin() + 2048 * 512, b.begin() + 2049 * 512, b.begin() + 22528 * 512);
    test::write_file_bytes(img, b);
    const std::string vol = dir + "/volume.img";
    // A third copy of the same sector, attached as a volume image.
    test::write_file_bytes(vol, std::vector<uint8_t>(b.begin() + 2048 * 512, b.begin() + 2049 * 512));

    const Machine m = machine_probe({{img, false, false}, {vol, true, false}}, true);
    const MachineVolume* c = machine_volume_at(m, 0, 2048);
    const MachineVolume* d = machine_volume_at(m, 0, 22528);
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->letter, 'C');
    EXPECT_EQ(d->letter, 'D');
    // Sector 0 holds the table, not a volume.
    EXPECT_EQ(machine_volume_at(m, 0, 0), nullptr) << "the disk is no partition of itself";
    // One sector past a start matches nothing; only exact starts count.
    EXPECT_EQ(machine_volume_at(m, 0, 2049), nullptr);
    EXPECT_EQ(machine_volume_at(m, 1, 2048), nullptr);
    // The volume image has disk -1, yet it must not be found by that number.
    EXPECT_EQ(machine_volume_at(m, -1, 0), nullptr) << "a volume image lies on no disk";
}

TEST(Machine, AttachmentsKeepTheirOrderAndUnreadableOnesStayListed) {
    const std::string dir = scratch_dir();
    const std::string stick = dir + "/stick.img";
    make_sparse_file(stick, 12ull << 20);
    sfdisk_write(stick, "label: dos\nstart=2048, size=20480, type=6\n");
    make_fs_at(stick, 2048, 20480, "fat16", {"-n", "STICK"});
    const std::string floppy = make_fat12_volume(dir + "/floppy.img", "FLOPPY");
    const std::string missing = dir + "/missing.img";

    // `missing` appears twice, once as a disk and once as a removable volume image; the folder is
    // attached as a volume image.
    const Machine m = machine_probe({{floppy, true, false},
                                     {stick, false, true},
                                     {missing, false, false},
                                     {missing, true, true},
                                     {dir, true, false}},
                                    true);

    // Disks are numbered in attachment order among disk entries only: the stick is 0 and the
    // missing file is 1.
    ASSERT_EQ(m.disks.size(), 2u);
    EXPECT_EQ(m.disks[0].where.path, stick);
    EXPECT_TRUE(m.disks[0].removable);
    EXPECT_EQ(m.disks[1].number, 1);
    EXPECT_EQ(m.disks[1].where.path, missing);
    EXPECT_FALSE(m.disks[1].removable);

    // The stick's partition comes first although the volume image was named before it.
    ASSERT_EQ(m.volumes.size(), 4u);
    EXPECT_EQ(m.volumes[0].letter, 'C');
    EXPECT_EQ(m.volumes[0].where.path, stick);
    EXPECT_EQ(m.volumes[0].label, "STICK");
    EXPECT_TRUE(m.volumes[0].removable);
    EXPECT_EQ(m.volumes[1].letter, 'D');
    EXPECT_EQ(m.volumes[1].where.path, floppy);
    EXPECT_FALSE(m.volumes[1].removable);
    // The unreadable volume images still take letters E ('C'+2) and F, with size 0, no file system
    // and no label.
    for (size_t i : {2u, 3u}) {
        const MachineVolume& v = m.volumes[i];
        EXPECT_EQ(v.letter, 'C' + static_cast<int>(i));
        EXPECT_EQ(v.size_bytes, 0u);
        EXPECT_EQ(v.fs, VolumeFs::none);
        EXPECT_EQ(v.label, "");
    }
    EXPECT_EQ(m.volumes[2].where.path, missing);
    EXPECT_TRUE(m.volumes[2].removable);
    EXPECT_EQ(m.volumes[3].where.path, dir);
}

TEST(Machine, ADiskWithoutPartitionTableHoldingFatIsOneVolume) {
    const std::string dir = scratch_dir();
    const std::string bare = make_fat12_volume(dir + "/bare.img", "BARE");

    // Attached as a disk; with no partition table, the whole image is expected to become one
    // volume at sector 0, partition 0.
    const Machine m = machine_probe({{bare, false, true}}, true);

    ASSERT_EQ(m.disks.size(), 1u);
    ASSERT_EQ(m.volumes.size(), 1u);
    const MachineVolume& v = m.volumes[0];
    EXPECT_EQ(v.letter, 'C');
    EXPECT_EQ(v.disk, 0);
    EXPECT_EQ(v.partition, 0);
    EXPECT_EQ(v.first_sector, 0u);
    EXPECT_EQ(v.where.path, bare);
    EXPECT_EQ(v.size_bytes, 1440u * 1024);
    EXPECT_EQ(v.fs, VolumeFs::fat12);
    EXPECT_EQ(v.label, "BARE");
    EXPECT_TRUE(v.removable);
}

// A volume whose boot sector is destroyed is exactly what needs checking by its letter; a
// file system in an entry of another type gets one too, an entry past the disk's end none.
TEST(Machine, EntryTypeOrFileSystemGivesALetter) {
    const std::string dir = scratch_dir();
    const std::string mbr = dir + "/mbr.img";
    make_sparse_file(mbr, 32ull << 20);
    // Type 7 without a file system gets C, and type 83 holding FAT16 gets D. The type da entry and
    // the last entry are expected to get no letter.
    sfdisk_write(mbr,
                 "label: dos\n"
                 "start=2048, size=4096, type=7\n"
                 "start=6144, size=20480, type=83\n"
                 "start=26624, size=4096, type=da\n"
                 "start=30720, size=8192, type=c\n");
    make_fs_at(mbr, 6144, 20480, "fat16", {"-n", "INLINUX"});
    // Shrinks the image to 32768 sectors, while the last entry ends at 30720+8192 = 38912, so that
    // entry runs past the end.
    test::write_file_bytes(mbr, [&] {  // the last entry now runs past the end
        auto bytes = test::read_file_bytes(mbr);
        bytes.resize(32768 * 512);
        return bytes;
    }());

    // Of the two unformatted GPT entries, only the first is expected to get a letter (E, disk 1).
    const std::string gpt = dir + "/gpt.img";
    make_sparse_file(gpt, 8ull << 20);
    sfdisk_write(gpt,
                 "label: gpt\n"
                 "start=2048, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                 "start=6144, size=4096, type=0FC63DAF-8483-4772-8E3D-693D7984C47D\n");

    const Machine m = machine_probe({{mbr, false, false}, {gpt, false, false}}, true);

    ASSERT_EQ(m.volumes.size(), 3u);
    EXPECT_EQ(m.volumes[0].letter, 'C');
    EXPECT_EQ(m.volumes[0].partition, 1);
    EXPECT_EQ(m.volumes[0].fs, VolumeFs::none);
    EXPECT_EQ(m.volumes[0].where.offset, 2048u * 512);
    EXPECT_EQ(m.volumes[1].letter, 'D');
    EXPECT_EQ(m.volumes[1].partition, 2);
    EXPECT_EQ(m.volumes[1].fs, VolumeFs::fat16);
    EXPECT_EQ(m.volumes[1].label, "INLINUX");
    EXPECT_EQ(m.volumes[2].letter, 'E');
    EXPECT_EQ(m.volumes[2].disk, 1);
    EXPECT_EQ(m.volumes[2].partition, 1);
    EXPECT_EQ(m.volumes[2].fs, VolumeFs::none);
}

TEST(Machine, LettersStopAtZ) {
    const std::string dir = scratch_dir();
    std::vector<Attachment> many;
    // Thirty volume images that do not exist; unreadable ones still take letters, as tested above.
    for (int i = 0; i < 30; ++i) many.push_back({dir + "/v" + std::to_string(i), true, false});

    const Machine m = machine_probe(many, true);

    // C through Z is 24 letters, so v23 gets Z and the last six get none.
    ASSERT_EQ(m.volumes.size(), 24u);
    EXPECT_EQ(m.volumes.front().letter, 'C');
    EXPECT_EQ(m.volumes.back().letter, 'Z');
    EXPECT_EQ(m.volumes.back().where.path, dir + "/v23");
}

// Tables that point outside the image or chain back to themselves must neither hang the
// probe nor give letters to what is not on the disk, nor give one volume two letters.
TEST(Machine, HostilePartitionTablesAreListedWithoutVolumes) {
    const std::string dir = scratch_dir();
    SyntheticDisk beyond(2048);
    // One entry starts beyond the 2048-sector image; the other starts inside but its length runs
    // far past the end.
    beyond.mbr_entry(0, 0, 0x0C, 0xFFFFFF00u, 0xFFFFu);
    beyond.mbr_entry(0, 1, 0x06, 100, 0xFFFFFFFFu);
    beyond.save(dir + "/beyond.img");

    SyntheticDisk loop(2048);
    loop.mbr_entry(0, 0, 0x05, 64, 512);
    loop.mbr_entry(64, 0, 0x06, 1, 100);
    // The chain repeats endlessly, yet the one logical drive must be listed once.
    loop.mbr_entry(64, 1, 0x05, 0, 512);  // the next link is the same table again
    loop.save(dir + "/loop.img");

    const Machine m =
        machine_probe({{dir + "/beyond.img", false, false}, {dir + "/loop.img", false, false}},
                      true);

    ASSERT_EQ(m.disks.size(), 2u);
    ASSERT_EQ(m.volumes.size(), 1u);
    EXPECT_EQ(m.volumes[0].disk, 1);
    // The table at sector 64 plus the relative start 1 gives sector 65, with 100 sectors.
    EXPECT_EQ(m.volumes[0].first_sector, 65u);
    EXPECT_EQ(m.volumes[0].size_bytes, 100u * 512);
}

TEST(Machine, OwnDisksLeaveOutVirtualDevicesAndComeBeforeAttachments) {
    const std::string dir = scratch_dir();
    const std::string floppy = make_fat12_volume(dir + "/floppy.img", "FLOPPY");
    const std::string disk = dir + "/disk.img";
    make_sparse_file(disk, 1 << 20);

    // Only reads sysfs and probes read-only.
    const Machine m = machine_probe({{disk, false, false}, {floppy, true, false}}, false);

    ASSERT_FALSE(m.disks.empty());
    for (size_t i = 0; i < m.disks.size(); ++i) {
        const MachineDisk& d = m.disks[i];
        EXPECT_EQ(d.number, static_cast<int>(i));
        if (d.attached) continue;
        // `rfind(prefix, 0) == 0` means the name starts with the prefix, so no loop, RAM, mapper
        // or optical device may be listed.
        for (const char* prefix : {"loop", "ram", "zram", "dm-", "sr"})
            EXPECT_NE(d.kernel_name.rfind(prefix, 0), 0u) << d.kernel_name;
        EXPECT_EQ(d.where.path, "/dev/" + d.kernel_name);
    }
    EXPECT_EQ(m.disks.back().where.path, disk);
    EXPECT_TRUE(m.disks.back().attached);

    ASSERT_FALSE(m.volumes.empty());
    EXPECT_EQ(m.volumes.back().where.path, floppy);
    for (size_t i = 1; i < m.volumes.size(); ++i)
        EXPECT_LT(m.volumes[i - 1].letter, m.volumes[i].letter);
    // Letters below C may go only to floppies.
    for (const MachineVolume& v : m.volumes) EXPECT_TRUE(v.floppy || v.letter >= 'C');
}

TEST(Machine, MountinfoParsing) {
    // Nine lines: the blank line, the garbage line, the one without a "-" separator, the one with
    // a bad major:minor and the one with nothing after "-" are dropped, leaving four. The final
    // line has no newline and still counts.
    const std::string text =
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "36 35 8:1 / /media/my\\040stick rw,noatime master:1 shared:2 - vfat /dev/sdb1 rw\n"
        "37 35 8:17 /sub /mnt/back\\134slash\\011tab rw - ntfs3 /dev/sd\\040c1 rw\n"
        "\n"
        "garbage\n"
        "38 35 8:33 / /mnt/nosep rw shared:3 vfat /dev/sdc1 rw\n"
        "39 35 8x33 / /mnt/badnum rw - vfat /dev/sdc1 rw\n"
        "40 35 8:49 / /mnt/short rw -\n"
        "41 35 259:3 / /boot/efi rw - vfat /dev/nvme0n1p3 rw";

    const std::vector<MountEntry> e = mountinfo_parse(text);

    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].mount_point, "/proc");
    EXPECT_EQ(e[0].source, "proc");
    EXPECT_EQ(e[1].major, 8u);
    EXPECT_EQ(e[1].minor, 1u);
    // The octal escape \040 is a space; \134 and \011 below are a backslash and a tab.
    EXPECT_EQ(e[1].mount_point, "/media/my stick");
    EXPECT_EQ(e[1].source, "/dev/sdb1");
    EXPECT_EQ(e[1].fs_type, "vfat");
    EXPECT_EQ(e[2].mount_point, "/mnt/back\\slash\ttab");
    // The source is the field after the file system type, and it is unescaped too.
    EXPECT_EQ(e[2].source, "/dev/sd c1");
    EXPECT_EQ(e[3].major, 259u);
    EXPECT_EQ(e[3].minor, 3u);
    EXPECT_EQ(e[3].mount_point, "/boot/efi");
    EXPECT_EQ(e[3].source, "/dev/nvme0n1p3");
}

TEST(LinuxShell, RereadPartitionTableRefusesWhatIsNotABlockDevice) {
    const std::string dir = scratch_dir();
    const std::string image = dir + "/disk.img";
    make_sparse_file(image, 1 << 20);
    LinuxShell shell;
    // A regular file and a missing path are both refused instead of being treated as a block
    // device.
    EXPECT_FALSE(shell.reread_partition_table(image));
    EXPECT_FALSE(shell.reread_partition_table(dir + "/missing.img"));
}

}  // namespace
}  // namespace halvora
