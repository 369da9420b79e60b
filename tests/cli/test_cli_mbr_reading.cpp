// Master boot record disks whose tables the tools leave in shapes that are easy to misread: a
// last partition that ends on the disk's last sector, a logical drive whose entry alone was
// zeroed, a first MiB overwritten with data, and a chain link that leads past the disk's end.
// Each is made by sfdisk or parted and mkfs.fat / mkntfs, damaged, then found and mended
// through the command line, and checked by the tools.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/repair_cli_support.h"
#include "repair/boot_code.h"
#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kDiskSectors = 131072;  // 64 MiB
constexpr uint64_t kDiskLast = kDiskSectors - 1;

struct Volume {
    uint64_t first;
    uint32_t sectors;
    const char* kind;  // "fat16", "fat32" or "ntfs"
    const char* text;  // the content of HELLO.TXT put into it
};

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t* entry(uint8_t* table, int i) { return table + 446 + 16 * i; }

void patch(const std::string& image, uint64_t sector, const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> b = read_sectors(image, sector, 1);
    change(b.data());
    write_sectors(image, sector, b);
}

bool is_ntfs(const Volume& v) { return std::string(v.kind) == "ntfs"; }

// Makes each file system and puts HELLO.TXT into it.
void make_volumes(const TestEnv& env, const std::string& image, const std::vector<Volume>& volumes) {
    const std::string host = env.file("hello.txt");
    for (const Volume& v : volumes) {
        make_fs_at(image, v.first, v.sectors, v.kind);
        write_file_bytes(host, std::vector<uint8_t>(v.text, v.text + std::strlen(v.text)));
        if (!is_ntfs(v)) {
            fat_copy_in(image, v.first, host, "HELLO.TXT");
            continue;
        }
        const std::string vol = env.file("ntfs.vol");
        write_file_bytes(vol, read_sectors(image, v.first, v.sectors));
        const ToolRun cp = run_tool({"ntfscp", "-f", vol, host, "/HELLO.TXT"});
        ASSERT_EQ(cp.status, 0) << cp.output;
        write_sectors(image, v.first, read_file_bytes(vol));
    }
}

// Each volume passes its checker and gives its file back.
void expect_volumes_whole(const TestEnv& env, const std::string& image, const std::vector<Volume>& volumes) {
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.first);
        const ToolRun check = check_volume(env, image, v.first, v.sectors, is_ntfs(v));
        EXPECT_EQ(check.status, 0) << check.output;
        const std::string file = is_ntfs(v) ? run_tool({"ntfscat", env.file("check.vol"), "/HELLO.TXT"}).output
                                            : fat_file(image, v.first, "HELLO.TXT");
        EXPECT_EQ(file, v.text);
    }
}

void expect_table(const std::string& image, const std::vector<SfdiskEntry>& expected) {
    const std::vector<SfdiskEntry> table = sfdisk_entries(image);
    ASSERT_EQ(table.size(), expected.size()) << run_tool({"sfdisk", "-d", image}).output;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].start, expected[i].start);
        EXPECT_EQ(table[i].size, expected[i].size);
        EXPECT_EQ(table[i].type, expected[i].type);
    }
}

std::string deleted_line(uint64_t first, uint64_t last) {
    return "Deleted partition detected - Sector " + std::to_string(first) + " to " + std::to_string(last) + "\n";
}

// The lost drive scan lists every volume, the restore brings each back, and the tools agree;
// `repaired` looks at the disk before the rollback gives the damaged one back.
void expect_lost_restored(const TestEnv& env, const std::string& image, const std::vector<Volume>& lost,
                          const std::vector<SfdiskEntry>& table_after,
                          const std::function<void()>& repaired = {}) {
    const std::vector<uint8_t> damaged = read_file_bytes(image);
    const std::string rbk = env.file("run.RBK");
    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "lost"});
    for (const Volume& v : lost) EXPECT_TRUE(has(scan.output, deleted_line(v.first, v.first + v.sectors - 1))) << scan.output;

    const ToolRun done =
        env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "lost", "--select", "all", "--rollback", rbk});
    EXPECT_EQ(done.status, 1) << done.output;
    const std::string says = lost.size() == 1 ? std::string("Disk 0  : 1 deleted drive has been recovered.\n")
                                              : "Disk 0  : " + std::to_string(lost.size()) +
                                                    " deleted drives have been recovered.\n";
    EXPECT_TRUE(has(done.output, says)) << done.output;
    EXPECT_FALSE(has(done.output, "overlap")) << done.output;
    expect_table(image, table_after);
    expect_volumes_whole(env, image, lost);
    if (repaired) repaired();
    expect_sound_and_undone(env, image, rbk, damaged);
}

}  // namespace

// The partitioning tools end the last partition on the disk's last sector; NTFS keeps its
// backup boot sector there. Deleted, such a partition is found by the lost drive scan and by
// the diagnostic scan, also behind an extended partition with free room at its end, and comes
// back with the sectors it had.
TEST(CommandLineMbrReading, DeletedPartitionEndingOnTheLastSectorIsFound) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<Volume> volumes;
        int deleted_entry;  // in the master boot record
        std::vector<SfdiskEntry> table;
    };
    const Case cases[] = {
        {"FAT16 with a 32-bit total behind a primary partition",
         "label: dos\nstart=2048, size=40960, type=6\nstart=43008, type=6\n",
         {{2048, 40960, "fat16", "first\n"}, {43008, 88064, "fat16", "last\n"}},
         1,
         {{2048, 40960, "6"}, {43008, 88064, "6"}}},
        {"FAT16 with a 16-bit total behind an extended partition with room at its end",
         "label: dos\nstart=2048, size=38912, type=6\nstart=40960, size=40960, type=5\nstart=81920, type=6\n"
         "start=43008, size=20480, type=6\n",
         {{2048, 38912, "fat16", "first\n"}, {43008, 20480, "fat16", "logical\n"}, {81920, 49152, "fat16", "last\n"}},
         2,
         {{2048, 38912, "6"}, {40960, 40960, "5"}, {81920, 49152, "6"}, {43008, 20480, "6"}}},
        {"NTFS", "label: dos\nstart=2048, size=40960, type=6\nstart=43008, type=7\n",
         {{2048, 40960, "fat16", "first\n"}, {43008, 88064, "ntfs", "last\n"}},
         1,
         {{2048, 40960, "6"}, {43008, 88064, "7"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("disk.img");
        make_sparse_file(image, kDiskSectors * 512);
        sfdisk_write(image, c.script);
        make_volumes(env, image, c.volumes);
        const Volume& last = c.volumes.back();
        ASSERT_EQ(last.first + last.sectors - 1, kDiskLast);
        patch(image, 0, [&](uint8_t* b) { std::memset(entry(b, c.deleted_entry), 0, 16); });

        const ToolRun diagnostics = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "diagnostics"});
        EXPECT_TRUE(has(diagnostics.output, deleted_line(last.first, kDiskLast))) << diagnostics.output;
        expect_lost_restored(env, image, {last}, c.table);
        expect_volumes_whole(env, image, c.volumes);
    }
}

// parted's layout (1 MiB alignment, the extended partition and its last logical drive to the
// end of the disk) with the last logical drive's entry zeroed and its table and link kept.
TEST(CommandLineMbrReading, ZeroedLogicalEntryOfAPartedLayoutIsFound) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, kDiskSectors * 512);
    ASSERT_EQ(run_tool({"parted", "-s", image, "mklabel", "msdos", "mkpart", "primary", "fat16", "1MiB", "20MiB",
                        "mkpart", "extended", "20MiB", "100%", "mkpart", "logical", "fat16", "21MiB", "37MiB",
                        "mkpart", "logical", "fat16", "38MiB", "100%"})
                  .status,
              0);
    const std::vector<Volume> volumes = {{2048, 38912, "fat16", "primary\n"},
                                         {43008, 32768, "fat16", "one\n"},
                                         {77824, 53248, "fat16", "two\n"}};
    make_volumes(env, image, volumes);
    // The second logical drive's table, where the first one's link leads.
    const std::vector<uint8_t> first_table = read_sectors(image, 40960, 1);
    const uint64_t second_table = 40960 + uint64_t{mbr_entry_start(first_table.data(), 1)};
    ASSERT_LT(second_table, 77824u);
    ASSERT_GT(second_table, 75775u);
    patch(image, second_table, [](uint8_t* b) { std::memset(entry(b, 0), 0, 16); });

    expect_lost_restored(env, image, {volumes[2]},
                         {{2048, 38912, "e"}, {40960, 90112, "f"}, {43008, 32768, "e"}, {77824, 53248, "6"}},
                         [&] {
                             // The drive's own table holds it again, relative to the table.
                             const std::vector<uint8_t> table = read_sectors(image, second_table, 1);
                             EXPECT_EQ(table[446 + 4], 0x06);
                             EXPECT_EQ(mbr_entry_start(table.data(), 0), 77824 - second_table);
                             EXPECT_EQ(mbr_entry_count(table.data(), 0), 53248u);
                             expect_volumes_whole(env, image, volumes);
                         });
}

// A dd to the wrong disk: the first MiB holds data without the signature, so sector 0 holds no
// partitions. The volumes behind it come back into a fresh master boot record, the logical
// drive into the extended chain its table still describes, and the data after sector 0 stays.
TEST(CommandLineMbrReading, FirstMibOverwrittenIsRestoredIntoAFreshTable) {
    TestEnv env;
    const std::string image = env.file("disk.img");
    make_sparse_file(image, kDiskSectors * 512);
    sfdisk_write(image, "label: dos\nstart=2048, size=20480, type=6\nstart=22528, size=40960, type=5\n"
                        "start=63488, type=7\nstart=24576, size=38912, type=6\n");
    const std::vector<Volume> volumes = {{2048, 20480, "fat16", "primary\n"},
                                         {24576, 38912, "fat16", "logical\n"},
                                         {63488, 67584, "ntfs", "ntfs\n"}};
    make_volumes(env, image, volumes);
    std::vector<uint8_t> noise = seeded_bytes(2048 * 512, 0x2545F491);
    noise[510] = 0x12;
    noise[511] = 0x34;
    write_sectors(image, 0, noise);

    expect_lost_restored(env, image, volumes,
                         {{2048, 20480, "6"}, {22528, 40960, "5"}, {63488, 67584, "7"}, {24576, 38912, "6"}},
                         [&] {
                             // Sector 0 is a fresh table; the rest of the MiB stays as the dd left it.
                             const std::vector<uint8_t> mib = read_sectors(image, 0, 2048);
                             EXPECT_TRUE(std::equal(mib.begin(), mib.begin() + kMbrCodeSize, kMbrBootCode));
                             EXPECT_EQ(mib[510], 0x55);
                             EXPECT_EQ(mib[511], 0xAA);
                             EXPECT_TRUE(std::equal(mib.begin() + 512, mib.end(), noise.begin() + 512));
                         });
}

// A link of the extended chain that leads past the disk's end: the repair links the next
// table the extended partition holds, ends the chain where none follows, and reports a
// partition that starts beyond the disk as not fixed instead of giving it a size of 0.
TEST(CommandLineMbrReading, ChainLinkBeyondTheDiskIsMendedOrReportedNotFixed) {
    struct Case {
        const char* name;
        uint64_t table;
        int entry;
        uint8_t type;
        int status;
        std::string says;
        std::string log;
    };
    const Case cases[] = {
        {"link of the first table", 22528, 1, 0x05, 1, "Disk 0  : 1 error has been recovered.\n",
         "The extended partition table at sector 22528 now links to the table at sector 45056.\r\n"},
        {"link added to the last table", 67584, 1, 0x05, 1, "Disk 0  : 1 error has been recovered.\n",
         "The extended partition table at sector 67584 now ends the chain: no further table was found "
         "behind it.\r\n"},
        {"primary entry", 0, 3, 0x06, 4, "Disk 0  :  1 error could not be repaired. \n",
         "Recovery Report - Error could not be repaired because the partition starts beyond the end of the "
         "disk; a size of 0 would leave it there. The error requires a manual repair.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("disk.img"), rbk = env.file("run.RBK");
        make_sparse_file(image, kDiskSectors * 512);
        sfdisk_write(image, "label: dos\nstart=2048, size=20480, type=6\nstart=22528, size=108544, type=5\n"
                            "start=24576, size=20480, type=6\nstart=47104, size=20480, type=6\n"
                            "start=69632, size=20480, type=6\n");
        const std::vector<Volume> volumes = {{2048, 20480, "fat16", "primary\n"},
                                             {24576, 20480, "fat16", "one\n"},
                                             {47104, 20480, "fat16", "two\n"},
                                             {69632, 20480, "fat16", "three\n"}};
        make_volumes(env, image, volumes);
        const std::vector<uint8_t> sound = read_file_bytes(image);
        const std::vector<SfdiskEntry> table = sfdisk_entries(image);
        patch(image, c.table, [&](uint8_t* b) {
            uint8_t* e = entry(b, c.entry);
            e[4] = c.type;
            put32(e + 8, 0x00100000);  // 512 MiB in: past the end of a 64 MiB disk
            put32(e + 12, 2048);
        });
        const std::vector<uint8_t> damaged = read_file_bytes(image);

        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_TRUE(has(scan.output, "Diagnostic check 11 at sector " + std::to_string(c.table) +
                                         "\n    A partition allocation goes past the end of the disk.\n"))
            << scan.output;

        const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--rollback", rbk});
        EXPECT_EQ(done.status, c.status) << done.output;
        EXPECT_TRUE(has(done.output, c.says)) << done.output;
        EXPECT_TRUE(has(env.cli_log(), c.log)) << env.cli_log();
        expect_volumes_whole(env, image, volumes);
        if (c.status == 4) {
            EXPECT_TRUE(read_file_bytes(image) == damaged) << "nothing is written for a repair that is not made";
            continue;
        }
        // Every logical drive is in the chain again, each table as sfdisk made it.
        expect_table(image, table);
        if (c.table == 67584) {
            EXPECT_TRUE(read_file_bytes(image) == sound) << "the added link is cleared";
        }
        const std::vector<uint8_t> link = read_sectors(image, c.table, 1);
        if (c.table == 22528) {
            EXPECT_EQ(link[446 + 16 + 4], 0x05);
            EXPECT_EQ(std::vector<uint8_t>(link.begin() + 446 + 16 + 8, link.begin() + 446 + 32),
                      (std::vector<uint8_t>{0x00, 0x58, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00}));
        }
        expect_sound_and_undone(env, image, rbk, damaged);
    }
}
