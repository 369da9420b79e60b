// GUID partition tables as a person meets them through the command line: the partitions the
// layout lists, the findings a scan gives for each kind of damage, and the writes it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <fstream>
#include <set>

#include "structures/gpt.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// At 512-byte sectors this is 128 MiB. With the 128-entry array sgdisk writes by default, the
// backup array takes sectors 262111 to 262142 and the backup header 262143, so the last usable
// sector is 262110.
constexpr uint64_t kDiskSectors = 262144;  // 128 MiB
constexpr uint64_t kLastSector = kDiskSectors - 1;
// The starts follow from packing the partitions back to back: 2048 + 69632 (34 MiB) = 71680, 71680
// + 81920 (40 MiB) = 153600, 153600 + 40960 (20 MiB) = 194560; the Linux partition then runs to
// the last usable sector.
constexpr uint64_t kEfiStart = 2048, kEfiSectors = 69632;
constexpr uint64_t kDataStart = 71680, kDataSectors = 81920;
constexpr uint64_t kNtfsStart = 153600, kNtfsSectors = 40960;
constexpr uint64_t kLinuxStart = 194560;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Reads, changes and writes back one whole sector without touching any CRC, so the bytes a test
// flips this way show up to the checksum checks.
void patch(const std::string& image, uint64_t sector, const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> b = read_sectors(image, sector, 1);
    change(b.data());
    write_sectors(image, sector, b);
}

// Little-endian stores, the byte order of every GPT and MBR field the tests change: put32 for MBR
// sizes and CRC fields, put64 for entry LBAs.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// EFI System with FAT32, basic data with FAT32 ("DATA"), basic data with NTFS ("WINNTFS") and a
// Linux filesystem partition over the rest, as sgdisk, mkfs.fat and mkntfs make them.
std::string make_healthy_gpt(const TestEnv& env, const std::string& name = "gpt.img") {
    const std::string image = env.file(name);
    make_sparse_file(image, kDiskSectors * 512);
    // A start of "0" asks sgdisk for the next free aligned sector and "4:0:0" takes all that
    // remains. ef00, 0700 and 8300 are sgdisk's short type codes for EFI System, Microsoft basic
    // data and Linux filesystem.
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+34M", "-t", "1:ef00", "-c", "1:EFI system partition",
                                "-n", "2:0:+40M", "-t", "2:0700", "-c", "2:DATA", "-n", "3:0:+20M",
                                "-t", "3:0700", "-c", "3:WINNTFS", "-n", "4:0:0", "-t", "4:8300",
                                "-c", "4:linux", image});
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_EQ(r.status, 0) << r.output;
    // Only three file systems are made: the Linux partition gets none, which is why layout reports
    // it as "unknown".
    make_fs_at(image, kEfiStart, kEfiSectors, "fat32");
    make_fs_at(image, kDataStart, kDataSectors, "fat32", {"-n", "DATA"});
    make_fs_at(image, kNtfsStart, kNtfsSectors, "ntfs");
    return image;
}

// Changes the entries of both arrays alike and recomputes every CRC, as a tool that wrote a
// bad table would leave it: both copies sound and agreeing.
void rewrite_entries(const std::string& image, const std::function<void(uint8_t* array)>& change,
                     uint64_t last_sector = kLastSector) {
    // Each header names its own array, so the primary at LBA 1 and the backup at last_sector are
    // each followed to the array they point to. change therefore runs once per copy and must
    // produce the same bytes both times.
    for (const uint64_t header_lba : {uint64_t{1}, last_sector}) {
        std::vector<uint8_t> h = read_sectors(image, header_lba, 1);
        // Header fields are read little-endian: the array LBA at offset 72, the entry count at 80
        // and the entry size at 84, of which only the low two bytes are read.
        uint64_t entries_lba = 0;
        for (int i = 7; i >= 0; --i) entries_lba = entries_lba << 8 | h[72 + i];
        const uint64_t count = uint64_t{h[80]} | uint64_t{h[81]} << 8 | uint64_t{h[82]} << 16 | uint64_t{h[83]} << 24;
        const uint64_t size = uint64_t{h[84]} | uint64_t{h[85]} << 8;
        // The array is rounded up to whole sectors: 128 entries × 128 bytes = 16384 bytes = 32
        // sectors, and 8192 entries give 2048 sectors.
        std::vector<uint8_t> array = read_sectors(image, entries_lba, static_cast<uint32_t>((count * size + 511) / 512));
        change(array.data());
        write_sectors(image, entries_lba, array);
        // The array CRC at offset 88 is written before the header CRC because the header CRC
        // covers it. The header CRC field at 16 is zeroed first, since the CRC over the 92-byte
        // header is taken with that field as zero. Keeping both CRCs right means only the planted
        // fault is found.
        put32(h.data() + 88, gpt_crc32(array.data(), array.size()));
        put32(h.data() + 16, 0);
        put32(h.data() + 16, gpt_crc32(h.data(), 92));
        write_sectors(image, header_lba, h);
    }
}

// Gives entry n at 128 bytes per entry. Within an entry the tests use the type GUID at 0, the
// unique GUID at 16, the first LBA at 32, the last LBA at 40 and the UTF-16LE name at 56.
uint8_t* slot(uint8_t* array, int n) { return array + 128 * n; }

// The FAIL lines of a scan's results, each with the detail line under it (the summary after
// the health status repeats them without).
std::vector<std::string> failures(const std::string& all) {
    // If the marker is absent, find gives npos and substr keeps the whole text.
    const std::string output = all.substr(0, all.find("\nDrive Health Status"));
    std::vector<std::string> lines;
    // Each hit yields the text from "FAIL - " up to, not including, the second newline after it:
    // the FAIL line, a newline and its detail line. Expected strings therefore end without a
    // newline.
    for (size_t at = output.find("FAIL - "); at != std::string::npos; at = output.find("FAIL - ", at + 1)) {
        const size_t end = output.find('\n', output.find('\n', at) + 1);
        lines.push_back(output.substr(at, end - at));
    }
    return lines;
}

// One joined string makes a mismatch print both lists in full, and an empty list joins to "".
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

TEST(CommandLineGpt, LayoutListsTheGuidPartitionsByName) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);

    const ToolRun plain = env.run_cli(image, {"layout", "Disk 0"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    // 34 is the first sector after the protective MBR (0), the header (1) and the 32-sector array
    // (2 to 33). 262110 is the sector before the backup array.
    EXPECT_TRUE(has(plain.output, ", usable sectors 34 to 262110\n")) << plain.output;
    // The protective 0xEE entry of the MBR is not shown as a partition or as a table of its own.
    EXPECT_FALSE(has(plain.output, "protective table")) << plain.output;
    EXPECT_FALSE(has(plain.output, "0xEE")) << plain.output;
    EXPECT_TRUE(has(plain.output, "EFI system partition (EFI System)")) << plain.output;
    EXPECT_TRUE(has(plain.output, "DATA (Microsoft basic data)")) << plain.output;
    EXPECT_TRUE(has(plain.output, "WINNTFS (Microsoft basic data)")) << plain.output;
    EXPECT_TRUE(has(plain.output, "linux (Linux filesystem)")) << plain.output;
    EXPECT_TRUE(has(plain.output, "Online partitions: 4, corrupt partitions: 0\n")) << plain.output;
    // The drive's properties head each partition's column with the same names.
    const ToolRun properties = env.run_cli(image, {"properties", "Disk 0"});
    ASSERT_EQ(properties.status, 0) << properties.output;
    EXPECT_TRUE(has(properties.output, "WINNTFS (Microsoft basic data)")) << properties.output;
    EXPECT_TRUE(has(properties.output, "linux (Linux filesystem)")) << properties.output;

    const ToolRun json = env.run_cli(image, {"--json", "layout", "Disk 0"});
    ASSERT_EQ(json.status, 0) << json.output;
    const auto doc = nlohmann::json::parse(json.output);
    const auto& parts = doc["partitions"];
    // Five entries: one at index 0 and then the four GUID partitions, so parts[i + 1] lines up
    // with expected[i].
    ASSERT_EQ(parts.size(), 5u) << json.output;
    struct Expected {
        uint64_t start, end;
        const char* fs;
        int slot;
    };
    // Each end is the sector before the next start, and the last partition ends at the last usable
    // sector. slot is the 0-based entry index.
    const Expected expected[] = {{kEfiStart, kDataStart - 1, "FAT32", 0},
                                 {kDataStart, kNtfsStart - 1, "FAT32", 1},
                                 {kNtfsStart, kLinuxStart - 1, "NTFS", 2},
                                 {kLinuxStart, 262110, "unknown", 3}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& p = parts[i + 1];
        EXPECT_EQ(p["start"], expected[i].start);
        EXPECT_EQ(p["end"], expected[i].end);
        EXPECT_EQ(p["file_system"], expected[i].fs);
        EXPECT_EQ(p["entry_index"], expected[i].slot);
        EXPECT_EQ(p["primary_number"], expected[i].slot);
        EXPECT_EQ(p["gpt_entry"], true);
        // Only the Linux partition, with no file system made in it, is expected offline, and it is
        // also the one flagged non_windows.
        EXPECT_EQ(p["online"], i != 3);
    }
    EXPECT_EQ(parts[4]["non_windows"], true);

    const auto& g = doc["gpt_table"];
    EXPECT_EQ(g["listed"], true);
    EXPECT_EQ(g["from_backup"], false);
    EXPECT_EQ(g["primary"]["usable"], true);
    EXPECT_EQ(g["backup"]["usable"], true);
    // The backup header is at the disk's last sector, 262143.
    EXPECT_EQ(g["backup"]["my_lba"], kLastSector);
    EXPECT_EQ(g["usable_range"]["first"], 34);
    EXPECT_EQ(g["usable_range"]["last"], 262110);
    const ToolRun info = run_tool({"sgdisk", "-p", image});
    // The disk GUID and the DATA entry's unique GUID are checked against sgdisk's own printout, so
    // their text form matches sgdisk's.
    EXPECT_TRUE(has(info.output, "Disk identifier (GUID): " + g["disk_guid"].get<std::string>()));
    ASSERT_EQ(g["entries"].size(), 4u);
    const auto& data = g["entries"][1];
    EXPECT_EQ(data["slot"], 1);
    // slot is 0-based and number is 1-based: the second entry is partition 2.
    EXPECT_EQ(data["number"], 2);
    EXPECT_EQ(data["name"], "DATA");
    EXPECT_EQ(data["type_name"], "Microsoft basic data");
    // The type GUID of Microsoft basic data in sgdisk's mixed-endian text form.
    EXPECT_EQ(data["type_guid"], "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_EQ(data["first_lba"], kDataStart);
    EXPECT_EQ(data["attributes"], 0);
    const ToolRun two = run_tool({"sgdisk", "-i", "2", image});
    EXPECT_TRUE(has(two.output, "Partition unique GUID: " + data["unique_guid"].get<std::string>()))
        << two.output;
}

// Both scans that check the tables give a healthy GUID disk every check passed: the table's own,
// and the boot-sector checks of each FAT and NTFS partition in it.
TEST(CommandLineGpt, HealthyDiskIsExcellentInEveryScan) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);
    // A snapshot of the whole image, compared after both scans to show that scanning writes
    // nothing.
    const std::vector<uint8_t> before = read_file_bytes(image);
    for (const char* type : {"boot", "diagnostics"}) {
        SCOPED_TRACE(type);
        const ToolRun scan = env.run_cli(image, {"scan", "Disk 0", "--type", type});
        EXPECT_EQ(scan.status, 0) << scan.output;
        EXPECT_TRUE(has(scan.output, "Drive Health Status - Excellent\n")) << scan.output;
        EXPECT_TRUE(failures(scan.output).empty()) << scan.output;
        // The protective entry takes none of the MBR entries' size tests.
        EXPECT_FALSE(has(scan.output, "Diagnostic check 7 ")) << scan.output;
        EXPECT_FALSE(has(scan.output, "Diagnostic check 11 ")) << scan.output;
        // The expected sectors are the headers at 1 and 262143 and the arrays at 2 and 262111
        // (262143 − 32). Check 105 is reported at the Linux partition's start, 194560, and check
        // 107 at the MBR, sector 0.
        for (const std::string line :
             {"PASS - GUID Partition Table - Diagnostic check 100 at sector 1\n",
              "PASS - GUID Partition Table - Diagnostic check 101 at sector 262143\n",
              "PASS - GUID Partition Table - Diagnostic check 102 at sector 2\n",
              "PASS - GUID Partition Table - Diagnostic check 103 at sector 262111\n",
              "PASS - GUID Partition Table - Diagnostic check 104 at sector 1\n",
              "PASS - GUID Partition Table - Diagnostic check 105 at sector 194560\n",
              "PASS - GUID Partition Table - Diagnostic check 107 at sector 0\n",
              // The FAT32 partitions' size and type against their entries, the NTFS one's
              // boot sector.
              "PASS - Partition Table - Diagnostic check 29 at sector 71680\n",
              "PASS - Partition Table - Diagnostic check 28 at sector 2048\n",
              "PASS - Boot Sector of E: - Diagnostic check 4 at sector 153600\n"})
            EXPECT_TRUE(has(scan.output, line)) << line << scan.output;
        // The detail line names partition 4 by its 1-based number.
        EXPECT_TRUE(has(scan.output, "    Partition 4 lies within the usable sectors of the disk.\n"));
    }
    EXPECT_TRUE(read_file_bytes(image) == before) << "a scan writes nothing";
}

// Each kind of damage gives its own finding and no other.
TEST(CommandLineGpt, EachDamageGivesItsFinding) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::vector<std::string> expected;  // the FAIL lines with their details
    };
    // One zero sector for the header cases. The lambdas capture it by reference, which holds
    // because it lives until the test ends.
    const std::vector<uint8_t> zero(512, 0);
    // Each case damages a fresh copy of the same healthy image and lists the exact FAIL lines
    // expected, so any stray extra finding fails the case. The backup-entries case flips bit 7 of
    // byte 40 of the first backup entry, the low byte of its last LBA, and leaves the CRC as it
    // was.
    const std::vector<Case> cases = {
        {"primary header zeroed", [&](const std::string& img) { write_sectors(img, 1, zero); },
         {"FAIL - Major Error - GUID Partition Table - Diagnostic check 100 at sector 1\n"
          "    The primary GUID partition table header is damaged."}},
        {"backup header zeroed", [&](const std::string& img) { write_sectors(img, kLastSector, zero); },
         {"FAIL - Moderate Error - GUID Partition Table - Diagnostic check 101 at sector 262143\n"
          "    The backup GUID partition table header is damaged or missing."}},
        {"primary entries flipped",
         [](const std::string& img) { patch(img, 2, [](uint8_t* b) { b[128 + 56] ^= 0x01; }); },
         {"FAIL - Major Error - GUID Partition Table - Diagnostic check 102 at sector 2\n"
          "    The primary GUID partition table entries do not match their checksum."}},
        {"backup entries flipped",
         [](const std::string& img) { patch(img, 262111, [](uint8_t* b) { b[40] ^= 0x80; }); },
         {"FAIL - Moderate Error - GUID Partition Table - Diagnostic check 103 at sector 262111\n"
          "    The backup GUID partition table entries do not match their checksum."}},
        {"protective entry short",
         [](const std::string& img) {
             // MBR entry 0 starts at byte 446 and its sector count is at +12. The protective entry
             // should cover 262144 − 1 = 262143 sectors from sector 1, and 100000 falls short.
             patch(img, 0, [](uint8_t* b) { put32(b + 446 + 12, 100000); });
         },
         {"FAIL - Minor Error - GUID Partition Table - Diagnostic check 107 at sector 0\n"
          "    The protective entry covers 100000 sectors from sector 1; it should cover 262143 "
          "from sector 1."}},
        {"hybrid whose entry is no copy of a GUID entry",
         [](const std::string& img) {
             // sgdisk -h 3 writes a hybrid MBR that copies partition 3's entry beside the
             // protective one.
             const ToolRun r = run_tool({"sgdisk", "-h", "3", img});
             EXPECT_EQ(r.status, 0) << r.output;
             patch(img, 0, [](uint8_t* b) {
                 // Every MBR entry whose type is neither empty (0) nor protective (0xEE) gets 1000
                 // sectors, so it no longer matches its GUID entry and check 108 counts it as an
                 // extra partition.
                 for (int i = 0; i < 4; ++i)
                     if (b[446 + 16 * i + 4] != 0 && b[446 + 16 * i + 4] != 0xEE) put32(b + 446 + 16 * i + 12, 1000);
             });
         },
         {"FAIL - Minor Error - GUID Partition Table - Diagnostic check 108 at sector 0\n"
          "    The protective partition table lists 1 partitions beside the protective entry."}},
        {"entries overlap",
         [](const std::string& img) {
             // Slot 1, DATA, now ends at 153600 + 100 = 153700, inside partition 3, which starts
             // at 153600. rewrite_entries recomputes the CRCs, so only the overlap is reported, at
             // partition 3's start.
             rewrite_entries(img, [](uint8_t* a) { put64(slot(a, 1) + 40, kNtfsStart + 100); });
         },
         {"FAIL - Moderate Error - GUID Partition Table - Diagnostic check 106 at sector 153600\n"
          "    Partition 3 overlaps partition 2."}},
        {"entry outside the usable sectors",
         [](const std::string& img) {
             // Partition 4 now ends at 262143 − 2 = 262141, inside the backup array and past the
             // last usable sector 262110. It is reported at its start.
             rewrite_entries(img, [](uint8_t* a) { put64(slot(a, 3) + 40, kLastSector - 2); });
         },
         {"FAIL - Moderate Error - GUID Partition Table - Diagnostic check 105 at sector 194560\n"
          "    Partition 4 lies from sector 194560 to 262141, outside the usable sectors 34 to "
          "262110."}},
        {"entry beyond the disk",
         [](const std::string& img) {
             // Partition 3 moves to sectors 300000 to 310000, wholly past the disk's 262144
             // sectors. The finding is placed at its new first sector.
             rewrite_entries(img, [](uint8_t* a) {
                 put64(slot(a, 2) + 32, 300000);
                 put64(slot(a, 2) + 40, 310000);
             });
         },
         {"FAIL - Moderate Error - GUID Partition Table - Diagnostic check 105 at sector 300000\n"
          "    Partition 3 lies from sector 300000 to 310000, outside the usable sectors 34 to "
          "262110."}},
    };
    TestEnv env;
    const std::string healthy = make_healthy_gpt(env, "healthy.img");
    const std::vector<uint8_t> pristine = read_file_bytes(healthy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file name is reused and rewritten from pristine for each case, so damage never
        // carries over into the next case.
        const std::string image = env.file("damaged.img");
        write_file_bytes(image, pristine);
        c.damage(image);
        const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
        // A scan that finds a fault is expected to exit non-zero.
        EXPECT_NE(scan.status, 0) << scan.output;
        EXPECT_EQ(joined(failures(scan.output)), joined(c.expected)) << scan.output;
        // The partitions stay listed from the copy that is whole.
        const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
        EXPECT_TRUE(has(layout.output, "WINNTFS (Microsoft basic data)")) << layout.output;
        // The spacing ties the name to its start column, 71680, so a DATA entry that is shifted or
        // missing fails here.
        EXPECT_TRUE(has(layout.output, "DATA (Microsoft basic data)               71680 "))
            << layout.output;
    }
}

// A FAT32 boot sector zeroed inside a GUID partition gives the findings it gives inside an MBR
// partition at the same sector.
TEST(CommandLineGpt, ZeroedBootSectorIsFoundAsUnderMbr) {
    TestEnv env;
    const std::string gpt = make_healthy_gpt(env);
    const std::string mbr = env.file("mbr.img");
    make_sparse_file(mbr, kDiskSectors * 512);
    // The MBR disk repeats the DATA partition's start and size with type 0x0C (FAT32 LBA), so both
    // disks hold the same volume at sector 71680.
    sfdisk_write(mbr, "label: dos\nstart=71680, size=81920, type=c\n");
    make_fs_at(mbr, kDataStart, kDataSectors, "fat32", {"-n", "DATA"});
    for (const std::string& image : {gpt, mbr}) {
        SCOPED_TRACE(image);
        // The same sector is zeroed on both disks, leaving the kind of table as the only
        // difference.
        write_sectors(image, kDataStart, std::vector<uint8_t>(512, 0));
    }
    const std::vector<std::string> under_gpt = failures(env.run_cli(gpt, {"scan", "Disk 0"}).output);
    const std::vector<std::string> under_mbr = failures(env.run_cli(mbr, {"scan", "Disk 0"}).output);
    // Checked so that two empty lists can't make the comparison pass.
    ASSERT_FALSE(under_mbr.empty());
    EXPECT_EQ(joined(under_gpt), joined(under_mbr));
}

// The size repair writes the GUID entry (both copies, sgdisk finds nothing wrong); the type
// repair would write an MBR type byte, and for a GUID partition it is refused.
TEST(CommandLineGpt, EntryRepairsOnGuidPartitions) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);
    // The DATA entry ends 1,000 sectors before its FAT32 volume does, and a Linux swap entry
    // holds the NTFS volume.
    rewrite_entries(image, [](uint8_t* a) {
        // 153600 − 1001 = 152599, so the entry spans 152599 − 71680 + 1 = 80920 sectors, 1000
        // fewer than the 81920 the FAT32 boot sector states. Check 29 reports exactly those two
        // numbers.
        put64(slot(a, 1) + 40, kNtfsStart - 1001);
        // The first three fields of the GUID are stored little-endian, which is why sgdisk prints
        // it as 0657FD6D-A4AB-43C4-… in the last check.
        const GptGuid swap = {0x6D, 0xFD, 0x57, 0x06, 0xAB, 0xA4, 0xC4, 0x43,
                              0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F};
        std::memcpy(slot(a, 2), swap.data(), 16);
    });
    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Moderate Error - Partition Table - Diagnostic check 29 at sector 71680\n"
                    "    Disk size reported in the disks boot sector is 81920 sectors. Partition 2 "
                    "reports this as 80920.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Moderate Error - Partition Table - Diagnostic check 28 at sector 153600\n"
                    "    Partition 3 is of type Linux swap, which does not suit its NTFS file system.\n"))
        << scan.output;

    // The outcome of each repair is read from the CLI log rather than from the exit status.
    const ToolRun repair =
        env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "all", "--no-rollback"});
    EXPECT_TRUE(has(env.cli_log(), "Diagnostic check 29 at sector 71680 REPAIRED!")) << env.cli_log();
    EXPECT_TRUE(has(env.cli_log(), "Recovery Report - Error could not be repaired because the "
                                   "partition entry belongs to a GUID partition table, which this "
                                   "repair does not write."))
        << env.cli_log();
    // sgdisk -v finding no problems shows that the rewritten entry left both copies and both CRCs
    // consistent.
    const ToolRun verify = run_tool({"sgdisk", "-v", image});
    EXPECT_TRUE(has(verify.output, "No problems found.")) << verify.output;
    const ToolRun data = run_tool({"sgdisk", "-i", "2", image});
    // 153599 = 71680 + 81920 − 1: the entry now ends where the volume does.
    EXPECT_TRUE(has(data.output, "Last sector: 153599 ")) << data.output;
    const ToolRun ntfs = run_tool({"sgdisk", "-i", "3", image});
    // The swap type is still there, so the refused type repair wrote nothing.
    EXPECT_TRUE(has(ntfs.output, "Partition GUID code: 0657FD6D-A4AB-43C4-84E5-0933C84B4F4F")) << ntfs.output;
}

// A 3 TiB disk, sparse: a FAT32 partition at the start and another past 2^32 sectors, with the
// backup table at the disk's last sector. Both are listed with their true extents, and the
// table's checks reach the backup and the high partition.
TEST(CommandLineGpt, ThreeTebibyteDiskIsReadWhole) {
    // 3 × 2^40 / 512 = 6442450944 sectors, more than a 32-bit sector number holds. The high
    // partition starts at 2^32 + 2048 = 4294969344.
    constexpr uint64_t kSectors = (uint64_t{3} << 40) / 512;
    constexpr uint64_t kHighStart = (uint64_t{1} << 32) + 2048;
    constexpr uint64_t kVolume = 131072;  // 64 MiB
    TestEnv env;
    const std::string image = env.file("3t.img");
    make_sparse_file(image, kSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+64M", "-t", "1:0700", "-c", "1:LOW", "-n",
                                "2:" + std::to_string(kHighStart) + ":+64M", "-t", "2:0700", "-c",
                                "2:HIGH", image});
    ASSERT_EQ(r.status, 0) << r.output;
    make_fs_at(image, 2048, kVolume, "fat32");
    // The FAT's hidden-sectors field holds 32 bits: the high volume is made without it.
    const std::string vol = env.file("high.vol");
    make_sparse_file(vol, kVolume * 512);
    // The high volume is formatted in a file of its own and then copied sector by sector to
    // 4294969344.
    ASSERT_EQ(run_tool({"mkfs.fat", "-F", "32", vol}).status, 0);
    const std::vector<uint8_t> bytes = read_file_bytes(vol);
    write_sectors(image, kHighStart, bytes);

    const ToolRun json = env.run_cli(image, {"--json", "layout", "Disk 0"});
    ASSERT_EQ(json.status, 0) << json.output;
    const auto doc = nlohmann::json::parse(json.output);
    const auto& parts = doc["partitions"];
    // Three entries: index 0, which ends at the disk's last sector, and then the two partitions.
    ASSERT_EQ(parts.size(), 3u) << json.output;
    EXPECT_EQ(parts[0]["end"], kSectors - 1);
    EXPECT_EQ(parts[2]["start"], kHighStart);
    EXPECT_EQ(parts[2]["end"], kHighStart + kVolume - 1);
    EXPECT_EQ(parts[2]["file_system"], "FAT32");
    EXPECT_EQ(parts[2]["online"], true);
    EXPECT_EQ(parts[2]["name"], "HIGH (Microsoft basic data)");
    EXPECT_EQ(doc["gpt_table"]["backup"]["my_lba"], kSectors - 1);
    // 6442450944 − 34 = 6442450910: the backup header and its 32-sector array take the final 33
    // sectors.
    EXPECT_EQ(doc["gpt_table"]["usable_range"]["last"], kSectors - 34);

    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(failures(scan.output).empty()) << scan.output;
    EXPECT_TRUE(has(scan.output, "Drive Health Status - Excellent\n")) << scan.output;
    // 6442450943 is the backup header and 6442450911 = 6442450944 − 33 is the backup array. Check
    // 105 for the high partition is reported at 4294969344, above 2^32.
    for (const std::string line :
         {"PASS - GUID Partition Table - Diagnostic check 101 at sector 6442450943\n",
          "PASS - GUID Partition Table - Diagnostic check 103 at sector 6442450911\n",
          "PASS - GUID Partition Table - Diagnostic check 105 at sector 4294969344\n",
          "PASS - GUID Partition Table - Diagnostic check 107 at sector 0\n",
          "PASS - Partition Table - Diagnostic check 29 at sector 2048\n"})
        EXPECT_TRUE(has(scan.output, line)) << line << scan.output;

    // Zeroing the backup header up there is found there.
    write_sectors(image, kSectors - 1, std::vector<uint8_t>(512, 0));
    const ToolRun damaged = env.run_cli(image, {"scan", "Disk 0"});
    // Only the backup-header finding is expected, reported at its full 64-bit sector number.
    EXPECT_EQ(joined(failures(damaged.output)),
              "FAIL - Moderate Error - GUID Partition Table - Diagnostic check 101 at sector "
              "6442450943\n    The backup GUID partition table header is damaged or missing.\n")
        << damaged.output;
}

// A GUID table whose MBR has no protective entry any more is a leftover of an earlier
// partitioning, as the system takes it too: the MBR's own entries are listed and checked, and
// the leftover is not judged.
TEST(CommandLineGpt, LeftoverTableBehindAnOrdinaryMbrIsIgnored) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);
    // Entry 0 at byte 446, the protective entry in the other tests, becomes a 0x0C entry for the
    // DATA volume: 71680 for 81920 sectors. The GUID headers and arrays stay intact.
    patch(image, 0, [](uint8_t* b) {
        uint8_t* e = b + 446;
        std::memset(e, 0, 16);
        e[4] = 0x0C;
        put32(e + 8, kDataStart);
        put32(e + 12, kDataSectors);
    });
    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    // 81920 sectors × 512 bytes = 40 MiB, shown as 40.00 MB under the MBR's 0-based partition
    // number.
    EXPECT_TRUE(has(layout.output, "Partition 0 (40.00 MB)")) << layout.output;
    EXPECT_FALSE(has(layout.output, "Microsoft basic data")) << layout.output;
    const ToolRun scan = env.run_cli(image, {"scan", "Disk 0"});
    EXPECT_TRUE(failures(scan.output).empty()) << scan.output;
    // No GUID check runs at all, not even a passing one.
    EXPECT_FALSE(has(scan.output, "GUID Partition Table")) << scan.output;
}

// An EFI System partition holds FAT whatever its volume says: its boot sector zeroed is found,
// and rebuilt from the FAT32 backup at the volume's sector 6, as under any FAT partition.
TEST(CommandLineGpt, ZeroedBootSectorOfTheEfiSystemPartitionIsFoundAndRebuilt) {
    TestEnv env;
    // rbk is the rollback file that the repair writes and the rollback reads back.
    const std::string image = make_healthy_gpt(env), rbk = env.file("run.RBK");
    const std::string host = env.file("boot.efi");
    write_file_bytes(host, std::vector<uint8_t>(5000, 'e'));
    // A 5000-byte file of 'e' goes in before the damage, so the rebuilt volume can be shown to
    // still hold its data.
    fat_copy_in(image, kEfiStart, host, "BOOTX64.EFI");
    write_sectors(image, kEfiStart, std::vector<uint8_t>(512, 0));
    // A snapshot of the damaged image: the rollback must give back exactly these bytes.
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "boot"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    EXPECT_FALSE(has(scan.output, "Drive Health Status - Excellent")) << scan.output;
    EXPECT_TRUE(has(scan.output, "FAIL - Major Error - Boot Sector - Diagnostic check 48 at sector 2048\n"))
        << scan.output;
    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    // The zeroed EFI System partition counts as corrupt and the other three as online.
    EXPECT_TRUE(has(layout.output, "Online partitions: 3, corrupt partitions: 1\n")) << layout.output;

    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "boot", "--rollback", rbk});
    // The repair, like the rollback below, is expected to exit with status 1.
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(env.cli_log(), "Diagnostic check 48 at sector 2048 REPAIRED!")) << env.cli_log();
    EXPECT_TRUE(has(run_tool({"sgdisk", "-v", image}).output, "No problems found."));
    const std::string vol = env.file("esp.vol");
    // The volume's 69632 sectors are copied out so that fsck.fat and mtools can read it on its
    // own. fsck.fat -n checks without writing.
    write_file_bytes(vol, read_sectors(image, kEfiStart, kEfiSectors));
    const ToolRun fsck = run_tool({"fsck.fat", "-n", vol});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // mtype printing the 5000 'e' bytes shows that the file reads back whole through the rebuilt
    // boot sector.
    EXPECT_EQ(run_tool({"mtype", "-i", vol, "::BOOTX64.EFI"}).output, std::string(5000, 'e'));
    const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "boot"});
    EXPECT_EQ(rescan.status, 0) << rescan.output;
    EXPECT_TRUE(has(rescan.output, "Drive Health Status - Excellent\n")) << rescan.output;
    const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    // Byte equality with the snapshot shows that the rollback undid exactly what the repair wrote.
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
}

// All 128 entries of a full table are listed, and the volumes beyond the 99th are partitions,
// not lost ones.
TEST(CommandLineGpt, AllOfTheEntriesOfAFullTableAreListed) {
    // 128 × 2 MiB = 256 MiB of partitions from sector 2048 fit below the last usable sector,
    // 614400 − 34 = 614366.
    constexpr uint64_t kSectors = 614400;  // 300 MiB: 128 partitions of 2 MiB
    TestEnv env;
    const std::string image = env.file("full.img");
    make_sparse_file(image, kSectors * 512);
    std::vector<std::string> args{"sgdisk"};
    // Each partition gets -n i:0:+2M and a type. Partitions 1, 113 and 128 are basic data (0700)
    // and the rest Linux filesystem (8300), so only those three hold a FAT volume.
    for (int i = 1; i <= 128; ++i)
        for (const std::string& a : {std::string("-n"), std::to_string(i) + ":0:+2M", std::string("-t"),
                                     std::to_string(i) + (i == 1 || i == 113 || i == 128 ? ":0700" : ":8300")})
            args.push_back(a);
    args.insert(args.end(), {"-c", "113:ONE13", "-c", "128:LAST", image});
    ASSERT_EQ(run_tool(args).status, 0);
    // Entry n starts at 2048 + 4096 (n - 1).
    for (const uint64_t first : {uint64_t{2048}, uint64_t{460800}, uint64_t{522240}})
        make_fs_at(image, first, 4096, "fat12");

    const ToolRun json = env.run_cli(image, {"--json", "layout", "Disk 0"});
    ASSERT_EQ(json.status, 0) << json.output;
    const auto parts = nlohmann::json::parse(json.output)["partitions"];
    // Index 0 and the 128 partitions, so parts[n] is partition n.
    ASSERT_EQ(parts.size(), 129u);
    EXPECT_EQ(parts[113]["name"], "ONE13 (Microsoft basic data)");
    EXPECT_EQ(parts[113]["start"], 460800);
    EXPECT_EQ(parts[113]["file_system"], "FAT12");
    EXPECT_EQ(parts[113]["lost"], false);
    EXPECT_EQ(parts[128]["name"], "LAST (Microsoft basic data)");
    // entry_index is 0-based: partition 128 is slot 127.
    EXPECT_EQ(parts[128]["entry_index"], 127);
    const ToolRun plain = env.run_cli(image, {"layout", "Disk 0"});
    // 522240 + 4096 − 1 = 526335.
    EXPECT_TRUE(has(plain.output, "\n  128  LAST (Microsoft basic data)              522240     526335  0x01  FAT12"))
        << plain.output;
    EXPECT_TRUE(has(plain.output, "Online partitions: 128, corrupt partitions: 0\n")) << plain.output;

    for (const char* type : {"lost", "diagnostics"}) {
        SCOPED_TRACE(type);
        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", type});
        EXPECT_EQ(scan.status, 0) << scan.output;
        // Two of these FAT12 volumes lie past the 99th partition, yet none may be reported lost.
        EXPECT_FALSE(has(scan.output, "A lost volume has been detected")) << scan.output;
        EXPECT_TRUE(failures(scan.output).empty()) << scan.output;
    }
    const std::vector<uint8_t> before = read_file_bytes(image);
    // A lost-volume repair with everything selected must restore nothing and leave the image byte
    // for byte as it was.
    const ToolRun repair = env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "lost", "--select", "all",
                                               "--no-rollback"});
    EXPECT_EQ(repair.status, 0) << repair.output;
    EXPECT_FALSE(has(env.cli_log(), "RESTORED!")) << env.cli_log();
    EXPECT_TRUE(read_file_bytes(image) == before);
}

// An array of 8,192 entries, every one of them lying past the last usable sector (1 MiB of
// entries, as sgdisk -S 8192 makes room for): each is told once, the scan reads the table once,
// and the repair of them all refuses each without writing.
TEST(CommandLineGpt, EightThousandEntriesPastTheUsableSectors) {
    constexpr uint64_t kSectors = 131072;  // 64 MiB
    TestEnv env;
    const std::string image = env.file("wide.img");
    make_sparse_file(image, kSectors * 512);
    // -S 8192 gives 8192 × 128 bytes = 1 MiB of entries, 2048 sectors. That puts the first usable
    // sector at 2050 and the last at 131072 − 1 − 2048 − 1 = 129022.
    ASSERT_EQ(run_tool({"sgdisk", "-S", "8192", "-n", "1:0:+8M", "-t", "1:0700", image}).status, 0);
    constexpr uint64_t kLastUsable = 129022;
    rewrite_entries(
        image,
        [](uint8_t* a) {
            // Entries 1 to 8191 copy entry 0's type GUID. Their unique GUIDs differ in the first
            // two bytes, n stored little-endian up to 0x1FFF, and each covers the single sector
            // kLastUsable + n, past the usable range. Entry 0 stays valid.
            for (int n = 1; n < 8192; ++n) {
                std::memcpy(slot(a, n), slot(a, 0), 16);
                slot(a, n)[16] = static_cast<uint8_t>(n);
                slot(a, n)[17] = static_cast<uint8_t>(n >> 8);
                put64(slot(a, n) + 32, kLastUsable + n);
                put64(slot(a, n) + 40, kLastUsable + n);
            }
        },
        kSectors - 1);

    const ToolRun json = env.run_cli(image, {"--json", "layout", "Disk 0"});
    ASSERT_EQ(json.status, 0);
    // Index 0 plus all 8192 entries.
    EXPECT_EQ(nlohmann::json::parse(json.output)["partitions"].size(), 8193u);
    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "boot"});
    // Each of the 8191 bad entries is told once in the results and once in the summary after the
    // health status, hence 2 × 8191.
    EXPECT_EQ(count_of(scan.output, "FAIL - Moderate Error - GUID Partition Table - Diagnostic check 105 at sector "),
              2 * 8191)
        << scan.output.substr(0, 4000);
    // The last entry, partition 8192, sits at 129022 + 8191 = 137213.
    EXPECT_TRUE(has(scan.output, "    Partition 8192 lies from sector 137213 to 137213, outside the usable "
                                 "sectors 2050 to 129022.\n"));

    const std::vector<uint8_t> before = read_file_bytes(image);
    const ToolRun repair =
        env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "boot", "--select", "all", "--no-rollback"});
    // Status 4 and an image byte-equal to the snapshot: each bad entry is logged as a failed
    // repair and nothing is written.
    EXPECT_EQ(repair.status, 4) << repair.output.substr(0, 4000);
    EXPECT_TRUE(read_file_bytes(image) == before) << "a refused repair writes nothing";
    EXPECT_GE(count_of(env.cli_log(), " repair FAILED!"), 8191) << env.cli_log().substr(0, 4000);
    EXPECT_TRUE(has(env.cli_log(), "Diagnostic check 105 at sector 137213 repair FAILED!")) << env.cli_log().substr(0, 4000);
}

// A hybrid MBR as sgdisk -h makes it, its entry a copy of the GUID entry, types the FAT32
// partition 0x07: a hybrid's choice, not a fault, so no check 28 and check 108 passes; a repair
// --yes has nothing to do.
TEST(CommandLineGpt, HybridMbrTypesAreNotErrors) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);
    const ToolRun hybrid = run_tool({"sgdisk", "-h", "2", image});
    ASSERT_EQ(hybrid.status, 0) << hybrid.output;
    const std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
    // The copy may sit in either of the first two MBR entries, so both are accepted, and sgdisk
    // typed the FAT32 partition 0x07 in it.
    ASSERT_TRUE(mbr[446 + 4] == 0x07 || mbr[446 + 16 + 4] == 0x07);
    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(failures(scan.output).empty()) << scan.output;
    EXPECT_TRUE(has(scan.output, "PASS - GUID Partition Table - Diagnostic check 108 at sector 0\n"
                                 "    The hybrid partition table lists copies of GUID partition table entries only.\n"))
        << scan.output;
    const std::vector<uint8_t> before = read_file_bytes(image);
    const ToolRun repair = env.run_cli(image, {"--yes", "repair", "Disk 0", "--no-rollback"});
    EXPECT_EQ(repair.status, 0) << repair.output;
    // A repair with --yes that has nothing to do changes no byte.
    EXPECT_TRUE(read_file_bytes(image) == before) << "a healthy hybrid is left as it is";
    EXPECT_TRUE(has(run_tool({"sgdisk", "-v", image}).output, "No problems found."));
}

// Partition names are the disk's to choose: control characters come out escaped, and names in
// any script come out as UTF-8, surrogate pairs joined and lone surrogates as U+FFFD.
TEST(CommandLineGpt, PartitionNamesAreEscapedAndShownInUtf8) {
    TestEnv env;
    const std::string image = make_healthy_gpt(env);
    // Partition 1's name holds ESC, CR and LF. Partition 2's name holds multi-byte UTF-8
    // characters, and its last one, four bytes long, needs a surrogate pair in the entry's UTF-16.
    ASSERT_EQ(run_tool({"sgdisk", "-c", "1:A\x1B[31mRED\r\nFAKE", "-c", "2:\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                        image})
                  .status,
              0);
    // Partition 3's name: "x", a lone high surrogate, "y", a lone low surrogate.
    rewrite_entries(image, [](uint8_t* a) {
        // The name field is 72 bytes (36 UTF-16 units). Clearing all of it first leaves no units
        // of "WINNTFS" after the four written.
        uint8_t* name = slot(a, 2) + 56;
        std::memset(name, 0, 72);
        const uint16_t units[] = {'x', 0xD800, 'y', 0xDC00};
        for (int i = 0; i < 4; ++i) {
            // Each unit is stored little-endian, low byte first.
            name[2 * i] = static_cast<uint8_t>(units[i]);
            name[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
        }
    });
    const ToolRun plain = env.run_cli(image, {"layout", "Disk 0"});
    ASSERT_EQ(plain.status, 0) << plain.output;
    // No raw ESC or CR may reach the plain output; they appear as the text \x1B and \x0D\x0A
    // instead.
    EXPECT_EQ(plain.output.find('\x1B'), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.find('\r'), std::string::npos) << plain.output;
    EXPECT_TRUE(has(plain.output, "    1  A\\x1B[31mRED\\x0D\\x0AFAKE (EFI System)       2048")) << plain.output;
    EXPECT_TRUE(has(plain.output, "    2  \xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 (Microsoft basic data)         71680"))
        << plain.output;
    // Each lone surrogate comes out as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_TRUE(has(plain.output, "    3  x\xEF\xBF\xBDy\xEF\xBF\xBD (Microsoft basic data)"))
        << plain.output;

    const ToolRun json = env.run_cli(image, {"--json", "layout", "Disk 0"});
    const auto doc = nlohmann::json::parse(json.output);
    // partitions[2] is partition 2, because index 0 is the extra entry.
    EXPECT_EQ(doc["partitions"][2]["name"], "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 (Microsoft basic data)");
    // The parsed JSON gives the raw name back, control characters included, while the plain layout
    // escapes them.
    EXPECT_EQ(doc["gpt_table"]["entries"][0]["name"], "A\x1B[31mRED\r\nFAKE");
    const ToolRun properties = env.run_cli(image, {"--json", "properties", "Disk 0"});
    EXPECT_EQ(nlohmann::json::parse(properties.output)["columns"][2]["name"],
              "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 (Microsoft basic data)")
        << properties.output;
    // The saved properties keep the system's Windows-1252 bytes: what that code page lacks reads
    // as '?', and no control character of the disk's gets in.
    const std::string saved = env.file("props.txt");
    ASSERT_EQ(env.run_cli(image, {"properties", "Disk 0", "--save", saved}).status, 0);
    std::vector<uint8_t> bytes = read_file_bytes(saved);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(has(text, "A\\x1B[31mRED\\x0D\\x0AFAKE (EFI System)")) << text;
    // Each character missing from Windows-1252 becomes one '?': one before "mega", two after it,
    // then one for the four-byte character, which shows its surrogate pair was joined before the
    // conversion.
    EXPECT_TRUE(has(text, "?mega ?? ? (Microsoft basic data)")) << text;
    // The disk's ESC byte itself must not reach the saved file; only its escaped text does.
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
}
