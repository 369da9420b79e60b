#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "structures/explore_fixture.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

// Runs the halvora command with private folders, no probing of the machine, and a fixed time
// zone ten hours west of universal time.
struct ExploreCli {
    std::string dir = scratch_dir();

    ToolRun run(std::vector<std::string> args) const {
        std::vector<std::string> argv = {"env", "TZ=HST10", HALVORA_CLI_PATH, "--no-probe",
                                         "--config-dir", dir + "/config", "--temp-dir", dir + "/state"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }
};

std::string file_text(const std::string& path) {
    auto b = read_file_bytes(path);
    return {b.begin(), b.end()};
}

}  // namespace

TEST(CommandLineExplore, ListsTheFilesOfFatAndNtfsPartitions) {
    ExploreCli cli;
    const ExploreDisk disk = make_explore_disk(cli.dir);

    auto fat = cli.run({"--disk", disk.image, "explore", "0", "2048"});
    EXPECT_EQ(fat.status, 0) << fat.output;
    EXPECT_EQ(fat.output,
              "Deleted Partition -FAT 16 (20.00 MB) : Root Directory\n"
              "File Name     Size          Date         Type\n"
              "README  .TXT  1.21 KB                    Text Document\n"
              "ALONGN~1.TXT  68.36 KB                   Text Document\n");

    // 23:30 and 08:00 universal time are 13:30 the same day and 22:00 the day before in HST.
    auto ntfs = cli.run({"--disk", disk.image, "explore", "Disk 0", "43008"});
    EXPECT_EQ(ntfs.status, 0) << ntfs.output;
    EXPECT_EQ(ntfs.output,
              "Deleted Partition -NTFS (20.00 MB) : Root Directory\n"
              "File Name          Size          Date         Type\n"
              "readme.txt         1.21 KB       17 May 2024  Text Document\n"
              "Notes report.docx  68.36 KB      01 Jan 2023  Word Document\n"
              "deleted.txt        300 Bytes     09 Sep 2021  Text Document\n");

    auto json = cli.run({"--disk", disk.image, "--json", "explore", disk.image, "43008"});
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"heading\": \"Deleted Partition -NTFS (20.00 MB) : Root Directory\""),
              std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"date\": \"01 Jan 2023\",\n      \"extension\": \".docx\",\n"
                               "      \"name\": \"Notes report.docx\",\n      \"size\": 70000,"),
              std::string::npos) << json.output;

    // Where no partition starts there is nothing to list, not an invented deleted partition.
    auto none = cli.run({"--disk", disk.image, "explore", "0", "100"});
    EXPECT_EQ(none.status, 16);
    EXPECT_EQ(none.output,
              "halvora: no partition starts at sector 100 of Disk 0 (halvora layout lists "
              "them)\n");
}

TEST(CommandLineExplore, UsageAndDriveErrors) {
    ExploreCli cli;
    SyntheticDisk(4096).save(cli.dir + "/blank.img");
    const std::string image = cli.dir + "/blank.img";

    auto unknown = cli.run({"--disk", image, "explore", "7", "63"});
    EXPECT_EQ(unknown.status, 16);
    EXPECT_NE(unknown.output.find("no drive is named 7"), std::string::npos) << unknown.output;
    EXPECT_EQ(cli.run({"--disk", image, "explore", "0", "0"}).status, 16);
    EXPECT_EQ(cli.run({"--disk", image, "explore", "0"}).status, 16);
    EXPECT_EQ(cli.run({"--disk", image, "explore", "0", "sixty"}).status, 16);
    EXPECT_EQ(cli.run({"--disk", image, "properties", "Disk 3"}).status, 16);

    // An image that is not there is named with the system's reason before anything else.
    auto missing = cli.run({"--disk", cli.dir + "/missing.img", "properties", "0"});
    EXPECT_EQ(missing.status, 8);
    EXPECT_EQ(missing.output, "halvora: " + cli.dir + "/missing.img: No such file or directory\n");
}

TEST(CommandLineProperties, PrintsAndSavesTheTextForm) {
    ExploreCli cli;
    const ExploreDisk disk = make_explore_disk(cli.dir);
    const std::string table =
        "Drive Properties       Entire Disk            Partition 0 (20.00 MB) Partition 1 (20.00 MB) \n"
        "From Sector            0                      2048                   43008                  \n"
        "To Sector              131071                 43007                  83967                  \n"
        "Total Sectors          131071                 40959                  40959                  \n"
        "File System            Unknown                FAT 16                 NTFS                   \n"
        "Bytes Per Sector       Unknown                512                    512                    \n"
        "Sectors Per Cluster    Unknown                4                      8                      \n"
        "Reserved Sectors       Unknown                4                      0                      \n"
        "Disk Heads             Unknown                4                      255                    \n"
        "Capacity               64.00 MB               20.00 MB               20.00 MB               \n"
        "Percentage of Disk     100.00%                31.25%                 31.25%                 \n";

    auto shown = cli.run({"--disk", disk.image, "properties", "0"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    // The drive's device follows the table on a line of its own.
    EXPECT_EQ(shown.output, "Physical Disk: Disk 0 (64.00 MB)\n" + table + "Device: " + disk.image +
                                ": 512-byte sectors\n");

    auto json = cli.run({"--disk", disk.image, "--json", "properties", "0"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.output.find("\"column_width\": 23"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"File System\": \"NTFS\""), std::string::npos) << json.output;

    // The saved file keeps the CR LF line ends.
    const std::string saved = cli.dir + "/props.txt";
    auto save = cli.run({"--disk", disk.image, "properties", "0", "--save", saved});
    EXPECT_EQ(save.status, 0) << save.output;
    EXPECT_NE(save.output.find("Drive Properties file created: Drive Properties file has been created successfully."),
              std::string::npos) << save.output;
    std::string crlf;
    for (char c : table) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(file_text(saved), crlf);

    // Replacing asks first; No keeps the file and fails the command.
    write_file_bytes(saved, {'x'});
    auto kept = cli.run({"--no", "--disk", disk.image, "properties", "0", "--save", saved});
    EXPECT_EQ(kept.status, 8);
    EXPECT_NE(kept.output.find("File already exists: The file " + saved +
                               " already exists. Do you want to replace the existing file? [y/N] no"),
              std::string::npos) << kept.output;
    EXPECT_EQ(file_text(saved), "x");
    auto replaced = cli.run({"--yes", "--disk", disk.image, "properties", "0", "--save", saved});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(file_text(saved), crlf);
}

// A volume label is the disk's own bytes, read as Windows-1252: the terminal gets them as
// UTF-8, and the bytes that code page leaves unassigned as '?', since as C1 controls 0x90 would
// start a device control string and 0x9D an operating system command.
TEST(CommandLineText, VolumeLabelsReachTheTerminalAsUtf8WithoutControls) {
    ExploreCli cli;
    const std::string image = cli.dir + "/label.img";
    make_sparse_file(image, 40960ull * 512);
    sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    make_fs_at(image, 2048, 30000, "fat16", {"-n", "ABCDEFGHIJK"});
    // The label stands in the boot sector and in the root folder's label entry.
    std::vector<uint8_t> bytes = read_file_bytes(image);
    const std::string label = "ABCDEFGHIJK";
    const uint8_t name[8] = {0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x92, 0xE9};
    int patched = 0;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), label.begin(), label.end())) != bytes.end();
         ++patched)
        at = std::copy(std::begin(name), std::end(name), at);
    ASSERT_EQ(patched, 2);
    write_file_bytes(image, bytes);

    auto shown = cli.run({"--disk", image, "drives"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("\nC:\\ \u20AC?????\u2019\u00E9IJK (14.65 MB)\n"), std::string::npos)
        << shown.output;
    EXPECT_EQ(shown.output.find("\xC2\x90"), std::string::npos);
    EXPECT_EQ(shown.output.find("\xC2\x9D"), std::string::npos);
}
