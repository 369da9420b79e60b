#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A FAT16 disk made by sfdisk and mkfs.fat whose only entry has a bad boot indicator (0x12).
struct RepairCli {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string rbk = env.file("run.RBK");
    std::vector<uint8_t> damaged;

    RepairCli() {
        make_sparse_file(image, 24ull << 20);
        sfdisk_write(image, "start=2048, size=40960, type=6\n");
        make_fs_at(image, 2048, 40960, "fat16");
        std::vector<uint8_t> b = read_file_bytes(image);
        b[446] = 0x12;
        write_file_bytes(image, b);
        damaged = b;
    }
    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }
};

}  // namespace

TEST(CommandLineRepair, RepairsWithRollbackAndUndoes) {
    RepairCli cli;
    const ToolRun declined = cli.run({"--no", "repair", "Disk 0", "--rollback", cli.rbk});
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);

    const ToolRun done = cli.run({"--yes", "repair", "Disk 0", "--rollback", cli.rbk});
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "FAIL - Minor Error - Boot Sector Diagnostic check 5 at sector 0\n")) << done.output;
    EXPECT_TRUE(has(done.output, "Disk 0  : 1 error has been recovered.\n")) << done.output;
    std::vector<uint8_t> expected = cli.damaged;
    expected[446] = 0;
    EXPECT_EQ(read_file_bytes(cli.image), expected);
    const auto log = read_file_bytes(cli.env.dir + "/cli-state/Halvora.log");
    const std::string text(log.begin(), log.end());
    EXPECT_TRUE(has(text, "Diagnostic check 5 at sector 0 REPAIRED!\r\n"));
    EXPECT_TRUE(has(text, "Successfully Repaired: Errors: 1\r\n"));

    const ToolRun undo = cli.run({"--yes", "rollback", "Disk 0", cli.rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
}

TEST(CommandLineRepair, BootDiskIsNotAvailableYet) {
    RepairCli cli;
    const ToolRun r = cli.run({"--yes", "repair", "Disk 0", "--boot-disk", "/dev/null"});
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(has(r.output, "Creating a Boot Disk is not available yet.")) << r.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
}

namespace {

// Two FAT16 partitions made by sfdisk and mkfs.fat; the second's entry is then deleted, and a
// file on it shows whether it comes back whole.
struct DeletedSecond {
    TestEnv env;
    std::string image = env.file("deleted.img");
    std::string note = env.file("note.txt");

    explicit DeletedSecond(const std::string& second_entry_after = {}) {
        make_sparse_file(image, 32ull << 20);
        sfdisk_write(image, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
        make_fs_at(image, 2048, 20480, "fat16");
        make_fs_at(image, 22528, 20480, "fat16");
        write_file_bytes(note, std::vector<uint8_t>(3000, 'n'));
        fat_copy_in(image, 22528, note, "NOTE.TXT");
        std::vector<uint8_t> b = read_file_bytes(image);
        std::fill(b.begin() + 462, b.begin() + 478, 0);
        write_file_bytes(image, b);
        if (!second_entry_after.empty()) {
            const ToolRun r = run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "--append",
                                        image},
                                       second_entry_after);
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }
};

}  // namespace

TEST(CommandLineRepair, YesRecoversWhatTheLostDriveScanFound) {
    DeletedSecond disk;
    const ToolRun r = disk.run({"--yes", "repair", "Disk 0", "--type", "lost", "--no-rollback"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Would you like to recover the drives now? [y/N] yes (--yes)")) << r.output;
    EXPECT_FALSE(has(r.output, "no (--no)")) << r.output;
    EXPECT_TRUE(has(r.output, "1 deleted drive has been recovered.")) << r.output;

    const ToolRun table = run_tool({"sfdisk", "-d", disk.image});
    EXPECT_TRUE(has(table.output, "start=       22528, size=       20480, type=6")) << table.output;
    const ToolRun back = run_tool({"mtype", "-i", disk.image + "@@" + std::to_string(22528 * 512),
                                   "::NOTE.TXT"});
    EXPECT_EQ(back.output, std::string(3000, 'n'));
}

TEST(CommandLineRepair, ExitsFourWhileProblemsAreLeft) {
    {
        // The boot indicator is repaired; the deleted partition is found but left unselected.
        DeletedSecond disk;
        std::vector<uint8_t> b = read_file_bytes(disk.image);
        b[446] = 0x12;
        write_file_bytes(disk.image, b);
        const ToolRun r =
            disk.run({"--yes", "repair", "Disk 0", "--type", "diagnostics", "--no-rollback"});
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_TRUE(has(r.output, "1 error has been recovered.")) << r.output;
        EXPECT_EQ(read_file_bytes(disk.image)[446], 0);
    }
    {
        // A partition made since over the deleted one's end: its restore is refused.
        DeletedSecond disk("start=36000, size=6000, type=83\n");
        const std::vector<uint8_t> before = read_file_bytes(disk.image);
        const ToolRun r = disk.run({"--yes", "repair", "Disk 0", "--type", "lost", "--no-rollback"});
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_TRUE(has(r.output, "will overlap with an existing partition on the disk.")) << r.output;
        EXPECT_EQ(read_file_bytes(disk.image), before);
    }
}

TEST(CommandLineRepair, DriveHeldByAnotherProgramIsNotChanged) {
    RepairCli cli;
    const int fd = open(cli.image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const ToolRun r = cli.run({"--yes", "repair", "Disk 0", "--no-rollback"});
    close(fd);
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(has(r.output, "Error: " + cli.image +
                                  ": the drive is in use by another program. Let it finish before "
                                  "changing the drive.\n"))
        << r.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
}
