#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "repair/rollback_file.h"
#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

struct EditCli {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::vector<uint8_t> original;

    EditCli() {
        SyntheticDisk d(8192);
        d.mbr_entry(0, 0, 0x06, 63, 1000, true);
        d.mbr_entry(0, 1, 0x05, 2000, 4000);
        d.mbr_entry(2000, 0, 0x06, 63, 500);
        uint8_t* b = d.sector(63);
        b[0] = 0xEB;
        std::memcpy(b + 3, "MSDOS5.0", 8);
        d.put16(63 * 512 + 11, 512);
        b[13] = 4;
        d.put16(63 * 512 + 14, 32);
        std::memcpy(b + 54, "FAT16   ", 8);
        b[510] = 0x55;
        b[511] = 0xAA;
        d.save(image);
        original = d.bytes;
    }

    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }
    std::string log() const { return env.cli_log(); }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CommandLineEdit, ShowsTheFieldsOfEachMode) {
    EditCli cli;
    const ToolRun table = cli.run({"edit", "0"});
    EXPECT_EQ(table.status, 0) << table.output;
    EXPECT_TRUE(has(table.output, "Mode: Partition Mode\nPartition 0 (Online)\n  Bootable: yes\n  Starting Sector: 63\n"
                                  "  Length: 1000\n  File System: 6\nPartition 1 (Online)\n"))
        << table.output;
    EXPECT_TRUE(has(table.output, "Partition 3 (Deleted/Empty)\n")) << table.output;

    const ToolRun extended = cli.run({"edit", "Disk 0", "--sector", "2000"});
    EXPECT_TRUE(has(extended.output, "What would you like to edit?: Extended Partition at sector 2000\n"))
        << extended.output;
    EXPECT_TRUE(has(extended.output, "  Length: 500\n")) << extended.output;

    const ToolRun boot = cli.run({"edit", "0", "--sector", "63"});
    EXPECT_TRUE(has(boot.output, "Mode: Boot Sector Mode\nFile System: FAT 16\nBytes Per Sector: 512\n"
                                 "Sectors Per Cluster: 4\n"))
        << boot.output;
    EXPECT_TRUE(has(boot.output, "Reserved Sectors: 32\n")) << boot.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);
}

TEST(CommandLineEdit, ChangesThroughTheSameChecksAndRollback) {
    EditCli cli;
    const std::string rbk = cli.env.file("edit.RBK");

    const ToolRun refused = cli.run({"--yes", "edit", "0", "--sector", "63", "--set", "sectors per cluster=256"});
    EXPECT_EQ(refused.status, 8) << refused.output;
    EXPECT_TRUE(has(refused.output, "Sectors Per Cluster value is too large.  The maximum allowed is 255"))
        << refused.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun unknown = cli.run({"--yes", "edit", "0", "--set", "Colour=blue"});
    EXPECT_EQ(unknown.status, 16) << unknown.output;

    const ToolRun declined = cli.run({"edit", "0", "--sector", "63", "--set", "ReservedSectors=6"});
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun changed = cli.run(
        {"--yes", "edit", "0", "--sector", "63", "--set", "Reserved Sectors=6", "--rollback", rbk});
    EXPECT_EQ(changed.status, 0) << changed.output;
    const std::vector<uint8_t> after = read_file_bytes(cli.image);
    EXPECT_EQ(le16(after.data() + 63 * 512 + 14), 6);
    const std::string log = cli.log();
    const size_t a = log.find(" - Disk editor changes saved to sector 63 of Disk 0 \r\n");
    const size_t b = log.find(" - Reserved sectors changed from 32 to 6\r\n");
    const size_t c = log.find(" - Number of boot sectors changed from 32 to 6\r\n");
    const size_t d = log.find(" - Changes written to the disk\r\n");
    const size_t e = log.find(" - Rollback file created at: " + rbk + "\r\n");
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e != std::string::npos) << log;
    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    EXPECT_EQ(f.pairs.size(), 1u);

    const ToolRun undone = cli.run({"--yes", "rollback", "0", rbk});
    EXPECT_EQ(undone.status, 1) << undone.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun zeroed = cli.run({"--yes", "edit", "0", "--sector", "2000", "--zero", "--no-rollback"});
    EXPECT_EQ(zeroed.status, 0) << zeroed.output;
    EXPECT_TRUE(has(cli.log(), " - Disk Sector 2000 has been set to zero\r\n"));
    const std::vector<uint8_t> z = read_file_bytes(cli.image);
    EXPECT_TRUE(std::all_of(z.begin() + 2000 * 512, z.begin() + 2004 * 512, [](uint8_t x) { return x == 0; }));
}
