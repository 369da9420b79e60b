/*
 * Runs the command-line tool's drives, layout, properties and settings commands against a 200 MB
 * image holding a FAT32 primary partition and NTFS and FAT16 logical drives. It checks both the
 * text listings and their JSON forms. StructuresCli keeps config and state under one scratch
 * directory but adds no --disk itself, so each test names the image, or leaves it out to see how
 * an unknown or missing drive is reported. make_disk must run before any command that reads the
 * image.
 */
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

    // The config and state directories are passed on every run, so a setting saved by one run,
    // such as auto_detect_lost, is seen by the next.
    ToolRun run(std::vector<std::string> args) const {
        std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                         "--temp-dir", dir + "/state"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }

    // A FAT32 primary, and an extended partition holding an NTFS and a FAT16 logical one.
    void make_disk() const {
        // 409600 sectors × 512 = 209715200 bytes, which is 200.00 MB, and the highest sector is
        // 409599.
        make_sparse_file(image, 409600ull * 512);
        // The extended partition starts at 102048, right after C: ends at 102047, and D: begins
        // 2048 sectors into it at 104096.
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
    // Each drive has its device on the line under it: a volume is a stretch of the image.
    EXPECT_TRUE(has(r.output,
                    "Logical Drives:\n"
                    "C:\\ (48.83 MB)\n"
                    "    " + cli.image + " (bytes 1048576 to 52248575): 512-byte sectors\n"
                    "D:\\ (48.83 MB)\n"
                    "    " + cli.image + " (bytes 53297152 to 104497151): 512-byte sectors\n"
                    "E:\\ (24.41 MB)\n"
                    "    " + cli.image + " (bytes 105545728 to 131145727): 512-byte sectors\n"
                    "Physical Drives:\n"
                    "Disk 0 (200.00 MB)\n"
                    "    " + cli.image + ": 512-byte sectors\n"))
        << r.output;

    // One record per drive, no headers; what an image does not have is null.
    auto j = cli.run({"--json", "--disk", cli.image, "drives"});
    ASSERT_EQ(j.status, 0) << j.output;
    const auto doc = nlohmann::json::parse(j.output);
    const auto& drives = doc.at("drives");
    // Three logical drives first and the one physical drive last, in that order.
    ASSERT_EQ(drives.size(), 4u);
    const auto c = nlohmann::json::parse(R"j({"kind": "logical", "drive": "C:", "letter": "C",
        "number": null, "text": "C:\\ (48.83 MB)", "bytes": 51200000, "removable": false,
        "model": null, "serial": null, "wwn": null, "bus": null, "rotational": null,
        "logical_sector_size": 512, "physical_sector_size": null, "label": null,
        "file_system": "FAT32"})j");
    // path holds the image name, which differs from run to run, so it is added after the fixed
    // part is parsed.
    auto c_path = c;
    c_path["path"] = cli.image;
    EXPECT_EQ(drives[0], c_path) << drives[0].dump(2);
    EXPECT_EQ(drives[1].at("file_system"), "NTFS");
    EXPECT_EQ(drives[2].at("file_system"), "FAT16");
    // E: holds 50000 sectors, which is 25600000 bytes, shown as 24.41 MB.
    EXPECT_EQ(drives[2].at("bytes"), 50000 * 512);
    const auto d0 = nlohmann::json::parse(R"j({"kind": "physical", "drive": "Disk 0",
        "letter": null, "number": 0, "text": "Disk 0 (200.00 MB)", "bytes": 209715200,
        "removable": false, "model": null, "serial": null, "wwn": null, "bus": null,
        "rotational": null, "logical_sector_size": 512, "physical_sector_size": null,
        "label": null, "file_system": null})j");
    auto d0_path = d0;
    d0_path["path"] = cli.image;
    EXPECT_EQ(drives[3], d0_path) << drives[3].dump(2);
}

// layout and properties name the drive's device too: on a line of their own, and in JSON.
TEST(CommandLineStructures, LayoutAndPropertiesNameTheDevice) {
    StructuresCli cli;
    cli.make_disk();
    const std::string disk_line = "Device: " + cli.image + ": 512-byte sectors\n";
    auto layout = cli.run({"--disk", cli.image, "layout", "Disk 0"});
    EXPECT_EQ(layout.status, 0) << layout.output;
    EXPECT_TRUE(has(layout.output, "Physical Disk Drive #0 (Disk 0), highest sector 409599, transfer unit 1\n" +
                                       disk_line + "Index  Name"))
        << layout.output;
    auto properties = cli.run({"--disk", cli.image, "properties", "D:"});
    EXPECT_EQ(properties.status, 0) << properties.output;
    EXPECT_TRUE(has(properties.output,
                    "\nDevice: " + cli.image + " (bytes 53297152 to 104497151): 512-byte sectors\n"))
        << properties.output;

    // Fields an image file cannot supply are null. A volume's device record matches the disk's
    // except that bytes holds the volume's own size.
    const nlohmann::json image_device = {{"path", cli.image}, {"bytes", 209715200}, {"removable", nullptr},
                                         {"model", nullptr}, {"serial", nullptr}, {"wwn", nullptr},
                                         {"bus", nullptr}, {"rotational", nullptr},
                                         {"logical_sector_size", 512}, {"physical_sector_size", nullptr}};
    auto j = cli.run({"--json", "--disk", cli.image, "layout", "0"});
    ASSERT_EQ(j.status, 0) << j.output;
    EXPECT_EQ(nlohmann::json::parse(j.output).at("device"), image_device);
    auto p = cli.run({"--json", "--disk", cli.image, "properties", "D:"});
    ASSERT_EQ(p.status, 0) << p.output;
    auto volume_device = image_device;
    // D: is 100000 sectors long.
    volume_device["bytes"] = 100000 * 512;
    EXPECT_EQ(nlohmann::json::parse(p.output).at("device"), volume_device);
}

TEST(CommandLineStructures, LayoutPrintsEveryRecord) {
    StructuresCli cli;
    cli.make_disk();
    // Naming the image path gives the same listing as naming Disk 0.
    for (const std::string& drive : {std::string("Disk 0"), cli.image}) {
        SCOPED_TRACE(drive);
        auto r = cli.run({"--disk", cli.image, "layout", drive});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "Physical Disk Drive #0 (Disk 0), highest sector 409599, transfer unit 1\n"))
            << r.output;
        // In each row End is Start + size − 1: Entire Disk covers sectors 0 to 409599, and only
        // the two logical drives carry the in-extended mark.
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
    // extended_range starts where the type 5 entry begins, at 102048.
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
    // The NTFS drive is logical 1, inside primary slot 1, which holds the extended partition.
    EXPECT_EQ(parts[2].at("logical_number"), 1);
    EXPECT_EQ(parts[2].at("primary_number"), 1);
}

TEST(CommandLineStructures, LayoutFindsADeletedPartitionWhenAskedTo) {
    StructuresCli cli;
    cli.make_disk();
    {
        std::fstream f(cli.image, std::ios::binary | std::ios::in | std::ios::out);
        // Offset 446 is where the first of the four 16-byte entries of the MBR partition table
        // begins. Zeroing it removes the C: entry while the FAT32 volume stays on disk.
        f.seekp(446);
        const char zeros[16] = {};
        f.write(zeros, 16);
    }
    // The setting is saved in the shared config directory, which the following layout run reads.
    ASSERT_EQ(cli.run({"settings", "set", "auto_detect_lost", "on"}).status, 0);
    auto r = cli.run({"--disk", cli.image, "layout", "Disk 0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output,
        "    1  Lost/Deleted Partition (50.83 MB)          2048     102047  0x0B  -            -       lost found-by-scan\n"))
        << r.output;
    std::ifstream log(cli.dir + "/state/Halvora.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    // The finding is written to the log as well as listed, with the same range 2048 to 102047 that
    // the deleted entry covered.
    EXPECT_TRUE(has(text, "Deleted partition detected - Sector 2048 to 102047 - FAT 32 File System - Serial number "))
        << text;
}

TEST(CommandLineStructures, LayoutOfADriveThatIsNotThere) {
    StructuresCli cli;
    // Without --disk, an unknown drive name is a usage error with status 16.
    auto unknown = cli.run({"layout", "Disk 4"});
    EXPECT_EQ(unknown.status, 16);
    EXPECT_TRUE(has(unknown.output, "no drive is named Disk 4")) << unknown.output;

    // A --disk path that does not exist gives status 8 and a single line carrying the system's
    // error text.
    auto missing = cli.run({"--disk", cli.dir + "/missing.img", "layout", "0"});
    EXPECT_EQ(missing.status, 8);
    EXPECT_EQ(missing.output, "halvora: " + cli.dir + "/missing.img: No such file or directory\n");
}
