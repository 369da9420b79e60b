/*
 * Drives the command line's `edit` command against a small synthetic disk image and checks what it
 * shows, what it refuses, what it writes and how a rollback undoes it. `EditCli` builds one
 * 8192-sector image per test and keeps its bytes as `original`, so each test can prove that
 * refused or read-only runs leave the disk untouched. Tests run the tool repeatedly on the same
 * image, so later steps in a test start from the state the earlier ones left.
 */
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
    // Declared after `env` on purpose: members initialise in declaration order, so `env` must
    // exist before `file()` is called here.
    std::string image = env.file("disk.img");
    std::vector<uint8_t> original;

    EditCli() {
        SyntheticDisk d(8192);
        // Table at sector 0: slot 0 is a bootable type-6 partition at 63 for 1000 sectors, and
        // slot 1 is an extended partition at 2000; the test output below confirms this mapping.
        d.mbr_entry(0, 0, 0x06, 63, 1000, true);
        d.mbr_entry(0, 1, 0x05, 2000, 4000);
        // The extended partition's own table at sector 2000 holds one 500-sector entry, which
        // `edit --sector 2000` shows.
        d.mbr_entry(2000, 0, 0x06, 63, 500);
        uint8_t* b = d.sector(63);
        b[0] = 0xEB;
        std::memcpy(b + 3, "MSDOS5.0", 8);
        // `put16` takes an offset from the start of the image, so sector 63's field at byte 11 is
        // 63*512+11.
        d.put16(63 * 512 + 11, 512);
        b[13] = 4;
        // Reserved sectors sit at byte 14 of sector 63; the second test rewrites this same field
        // from 32 to 6.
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
    // Only showing fields must never write, so the whole image still equals the bytes saved at
    // construction.
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);
}

TEST(CommandLineEdit, ChangesThroughTheSameChecksAndRollback) {
    EditCli cli;
    const std::string rbk = cli.env.file("edit.RBK");

    // Sectors per cluster is a one-byte field, so 256 is rejected with status 8 and the image
    // stays as built.
    const ToolRun refused = cli.run({"--yes", "edit", "0", "--sector", "63", "--set", "sectors per cluster=256"});
    EXPECT_EQ(refused.status, 8) << refused.output;
    EXPECT_TRUE(has(refused.output, "Sectors Per Cluster value is too large.  The maximum allowed is 255"))
        << refused.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun unknown = cli.run({"--yes", "edit", "0", "--set", "Colour=blue"});
    // An unknown field name ends with 16, a different status from the refused value's 8.
    EXPECT_EQ(unknown.status, 16) << unknown.output;

    // Without `--yes` the change is not made: status 8 and unchanged bytes.
    const ToolRun declined = cli.run({"edit", "0", "--sector", "63", "--set", "ReservedSectors=6"});
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun changed = cli.run(
        {"--yes", "edit", "0", "--sector", "63", "--set", "Reserved Sectors=6", "--rollback", rbk});
    EXPECT_EQ(changed.status, 0) << changed.output;
    const std::vector<uint8_t> after = read_file_bytes(cli.image);
    // Offset 63*512+14 is the reserved-sectors field, read little-endian.
    EXPECT_EQ(le16(after.data() + 63 * 512 + 14), 6);
    const std::string log = cli.log();
    const size_t a = log.find(" - Disk editor changes saved to sector 63 of Disk 0 \r\n");
    const size_t b = log.find(" - Reserved sectors changed from 32 to 6\r\n");
    const size_t c = log.find(" - Number of boot sectors changed from 32 to 6\r\n");
    const size_t d = log.find(" - Changes written to the disk\r\n");
    const size_t e = log.find(" - Rollback file created at: " + rbk + "\r\n");
    // `npos` is the largest `size_t`, so the chain of `<` together with `e != npos` proves that
    // all five lines are present and in this order.
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e != std::string::npos) << log;
    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    // Editing one boot sector records one sector pair in the rollback file.
    EXPECT_EQ(f.pairs.size(), 1u);

    const ToolRun undone = cli.run({"--yes", "rollback", "0", rbk});
    EXPECT_EQ(undone.status, 1) << undone.output;
    // Undoing restores the bytes from before the edit, which here are the original ones.
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);

    const ToolRun zeroed = cli.run({"--yes", "edit", "0", "--sector", "2000", "--zero", "--no-rollback"});
    EXPECT_EQ(zeroed.status, 0) << zeroed.output;
    EXPECT_TRUE(has(cli.log(), " - Disk Sector 2000 has been set to zero\r\n"));
    const std::vector<uint8_t> z = read_file_bytes(cli.image);
    // `--zero` clears a block of four sectors, 2000 to 2003, not only the sector named.
    EXPECT_TRUE(std::all_of(z.begin() + 2000 * 512, z.begin() + 2004 * 512, [](uint8_t x) { return x == 0; }));
}

// A block must lie on the disk: the last four sectors can be zeroed, a block that would run past
// the end is refused before any question, and a sector past the end is named as such instead of
// being shown as empty fields. The image never grows.
TEST(CommandLineEdit, BlockPastTheEndOfTheDiskIsRefused) {
    EditCli cli;
    // 8191 is the last sector of an 8192-sector image, so it is still shown as a sector.
    const ToolRun shown = cli.run({"edit", "0", "--sector", "8191"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_TRUE(has(shown.output, "Sector: 8191\n")) << shown.output;

    const ToolRun beyond = cli.run({"edit", "0", "--sector", "8192"});
    EXPECT_EQ(beyond.status, 16) << beyond.output;
    EXPECT_EQ(beyond.output, "halvora: Sector 8192 is beyond the end of the drive. Its last sector is 8191.\n");

    // A block starting at 8189 would end at 8192 and one at 8191 at 8194, so both fall past the
    // last sector.
    for (const char* sector : {"8189", "8191"}) {
        SCOPED_TRACE(sector);
        const ToolRun refused = cli.run({"--yes", "edit", "0", "--sector", sector, "--zero", "--no-rollback"});
        EXPECT_EQ(refused.status, 8) << refused.output;
        EXPECT_TRUE(has(refused.output,
                        std::string("Update Failed: The block of sectors ") + sector + " to " +
                            std::to_string(std::stoi(sector) + 3) +
                            " does not fit on the drive: its last sector is 8191.\n"
                            "Nothing has been written to the disk."))
            << refused.output;
        // The block check must come before the confirmation, so the destroy question never
        // appears.
        EXPECT_FALSE(has(refused.output, "You are about to destroy")) << "asked before refusing";
        EXPECT_EQ(read_file_bytes(cli.image), cli.original);
    }

    // 8188 to 8191 is the highest block that fits.
    const ToolRun last = cli.run({"--yes", "edit", "0", "--sector", "8188", "--zero", "--no-rollback"});
    EXPECT_EQ(last.status, 0) << last.output;
    std::vector<uint8_t> expected = cli.original;
    // Filling from 8188*512 to the end covers exactly four sectors; comparing the whole vector
    // also proves that the image did not grow.
    std::fill(expected.begin() + 8188 * 512, expected.end(), 0);
    EXPECT_EQ(read_file_bytes(cli.image), expected);
}

// Runs without a named rollback file each get a file of their own: the second never replaces
// the first one's undo data, and both undo in turn to the original bytes.
TEST(CommandLineEdit, DefaultRollbackFileIsNeverReplaced) {
    EditCli cli;
    const std::string desktop = cli.env.dir + "/desktop";
    const std::string folder = desktop + "/RollBack Files/";
    // The tool is started through `env` so `XDG_DESKTOP_DIR` points into the test folder, which is
    // where the default `RollBack Files` folder is created.
    auto run = [&cli, &desktop](std::vector<std::string> args) {
        std::vector<std::string> argv = {"env", "XDG_DESKTOP_DIR=" + desktop, HALVORA_CLI_PATH,
                                         "--no-probe", "--config-dir", cli.env.dir + "/cli-config",
                                         "--temp-dir", cli.env.dir + "/cli-state", "--disk", cli.image};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    };

    const ToolRun first = run({"--yes", "edit", "0", "--sector", "63", "--set", "Reserved Sectors=6"});
    EXPECT_EQ(first.status, 0) << first.output;
    const std::vector<uint8_t> after_first = read_file_bytes(cli.image);
    const std::vector<uint8_t> first_file = read_file_bytes(folder + "RollBack_0.RBK");
    ASSERT_FALSE(first_file.empty());

    // This second run names no file, so it must pick a new name (`RollBack_0_2.RBK`) rather than
    // overwrite the first.
    const ToolRun second = run({"--yes", "edit", "0", "--sector", "63", "--zero"});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_FALSE(has(second.output, "already exists")) << second.output;
    EXPECT_EQ(read_file_bytes(folder + "RollBack_0.RBK"), first_file);
    EXPECT_TRUE(has(cli.log(), " - Rollback file created at: " + folder + "RollBack_0.RBK\r\n"));
    EXPECT_TRUE(has(cli.log(), " - Rollback file created at: " + folder + "RollBack_0_2.RBK\r\n"));

    // A named file is still replaced only after the question.
    const std::vector<uint8_t> after_second = read_file_bytes(cli.image);
    const ToolRun named = run({"--yes", "edit", "0", "--sector", "63", "--zero", "--rollback",
                               folder + "RollBack_0.RBK"});
    // The named run asks about replacing the existing file, and the image must keep the bytes it
    // had after the second run.
    ASSERT_EQ(read_file_bytes(cli.image), after_second);
    EXPECT_TRUE(has(named.output, "The file " + folder + "RollBack_0.RBK already exists. Do you want to "
                                  "replace the existing file?")) << named.output;
    // Restores the first run's undo data, whatever the named run did to that file, so the undo
    // chain below can be checked.
    write_file_bytes(folder + "RollBack_0.RBK", first_file);

    // Undo in reverse order: the second file brings back the state after the first edit, and only
    // then does the first file lead back to the original.
    const ToolRun undo_second = run({"--yes", "rollback", "0", folder + "RollBack_0_2.RBK"});
    EXPECT_EQ(undo_second.status, 1) << undo_second.output;
    EXPECT_EQ(read_file_bytes(cli.image), after_first);
    const ToolRun undo_first = run({"--yes", "rollback", "0", folder + "RollBack_0.RBK"});
    EXPECT_EQ(undo_first.status, 1) << undo_first.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);
}
