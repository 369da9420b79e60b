#include <gtest/gtest.h>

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

// A rollback path that names the drive itself, or a link to it, is refused before anything is
// written, whatever the answers: the image keeps every byte and its size.
TEST(CommandLineRepair, RollbackFileOverTheDiskIsRefused) {
    RepairCli cli;
    const std::string link = cli.env.file("link.RBK");
    ASSERT_EQ(::symlink(cli.image.c_str(), link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string path;
    };
    const Case cases[] = {
        {{"--yes", "repair", "Disk 0", "--rollback", cli.image}, cli.image},
        {{"--yes", "repair", "Disk 0", "--rollback", link}, link},
        {{"--yes", "edit", "0", "--zero", "--rollback", cli.image}, cli.image},
        {{"--yes", "edit", "0", "--zero", "--rollback", link}, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.path);
        const ToolRun r = cli.run(c.args);
        EXPECT_EQ(r.status, 8) << r.output;
        EXPECT_TRUE(has(r.output, "File Error: The file " + c.path +
                                      " is a drive or a device. Saving the rollback file there would "
                                      "overwrite it.\nPlease select another location for the Rollback "
                                      "file."))
            << r.output;
        EXPECT_FALSE(has(r.output, "already exists")) << "the replace question was asked";
        EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
    }
}
