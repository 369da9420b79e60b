#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <regex>
#include <utility>

#include "cli/repair_cli_support.h"
#include "disk/text.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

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

// A boot disk made on a removable image: the repair keeps its rollback information there, and
// kelvane, given the boot disk and the repaired disk, gives the damaged disk back byte for byte.
TEST(CommandLineRepair, BootDiskThenKelvaneUndoes) {
    RepairCli cli;
    const std::string usb = cli.env.file("floppy.img");
    make_sparse_file(usb, 2880 * 512);
    const std::vector<std::string> attach = {"--removable", "--disk", usb};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), attach.begin(), attach.end());
        return cli.run(args);
    };

    const ToolRun declined = with({"--no", "repair", "Disk 0", "--boot-disk", usb});
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
    EXPECT_EQ(read_file_bytes(usb), std::vector<uint8_t>(2880 * 512, 0));

    const ToolRun not_offered = with({"--yes", "repair", "Disk 0", "--boot-disk", cli.image});
    EXPECT_EQ(not_offered.status, 8) << not_offered.output;
    EXPECT_TRUE(has(not_offered.output, " is not offered for a boot disk")) << not_offered.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);

    const ToolRun done = with({"--yes", "repair", "Disk 0", "--boot-disk", usb});
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "The operation will erase all the data on ")) << done.output;
    EXPECT_TRUE(has(done.output, "Disk 0  : 1 error has been recovered.\n")) << done.output;
    EXPECT_TRUE(has(cli.env.cli_log(), "Boot Disk created at: ")) << cli.env.cli_log();
    EXPECT_NE(read_file_bytes(cli.image), cli.damaged);
    const ToolRun check = run_tool({"fsck.fat", "-n", usb});
    EXPECT_EQ(check.status, 0) << check.output;

    const ToolRun undo = run_tool({HALVORA_KELVANE_PATH, "--boot-disk", usb, "--disk", cli.image}, "1\nY");
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(has(undo.output, "1 - ROLLBACK.RBK\n")) << undo.output;
    EXPECT_TRUE(has(undo.output, "Found match on Physical Disk 80 at Sector 0\n"
                                 "1 Sectors will be reverted\n"
                                 "Repair for error 5 at sector 0 rolled back\n"))
        << undo.output;
    EXPECT_EQ(read_file_bytes(cli.image), cli.damaged);
}

// The editor's change kept on a boot disk, undone by kelvane.
TEST(CommandLineRepair, EditorChangeOnABootDisk) {
    RepairCli cli;
    const std::string usb = cli.env.file("stick.img");
    make_sparse_file(usb, 65536 * 512);
    const ToolRun zero = cli.run({"--removable", "--disk", usb, "--yes", "edit", "Disk 0", "--sector", "2048",
                                  "--zero", "--boot-disk", "Disk 1"});
    EXPECT_EQ(zero.status, 0) << zero.output;
    EXPECT_EQ(read_sectors(cli.image, 2048, 4), std::vector<uint8_t>(2048, 0));
    const ToolRun undo = run_tool({HALVORA_KELVANE_PATH, "--boot-disk", usb, "--disk", cli.image}, "1\ny");
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(has(undo.output, "User disk edit at sector 2048 rolled back.\n")) << undo.output;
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

constexpr const char* kNotReadyQuestion =
    "Drive error: The drive is not ready.\nWould you like to try again? [y/N] ";

// Whether the process waits for a lock another holds (the kernel's list of locks marks a
// waiter with "->").
bool waits_for_a_lock(int pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string id = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (has(line, "->") && has(line, id)) return true;
    return false;
}

// Starts `repair --yes` and takes the image away once the scan has opened it: the test holds the
// configuration folder's lock, which the scan first needs to store its date, after it opened
// the drive; the image is renamed (the stick pulled) before the lock is let go.
std::unique_ptr<ToolProcess> repair_losing_the_drive(const RepairCli& cli) {
    const std::string config = cli.env.dir + "/cli-config";
    std::filesystem::create_directories(config);
    chmod(config.c_str(), 0700);
    const int lock = open(config.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX), 0);
    auto p = std::make_unique<ToolProcess>(
        cli.env.cli_argv(cli.image, {"--yes", "repair", "Disk 0", "--rollback", cli.rbk}));
    for (int i = 0; i < 6000 && !waits_for_a_lock(p->pid()); ++i) usleep(10000);
    EXPECT_TRUE(waits_for_a_lock(p->pid())) << "the scan never reached its first store";
    std::filesystem::rename(cli.image, cli.image + ".pulled");
    close(lock);
    return p;
}

// The drive is gone when the repair opens it: --yes tries again three times, a second apart,
// then names the drive and ends with 8; nothing is written and no rollback file is made.
TEST(CommandLineRepair, YesGivesUpOnADriveThatWentAwayAfterThreeTries) {
    RepairCli cli;
    auto p = repair_losing_the_drive(cli);
    const auto released = std::chrono::steady_clock::now();
    const ToolRun r = p->finish();
    const auto took = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(has(r.output, "Would you like to repair the error now? [y/N] yes (--yes)\n")) << r.output;
    EXPECT_EQ(count_of(r.output, kNotReadyQuestion), 4) << r.output;
    EXPECT_TRUE(has(r.output, std::string(kNotReadyQuestion) + "yes (--yes, try 1 of 3)\n" +
                                  kNotReadyQuestion + "yes (--yes, try 2 of 3)\n" + kNotReadyQuestion +
                                  "yes (--yes, try 3 of 3)\n" + kNotReadyQuestion +
                                  "no (--yes tried 3 times)\n"
                                  "halvora: Disk 0 (" + cli.image +
                                  ") is still not ready after 3 tries; giving up\n"))
        << r.output;
    // A pause before each try, not a loop: three pauses of a second, and the run then ends.
    EXPECT_GE(took, std::chrono::seconds(3));
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(read_file_bytes(cli.image + ".pulled"), cli.damaged);
    EXPECT_FALSE(std::filesystem::exists(cli.rbk));
    EXPECT_FALSE(has(cli.env.cli_log(), "Repair Process Started"));
}

// SIGTERM or SIGINT while --yes waits to try again ends the run at once: the question is
// answered No, the event log is written, and the exit status is 128 + the signal's number.
TEST(CommandLineRepair, SignalWhileWaitingToTryAgainEndsTheRun) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        RepairCli cli;
        auto p = repair_losing_the_drive(cli);
        ASSERT_TRUE(p->wait_for(kNotReadyQuestion)) << p->output();
        ASSERT_EQ(kill(p->pid(), signal), 0);
        const ToolRun r = p->finish();
        EXPECT_EQ(r.status, 128 + signal) << r.output;
        EXPECT_TRUE(has(r.output, std::string(kNotReadyQuestion) + "no (stopped by " + name + ")\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "halvora: stopped by " + name + "\n")) << r.output;
        EXPECT_FALSE(has(r.output, "giving up")) << r.output;
        EXPECT_EQ(read_file_bytes(cli.image + ".pulled"), cli.damaged);
        EXPECT_FALSE(std::filesystem::exists(cli.rbk));
        EXPECT_TRUE(has(cli.env.cli_log(), "Drive Health Status - Good\r\n")) << cli.env.cli_log();
    }
}

// A person at the terminal tries again as often as they like (here five times, more than --yes
// would), and SIGTERM at the prompt ends the run as it does under --yes.
TEST(CommandLineRepair, PersonAtTheTerminalRetriesAtWillAndSigtermAtThePromptEndsTheRun) {
    RepairCli cli;
    ToolProcess p(cli.env.cli_argv(cli.image, {"repair", "Disk 0", "--rollback", cli.rbk}),
                  ToolProcess::Input::terminal);
    ASSERT_TRUE(p.wait_for("Would you like to repair the error now? [y/N] ")) << p.output();
    std::filesystem::rename(cli.image, cli.image + ".pulled");
    p.type("y\n");
    for (int asked = 1; asked <= 5; ++asked) {
        ASSERT_TRUE(p.wait_for(kNotReadyQuestion, asked)) << p.output();
        if (asked < 5) p.type("y\n");
    }
    ASSERT_EQ(kill(p.pid(), SIGTERM), 0);
    const ToolRun r = p.finish();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.output;
    EXPECT_EQ(count_of(r.output, kNotReadyQuestion), 5) << r.output;
    // At the prompt the answer takes a line of its own; a signal that lands between the question
    // and the prompt answers it on the question's line.
    EXPECT_TRUE(has(r.output, std::string(kNotReadyQuestion) + "\nno (stopped by SIGTERM)\n") ||
                has(r.output, std::string(kNotReadyQuestion) + "no (stopped by SIGTERM)\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "halvora: stopped by SIGTERM\n")) << r.output;
    EXPECT_EQ(read_file_bytes(cli.image + ".pulled"), cli.damaged);
    EXPECT_FALSE(std::filesystem::exists(cli.rbk));
}

// The only partition left is a FAT16 logical drive, and sector 0 is blank: the restore writes a
// signed master boot record whose extended entry holds the drive.
TEST(CommandLineRepair, LogicalDriveRestoredIntoBlankSectorZero) {
    TestEnv env;
    const std::string image = env.file("disk.img"), rbk = env.file("run.RBK");
    make_sparse_file(image, 16ull << 20);
    sfdisk_write(image, "label: dos\nstart=2048, size=30720, type=5\nstart=4096, size=12288, type=6\n");
    make_fs_at(image, 4096, 12288, "fat16", {"-s", "1"});
    const std::string host = env.file("hello.txt");
    write_file_bytes(host, std::vector<uint8_t>{'k', 'e', 'p', 't', '\n'});
    fat_copy_in(image, 4096, host, "HELLO.TXT");
    zero_sectors(image, 0, 1);
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "31", "--rollback", rbk});
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "Disk 0  : 1 deleted drive has been recovered.\n")) << done.output;
    const std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);

    const std::vector<SfdiskEntry> table = sfdisk_entries(image);
    ASSERT_EQ(table.size(), 2u) << run_tool({"sfdisk", "-d", image}).output;
    EXPECT_EQ(table[0].start, 2048u);
    EXPECT_EQ(table[0].type, "5");
    EXPECT_EQ(table[1].start, 4096u);
    EXPECT_EQ(table[1].type, "6");
    EXPECT_GE(table[1].size, 12288u);
    EXPECT_GE(table[0].start + table[0].size, table[1].start + table[1].size);
    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_TRUE(std::regex_search(layout.output, std::regex(R"(Partition 0 Logical 1 \(6\.00 MB\)\s+4096\s)")))
        << layout.output;
    EXPECT_EQ(fat_file(image, 4096, "HELLO.TXT"), "kept\n");
    const ToolRun fsck = check_volume(env, image, 4096, 12288, false);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_TRUE(has(env.cli_log(), "Deleted partition detected - Sector 4096 to ")) << env.cli_log();
    expect_sound_and_undone(env, image, rbk, damaged);
}

// A 63-aligned disk (FAT16 primary at 63, FAT16 and NTFS logical drives behind it) that lost
// its extended entry, alone or with the whole first MiB: the logical drives come back inside
// one extended entry that spans the whole chain, each entered once, both listed.
TEST(CommandLineRepair, ChainOfLogicalDrivesRestoredWhole) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::vector<SfdiskEntry> after;
        int primary_number;  // of the extended entry, as the layout names the logical drives
    };
    const Case cases[] = {
        {"extended entry deleted",
         [](const std::string& image) {
             std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
             std::fill(mbr.begin() + 462, mbr.begin() + 478, 0);
             write_sectors(image, 0, mbr);
         },
         {{63, 16002, "6"}, {16065, 49471, "5"}, {16128, 0, "6"}, {32193, 33343, "7"}}, 1},
        {"first MiB wiped", [](const std::string& image) { zero_sectors(image, 0, 2048); },
         {{16065, 49471, "5"}, {16128, 0, "6"}, {32193, 33343, "7"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("disk.img"), rbk = env.file("run.RBK");
        make_sparse_file(image, 32ull << 20);
        sfdisk_write(image,
                     "label: dos\nstart=63, size=16002, type=6\nstart=16065, size=49471, type=5\n"
                     "start=16128, size=16002, type=6\nstart=32193, size=33343, type=7\n");
        make_fs_at(image, 63, 16002, "fat16", {"-s", "1"});
        make_fs_at(image, 16128, 16002, "fat16", {"-s", "1"});
        make_fs_at(image, 32193, 33343, "ntfs");
        const std::string host = env.file("hello.txt");
        write_file_bytes(host, std::vector<uint8_t>{'f', 'a', 't', '\n'});
        fat_copy_in(image, 16128, host, "HELLO.TXT");
        {
            const std::string vol = env.file("ntfs.vol");
            write_file_bytes(vol, read_sectors(image, 32193, 33343));
            write_file_bytes(host, std::vector<uint8_t>{'n', 't', 'f', 's', '\n'});
            const ToolRun cp = run_tool({"ntfscp", "-f", vol, host, "/hello.txt"});
            ASSERT_EQ(cp.status, 0) << cp.output;
            write_sectors(image, 32193, read_file_bytes(vol));
        }
        c.damage(image);
        const std::vector<uint8_t> damaged = read_file_bytes(image);

        const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "31", "--rollback", rbk});
        EXPECT_EQ(done.status, 1) << done.output;
        EXPECT_TRUE(has(done.output, "Disk 0  : 2 deleted drives have been recovered.\n")) << done.output;

        // The FAT16 drive's entry holds at least its volume; sfdisk -V checks that it lies inside
        // the extended entry.
        const std::vector<SfdiskEntry> table = sfdisk_entries(image);
        ASSERT_EQ(table.size(), c.after.size()) << run_tool({"sfdisk", "-d", image}).output;
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].start, c.after[i].start);
            EXPECT_EQ(table[i].type, c.after[i].type);
            if (c.after[i].size != 0) EXPECT_EQ(table[i].size, c.after[i].size);
            else EXPECT_GE(table[i].size, 16000u);
        }
        const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
        for (const auto& [logical, start] : {std::pair{1, "16128"}, std::pair{2, "32193"}})
            EXPECT_TRUE(std::regex_search(
                layout.output, std::regex(text_format(R"(Partition %i Logical %i \([^)]*\)\s+%s\s)",
                                                      c.primary_number, logical, start))))
                << layout.output;

        EXPECT_EQ(fat_file(image, 16128, "HELLO.TXT"), "fat\n");
        const ToolRun fsck = check_volume(env, image, 16128, 16002, false);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        const ToolRun ntfs = check_volume(env, image, 32193, 33343, true);
        EXPECT_EQ(ntfs.status, 0) << ntfs.output;
        EXPECT_EQ(run_tool({"ntfscat", env.file("check.vol"), "/hello.txt"}).output, "ntfs\n");
        expect_sound_and_undone(env, image, rbk, damaged);
    }
}

// An image cut short after its FAT16 volume, with entries still claiming the lost tail: the
// repairs bring each entry to the disk's last sector, so that the volume still fits its entry
// and the next scan finds nothing.
TEST(CommandLineRepair, EntriesPastTheEndOfACutImage) {
    struct Case {
        const char* name;
        std::string script;
        uint64_t volume;
        std::string says;
        std::vector<SfdiskEntry> after;
    };
    const Case cases[] = {
        {"primary", "label: dos\nstart=2048, size=30720, type=6\n", 2048,
         "Disk 0  : 2 errors have been recovered.\n", {{2048, 20480, "6"}}},
        {"extended and its last logical drive",
         "label: dos\nstart=2048, size=30720, type=5\nstart=4096, size=28672, type=6\n", 4096,
         "Disk 0  : 4 errors have been recovered.\n", {{2048, 22528, "5"}, {4096, 20480, "6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("disk.img"), rbk = env.file("run.RBK");
        make_sparse_file(image, 16ull << 20);
        sfdisk_write(image, c.script);
        make_fs_at(image, c.volume, 20480, "fat16", {"-s", "1"});
        const std::string host = env.file("hello.txt");
        write_file_bytes(host, std::vector<uint8_t>{'c', 'u', 't', '\n'});
        fat_copy_in(image, c.volume, host, "HELLO.TXT");
        std::filesystem::resize_file(image, (c.volume + 20480) * 512);
        const std::vector<uint8_t> damaged = read_file_bytes(image);

        const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--rollback", rbk});
        EXPECT_EQ(done.status, 1) << done.output;
        EXPECT_TRUE(has(done.output, c.says)) << done.output;
        const std::vector<SfdiskEntry> table = sfdisk_entries(image);
        ASSERT_EQ(table.size(), c.after.size()) << run_tool({"sfdisk", "-d", image}).output;
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].start, c.after[i].start);
            EXPECT_EQ(table[i].size, c.after[i].size);
            EXPECT_EQ(table[i].type, c.after[i].type);
        }
        EXPECT_EQ(fat_file(image, c.volume, "HELLO.TXT"), "cut\n");
        const ToolRun fsck = check_volume(env, image, c.volume, 20480, false);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        expect_sound_and_undone(env, image, rbk, damaged);
    }
}

// Two 1 MiB-aligned FAT16 logical drives, each volume filling its partition, the extended entry
// deleted: the first comes back ending just before the second one's table, not on it.
TEST(CommandLineRepair, RestoredDriveEndsBeforeTheNextTable) {
    TestEnv env;
    const std::string image = env.file("disk.img"), rbk = env.file("run.RBK");
    make_sparse_file(image, 32ull << 20);
    sfdisk_write(image, "label: dos\nstart=2048, size=63488, type=5\nstart=4096, size=12288, type=6\n"
                        "start=18432, size=12288, type=6\n");
    make_fs_at(image, 4096, 12288, "fat16", {"-s", "1"});
    make_fs_at(image, 18432, 12288, "fat16", {"-s", "1"});
    ASSERT_EQ(read_sectors(image, 16384, 1)[510], 0x55) << "the second drive's table is not where it is expected";
    std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    std::fill(mbr.begin() + 446, mbr.begin() + 462, 0);
    write_sectors(image, 0, mbr);
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "31", "--rollback", rbk});
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "Disk 0  : 2 deleted drives have been recovered.\n")) << done.output;
    const std::vector<SfdiskEntry> table = sfdisk_entries(image);
    ASSERT_EQ(table.size(), 3u) << run_tool({"sfdisk", "-d", image}).output;
    EXPECT_EQ(table[0].start, 2048u);
    EXPECT_EQ(table[0].type, "5");
    EXPECT_EQ(table[1].start, 4096u);
    EXPECT_EQ(table[1].size, 12288u);
    EXPECT_EQ(table[2].start, 18432u);
    EXPECT_EQ(table[2].size, 12288u);
    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_TRUE(std::regex_search(layout.output, std::regex(R"(Partition 0 Logical 1 \(6\.00 MB\)\s+4096\s+16383\s)")))
        << layout.output;
    for (uint64_t first : {4096u, 18432u}) {
        const ToolRun fsck = check_volume(env, image, first, 12288, false);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
    }
    expect_sound_and_undone(env, image, rbk, damaged);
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
