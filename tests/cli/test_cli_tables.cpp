// Partition tables as a person meets them through the command line: the rating a scan gives,
// the exit status, the listing, and what a repair leaves on the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> sector_of(const std::string& image, uint64_t sector) {
    return read_sectors(image, sector, 1);
}

void patch(const std::string& image, uint64_t sector, const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> b = sector_of(image, sector);
    change(b.data());
    write_sectors(image, sector, b);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t* entry(uint8_t* table, int i) { return table + 446 + 16 * i; }

std::string sfdisk_dump(const std::string& image) {
    const ToolRun r = run_tool({"sfdisk", "-d", image});
    // The dump names the image and its identifier; the entries are what matters.
    std::string entries;
    for (size_t at = 0, next; at < r.output.size(); at = next) {
        next = r.output.find('\n', at);
        next = next == std::string::npos ? r.output.size() : next + 1;
        const std::string line = r.output.substr(at, next - at);
        if (line.find(" : start=") != std::string::npos) entries += line.substr(line.find(" : ") + 3);
    }
    return entries;
}

}  // namespace

// A disk partitioned with a GUID table is whole by design: its protective entry covers the disk,
// and neither the entry tests nor any table repair apply to it, also with bootable partitions
// looked for.
TEST(CommandLineTables, GuidDiskIsRatedByWhatLiesInside) {
    TestEnv env;
    const std::string image = env.file("gpt.img");
    make_sparse_file(image, 16ull << 20);
    ASSERT_EQ(run_tool({"sgdisk", "-n", "1:2048:+8M", "-t", "1:0700", image}).status, 0);
    make_fs_at(image, 2048, 16384, "fat16", {"-s", "1"});
    const std::vector<uint8_t> before = read_file_bytes(image);

    ASSERT_EQ(env.run_cli(image, {"settings", "set", "check_bootable", "on"}).status, 0);
    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(has(scan.output, "Drive Health Status - Excellent\n")) << scan.output;
    EXPECT_FALSE(has(scan.output, "FAIL")) << scan.output;
    EXPECT_FALSE(has(scan.output, "Diagnostic check 7 ")) << scan.output;
    EXPECT_FALSE(has(scan.output, "Diagnostic check 11 ")) << scan.output;

    const ToolRun repair =
        env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "all", "--no-rollback"});
    EXPECT_EQ(repair.status, 0) << repair.output;
    EXPECT_TRUE(read_file_bytes(image) == before) << "nothing written";
}

// Random bytes in sector 0 (an encrypted or foreign disk, or one overwritten) are no partition
// table: one finding for the sector, the volume behind it still found, and nothing written
// into the sector, not even when its repair is asked for by code.
TEST(CommandLineTables, SectorZeroWithoutTableIsOneFinding) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, 16ull << 20);
    sfdisk_write(image, "label: dos\nstart=2048, size=20480, type=6\n");
    make_fs_at(image, 2048, 20480, "fat16", {"-i", "600DF00D"});
    std::vector<uint8_t> noise = seeded_bytes(512, 0x2545F491);
    noise[510] = 0x12;
    noise[511] = 0x34;
    write_sectors(image, 0, noise);

    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Major Error - Partition Table - Diagnostic check 48 at sector 0\n"
                    "    The disk does not start with a valid boot sector or partition table.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output, "Deleted partition detected - Sector 2048 to 22527\n")) << scan.output;
    EXPECT_TRUE(has(scan.output, "Drive Health Status - Poor\n")) << scan.output;
    for (const char* check : {"check 5 ", "check 7 ", "check 11 ", "check 29 "})
        EXPECT_FALSE(has(scan.output, std::string("Diagnostic ") + check)) << check;
    EXPECT_TRUE(has(scan.output, "Disk 0 : 0 repairable errors and 1 deleted drive have been detected.\n"
                                 "Review and manually select the deleted drives from the diagnostic "
                                 "report."))
        << "no repair is offered for the sector itself\n"
        << scan.output;

    for (const char* select : {"auto", "48"}) {
        SCOPED_TRACE(select);
        const ToolRun repair =
            env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", select, "--no-rollback"});
        EXPECT_EQ(repair.status, 4) << repair.output;
        EXPECT_EQ(sector_of(image, 0), noise);
    }
}

// A FAT32 volume under the NTFS type and under a Linux type, both entries marked active, and an
// extended chain whose table links back to itself: each is a finding, the repair mends them,
// and the disk then passes.
TEST(CommandLineTables, MistypedActiveAndLoopingTablesAreFound) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, 160ull << 20);
    sfdisk_write(image,
                 "label: dos\n"
                 "start=2048, size=68000, type=7, bootable\n"
                 "start=71680, size=68000, type=83, bootable\n"
                 "start=141312, size=180000, type=5\n"
                 "start=143360, size=20480, type=6\n");
    make_fs_at(image, 2048, 68000, "fat32", {"-s", "1"});
    make_fs_at(image, 71680, 68000, "fat32", {"-s", "1"});
    make_fs_at(image, 143360, 20480, "fat16");
    // The extended table's link entry leads back to the table itself.
    patch(image, 141312, [](uint8_t* b) {
        entry(b, 1)[4] = 0x05;
        put32(entry(b, 1) + 8, 0);
        put32(entry(b, 1) + 12, 22528);
    });

    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    // A FAT32 volume is corrupt under a type that calls for NTFS, and under one that calls for
    // no Windows file system.
    EXPECT_TRUE(has(layout.output, "Online partitions: 1, corrupt partitions: 2\n")) << layout.output;

    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "Diagnostic check 28 at sector 2048\n"
                    "    Partition 0 at sector 0 is of type 07, which does not suit its FAT32 file "
                    "system.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "Diagnostic check 28 at sector 71680\n"
                    "    Partition 1 at sector 0 is of type 83, which does not suit its FAT32 file "
                    "system.\n"))
        << scan.output;
    // The second active entry: the boot code starts one partition.
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Minor Error - Boot Sector of D: - Diagnostic check 5 at sector 0\n"
                    "    A partition has an invalid state. It should be designated as bootable or not "
                    "bootable.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Moderate Error - Partition Table - Diagnostic check 9 at sector 141312\n"
                    "    Two or more partitions have overlapping disk allocations.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output, "Drive Health Status - Moderate\n")) << scan.output;

    const ToolRun repair = env.run_cli(image, {"--yes", "repair", "Disk 0", "--no-rollback"});
    EXPECT_EQ(repair.status, 1) << repair.output;
    EXPECT_EQ(sfdisk_dump(image),
              "start=        2048, size=       68000, type=c, bootable\n"
              "start=       71680, size=       68000, type=c\n"
              "start=      141312, size=      180000, type=5\n"
              "start=      143360, size=       20480, type=6\n");
    EXPECT_EQ(run_tool({"sfdisk", "-V", image}).status, 0);
    for (uint64_t at : {2048u, 71680u}) {
        const std::string volume = env.file("volume.img");
        write_file_bytes(volume, read_sectors(image, at, 68000));
        const ToolRun fsck = run_tool({"fsck.fat", "-n", volume});
        EXPECT_EQ(fsck.status, 0) << at << fsck.output;
    }
    const ToolRun listed = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_TRUE(has(listed.output, "Online partitions: 3, corrupt partitions: 0\n")) << listed.output;

    const ToolRun again = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(has(again.output, "Drive Health Status - Excellent\n")) << again.output;
}

// 48 logical drives: every one is listed, and wiped boot sectors in the last of them are found
// like those in the first.
TEST(CommandLineTables, EveryLogicalDriveOfALongChainIsExamined) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, 128ull << 20);
    std::string script = "label: dos\ndisk.img1 : start=2048, size=260096, type=5\n";
    const auto logical_start = [](int n) { return uint64_t{4096} + uint64_t{4096} * (n - 1); };
    for (int n = 1; n <= 48; ++n)
        script += "disk.img" + std::to_string(n + 4) + " : start=" + std::to_string(logical_start(n)) +
                  ", size=2000, type=1\n";
    sfdisk_write(image, script);
    // One small FAT12 volume, copied into every logical drive.
    const std::string one = env.file("one.img");
    make_sparse_file(one, 2000ull * 512);
    ASSERT_EQ(run_tool({"mkfs.fat", "-F", "12", one}).status, 0);
    std::vector<uint8_t> head = read_sectors(one, 0, 64);
    for (int n = 1; n <= 48; ++n) {
        put32(head.data() + 39, 0x5E1A0000u + static_cast<uint32_t>(n));  // a serial of its own
        write_sectors(image, logical_start(n), head);
    }
    for (int n = 32; n <= 48; ++n) write_sectors(image, logical_start(n), std::vector<uint8_t>(512, 0));

    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_TRUE(has(layout.output, "Partition 0 Logical 48 (999.50 KB)")) << layout.output;
    EXPECT_FALSE(has(layout.output, "are not listed")) << layout.output;
    EXPECT_TRUE(has(layout.output, "Online partitions: 31, corrupt partitions: 17\n")) << layout.output;

    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    for (int n = 32; n <= 48; ++n)
        EXPECT_TRUE(has(scan.output, "Diagnostic check 48 at sector " + std::to_string(logical_start(n)) +
                                         "\n    The disk does not start"))
            << n;
    // Every table of the chain is read: the sector in front of each logical drive.
    for (int n = 1; n <= 48; ++n)
        EXPECT_TRUE(has(scan.output, "PASS - Partition Table - Diagnostic check 4 at sector " +
                                         std::to_string(logical_start(n) - 2048) + "\n"))
            << n;
    EXPECT_EQ(occurrences(scan.output, "FAIL - "), 2u * 17u) << "listed, then summed up";
}

// A FAT12 logical drive whose entry was deleted is found like a FAT16 one.
TEST(CommandLineTables, DeletedFat12LogicalDriveIsFound) {
    for (const char* kind : {"fat12", "fat16"}) {
        SCOPED_TRACE(kind);
        TestEnv env;
        const std::string image = env.file("disk.img");
        make_sparse_file(image, 64ull << 20);
        ASSERT_EQ(run_tool({"parted", "-s", image, "mklabel", "msdos", "mkpart", "primary", "fat32",
                            "1MiB", "20MiB", "mkpart", "extended", "20MiB", "63MiB", "mkpart",
                            "logical", "fat16", "21MiB", "37MiB", "mkpart", "logical", "fat16",
                            "38MiB", "54MiB"})
                      .status,
                  0);
        make_fs_at(image, 43008, 32768, kind,
                   std::string(kind) == "fat12" ? std::vector<std::string>{"-s", "16"}
                                                : std::vector<std::string>{});
        ASSERT_EQ(run_tool({"parted", "-s", image, "rm", "5"}).status, 0);

        const ToolRun scan = env.run_cli(image, {"scan", "Disk 0", "--type", "lost"});
        EXPECT_TRUE(has(scan.output, "Deleted partition detected - Sector 43008 to 75775\n")) << scan.output;
        EXPECT_TRUE(has(scan.output, std::string(std::string(kind) == "fat12" ? "FAT 12" : "FAT 16") +
                                         " file system"))
            << scan.output;
        EXPECT_TRUE(has(scan.output, "1 lost partition has been detected.")) << scan.output;
    }
}
