/*
 * Drives the command-line tool's scan command against a sparse disk image built with sfdisk and
 * file-system makers. It checks the printed report, the exit status, the JSON and CSV output, and
 * the log left in the state directory. ScanCli owns one scratch directory per test: make_disk lays
 * out three volumes, damage then spoils each one in its own way, and run or run_stdout put the
 * same config, state and disk arguments in front of every call. damage has to follow make_disk,
 * since it edits the sectors make_disk filled. Exit statuses seen here are 0 for clean, 4 for
 * problems found, 8 for a declined scan and 16 for invalid usage.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

struct ScanCli {
    std::string dir = scratch_dir();
    // image is built from dir when the object is constructed, so both name the same scratch
    // directory; the config and state directories also lie under it, and the log Halvora.log is
    // later read from there.
    std::string image = dir + "/disk.img";

    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        // Every run points the tool at this image alone through --disk, with config and state
        // directories inside dir. The caller's arguments follow, so flags such as --no, --yes or
        // --json sit after these and before the command word.
        std::vector<std::string> v = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                      "--temp-dir", dir + "/state", "--disk", image};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    ToolRun run(const std::vector<std::string>& args) const { return run_tool(argv(args)); }

    // Standard output alone, standard error to a file.
    ToolRun run_stdout(const std::vector<std::string>& args) const {
        std::string command;
        // Each argument is wrapped in single quotes so that a drive name with a space, such as
        // "Disk 0", reaches the tool through sh as one word.
        for (const std::string& a : argv(args)) command += "'" + a + "' ";
        // Standard error goes to stderr.txt, so the captured output is standard output alone,
        // which the JSON parser can read whole, while the export message can still be checked from
        // the file.
        return run_tool({"sh", "-c", command + "2>" + dir + "/stderr.txt"});
    }

    // A primary FAT32, and an extended partition holding an NTFS and a FAT16 logical one.
    void make_disk() const {
        // 104448 sectors of 512 bytes make 53477376 bytes, which the JSON test expects to see as
        // 51.00 MB.
        make_sparse_file(image, 104448ull * 512);
        // The FAT32 partition ends at 2048 + 68000 − 1 = 70047, the end sector the
        // deleted-partition finding names. The extended partition starts right after it at 70048,
        // and its first logical drive begins 2048 sectors into it, at 72096.
        sfdisk_write(image,
                     "label: dos\n"
                     "start=2048, size=68000, type=c\n"
                     "start=70048, type=5\n"
                     "start=72096, size=16384, type=7\n"
                     "start=90528, size=12000, type=6\n");
        // The fixed serial numbers passed with -i make the report text exact; 1A2B3C4D shows up in
        // the lost-volume line once the FAT32 entry is deleted.
        make_fs_at(image, 2048, 68000, "fat32", {"-s", "1", "-i", "1A2B3C4D"});
        make_fs_at(image, 72096, 16384, "ntfs");
        make_fs_at(image, 90528, 12000, "fat16", {"-s", "1", "-i", "5E6F7081"});
    }

    // The FAT32 entry deleted, the NTFS boot sector zeroed, the FAT16 total sectors too large.
    void damage() const {
        // Deleting entry 1 removes the FAT32 from the table but leaves its sectors in place, so
        // the scan reports a lost volume of 68000 sectors, shown as 33.20 MB.
        ASSERT_EQ(run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", image, "1"}).status, 0);
        auto bytes = read_file_bytes(image);
        // Zeroes exactly one sector, the NTFS boot sector at 72096, which yields check 48 at that
        // sector.
        std::fill(bytes.begin() + 72096 * 512, bytes.begin() + 72097 * 512, 0);
        // Bytes 19 and 20 of a FAT boot sector hold its 16-bit little-endian total-sector count.
        // 0x32C8 is 13000, more than the 12000 sectors of the partition, and check 29 reports that
        // mismatch.
        bytes[90528 * 512 + 19] = 0xC8;
        bytes[90528 * 512 + 20] = 0x32;
        // The whole image is read, edited in memory and written back, so only the bytes changed
        // above differ.
        write_file_bytes(image, bytes);
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the whole file as a string. A file that cannot be opened gives an empty string, so a
// has() check on it fails instead of the test crashing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(CommandLineScan, HealthyDiskExitsClean) {
    ScanCli cli;
    cli.make_disk();
    auto r = cli.run({"scan", "Disk 0", "--type", "boot"});
    EXPECT_EQ(r.status, 0) << r.output;
    // With no terminal to answer it, the offer of a full scan is answered no and the reason is
    // printed, and the exit status stays 0.
    EXPECT_TRUE(has(r.output,
                    "Analysis Complete: No system area errors have been detected. Would you like to "
                    "perform a complete drive diagnostic scan? [y/N] no (no terminal to ask)\n"))
        << r.output;
    EXPECT_TRUE(has(r.output,
                    "PASS - Boot Sector of C: - Diagnostic check 24 at sector 2048\n"
                    "    Sector is a valid system sector.\n"))
        << r.output;
    EXPECT_TRUE(has(r.output,
                    "Information only message\n"
                    "    Analysis complete.\n"
                    "\n"
                    "Drive Health Status - Excellent\n"
                    "\n"
                    "System Area Analysis - Disk 0 \n"
                    "Drive Status is Excellent\n"
                    "No drive problems have been detected.\n"
                    "PASS - Physical Drive - Diagnostic check 36 at sector 0\n"))
        << r.output;
    EXPECT_FALSE(has(r.output, "FAIL")) << r.output;

    // The log under the state directory ends its lines with CRLF, while the terminal output uses
    // plain newlines.
    const std::string log = slurp(cli.dir + "/state/Halvora.log");
    EXPECT_TRUE(has(log, "Boot Sector Analysis Selected\r\n")) << log;
    EXPECT_TRUE(has(log, "Drive Health Status - Excellent\r\n")) << log;
}

TEST(CommandLineScan, DamagedDiskReportsProblemsAndRepairsNothing) {
    ScanCli cli;
    cli.make_disk();
    cli.damage();
    // A snapshot of every byte, compared after both runs to show that scan writes nothing whether
    // --no or --yes is given.
    const auto before = read_file_bytes(cli.image);
    for (const char* answer : {"--no", "--yes"}) {
        SCOPED_TRACE(answer);
        // The bare number "0" names the same drive as "Disk 0".
        auto r = cli.run({answer, "scan", "0", "--type", "boot"});
        EXPECT_EQ(r.status, 4) << r.output;
        // Check 29 is reported at 88480, which is 2048 sectors before the FAT16 volume at 90528,
        // rather than at the volume itself.
        EXPECT_TRUE(has(r.output,
                        "FAIL - Major Error - Boot Sector - Diagnostic check 48 at sector 72096\n"
                        "    The disk does not start with a valid boot sector or partition table.\n"
                        "FAIL - Moderate Error - Boot Sector of D: - Diagnostic check 29 at sector 88480\n"
                        "    Disk size reported in the disks boot sector is 13000 sectors.  Partition 0 "
                        "reports this as 12000.\n"
                        "Deleted partition detected - Sector 2048 to 70047\n"
                        "    A lost volume has been detected at sector 2048. FAT 32 file system - Serial "
                        "number 1A2B3C4D - 33.20 MB.\n"))
            << r.output;
        // Two repairable errors (the NTFS and FAT16 boot sectors) and one lost drive (the FAT32)
        // together give the Poor rating and status 4.
        EXPECT_TRUE(has(r.output,
                        "Drive Health Status - Poor\n"
                        "\n"
                        "System Area Analysis - Disk 0 \n"
                        "Drive Status is Poor\n"
                        "Errors: 2 - Lost Drives: 1 - Unrecoverable Errors: 0\n"))
            << r.output;
        // The question is shown and answered No whatever the answer flags say.
        EXPECT_TRUE(has(r.output,
                        "Confirm: Disk 0 : 2 repairable errors and 1 deleted drive have been detected.\n"
                        "Errors are auto-selected for repair. Would you like to repair the errors now? "
                        "[y/N] no (the scan only reports)\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "use halvora repair")) << r.output;
    }
    EXPECT_EQ(read_file_bytes(cli.image), before);
}

TEST(CommandLineScan, JsonAndCsv) {
    ScanCli cli;
    cli.make_disk();
    cli.damage();
    const std::string csv = cli.dir + "/report.csv";
    // --json makes standard output one JSON document, which is why run_stdout keeps standard error
    // out of it; --csv names the file the report is exported to.
    auto r = cli.run_stdout({"--json", "scan", "Disk 0", "--type", "boot", "--csv", csv});
    EXPECT_EQ(r.status, 4) << r.output << slurp(cli.dir + "/stderr.txt");
    const auto doc = nlohmann::json::parse(r.output);
    // 51.00 MB is 104448 × 512 bytes divided by 1048576.
    EXPECT_EQ(doc.at("drive"), "Disk 0 (51.00 MB)");
    EXPECT_EQ(doc.at("scan_type"), "boot");
    EXPECT_EQ(doc.at("health_status"), "Drive Health Status - Poor");
    EXPECT_EQ(doc.at("drive_status").at("health_line"), "Drive Status is Poor");
    const auto& results = doc.at("results");
    ASSERT_GE(results.size(), 4u);
    const auto& first = results[0];
    EXPECT_EQ(first.at("code"), 48);
    EXPECT_EQ(first.at("sector"), 72096);
    EXPECT_EQ(first.at("severity"), 4);
    EXPECT_EQ(first.at("initial_severity"), 4);
    EXPECT_EQ(first.at("selected"), true);
    EXPECT_EQ(first.at("repaired"), false);
    EXPECT_EQ(first.at("repair_failed"), false);
    EXPECT_EQ(first.at("parameter2"), 0x27BC86AA);
    EXPECT_EQ(first.at("label"), "Boot Sector ");
    // message is null for this line, while detail carries the explanation text.
    EXPECT_EQ(first.at("message"), nullptr);
    EXPECT_EQ(first.at("detail"), "The disk does not start with a valid boot sector or partition table.");
    const auto& last = results.back();
    // A code of −1 marks the closing information line rather than a diagnostic check.
    EXPECT_EQ(last.at("code"), -1);
    // An information line belongs to no sector: null, not a stand-in number.
    EXPECT_EQ(last.at("sector"), nullptr);
    EXPECT_EQ(last.at("headline"), "Information only message");

    const std::string report = slurp(csv);
    // Like the log, the CSV uses CRLF line ends, and its header has a space before Pass/Fail and
    // before Description.
    EXPECT_TRUE(has(report, "System Area Analysis\r\n\r\nSector,Diagnostic Check, Pass/Fail, Description\r\n")) << report;
    EXPECT_TRUE(has(report, "72096,48,")) << report;
    EXPECT_TRUE(has(slurp(cli.dir + "/stderr.txt"), "The Diagnostics Report has been exported successfully."));
}

TEST(CommandLineScan, UsageAndDeclinedScans) {
    ScanCli cli;
    cli.make_disk();

    // A range whose end lies before its start is a usage error with status 16 and its own message.
    auto bad_range = cli.run({"scan", "Disk 0", "--type", "diagnostics", "--range", "5:4"});
    EXPECT_EQ(bad_range.status, 16) << bad_range.output;
    EXPECT_TRUE(has(bad_range.output, "Invalid selection: Please select a valid start and end sector value.\n"))
        << bad_range.output;

    // A range without start:end, an unknown disk and an unknown scan type are usage errors as
    // well.
    EXPECT_EQ(cli.run({"scan", "Disk 0", "--range", "100"}).status, 16);
    EXPECT_EQ(cli.run({"scan", "Disk 7"}).status, 16);
    EXPECT_EQ(cli.run({"scan", "Disk 0", "--type", "fast"}).status, 16);

    // A Boot Sector Analysis ignores a range; declining to go on declines the scan.
    auto declined = cli.run({"--no", "scan", "Disk 0", "--type", "boot", "--range", "2048:4095"});
    // Declining gives status 8, and the prompt line names --no as the source of the answer.
    EXPECT_EQ(declined.status, 8) << declined.output;
    EXPECT_TRUE(has(declined.output,
                    "Confirm: Sector selection range is ignored for this scan type. Are you sure you "
                    "want to proceed? [y/N] no (--no)\n"))
        << declined.output;

    // A range limits the data-area scan.
    auto ranged = cli.run({"--no", "scan", "Disk 0", "--type", "diagnostics", "--range", "2048:4095"});
    // Here --no does not stop the scan, which ends with status 0. The log records the range, and
    // 4095 − 2048 + 1 = 2048 sectors analysed.
    EXPECT_EQ(ranged.status, 0) << ranged.output;
    const std::string log = slurp(cli.dir + "/state/Halvora.log");
    EXPECT_TRUE(has(log, "Sector range 2048 to 4095 selected for scan\r\n")) << log;
    EXPECT_TRUE(has(log, "A Total of 2048 sectors were analyzed\r\n")) << log;
    EXPECT_TRUE(has(log, "Drive Diagnostics Completed\r\n")) << log;
}

TEST(CommandLineScan, LostDriveScan) {
    ScanCli cli;
    cli.make_disk();
    // Only the FAT32 entry is deleted and the other volumes stay sound, so the lost-partition scan
    // has exactly one finding.
    ASSERT_EQ(run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", cli.image, "1"}).status, 0);
    auto r = cli.run({"--no", "scan", "Disk 0", "--type", "lost"});
    EXPECT_EQ(r.status, 4) << r.output;
    EXPECT_TRUE(has(r.output, "Deleted partition detected - Sector 2048 to 70047\n")) << r.output;
    EXPECT_TRUE(has(r.output,
                    "Lost Partition Analysis - Disk 0 \n"
                    "Lost Partitions Detected\n"
                    "1 lost partition has been detected.\n"))
        << r.output;
    EXPECT_TRUE(has(r.output, "Lost drives have been detected.\nWould you like to recover the drives now? [y/N] no"))
        << r.output;
    // A lost-partition scan prints its own summary and no drive health rating.
    EXPECT_FALSE(has(r.output, "Drive Health Status")) << r.output;
}
