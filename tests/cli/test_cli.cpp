/*
 * Runs the halvora command-line program as a separate process and checks its exit status, output
 * and files for the settings, log and attachment commands. Each Cli object owns a scratch folder
 * and passes it as the configuration and state folders. So runs through one object share settings
 * and log, while tests stay apart. The cases expect status 0 for success, 16 for a usage or
 * attachment error, and 8 when settings or a saved log cannot be written or replaced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

// Runs the halvora command with private folders and no probing of the machine.
struct Cli {
    // Taken once per Cli, so every run through one object sees the same settings and log.
    std::string dir = scratch_dir();

    ToolRun run(std::vector<std::string> args, const std::string& input = {}) const {
        // The two folder options put the settings and the log under the scratch folder instead of
        // their usual places.
        std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                         "--temp-dir", dir + "/state"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv, input);
    }
    // The log lives in the state folder passed as --temp-dir.
    std::string log_file() const { return dir + "/state/Halvora.log"; }
};

// The file's bytes as a string with line endings left as stored, so tests can match \r\n.
std::string file_text(const std::string& path) {
    auto b = read_file_bytes(path);
    return {b.begin(), b.end()};
}

}  // namespace

// A fresh configuration shows word 0 with every flag off. Setting auto_detect_lost by a dashed,
// mixed-case name gives 0x8000, an unknown flag name is a usage error (16), and defaults stores
// 0x326F.
TEST(CommandLine, SettingsShowSetAndDefaults) {
    Cli cli;
    make_sparse_file(cli.dir + "/sample.img", 1 << 20);
    auto shown = cli.run({"--disk", cli.dir + "/sample.img", "settings", "show"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("settings word 0x00000000"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("auto_detect_lost           off  Detect Lost Partitions Automatically"),
              std::string::npos) << shown.output;

    auto set = cli.run({"settings", "set", "Auto-Detect-Lost", "on"});
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_NE(cli.run({"settings", "show"}).output.find("settings word 0x00008000"), std::string::npos);

    auto unknown = cli.run({"settings", "set", "no_such_flag", "on"});
    EXPECT_EQ(unknown.status, 16);
    EXPECT_NE(unknown.output.find("no settings flag is named no_such_flag"), std::string::npos);

    EXPECT_EQ(cli.run({"settings", "defaults"}).status, 0);
    auto json = cli.run({"--json", "settings", "show"});
    EXPECT_NE(json.output.find("\"word\": 12911"), std::string::npos) << json.output;  // 0x326F
}

// Makes a folder unchangeable for as long as it lives: the immutable attribute where the file
// system has one, else a read-only bind mount over the folder.
struct FrozenFolder {
    std::string dir;
    std::string undo;  // "chattr", "mount" or empty when neither worked
    std::string why;   // the system's text for what a change of the folder then meets

    // Tries the immutable attribute first. Failing that, it bind-mounts the folder onto itself and
    // remounts it read-only. If the remount fails, the bind mount is removed and undo is left
    // empty, so the caller can skip.
    explicit FrozenFolder(const std::string& folder) : dir(folder) {
        if (run_tool({"chattr", "+i", dir}).status == 0) {
            undo = "chattr";
            why = "Operation not permitted";
        } else if (run_tool({"mount", "--bind", dir, dir}).status == 0) {
            undo = "mount";
            why = "Read-only file system";
            if (run_tool({"mount", "-o", "remount,ro,bind", dir}).status != 0) {
                run_tool({"umount", dir});
                undo.clear();
            }
        }
    }
    // Undoes only what the constructor did, as recorded in undo; an empty undo touches nothing.
    ~FrozenFolder() {
        if (undo == "chattr") run_tool({"chattr", "-i", dir});
        if (undo == "mount") run_tool({"umount", dir});
    }
    // Copying is deleted so that only one object undoes the attribute or mount.
    FrozenFolder(const FrozenFolder&) = delete;
    FrozenFolder& operator=(const FrozenFolder&) = delete;
};

// Both set and defaults must fail with status 8 and the exact message when the settings file
// cannot be written. Two causes are tried: a folder in the file's place, and a configuration
// folder that refuses changes.
TEST(CommandLine, SettingsThatCannotBeStoredAreReportedAndChangeNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
    };
    const std::vector<Case> cases = {
        {"set", {"settings", "set", "check_bootable", "on"}},
        {"defaults", {"settings", "defaults"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The settings file's name is taken by a folder.
            Cli cli;
            const std::string file = cli.dir + "/config/settings.bin";
            std::filesystem::create_directories(file);
            // The configuration folder itself is made owner-writable, so the directory standing in
            // the file's place is what the write meets.
            chmod((cli.dir + "/config").c_str(), 0700);
            const auto run = cli.run(c.command);
            EXPECT_EQ(run.status, 8) << run.output;
            EXPECT_EQ(run.output, "halvora: the settings could not be stored in " + file +
                                      " (Is a directory); nothing was changed\n");
            // The failed store neither replaced the folder nor wrote into it.
            EXPECT_TRUE(std::filesystem::is_directory(file));
            EXPECT_TRUE(std::filesystem::is_empty(file));
        }
        {
            // The configuration folder cannot be changed.
            Cli cli;
            // Stores 0x8000 first, so there is a file whose bytes can be compared after the failed
            // run.
            ASSERT_EQ(cli.run({"settings", "set", "auto_detect_lost", "on"}).status, 0);
            const std::string file = cli.dir + "/config/settings.bin";
            const auto before = read_file_bytes(file);
            std::string why;
            {
                FrozenFolder frozen(cli.dir + "/config");
                // GTEST_SKIP returns from the test body, so the remaining cases are skipped as
                // well.
                if (frozen.undo.empty())
                    GTEST_SKIP() << "neither chattr +i nor a read-only bind mount works here";
                why = frozen.why;
                const auto run = cli.run(c.command);
                EXPECT_EQ(run.status, 8) << run.output;
                EXPECT_EQ(run.output, "halvora: the settings could not be stored in " + file +
                                          " (" + why + "); nothing was changed\n");
            }
            // Checked after the folder is released: the file's bytes are unchanged and the stored
            // word still reads 0x8000.
            EXPECT_EQ(read_file_bytes(file), before);
            EXPECT_NE(cli.run({"settings", "show"}).output.find("settings word 0x00008000"),
                      std::string::npos);
        }
    }
}

// Each run appends to the log in the state folder instead of replacing it.
TEST(CommandLine, LogIsCarriedFromRunToRun) {
    Cli cli;
    ASSERT_EQ(cli.run({"settings", "show"}).status, 0);
    const std::string first = file_text(cli.log_file());
    EXPECT_NE(first.find(" - Logging Started\r\n"), std::string::npos) << first;

    ASSERT_EQ(cli.run({"settings", "show"}).status, 0);
    const std::string second = file_text(cli.log_file());
    // The second log begins with the whole first log.
    ASSERT_EQ(second.compare(0, first.size(), first), 0);
    // The second run begins with a line holding only the stamp.
    const std::string added = second.substr(first.size());
    // The first added line ends in " - " three characters before its line break, so it holds the
    // stamp and nothing after it.
    EXPECT_EQ(added.find(" - \r\n"), added.find("\r\n") - 3) << added;

    // Showing prints the log and leaves the file as it was.
    auto shown = cli.run({"log", "show"});
    EXPECT_EQ(shown.status, 0);
    // log show prints lines ending in \n while the file keeps \r\n, and showing leaves the file as
    // it was.
    EXPECT_NE(shown.output.find("Logging Started\n"), std::string::npos);
    EXPECT_EQ(file_text(cli.log_file()), second);
}

// Clearing asks first, and an unanswered question counts as No; --yes empties the file. The
// "Logging Started" found in the saved log comes from the save run, since the file was empty after
// the clear.
TEST(CommandLine, LogClearAndSave) {
    Cli cli;
    ASSERT_EQ(cli.run({"settings", "show"}).status, 0);

    // No terminal and no answer given: the question is answered No.
    auto declined = cli.run({"log", "clear"});
    EXPECT_NE(declined.output.find("Warning: Are you sure you want to CLEAR the event log? [y/N] no"),
              std::string::npos) << declined.output;
    EXPECT_NE(file_text(cli.log_file()).find("Logging Started"), std::string::npos);

    auto cleared = cli.run({"--yes", "log", "clear"});
    EXPECT_NE(cleared.output.find("Event Log: Event log cleared successfully."), std::string::npos);
    EXPECT_EQ(file_text(cli.log_file()), "");

    const std::string saved = cli.dir + "/saved.txt";
    auto save = cli.run({"log", "save", saved});
    EXPECT_EQ(save.status, 0) << save.output;
    EXPECT_NE(save.output.find("Log file created: Log file created successfully."), std::string::npos);
    EXPECT_NE(file_text(saved).find("Logging Started\r\n"), std::string::npos);

    // Replacing asks first; No keeps the file and fails the command.
    write_file_bytes(saved, {'x'});
    // Replacing an existing file asks first; --no declines, the status is 8, and the file still
    // holds "x".
    auto kept = cli.run({"--no", "log", "save", saved});
    EXPECT_EQ(kept.status, 8);
    EXPECT_EQ(file_text(saved), "x");
}

// Usage errors exit 16: no command, an unknown option, or both --yes and --no. --help alone
// succeeds.
TEST(CommandLine, UsageErrors) {
    Cli cli;
    EXPECT_EQ(cli.run({}).status, 16);
    EXPECT_EQ(cli.run({"--bogus", "log", "show"}).status, 16);
    EXPECT_EQ(cli.run({"--yes", "--no", "log", "show"}).status, 16);
    EXPECT_EQ(cli.run({"--help"}).status, 0);
}

// Each attachment here is refused with status 16 and one exact line. The cases are a pipe, an
// empty image for both scan and layout, and one image attached twice, through a symbolic link or
// once as a disk and once as a volume.
TEST(CommandLine, AttachmentsThatCannotBeDrivesAreRefused) {
    Cli cli;
    const std::string image = cli.dir + "/disk.img";
    make_sparse_file(image, 8ull << 20);
    const std::string fifo = cli.dir + "/pipe";
    // A named pipe; opening it for reading would wait for a writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = cli.dir + "/empty.img";
    make_sparse_file(empty, 0);
    const std::string link = cli.dir + "/link.img";
    // The link resolves to image, so attaching both names attaches one file twice, and the second
    // name is the one reported.
    std::filesystem::create_symlink(image, link);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        // A pipe would block the open for ever; it is refused before anything opens it.
        {{"--disk", fifo, "layout", "0"}, fifo + " is not a disk image or a block device."},
        {{"--disk", empty, "scan", "0"}, empty + " holds no whole sector and cannot be used as a drive."},
        {{"--disk", empty, "layout", "0"}, empty + " holds no whole sector and cannot be used as a drive."},
        {{"--disk", image, "--disk", link, "scan", "0"}, link + " is attached twice (also as " + image + ")."},
        {{"--disk", image, "--volume", image, "drives"}, image + " is attached twice (also as " + image + ")."},
    };
    for (const Case& c : cases) {
        const ToolRun r = cli.run(c.args);
        // The message is the whole output, prefixed "halvora: " and ending in a single newline.
        EXPECT_EQ(r.status, 16) << r.output;
        EXPECT_EQ(r.output, "halvora: " + c.message + "\n");
    }
}

// A 1 GiB image has 2,097,152 sectors, so its highest sector is 2,097,151. Times 512 that is
// 1,073,741,312 bytes, or 1023.9995 MB, printed with two decimals as 1024.00 MB.
TEST(CommandLine, DiskSizeTextIsItsHighestSectorTimes512) {
    Cli cli;
    const std::string image = cli.dir + "/disk.img";
    make_sparse_file(image, 1ull << 30);
    const ToolRun r = cli.run({"--disk", image, "drives"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("\nDisk 0 (1024.00 MB)\n"), std::string::npos) << r.output;
}
