// GPT disks through the command line: scan, repair --yes, the tools' verdicts, a clean rescan
// and the rollback that gives the damaged image back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "disk/text.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr uint64_t kSectors = 131072;  // 64 MiB
constexpr uint64_t kFatFirst = 10240, kFatCount = 73728;
constexpr uint64_t kNtfsFirst = 83968, kNtfsCount = 32768;

// EFI System (FAT16), a FAT32 basic-data partition labelled PHOTOS with a file on it, an NTFS one and
// a Linux one.
void make_disk(const TestEnv& env, const std::string& image) {
    make_sparse_file(image, kSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", "-n", "2:10240:+36M", "-t",
                                "2:0700", "-c", "2:PHOTOS", "-n", "3:83968:+16M", "-t", "3:0700", "-n",
                                "4:116736:+4M", "-t", "4:8300", image});
    ASSERT_EQ(r.status, 0) << r.output;
    make_fs_at(image, 2048, 8192, "fat16", {"-s", "1", "-n", "EFI"});
    make_fs_at(image, kFatFirst, kFatCount, "fat32", {"-n", "PHOTOS", "-i", "1234ABCD"});
    make_fs_at(image, kNtfsFirst, kNtfsCount, "ntfs", {"-L", "WIN"});
    const std::string host = env.file("note.txt");
    write_file_bytes(host, std::vector<uint8_t>(3000, 'g'));
    fat_copy_in(image, kFatFirst, host, "NOTE.TXT");
}

ToolRun check_volume(const TestEnv& env, const std::string& image, uint64_t first, uint64_t sectors,
                     bool ntfs) {
    const std::string vol = env.file("check.vol");
    write_file_bytes(vol, read_sectors(image, first, static_cast<uint32_t>(sectors)));
    return ntfs ? run_tool({"ntfsfix", "-n", vol}) : run_tool({"fsck.fat", "-n", vol});
}

// sfdisk's dump with the image's path taken out, so that two images' tables compare.
std::string table_dump(const std::string& image) {
    std::string out = run_tool({"sfdisk", "-d", image}).output;
    for (size_t at; (at = out.find(image)) != std::string::npos;) out.replace(at, image.size(), "IMG");
    return out;
}

}  // namespace

// A basic-data entry deleted with sgdisk -d: the lost-drive scan finds its volume, the repair
// gives it a new entry, and everything reads as before the deletion.
TEST(CommandLineGptRepair, ADeletedBasicDataEntryIsRestored) {
    TestEnv env;
    const std::string image = env.file("gpt.img"), rbk = env.file("run.RBK");
    make_disk(env, image);
    ASSERT_EQ(run_tool({"sgdisk", "-d", "2", image}).status, 0);
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "lost"});
    EXPECT_TRUE(has(scan.output, "A lost volume has been detected at sector 10240. FAT 32 file system - "
                                 "Serial number 1234ABCD - "))
        << scan.output;

    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "lost", "--select", "31",
                                             "--rollback", rbk});
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "1 deleted drive has been recovered.")) << done.output;
    EXPECT_TRUE(has(env.cli_log(), "Deleted partition detected - Sector 10240 to ")) << env.cli_log();

    expect_sgdisk_clean(image);
    const ToolRun dump = run_tool({"sfdisk", "-d", image});
    EXPECT_TRUE(has(dump.output, "start=       10240, size=       73728, "
                                 "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"))
        << dump.output;
    EXPECT_TRUE(has(dump.output, "name=\"PHOTOS\"")) << dump.output;
    // The other entries are untouched.
    for (const char* line : {"start=        2048, size=        8192", "start=       83968, size=       32768",
                             "start=      116736, size=        8192"})
        EXPECT_TRUE(has(dump.output, line)) << line << "\n" << dump.output;

    EXPECT_EQ(run_tool({"mtype", "-i", image + "@@" + std::to_string(kFatFirst * 512), "::NOTE.TXT"}).output,
              std::string(3000, 'g'));
    const ToolRun fsck = check_volume(env, image, kFatFirst, kFatCount, false);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const ToolRun ntfs = check_volume(env, image, kNtfsFirst, kNtfsCount, true);
    EXPECT_EQ(ntfs.status, 0) << ntfs.output;

    const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "lost"});
    EXPECT_FALSE(has(rescan.output, "A lost volume has been detected")) << rescan.output;
    const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
}

// Each damage the scan finds on a GPT disk is repaired with --yes; sgdisk and the checkers then
// find nothing wrong, a rescan is clean, and the rollback gives the damaged image back.
TEST(CommandLineGptRepair, EachDamageIsRepairedAndRolledBack) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string finding;  // a line of the scan
    };
    auto sector = [](std::vector<uint8_t>& d, uint64_t lba) { return d.data() + lba * 512; };
    const std::vector<Case> cases = {
        {"primary header zeroed", [&](auto& d) { std::fill_n(sector(d, 1), 512, 0); },
         "Diagnostic check 100 at sector 1"},
        {"backup header zeroed", [&](auto& d) { std::fill_n(sector(d, kSectors - 1), 512, 0); },
         "Diagnostic check 101 at sector 131071"},
        {"primary entry byte flipped", [&](auto& d) { sector(d, 2)[128 + 40] ^= 0x04; },
         "Diagnostic check 102 at sector 2"},
        {"FAT32 boot sector zeroed", [&](auto& d) { std::fill_n(sector(d, kFatFirst), 512, 0); },
         "Diagnostic check 48 at sector 10240"},
    };
    TestEnv made_env;
    const std::string made = made_env.file("made.img");
    make_disk(made_env, made);
    const std::string healthy_dump = table_dump(made);
    // Held here: each case's own scratch folder replaces this one.
    const std::vector<uint8_t> healthy = read_file_bytes(made);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("gpt.img"), rbk = env.file("run.RBK");
        std::vector<uint8_t> damaged = healthy;
        c.damage(damaged);
        write_file_bytes(image, damaged);

        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_TRUE(has(scan.output, c.finding)) << scan.output;
        const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--rollback", rbk});
        EXPECT_EQ(done.status, 1) << done.output;
        EXPECT_TRUE(has(done.output, "1 error has been recovered.")) << done.output;

        expect_sgdisk_clean(image);
        // The same partitions at the same places, with the same GUIDs and names.
        EXPECT_EQ(table_dump(image), healthy_dump);
        const ToolRun fsck = check_volume(env, image, kFatFirst, kFatCount, false);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_EQ(run_tool({"mtype", "-i", image + "@@" + std::to_string(kFatFirst * 512), "::NOTE.TXT"}).output,
                  std::string(3000, 'g'));
        const ToolRun ntfs = check_volume(env, image, kNtfsFirst, kNtfsCount, true);
        EXPECT_EQ(ntfs.status, 0) << ntfs.output;

        const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_EQ(rescan.status, 0) << rescan.output;
        const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
        EXPECT_EQ(undo.status, 1) << undo.output;
        EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
    }
}
