#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

struct StructuresCli {
    std::string dir = scratch_dir();
    std::string image = dir + "/disk.img";

    ToolRun run(std::vector<std::string> args) const {
        std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                         "--temp-dir", dir + "/state"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }

    // A FAT32 primary, and an extended partition holding an NTFS and a FAT16 logical one.
    void make_disk() const {
        make_sparse_file(image, 409600ull * 512);
        sfdisk_write(image,
                     "label: dos\n"
                     "start=2048, size=100000, type=c\n"
                     "start=102048, type=5\n"
                     "start=104096, size=100000, type=7\n"
                     "start=206144, size=50000, type=6\n");
        make_fs_at(image, 2048, 100000, "fat32", {"-s", "1"});
        make_fs_at(image, 104096, 100000, "ntfs");
        make_fs_at(image, 206144, 50000, "fat16");
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(CommandLineStructures, DrivesListsTheGroupsWithTheirHeaders) {
    StructuresCli cli;
    cli.make_disk();
    auto r = cli.run({"--disk", cli.image, "drives"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output,
                    "Logical Drives:\n"
                    "C:\\ (48.83 MB)\n"
                    "D:\\ (48.83 MB)\n"
                    "E:\\ (24.41 MB)\n"
                    "Physical Drives:\n"
                    "Disk 0 (200.00 MB)\n"))
        << r.output;

    auto j = cli.run({"--json", "--disk", cli.image, "drives"});
    ASSERT_EQ(j.status, 0) << j.output;
    const auto doc = nlohmann::json::parse(j.output);
    const auto& drives = doc.at("drives");
    ASSERT_EQ(drives.size(), 6u);
    EXPECT_EQ(drives[0].at("kind"), "header");
    EXPECT_EQ(drives[0].at("text"), "Logical Drives:");
    EXPECT_EQ(drives[1].at("kind"), "logical");
    EXPECT_EQ(drives[1].at("letter"), "C");
    EXPECT_EQ(drives[1].at("text"), "C:\\ (48.83 MB)");
    EXPECT_EQ(drives[5].at("kind"), "physical");
    EXPECT_EQ(drives[5].at("disk"), 0);
    EXPECT_EQ(drives[5].at("drive"), "Disk 0");
}

TEST(CommandLineStructures, LayoutPrintsEveryRecord) {
    StructuresCli cli;
    cli.make_disk();
    for (const std::string& drive : {std::string("Disk 0"), cli.image}) {
        SCOPED_TRACE(drive);
        auto r = cli.run({"--disk", cli.image, "layout", drive});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "Physical Disk Drive #0 (Disk 0), highest sector 409599, transfer unit 1\n"))
            << r.output;
        EXPECT_TRUE(has(r.output,
            "Index  Name                                      Start        End  Type  File system  Letter  Marks\n"
            "    0  Entire Disk                                   0     409599  0xFF  -            -       online\n"
            "    1  Partition 0 (48.83 MB)                     2048     102047  0x0C  FAT32        C:      online\n"
            "    2  Partition 1 Logical 1 (48.83 MB)         104096     204095  0x07  NTFS         D:      online in-extended\n"
            "    3  Partition 1 Logical 2 (24.41 MB)         206144     256143  0x06  FAT16        E:      online in-extended\n"
            "Online partitions: 3, corrupt partitions: 0\n"))
            << r.output;
    }

    auto j = cli.run({"--json", "--disk", cli.image, "layout", "0"});
    ASSERT_EQ(j.status, 0) << j.output;
    const auto doc = nlohmann::json::parse(j.output);
    EXPECT_EQ(doc.at("drive"), "Disk 0");
    EXPECT_EQ(doc.at("online_count"), 3);
    EXPECT_EQ(doc.at("extended_range").at("first"), 102048);
    const auto& parts = doc.at("partitions");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].at("name"), "Entire Disk");
    EXPECT_EQ(parts[0].at("drive_letter"), nullptr);
    EXPECT_EQ(parts[2].at("name"), "Partition 1 Logical 1 (48.83 MB)");
    EXPECT_EQ(parts[2].at("start"), 104096);
    // As sfdisk --json gives it, with the byte beside.
    EXPECT_EQ(parts[2].at("type"), "7");
    EXPECT_EQ(parts[2].at("type_byte"), 7);
    EXPECT_EQ(parts[2].at("fs_kind"), 4);
    EXPECT_EQ(parts[2].at("drive_letter"), "D");
    EXPECT_EQ(parts[2].at("in_extended"), true);
    EXPECT_EQ(parts[2].at("logical_number"), 1);
    EXPECT_EQ(parts[2].at("primary_number"), 1);
}

TEST(CommandLineStructures, LayoutFindsADeletedPartitionWhenAskedTo) {
    StructuresCli cli;
    cli.make_disk();
    {
        std::fstream f(cli.image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(446);
        const char zeros[16] = {};
        f.write(zeros, 16);
    }
    ASSERT_EQ(cli.run({"settings", "set", "auto_detect_lost", "on"}).status, 0);
    auto r = cli.run({"--disk", cli.image, "layout", "Disk 0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output,
        "    1  Lost/Deleted Partition (50.83 MB)          2048     102047  0x0B  -            -       lost found-by-scan\n"))
        << r.output;
    std::ifstream log(cli.dir + "/state/Halvora.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    EXPECT_TRUE(has(text, "Deleted partition detected - Sector 2048 to 102047 - FAT 32 File System - Serial number "))
        << text;
}

TEST(CommandLineStructures, LayoutOfADriveThatIsNotThere) {
    StructuresCli cli;
    auto unknown = cli.run({"layout", "Disk 4"});
    EXPECT_EQ(unknown.status, 16);
    EXPECT_TRUE(has(unknown.output, "no drive is named Disk 4")) << unknown.output;

    auto missing = cli.run({"--disk", cli.dir + "/missing.img", "layout", "0"});
    EXPECT_EQ(missing.status, 8);
    EXPECT_EQ(missing.output, "halvora: " + cli.dir + "/missing.img: No such file or directory\n");
}
