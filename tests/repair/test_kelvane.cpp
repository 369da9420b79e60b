#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "repair/boot_code.h"
#include "repair/kelvane_host.h"
#include "repair/rollback_support.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr int kEnter = kKelvaneKeyEnter;
constexpr int kEscape = kKelvaneKeyEscape;
constexpr int kBackspace = kKelvaneKeyBackspace;

// A rollback file of a volume that lies at `base` on a disk, written the way the writers write
// one, with the changes made to the disk's bytes as they are recorded.
struct VolumeChanges {
    std::vector<uint8_t>& disk;
    uint64_t base;
    std::vector<uint8_t> file;

    VolumeChanges(std::vector<uint8_t>& d, uint64_t b, uint8_t drive_id) : disk(d), base(b) {
        file = {0x11, 0x98, 0xEF, 0x43, drive_id};
        // The header's copy of sector 0 as the file is created, before any change.
        file.insert(file.end(), disk.begin() + static_cast<long>(base * 512),
                    disk.begin() + static_cast<long>(base * 512 + 512));
    }
    void header(uint64_t sector, uint32_t count, int32_t tag) {
        for (uint64_t v : {sector & 0xFFFFFFFFu, sector >> 32, uint64_t{count}, uint64_t{static_cast<uint32_t>(tag)}})
            for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // As the writers do it, the header's copy of sector 0 takes a change of sector 0 before it
    // is written; files of older writers kept the copy taken at the start until the end.
    bool notes_sector_zero = true;

    void change(uint64_t sector, uint32_t count, int32_t tag, uint8_t value) {
        auto at = disk.begin() + static_cast<long>((base + sector) * 512);
        header(sector, count, tag);
        file.insert(file.end(), at, at + count * 512);
        std::fill(at, at + count * 512, value);
        if (sector == 0 && notes_sector_zero) std::copy_n(at, 512, file.begin() + 5);
        header(tag == kRollbackTagRestore ? sector : 0, count, tag);
        file.insert(file.end(), at, at + count * 512);
    }
    // The header's copy of sector 0 as the volume holds it after the run.
    void finish(const std::string& path) {
        std::copy_n(disk.begin() + static_cast<long>(base * 512), 512, file.begin() + 5);
        write_file_bytes(path, file);
    }
    // The file as a run leaves it that stopped before its end: the header's copy of sector 0
    // was not refreshed, and `cut_back` bytes of the last records are lost.
    void stop(const std::string& path, size_t cut_back = 0) {
        std::vector<uint8_t> left(file.begin(), file.end() - static_cast<long>(cut_back));
        write_file_bytes(path, left);
    }
};

struct KelvaneTest : ::testing::Test {
    TestEnv env;
    std::string folder = env.file("bootdisk");
    std::deque<int> keys;
    std::string screen;

    void SetUp() override { std::filesystem::create_directories(folder); }

    KelvaneEnd run(const std::vector<std::string>& disks, std::vector<int> typed) {
        keys.assign(typed.begin(), typed.end());
        screen.clear();
        KelvaneHost host;
        host.disks = disks;
        host.folder = folder;
        host.print = [this](const std::string& t) { screen += t; };
        host.read_key = [this]() {
            if (keys.empty()) return -1;
            const int k = keys.front();
            keys.pop_front();
            return k;
        };
        const KelvaneEnd end = kelvane_host_run(host);
        EXPECT_TRUE(keys.empty()) << "keys left over";
        return end;
    }
};

std::vector<uint8_t> disk_with_table(uint64_t sectors) {
    SyntheticDisk d(sectors);
    std::copy_n(kMbrBootCode, kMbrCodeSize, d.sector(0));
    return d.bytes;
}

}  // namespace

// A physical-disk file made by the real writer: pairs undone last first (two of them change
// the same sector), the disk as before byte for byte, and the whole dialogue as printed.
TEST_F(KelvaneTest, PhysicalDiskFileIsUndoneLastFirst) {
    const std::string image = env.file("disk.img");
    make_rollback_disk(image);
    const std::vector<uint8_t> before = read_file_bytes(image);
    auto s = env.session({{image, false, false}});
    record_changes(*s, "Disk 0", folder + "/ROLLBACK.RBK", 0,
                   {{kRollbackFatStart, 1, 6, fill_with(0x11)},
                    {kRollbackFatStart, 1, 7, fill_with(0x22)},
                    {40, 4, kRollbackTagEditor, fill_with(0x33, 2048)},
                    {0, 1, kRollbackTagRestore, [](uint8_t* b) { b[446 + 16 + 4] = 0x0B; }}});
    ASSERT_FALSE(HasFatalFailure());
    s.reset();
    ASSERT_NE(read_file_bytes(image), before);

    EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back);
    EXPECT_EQ(read_file_bytes(image), before);
    EXPECT_EQ(screen,
              "Kelvane Rollback Utility Version 1.0\r\n\r\n"
              "Please select the number next to the rollback file you wish to use or Escape to abort\r\n\r\n"
              "1 - ROLLBACK.RBK\r\n"
              "\r\nSelection: 1"
              "\r\nROLLBACK.RBK has been selected\r\n\r\n"
              "Rollback image is for Physical Disk 0\r\n"
              "\r\nAre you sure you wish to proceed? (Y/N)"
              "\r\n\r\nPerforming rollback\r\n"
              "Checking Drive 80\r\n"
              "Found match on Physical Disk 80 at Sector 0\r\n"
              "4 Sectors will be reverted\r\n"
              "Deleted partition recovery at sector 0 rolled back.\r\n "
              "User disk edit at sector 40 rolled back.\r\n"
              "Repair for error 7 at sector 2048 rolled back\r\n"
              "Repair for error 6 at sector 2048 rolled back\r\n");
}

// A volume file: its base is found by walking the tables of a disk whose sector 0 holds a boot
// loader's "Missing operating system", and every record lands at base + its sector.
TEST_F(KelvaneTest, VolumeFileFindsItsBaseByTheTableWalk) {
    struct Case {
        const char* name;
        uint64_t base;
        bool logical;        // in an extended partition (tables chained from sector 1024)
        bool other_disk;     // a disk 80 that does not hold it comes first
        bool loader;         // sector 0 holds the boot loader's texts
        KelvaneEnd end;
        const char* found;
    };
    const Case cases[] = {
        {"primary at 63", 63, false, false, true, KelvaneEnd::rolled_back,
         "Found match on Physical Disk 80 at Sector 63\r\n"},
        {"logical at 2048 on disk 81", 2048, true, true, true, KelvaneEnd::rolled_back,
         "Checking Drive 80\r\nChecking Drive 81\r\nFound match on Physical Disk 81 at Sector 2048\r\n"},
        // As sfdisk, parted or an installer leave a disk: no loader texts, a sound table.
        {"a table without loader texts", 63, false, false, false, KelvaneEnd::rolled_back,
         "Found match on Physical Disk 80 at Sector 63\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> disk = c.loader ? disk_with_table(6144) : SyntheticDisk(6144).bytes;
        SyntheticDisk table(1);
        table.bytes.assign(disk.begin(), disk.begin() + 512);
        if (c.logical) {
            table.mbr_entry(0, 0, 0x0F, 1024, 5000);
            SyntheticDisk ebr(1);
            ebr.mbr_entry(0, 0, 0x06, 1024, 3000);
            std::copy_n(ebr.bytes.begin(), 512, disk.begin() + 1024 * 512);
        } else {
            table.mbr_entry(0, 0, 0x83, 4000, 100);
            table.mbr_entry(0, 1, 0x06, static_cast<uint32_t>(c.base), 4000);
        }
        std::copy_n(table.bytes.begin(), 512, disk.begin());
        const std::string image = env.file("disk.img");
        write_file_bytes(image, disk);
        make_fs_at(image, c.base, 3000, "fat12");
        disk = read_file_bytes(image);
        const std::vector<uint8_t> before = disk;

        VolumeChanges v(disk, c.base, 'C');
        v.change(0, 1, 14, 0x5A);  // the volume's boot sector: its first sector is the base
        v.change(5, 1, 15, 0x6B);
        v.finish(folder + "/RollBack_C.RBK");
        write_file_bytes(image, disk);
        std::vector<std::string> disks = {image};
        if (c.other_disk) {
            const std::string other = env.file("other.img");
            write_file_bytes(other, disk_with_table(64));
            disks.insert(disks.begin(), other);
        }

        EXPECT_EQ(run(disks, {'1', kEnter, 'y'}), c.end);
        EXPECT_NE(screen.find("Rollback image is for Logical Disk C\r\n"), std::string::npos);
        EXPECT_NE(screen.find(c.found), std::string::npos) << screen;
        if (c.end == KelvaneEnd::rolled_back) {
            EXPECT_EQ(read_file_bytes(image), before);
            EXPECT_NE(screen.find("Repair for error 14 at sector 0 rolled back\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(read_file_bytes(image), disk);
        }
    }
}

// The disk no longer holds a pair's after-image: that pair and the ones before it stay as they
// are; the later pairs were already undone.
TEST_F(KelvaneTest, StopsAtAnAfterImageThatNoLongerMatches) {
    std::vector<uint8_t> disk = disk_with_table(256);
    const std::vector<uint8_t> original = disk;
    VolumeChanges v(disk, 0, 0);
    v.change(10, 1, 5, 0xA1);
    v.change(20, 1, 5, 0xA2);
    v.change(30, 1, 5, 0xA3);
    v.finish(folder + "/RollBack_0.RBK");
    disk[20 * 512 + 7] = 0x00;  // something wrote over the second change since
    const std::string image = env.file("disk.img");
    write_file_bytes(image, disk);

    EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::mismatch);
    const std::vector<uint8_t> after = read_file_bytes(image);
    auto sector = [](const std::vector<uint8_t>& b, size_t n) {
        return std::vector<uint8_t>(b.begin() + static_cast<long>(n * 512), b.begin() + static_cast<long>((n + 1) * 512));
    };
    EXPECT_EQ(sector(after, 30), sector(original, 30));
    EXPECT_EQ(sector(after, 20), sector(disk, 20));
    EXPECT_EQ(sector(after, 10), std::vector<uint8_t>(512, 0xA1));
    EXPECT_NE(screen.find("3 Sectors will be reverted\r\n"
                          "Repair for error 5 at sector 30 rolled back\r\n"
                          "Repair for error 5 at sector 20 rolled back\r\n"
                          "This is an invalid rollback for this disk\r\n"),
              std::string::npos)
        << screen;
}

// A file a run left when it stopped among its writes: Kelvane undoes whatever the run did, as
// the rollback command does, from the last change it began.
TEST_F(KelvaneTest, FileOfARunThatStoppedIsUndoneWhole) {
    struct Case {
        const char* name;
        size_t cut_back;      // bytes lost from the end of the file
        size_t zeros;         // a boot disk's zero sectors after what is left
        size_t third;         // bytes of a third change's before-image record in the file
        bool last_landed;     // the second change reached the disk
    };
    const Case cases[] = {
        {"after-image cut in its data", 100, 0, 0, true},
        {"after-image missing", 528, 0, 0, true},
        {"after-image header cut", 528 - 7, 0, 0, true},
        {"zeros in the after-image's place", 528, 1536, 0, true},
        {"stopped before the write", 528, 0, 0, false},
        // The before-image goes to the file first: the disk never saw the third change.
        {"the next change's before-image cut", 0, 0, 16 + 300, true},
        {"the next change's record header cut", 0, 0, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> disk = disk_with_table(256);
        const std::vector<uint8_t> original = disk;
        VolumeChanges v(disk, 0, 0);
        v.change(10, 1, 5, 0xA1);
        v.change(20, 1, 5, 0xA2);
        if (c.third != 0) {
            v.header(30, 1, 5);
            v.file.insert(v.file.end(), disk.begin() + 30 * 512, disk.begin() + 31 * 512);
            v.file.resize(v.file.size() - 528 + c.third);
        }
        if (!c.last_landed) std::fill_n(disk.begin() + 20 * 512, 512, 0x00);
        v.stop(folder + "/ROLLBACK.RBK", c.cut_back);
        if (c.zeros != 0) {
            std::vector<uint8_t> file = read_file_bytes(folder + "/ROLLBACK.RBK");
            file.resize(file.size() + c.zeros, 0);
            write_file_bytes(folder + "/ROLLBACK.RBK", file);
        }
        const std::string image = env.file("disk.img");
        write_file_bytes(image, disk);

        EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back) << screen;
        EXPECT_EQ(read_file_bytes(image), original);
        EXPECT_NE(screen.find("2 Sectors will be reverted\r\n"
                              "Repair for error 5 at sector 20 rolled back\r\n"
                              "Repair for error 5 at sector 10 rolled back\r\n"),
                  std::string::npos)
            << screen;
    }
}

// A run that changed sector 0 and stopped before its end leaves the header's copy of sector 0
// as it was at the start: the disk is found by the states sector 0 went through, which the
// file's pairs hold, for a disk file and a volume file alike.
TEST_F(KelvaneTest, DiskOfARunThatStoppedAfterChangingSectorZeroIsFound) {
    struct Case {
        const char* name;
        uint64_t base;
        uint8_t drive_id;
        bool older_writer;      // the header's copy stayed as taken at the start
        bool zero_last;         // the last change is sector 0's second one
        size_t cut_back;        // bytes lost from the end of the file
        size_t landed;          // bytes of the last change that reached the disk
    };
    const Case cases[] = {
        {"disk, older writer: stopped after three changes", 0, 0, true, false, 0, 512},
        {"disk, older writer: sector 0's second change not written", 0, 0, true, true, 528, 0},
        {"disk: sector 0's second change written, its after-image lost", 0, 0, false, true, 528, 512},
        {"disk: sector 0's second change noted, not written", 0, 0, false, true, 528, 0},
        {"disk: sector 0's second change written in part", 0, 0, false, true, 528, 200},
        {"volume at 2048, older writer: the last after-image cut", 2048, 'C', true, false, 100, 512},
        {"volume at 2048: sector 0's second change written, its after-image cut", 2048, 'C', false,
         true, 100, 512},
        {"volume at 2048: sector 0's second change written in part", 2048, 'C', false, true, 528, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = env.file("disk.img");
        make_rollback_disk(image);
        std::vector<uint8_t> disk = read_file_bytes(image);
        const std::vector<uint8_t> original = disk;
        VolumeChanges v(disk, c.base, c.drive_id);
        v.notes_sector_zero = !c.older_writer;
        v.change(0, 1, 5, 0x51);
        v.change(30, 1, 14, 0x52);
        const uint64_t last = c.base + (c.zero_last ? 0 : 40);
        const std::vector<uint8_t> before_last(disk.begin() + static_cast<long>(last * 512),
                                               disk.begin() + static_cast<long>(last * 512 + 512));
        v.change(c.zero_last ? 0 : 40, 1, 15, 0x53);
        v.stop(folder + "/RollBack.RBK", c.cut_back);
        std::copy(before_last.begin() + static_cast<long>(c.landed), before_last.end(),
                  disk.begin() + static_cast<long>(last * 512 + c.landed));
        write_file_bytes(image, disk);

        EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back) << screen;
        EXPECT_NE(screen.find("Found match on Physical Disk 80 at Sector " + std::to_string(c.base) +
                              "\r\n3 Sectors will be reverted\r\n"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(read_file_bytes(image), original);
    }
}

// A volume file of a disk partitioned by sfdisk (sector 0 holds a table and no boot loader):
// the volume is found through the table and its changes undone; the checker passes it again.
TEST_F(KelvaneTest, VolumeOnADiskPartitionedBySfdisk) {
    const std::string image = env.file("disk.img");
    make_rollback_disk(image);
    std::vector<uint8_t> disk = read_file_bytes(image);
    const std::string zero(disk.begin(), disk.begin() + 512);
    ASSERT_EQ(zero.find("Invalid partition"), std::string::npos);
    ASSERT_EQ(zero.find("Missing operating system"), std::string::npos);
    const std::vector<uint8_t> original = disk;
    VolumeChanges v(disk, kRollbackFatStart, 'E');
    v.change(0, 1, 48, 0x00);
    v.change(3, 1, 40, 0x77);
    v.finish(folder + "/RollBack_E.RBK");
    write_file_bytes(image, disk);

    EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back) << screen;
    EXPECT_NE(screen.find("Rollback image is for Logical Disk E\r\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Checking Drive 80\r\nFound match on Physical Disk 80 at Sector 2048\r\n"
                          "2 Sectors will be reverted\r\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(read_file_bytes(image), original);
    const std::string volume = env.file("volume.img");
    write_file_bytes(volume, read_sectors(image, kRollbackFatStart, 40960));
    const ToolRun fsck = run_tool({"fsck.fat", "-n", volume});
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // Without its signature sector 0 is no table, and nothing else names the volume.
    disk[510] = 0;
    write_file_bytes(image, disk);
    EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::no_match);
    EXPECT_NE(screen.find("Unable to determine which drive this rollback is for - Aborting!\r\n\r\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(read_file_bytes(image), disk);
}

// A clone of the disk, its sector 0 the same bytes, comes before the changed disk: the clone
// does not hold the changes, so Kelvane goes on to the disk that does and leaves the clone
// alone. The same for two partitions of one disk whose boot sectors are the same bytes.
TEST_F(KelvaneTest, CloneWithTheSameSectorZeroIsPassedOver) {
    {
        SCOPED_TRACE("a clone disk first");
        const std::string image = env.file("disk.img"), clone = env.file("clone.img");
        make_rollback_disk(image);
        std::vector<uint8_t> disk = read_file_bytes(image);
        write_file_bytes(clone, disk);
        const std::vector<uint8_t> original = disk;
        VolumeChanges v(disk, 0, 0);
        v.change(kRollbackFatStart, 1, 48, 0x00);
        v.change(kRollbackFatStart + 1, 1, 45, 0x31);
        v.finish(folder + "/RollBack_0.RBK");
        write_file_bytes(image, disk);

        EXPECT_EQ(run({clone, image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back) << screen;
        EXPECT_NE(screen.find("Checking Drive 80\r\nChecking Drive 81\r\n"
                              "Found match on Physical Disk 81 at Sector 0\r\n"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(read_file_bytes(image), original);
        EXPECT_EQ(read_file_bytes(clone), original);
    }
    {
        SCOPED_TRACE("twin partitions");
        const std::string image = env.file("twin.img");
        make_twin_boot_disk(image);
        std::vector<uint8_t> disk = read_file_bytes(image);
        const std::vector<uint8_t> original = disk;
        VolumeChanges v(disk, kTwinSecond, 'F');
        v.change(1, 1, 40, 0x66);
        v.finish(folder + "/RollBack_0.RBK");
        write_file_bytes(image, disk);

        EXPECT_EQ(run({image}, {'1', kEnter, 'Y'}), KelvaneEnd::rolled_back) << screen;
        EXPECT_NE(screen.find("Found match on Physical Disk 80 at Sector " + std::to_string(kTwinSecond) + "\r\n"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(read_file_bytes(image), original);
    }
}

// Every way out before the undo leaves the disk alone, with the tool's words.
TEST_F(KelvaneTest, AnswersThatWriteNothing) {
    std::vector<uint8_t> disk = disk_with_table(256);
    VolumeChanges v(disk, 0, 0);
    v.change(10, 1, 5, 0xA1);
    v.finish(folder + "/RollBack_0.RBK");
    write_file_bytes(folder + "/notes.txt", {1, 2, 3});
    const std::string image = env.file("disk.img");
    write_file_bytes(image, disk);

    struct Case {
        const char* name;
        std::vector<int> keys;
        KelvaneEnd end;
        const char* ending;
    };
    const Case cases[] = {
        {"Escape", {'x', kEscape}, KelvaneEnd::escaped, "\r\nSelection: "},
        {"Escape after digits", {'1', '2', kEscape}, KelvaneEnd::escaped, "\r\nSelection: 12"},
        {"N", {'1', kEnter, 'N'}, KelvaneEnd::declined,
         "(Y/N)\r\n\r\nRestore has been aborted!"},
        {"Enter without a number, then Backspace", {kEnter, '2', kBackspace, '1', kEnter, kEscape},
         KelvaneEnd::declined, "\r\nSelection: 2\b \b1\r\nRollBack_0.RBK has been selected"},
        {"no such number", {'2', kEnter}, KelvaneEnd::open_failed,
         "\r\nSelection: 2\r\n\r\nAn error occured opening the rollback file\r\n\r\n"},
        {"four digits take three", {'0', '0', '1', '7', kEnter, 'n'}, KelvaneEnd::declined,
         "\r\nSelection: 001\r\nRollBack_0.RBK has been selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({image}, c.keys), c.end);
        EXPECT_NE(screen.find(c.ending), std::string::npos) << screen;
        EXPECT_EQ(screen.find("1 - RollBack_0.RBK\r\n2 - "), std::string::npos);
        EXPECT_EQ(read_file_bytes(image), disk);
    }
}

TEST_F(KelvaneTest, NoRollbackFileAndNoValidOne) {
    const std::string image = env.file("disk.img");
    write_file_bytes(image, disk_with_table(64));
    write_file_bytes(folder + "/readme.txt", {1});
    EXPECT_EQ(run({image}, {}), KelvaneEnd::no_files);
    EXPECT_EQ(screen, "Kelvane Rollback Utility Version 1.0\r\n\r\n"
                      "Unable to locate any rollback files - Aborting\r\n\r\n");

    std::vector<uint8_t> bad(517, 0);
    write_file_bytes(folder + "/bad.rbk", bad);
    EXPECT_EQ(run({image}, {'1', kEnter}), KelvaneEnd::invalid_file);
    EXPECT_NE(screen.find("bad.rbk has been selected\r\n\r\nThe file you have selected does not "
                          "appear to be a valid rollback file or is corrupt"),
              std::string::npos)
        << screen;
}
