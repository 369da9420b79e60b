/*
 * Tests the rollback command and the kelvane tool against a disk whose changes are written into a
 * rollback file by the fixture. RollbackCli builds the image, keeps its bytes from before any
 * change, then records two sector changes through a session. Each test then runs the command-line
 * tool or kelvane and compares the image with those saved bytes, or with the changed bytes when
 * nothing may be written.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/rollback_support.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// The original bytes are taken before record_changes runs, so they differ from the image the tests
// start with, and a full rollback must bring them back exactly.
struct RollbackCli {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string rbk = env.file("changes.RBK");
    std::vector<uint8_t> original;

    RollbackCli() {
        make_rollback_disk(image);
        original = read_file_bytes(image);
        auto s = env.session({{image, false, false}});
        // The changes are recorded in order, sector 2100 first and 2200 second; the rollback
        // undoes them in reverse, as the log order check below shows. Tag 45 is listed as
        // "Diagnostic check 45" and the restore tag as a deleted partition.
        record_changes(*s, "Disk 0", rbk, 0,
                       {{2100, 1, 45, fill_with(0x61)}, {2200, 1, kRollbackTagRestore, fill_with(0x62)}});
    }

    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }
    std::string log() const { return env.cli_log(); }
};

// A plain substring test: an empty part is found in any text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CommandLineRollback, AsksThenUndoesLastChangeFirst) {
    RollbackCli cli;
    // Stops the test when the fixture's constructor already failed fatally, instead of going on
    // with a half-made rollback file.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<uint8_t> changed = read_file_bytes(cli.image);
    const std::string listing =
        "The following changes will be rolled back:\nDiagnostic check 45 at sector 2100\n"
        "Deleted partition detected at sector 2200\n";

    // No terminal and no answer given: declined, nothing written.
    const ToolRun declined = cli.run({"rollback", "0", cli.rbk});
    // Exit status 8 marks a declined or refused run and 1 a finished rollback, in this file and
    // the other.
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_TRUE(has(declined.output, listing)) << declined.output;
    EXPECT_TRUE(has(declined.output,
                    "Confirm: Disk 0 : You are about to commit these changes to the disk.\nAre you sure "
                    "you want to proceed? [y/N] no (no terminal to ask)"))
        << declined.output;
    EXPECT_EQ(read_file_bytes(cli.image), changed);
    EXPECT_FALSE(has(cli.log(), "Rollback process started"));

    const ToolRun applied = cli.run({"--yes", "rollback", "Disk 0", cli.rbk});
    EXPECT_EQ(applied.status, 1) << applied.output;
    EXPECT_TRUE(has(applied.output, "2 Repairs Successfully Rolled Back\n")) << applied.output;
    EXPECT_FALSE(has(applied.output, "restart")) << "an image needs no restart";
    EXPECT_EQ(read_file_bytes(cli.image), cli.original);
    const std::string log = cli.log();
    // No separate found-check is needed for the first three positions, because npos is the largest
    // size_t. If started is npos, started < last fails. If last or first is npos, the next
    // comparison fails. Since status must also differ from npos, all four lines must be present
    // and in this order.
    const size_t started = log.find(" - Rollback process started on Disk 0 \r\n");
    const size_t last = log.find(" - Deleted partition recovery at sector 2200 rolled back.\r\n");
    const size_t first = log.find(" - Repair for error 45 at sector 2100 rolled back\r\n");
    const size_t status = log.find(" - 2 Repairs Successfully Rolled Back\r\n");
    EXPECT_TRUE(started < last && last < first && first < status && status != std::string::npos) << log;
}

TEST(CommandLineRollback, RefusesBadArguments) {
    RollbackCli cli;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    write_file_bytes(cli.env.file("foreign.RBK"), std::vector<uint8_t>(2000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // File problems end with 8, while an unknown drive or a missing FILE argument ends with 16.
    // None of these may touch the image, which is checked once after the loop.
    const Case cases[] = {
        {{"--yes", "rollback", "0", cli.env.file("foreign.RBK")}, 8,
         "File Error: The file you have selected does not appear to be a valid rollback file or is corrupt"},
        {{"--yes", "rollback", "0", cli.env.file("none.RBK")}, 8,
         "File not found: Rollback file does not exist. Please try again."},
        {{"--yes", "rollback", "7", cli.rbk}, 16, "halvora: no drive is named 7"},
        {{"rollback", "0"}, 16, "FILE is required"},
    };
    const std::vector<uint8_t> changed = read_file_bytes(cli.image);
    for (const Case& c : cases) {
        const ToolRun r = cli.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
    }
    EXPECT_EQ(read_file_bytes(cli.image), changed);
}

// kelvane's own forms: `--disk DEV FOLDER` takes FOLDER as the folder of .RBK files, not as a
// second disk; each `--disk` names one disk, in BIOS order, and the folder may come first.
TEST(CommandLineRollback, KelvaneTakesAFolderAfterItsDisk) {
    struct Case {
        const char* name;
        // An "other" entry is swapped for a second, all-zero image that kelvane sees as a second
        // disk.
        std::vector<std::string> args;  // {} stands for the image, "F" for the folder
        const char* checked;
    };
    const Case cases[] = {
        {"--disk DEV FOLDER", {"--disk", "", "F"}, "Checking Drive 80\nFound match"},
        {"FOLDER --disk DEV", {"F", "--disk", ""}, "Checking Drive 80\nFound match"},
        {"two disks, then the folder", {"--disk", "other", "--disk", "", "F"},
         "Checking Drive 80\nChecking Drive 81\nFound match on Physical Disk 81 at Sector 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RollbackCli cli;
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::string folder = cli.env.file("rbk"), other = cli.env.file("other.img");
        std::filesystem::create_directories(folder);
        // Moved under a new name so that kelvane finds it only by listing the folder; input "1\nY"
        // picks the first listed file and confirms.
        std::filesystem::rename(cli.rbk, folder + "/RollBack_0.RBK");
        write_file_bytes(other, std::vector<uint8_t>(64 * 512, 0));
        std::vector<std::string> argv = {HALVORA_KELVANE_PATH};
        for (const std::string& a : c.args)
            argv.push_back(a.empty() ? cli.image : a == "F" ? folder : a == "other" ? other : a);

        const ToolRun undo = run_tool(argv, "1\nY");
        EXPECT_EQ(undo.status, 1) << undo.output;
        EXPECT_TRUE(has(undo.output, "1 - RollBack_0.RBK\n")) << undo.output;
        EXPECT_TRUE(has(undo.output, c.checked)) << undo.output;
        EXPECT_TRUE(has(undo.output, "2 Sectors will be reverted\n")) << undo.output;
        EXPECT_EQ(read_file_bytes(cli.image), cli.original);
        // The all-zero disk stays zero, so only the disk whose sectors match the rollback file is
        // written, including in the case where it is 81.
        EXPECT_EQ(read_file_bytes(other), std::vector<uint8_t>(64 * 512, 0));
    }
}
