#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small partitioned disk with one healthy FAT volume, and the command over it.
struct ErrorsCli {
    std::string dir = scratch_dir();
    std::string image = dir + "/disk.img";

    ErrorsCli() {
        make_sparse_file(image, 4096ull * 512);
        sfdisk_write(image, "label: dos\nstart=2048, size=2048, type=1\n");
        make_fs_at(image, 2048, 2048, "fat12", {"-i", "C0FFEE11"});
    }
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> out = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                        "--temp-dir", dir + "/state"};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    ToolRun run(const std::vector<std::string>& args) const { return run_tool(argv(args)); }
    // The same as a user without rights: nobody, with folders of its own for the settings and
    // the log, and the image readable but not writable.
    ToolRun run_as_nobody(const std::vector<std::string>& args) const {
        std::vector<std::string> out = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        const std::vector<std::string> cli = argv(args);
        out.insert(out.end(), cli.begin(), cli.end());
        return run_tool(out);
    }
    void open_to_nobody() const {
        for (fs::path p = dir; p != p.root_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
        // The settings and log folders are nobody's own, as a user's home folders are.
        const passwd* user = ::getpwnam("nobody");
        ASSERT_NE(user, nullptr);
        for (const char* sub : {"/config", "/state"}) {
            fs::create_directories(dir + sub);
            ASSERT_EQ(::chown((dir + sub).c_str(), user->pw_uid, user->pw_gid), 0);
            fs::permissions(dir + sub, fs::perms::owner_all);
        }
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    }
};

}  // namespace

// An attached image that cannot be opened is named with the system's reason, before anything
// else, and the run ends with 8; with --json the error is one JSON object on standard error.
TEST(CommandLineErrors, AttachmentThatCannotBeOpenedIsNamedWithTheReason) {
    ErrorsCli cli;
    const std::string missing = cli.dir + "/nope.img";
    ToolRun r = cli.run({"--disk", missing, "drives"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, "halvora: " + missing + ": No such file or directory\n");

    r = cli.run({"--json", "--volume", missing, "drives"});
    EXPECT_EQ(r.status, 8);
    const nlohmann::json j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["error"]["message"], missing + ": No such file or directory");
    EXPECT_EQ(j["error"]["path"], missing);
    EXPECT_EQ(j["error"]["reason"], "No such file or directory");
    EXPECT_EQ(j["error"]["errno"], ENOENT);

    // Readable by root only: a user without rights is told so.
    cli.open_to_nobody();
    fs::permissions(cli.image, fs::perms::owner_read | fs::perms::owner_write);
    r = cli.run_as_nobody({"--disk", cli.image, "drives"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.output, "halvora: " + cli.image + ": Permission denied\n");
}

// Every command that changes a disk asks whether this user may write it before any question:
// nothing is asked, no rollback file is made, the disk keeps its bytes, and the run ends with 8.
TEST(CommandLineErrors, WritingCommandsWithoutWriteAccessAreRefusedBeforeAnyQuestion) {
    ErrorsCli cli;
    // A damaged table entry, so that the repair would have something to ask about.
    write_sectors(cli.image, 0, [&] {
        auto mbr = read_file_bytes(cli.image);
        mbr.resize(512);
        mbr[0x1BE + 4] = 0x06;
        return mbr;
    }());
    cli.open_to_nobody();
    const auto before = read_file_bytes(cli.image);
    const std::string rbk = cli.dir + "/state/changes.rbk";
    const auto refusal = [&](const std::string& drive) {
        return "halvora: " + drive + " (" + cli.image +
               "): Permission denied: run as root (or through halvora-pkexec)\n";
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> commands = {
        {{"repair", "0", "--yes", "--rollback", rbk}, "Disk 0"},
        {{"repair", "C:", "-y", "--select", "all"}, "C:"},
        {{"rollback", "0", rbk}, "Disk 0"},
        {{"edit", "0", "--zero", "--yes", "--rollback", rbk}, "Disk 0"},
        {{"edit", "0", "--set", "Bootable=yes", "--no-rollback", "-y"}, "Disk 0"},
    };
    for (const auto& [args, drive] : commands) {
        std::vector<std::string> full = {"--disk", cli.image};
        full.insert(full.end(), args.begin(), args.end());
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ToolRun r = cli.run_as_nobody(full);
        EXPECT_EQ(r.status, 8);
        EXPECT_EQ(r.output, refusal(drive));
        EXPECT_FALSE(fs::exists(rbk));
        EXPECT_EQ(read_file_bytes(cli.image), before);
    }
    // Only a change needs the rights: showing the editor's fields does not.
    const ToolRun shown = cli.run_as_nobody({"--disk", cli.image, "edit", "0"});
    EXPECT_EQ(shown.status, 0) << shown.output;
}

// A word that is no command is named, with the closest command and the list of them; "help"
// prints the help (of a command, when one follows) on standard output.
TEST(CommandLineErrors, UnknownCommandIsNamedAndHelpPrintsTheHelp) {
    ErrorsCli cli;
    const std::string commands =
        "The commands are drives, layout, explore, properties, scan, repair, rollback, edit, log, "
        "settings (halvora --help tells more)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;  // the whole output, or its beginning for the help texts
    };
    const std::vector<Case> cases = {
        {{"scna"}, 16, "halvora: scna is not a command; did you mean scan? " + commands},
        {{"--disk", cli.image, "frobnicate", "0"}, 16, "halvora: frobnicate is not a command. " + commands},
        {{"help"}, 0, "halvora: disk health diagnostics, repair and lost-partition recovery\n"},
        {{"help", "scan"}, 0, "Scan a drive and print what the checks found\n"},
        {{"help", "scna"}, 16, "halvora: scna is not a command; the commands are drives, layout, explore, "
                               "properties, scan, repair, rollback, edit, log, settings\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun r = cli.run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
        else EXPECT_EQ(r.output, c.output);
    }
    const ToolRun j = cli.run({"--json", "scna"});
    const nlohmann::json e = nlohmann::json::parse(j.output)["error"];
    EXPECT_EQ(e["word"], "scna");
    EXPECT_EQ(e["suggestion"], "scan");
    EXPECT_EQ(e["commands"].size(), 10u);
}

// A file the command cannot create is named with the system's reason after the system's text,
// for each file the command line writes.
TEST(CommandLineErrors, OutputFileThatCannotBeCreatedIsNamedWithTheReason) {
    ErrorsCli cli;
    const std::string missing = cli.dir + "/no-such-folder/out.txt";
    const std::string reason =
        "File Error: Unable to create output file.\nhalvora: " + missing + ": No such file or directory\n";
    const std::vector<std::vector<std::string>> commands = {
        {"--yes", "--disk", cli.image, "scan", "0", "--csv", missing},
        {"--yes", "--disk", cli.image, "log", "save", missing},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[3]);
        const ToolRun r = cli.run(args);
        EXPECT_EQ(r.status, 8) << r.output;
        EXPECT_TRUE(has(r.output, reason)) << r.output;
    }
    const ToolRun props = cli.run({"--yes", "--disk", cli.image, "properties", "0", "--save", missing});
    EXPECT_EQ(props.status, 8) << props.output;
    EXPECT_TRUE(has(props.output, reason)) << props.output;

    const ToolRun j = cli.run({"--yes", "--json", "--disk", cli.image, "log", "save", missing});
    EXPECT_EQ(j.status, 8);
    const std::string line = j.output.substr(j.output.find("{\"error\""));
    const nlohmann::json e = nlohmann::json::parse(line.substr(0, line.find('\n')))["error"];
    EXPECT_EQ(e["message"], "Unable to create output file.");
    EXPECT_EQ(e["caption"], "File Error");
    EXPECT_EQ(e["detail"], missing + ": No such file or directory");
}

// -y and -n answer as --yes and --no; --quiet leaves out what passed and the status lines, so a
// healthy boot scan prints only its summary.
TEST(CommandLineErrors, QuietScanPrintsOnlyTheSummaryAndShortFormsAnswer) {
    ErrorsCli cli;
    const ToolRun r = cli.run({"-q", "-n", "--disk", cli.image, "scan", "0"});
    EXPECT_EQ(r.status, 0) << r.output;
    // The question is still asked (and answered by -n where everyone sees it).
    EXPECT_EQ(r.output,
              "Analysis Complete: No system area errors have been detected. Would you like to "
              "perform a complete drive diagnostic scan? [y/N] no (--no)\n"
              "\nDrive Health Status - Excellent\n\n"
              "System Area Analysis - Disk 0 \nDrive Status is Excellent\n"
              "No drive problems have been detected.\n");
    const ToolRun full = cli.run({"-y", "--disk", cli.image, "scan", "0"});
    EXPECT_EQ(full.status, 0) << full.output;
    EXPECT_TRUE(has(full.output, "PASS - ")) << full.output;
    EXPECT_TRUE(has(full.output, "Detecting drive parameters...\n")) << full.output;
    // -y answered the offer of the complete scan Yes.
    EXPECT_TRUE(has(full.output, "Would you like to perform a complete drive diagnostic scan? [y/N] yes (--yes)\n"))
        << full.output;
}

// layout --json: types as sfdisk gives them, null where the record has no value, and the
// stored dates in ISO 8601 beside their texts.
TEST(CommandLineErrors, LayoutJsonHasHexTypesNullsAndIsoDates) {
    ErrorsCli cli;
    ToolRun r = cli.run({"--json", "--disk", cli.image, "layout", "0"});
    ASSERT_EQ(r.status, 0) << r.output;
    nlohmann::json j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j["last_scan"], "N/A");
    EXPECT_TRUE(j["last_scan_iso"].is_null());
    EXPECT_TRUE(j["last_repair_iso"].is_null());
    const nlohmann::json& whole = j["partitions"][0];
    EXPECT_EQ(whole["type"], "ff");
    EXPECT_TRUE(whole["file_system"].is_null());
    EXPECT_TRUE(whole["logical_number"].is_null());
    const nlohmann::json& fat = j["partitions"][1];
    EXPECT_EQ(fat["type"], "1");
    EXPECT_EQ(fat["type_byte"], 1);
    EXPECT_EQ(fat["file_system"], "FAT12");

    ASSERT_EQ(cli.run({"-y", "--disk", cli.image, "scan", "0"}).status, 0);
    r = cli.run({"--json", "--disk", cli.image, "layout", "0"});
    j = nlohmann::json::parse(r.output);
    EXPECT_NE(j["last_scan"], "N/A");
    EXPECT_TRUE(std::regex_match(j["last_scan_iso"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")))
        << j["last_scan_iso"];
}

// Ctrl-C during a scan: standard error says it was interrupted and where, nothing claims the
// drive has no problems, and the exit status is 130 as for any program SIGINT ended.
TEST(CommandLineErrors, InterruptedScanSaysWhereAndClaimsNoVerdict) {
    ErrorsCli cli;
    // Large and sparse, behind a loop device so that its holes are read as zeros rather than
    // skipped: the data-area read takes far longer than the signal needs to arrive.
    const std::string big = cli.dir + "/big.img";
    make_sparse_file(big, 256ull << 30);
    sfdisk_write(big, "label: dos\nstart=2048, type=83\n");
    LoopDevice loop(big);
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    ToolProcess p(cli.argv({"-n", "--disk", loop.path, "scan", "0", "--type", "diagnostics"}));
    // The status line comes once the scan has started and Ctrl-C is taken as its Cancel.
    ASSERT_TRUE(p.wait_for("Detecting drive parameters...")) << p.output();
    ASSERT_EQ(kill(p.pid(), SIGINT), 0);
    const ToolRun r = p.finish();
    EXPECT_EQ(r.status, 130) << r.output;
    EXPECT_TRUE(has(r.output, "halvora: the scan was interrupted by SIGINT")) << r.output;
    EXPECT_TRUE(has(r.output, "; the results cover only what was scanned before\n")) << r.output;
    EXPECT_TRUE(has(r.output, "halvora: stopped by SIGINT\n")) << r.output;
    EXPECT_FALSE(has(r.output, "No drive problems have been detected.")) << r.output;
    EXPECT_FALSE(has(r.output, "Analysis complete.")) << r.output;
}
