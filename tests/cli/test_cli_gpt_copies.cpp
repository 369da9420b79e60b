// The two copies of a GUID partition table through the command line: a disk whose start was
// overwritten, a disk cut short or grown, copies that disagree, both headers lost, and an array
// larger than the usual. Each repair is judged by sgdisk and the file systems' own checkers, the
// partitions' names, types and GUIDs, a clean rescan and a rollback that gives the damaged image
// back byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "structures/gpt.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr uint64_t kSectors = 196608;  // 96 MiB
constexpr uint64_t kEspFirst = 2048, kEspCount = 16384;
constexpr uint64_t kPhotosFirst = 18432, kPhotosCount = 81920;
constexpr uint64_t kWinFirst = 100352, kWinCount = 32768;
constexpr uint64_t kLinuxFirst = 133120;
constexpr uint64_t kLinuxToEnd = kSectors - 34 - kLinuxFirst + 1;  // sgdisk's default: to the end
constexpr uint64_t kLinux = 61440;       // 30 MiB, ending on a MiB as sgdisk -v likes it
constexpr uint64_t kLinuxShort = 40960;  // 20 MiB, room for a backup 1 MiB before the end

// An EFI System partition (FAT16), PHOTOS (FAT32, a file on it), WIN (NTFS) and a Linux
// partition with ext4, by sgdisk, mkfs.fat, mkntfs and mkfs.ext4. `linux_sectors` is how long
// the last partition is; `table` more sgdisk options for the table itself.
void make_disk(const std::string& image, uint64_t linux_sectors = kLinux,
               const std::vector<std::string>& table = {}) {
    make_sparse_file(image, kSectors * 512);
    std::vector<std::string> argv = {"sgdisk"};
    argv.insert(argv.end(), table.begin(), table.end());
    for (const std::string& a :
         {std::string("-n"), std::string("1:2048:+8M"), std::string("-t"), std::string("1:ef00"),
          std::string("-c"), std::string("1:EFI system"), std::string("-n"), std::string("2:0:+40M"),
          std::string("-t"), std::string("2:0700"), std::string("-c"), std::string("2:PHOTOS"),
          std::string("-n"), std::string("3:0:+16M"), std::string("-t"), std::string("3:0700"),
          std::string("-c"), std::string("3:WIN"), std::string("-n"),
          "4:0:" + (linux_sectors == kLinuxToEnd ? std::string("0") : "+" + std::to_string(linux_sectors)),
          std::string("-t"), std::string("4:8300"), std::string("-c"), std::string("4:linux root")})
        argv.push_back(a);
    argv.push_back(image);
    const ToolRun r = run_tool(argv);
    ASSERT_EQ(r.status, 0) << r.output;
    make_fs_at(image, kEspFirst, kEspCount, "fat16", {"-s", "1", "-n", "ESP"});
    make_fs_at(image, kPhotosFirst, kPhotosCount, "fat32", {"-n", "PHOTOS"});
    make_fs_at(image, kWinFirst, kWinCount, "ntfs", {"-L", "WIN"});
    const ToolRun ext = run_tool({"mkfs.ext4", "-q", "-F", "-L", "linux", "-E",
                                  "offset=" + std::to_string(kLinuxFirst * 512), image,
                                  std::to_string(linux_sectors / 2) + "k"});
    ASSERT_EQ(ext.status, 0) << ext.output;
    const std::string host = image + ".note";
    write_file_bytes(host, std::vector<uint8_t>(3000, 'g'));
    fat_copy_in(image, kPhotosFirst, host, "NOTE.TXT");
}

// sgdisk's account of each partition: type, unique GUID, extent, attributes and name.
std::string partitions_info(const std::string& image) {
    std::string out;
    for (int n = 1; n <= 4; ++n) out += run_tool({"sgdisk", "-i", std::to_string(n), image}).output;
    return out;
}

ToolRun check_volume(const std::string& image, uint64_t first, uint64_t sectors, const std::string& kind) {
    const std::string vol = image + ".vol";
    write_file_bytes(vol, read_sectors(image, first, static_cast<uint32_t>(sectors)));
    if (kind == "ntfs") return run_tool({"ntfsfix", "-n", vol});
    if (kind == "ext4") return run_tool({"e2fsck", "-fn", vol});
    return run_tool({"fsck.fat", "-n", vol});
}

// Every volume passes its checker and the file reads back.
void expect_volumes_whole(const std::string& image, uint64_t linux_sectors) {
    struct Volume {
        uint64_t first, count;
        const char* kind;
    };
    for (const Volume& v : {Volume{kEspFirst, kEspCount, "fat"}, Volume{kPhotosFirst, kPhotosCount, "fat"},
                            Volume{kWinFirst, kWinCount, "ntfs"}, Volume{kLinuxFirst, linux_sectors, "ext4"}}) {
        SCOPED_TRACE(v.kind);
        const ToolRun r = check_volume(image, v.first, v.count, v.kind);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(run_tool({"mtype", "-i", image + "@@" + std::to_string(kPhotosFirst * 512), "::NOTE.TXT"}).output,
              std::string(3000, 'g'));
}

// repair --yes with a rollback file: the message, sgdisk's verdict, the partitions as they were
// made, every volume whole, a clean rescan, and the rollback giving `damaged` back.
void expect_repaired(const TestEnv& env, const std::string& image, const std::vector<uint8_t>& damaged,
                     const std::string& made_info, uint64_t linux_sectors, const std::string& recovered,
                     const std::function<void()>& before_rollback = {}) {
    const std::string rbk = env.file("run.RBK");
    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--rollback", rbk});
    EXPECT_EQ(done.status, 1) << done.output << env.cli_log();
    EXPECT_TRUE(has(done.output, recovered)) << done.output << env.cli_log();
    expect_sgdisk_clean(image);
    EXPECT_EQ(partitions_info(image), made_info);
    expect_volumes_whole(image, linux_sectors);
    const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_EQ(rescan.status, 0) << rescan.output;
    EXPECT_TRUE(has(rescan.output, "Drive Health Status - Excellent\n")) << rescan.output;
    if (before_rollback) before_rollback();
    const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
}

// The layout lists the four partitions by their names.
void expect_listed(const TestEnv& env, const std::string& image) {
    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_EQ(layout.status, 0) << layout.output;
    for (const char* name : {"EFI system (EFI System)", "PHOTOS (Microsoft basic data)",
                             "WIN (Microsoft basic data)", "linux root (Linux filesystem)"})
        EXPECT_TRUE(has(layout.output, name)) << name << "\n" << layout.output;
    EXPECT_FALSE(has(layout.output, "0xEE")) << layout.output;
}

}  // namespace

// The first MiB overwritten with zeros, or with a small image that brings its own GUID table and
// hybrid MBR (as an ISO written to the wrong disk does): the backup at the disk's end is the
// disk's table, the partitions are listed from it, and the repair rebuilds the primary and the
// protective record from it instead of writing an MBR table.
TEST(CommandLineGptCopies, OverwrittenStartIsRebuiltFromTheBackupAtTheEnd) {
    TestEnv made_env;
    const std::string made = made_env.file("made.img");
    make_disk(made);
    const std::string made_info = partitions_info(made);
    const std::vector<uint8_t> healthy = read_file_bytes(made);
    // A 1 MiB image with a table of its own: an EFI partition in a hybrid MBR.
    const std::string iso = made_env.file("small.iso");
    make_sparse_file(iso, 2048 * 512);
    ASSERT_EQ(run_tool({"sgdisk", "-n", "1:64:1000", "-t", "1:ef00", "-c", "1:ISO", iso}).status, 0);
    ASSERT_EQ(run_tool({"sgdisk", "-h", "1", iso}).status, 0);
    const std::vector<uint8_t> iso_bytes = read_file_bytes(iso);
    GptGuid guid;
    std::memcpy(guid.data(), iso_bytes.data() + 512 + 56, 16);  // the disk GUID in its header
    const std::string iso_guid = gpt_guid_text(guid);

    struct Case {
        const char* name;
        std::vector<uint8_t> start;  // what the first MiB holds
        std::string finding;         // the line under check 100
    };
    const Case cases[] = {
        {"zeros", std::vector<uint8_t>(2048 * 512, 0), "    The primary GUID partition table header is damaged.\n"},
        {"an image with its own table", iso_bytes,
         "    The primary header belongs to another table (disk " +
             iso_guid +
             "); the backup at the disk's last sector is this disk's table (disk "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        const std::string image = env.file("gpt.img");
        std::vector<uint8_t> damaged = healthy;
        std::memcpy(damaged.data(), c.start.data(), c.start.size());
        write_file_bytes(image, damaged);

        expect_listed(env, image);
        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_TRUE(has(scan.output, "FAIL - Major Error - GUID Partition Table - Diagnostic check 100 at sector 1\n" +
                                         c.finding))
            << scan.output;
        EXPECT_TRUE(has(scan.output, "FAIL - Minor Error - GUID Partition Table - Diagnostic check 107 at sector 0\n"))
            << scan.output;
        EXPECT_FALSE(has(scan.output, "A lost volume has been detected")) << scan.output;
        const ToolRun lost = env.run_cli(image, {"--no", "scan", "Disk 0", "--type", "lost"});
        EXPECT_FALSE(has(lost.output, "A lost volume has been detected")) << lost.output;

        expect_repaired(env, image, damaged, made_info, kLinux, "2 errors have been recovered.", [&] {
            // The whole primary is back as sgdisk made it.
            const std::vector<uint8_t> now = read_file_bytes(image);
            EXPECT_TRUE(std::equal(now.begin() + 512, now.begin() + 34 * 512, healthy.begin() + 512));
        });
    }
}

// A disk cut short by 1 sector, 33 sectors or 1 MiB: the primary is read as sgdisk and the kernel
// read it, the backup is reported missing, and with room at the end the repair lays the backup
// down at the new end. Where the last partition leaves no room for it, the repair says why and
// writes nothing, as sgdisk -e does.
TEST(CommandLineGptCopies, DiskCutShortKeepsItsPrimary) {
    TestEnv made_env;
    const std::string roomy = made_env.file("roomy.img"), full = made_env.file("full.img");
    make_disk(roomy, kLinuxShort);
    make_disk(full, kLinuxToEnd);
    const std::string roomy_info = partitions_info(roomy);
    const std::vector<uint8_t> roomy_bytes = read_file_bytes(roomy), full_bytes = read_file_bytes(full);

    for (const uint64_t cut : {uint64_t{1}, uint64_t{33}, uint64_t{2048}}) {
        SCOPED_TRACE(cut);
        TestEnv env;
        const std::string image = env.file("cut.img");
        const uint64_t left = kSectors - cut;
        std::vector<uint8_t> damaged(roomy_bytes.begin(), roomy_bytes.begin() + left * 512);
        write_file_bytes(image, damaged);

        expect_listed(env, image);
        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_TRUE(has(scan.output, "PASS - GUID Partition Table - Diagnostic check 100 at sector 1\n")) << scan.output;
        EXPECT_TRUE(has(scan.output,
                        "FAIL - Moderate Error - GUID Partition Table - Diagnostic check 101 at sector " +
                            std::to_string(left - 1) +
                            "\n    The primary header places the backup at sector 196607, past the disk's last "
                            "sector " +
                            std::to_string(left - 1) + ".\n"))
            << scan.output;
        EXPECT_FALSE(has(scan.output, "FAIL - Major Error - GUID Partition Table - Diagnostic check 100")) << scan.output;

        // The backup, and the protective entry that covered the disk as it was.
        EXPECT_TRUE(has(scan.output, "FAIL - Minor Error - GUID Partition Table - Diagnostic check 107 at sector 0\n"))
            << scan.output;
        expect_repaired(env, image, damaged, roomy_info, kLinuxShort, "2 errors have been recovered.");
    }

    // The last partition runs to the last usable sector: one sector less leaves the backup no room.
    TestEnv env;
    const std::string image = env.file("cut.img");
    const std::vector<uint8_t> damaged(full_bytes.begin(), full_bytes.end() - 512);
    write_file_bytes(image, damaged);
    expect_listed(env, image);
    const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "101", "--no-rollback"});
    EXPECT_TRUE(has(env.cli_log(), "partition 4 reaches sector 196574, and the backup of the GUID partition "
                                   "table at the disk's end needs the sectors from 196574 on."))
        << done.output << env.cli_log();
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "a refused repair wrote to the disk";
}

// The primary's entry for PHOTOS moved 2,048 sectors on, its CRCs recomputed: the backup's entry
// is the one that starts at the volume, so the primary is rebuilt from the backup. When the
// volumes do not tell the copies apart (both entries start at a volume), the repair refuses.
TEST(CommandLineGptCopies, CopiesThatDisagreeKeepTheOneHoldingTheVolumes) {
    TestEnv made_env;
    const std::string made = made_env.file("made.img");
    make_disk(made);
    const std::string made_info = partitions_info(made);
    const std::vector<uint8_t> healthy = read_file_bytes(made);

    // Changes entry slot 1 of the primary array and recomputes both of the primary's CRCs.
    auto change_primary = [](std::vector<uint8_t>& d, const std::function<void(uint8_t*)>& change) {
        uint8_t* header = d.data() + 512;
        uint8_t* array = d.data() + 2 * 512;
        change(array + 128);
        const uint32_t crc = gpt_crc32(array, 128 * 128);
        std::memcpy(header + 88, &crc, 4);
        std::memset(header + 16, 0, 4);
        const uint32_t hcrc = gpt_crc32(header, 92);
        std::memcpy(header + 16, &hcrc, 4);
    };
    auto put64 = [](uint8_t* p, uint64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    {
        TestEnv env;
        const std::string image = env.file("gpt.img");
        std::vector<uint8_t> damaged = healthy;
        change_primary(damaged, [&](uint8_t* e) {
            put64(e + 32, kPhotosFirst + 2048);
            put64(e + 40, kPhotosFirst + kPhotosCount - 1);
        });
        write_file_bytes(image, damaged);
        // The volume is listed where it is, from the backup.
        const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
        EXPECT_TRUE(has(layout.output, "PHOTOS (Microsoft basic data)             18432     100351  0x0C  FAT32"))
            << layout.output;
        const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
        EXPECT_TRUE(has(scan.output, "FAIL - Moderate Error - GUID Partition Table - Diagnostic check 104 at sector 1\n"))
            << scan.output;
        EXPECT_FALSE(has(scan.output, "A lost volume has been detected")) << scan.output;
        expect_repaired(env, image, damaged, made_info, kLinux, "1 error has been recovered.");
    }
    {
        // The primary's PHOTOS entry ends 1 MiB early: both copies' entries start at the volume.
        TestEnv env;
        const std::string image = env.file("gpt.img");
        std::vector<uint8_t> damaged = healthy;
        change_primary(damaged, [&](uint8_t* e) { put64(e + 40, kPhotosFirst + kPhotosCount - 2049); });
        write_file_bytes(image, damaged);
        const ToolRun done = env.run_cli(image, {"--yes", "repair", "Disk 0", "--select", "104", "--no-rollback"});
        EXPECT_TRUE(has(env.cli_log(), "the two copies of the GUID partition table list different partitions, and "
                                       "the volumes on the disk do not show which copy is right."))
            << done.output << env.cli_log();
        EXPECT_TRUE(read_file_bytes(image) == damaged) << "a refused repair wrote to the disk";
    }
}

// A table of 16,384 entries (2 MiB arrays, as sgdisk -S 16384 makes them; sfdisk makes the same
// in a fraction of sgdisk's time) is a valid table: listed, and every check passed.
TEST(CommandLineGptCopies, LargeEntryArrayIsValid) {
    TestEnv env;
    const std::string image = env.file("large.img");
    make_sparse_file(image, kSectors * 512);
    // The arrays take 4,096 sectors each: the first partition starts at the next MiB after them.
    constexpr uint64_t kFirst = 6144;
    sfdisk_write(image, "label: gpt\ntable-length: 16384\n"
                        "start=6144, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"PHOTOS\"\n"
                        "size=81920, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"linux root\"\n");
    const ToolRun verify = run_tool({"sfdisk", "-V", image});
    ASSERT_TRUE(has(verify.output, "Using 2 out of 16384 partitions.")) << verify.output;
    make_fs_at(image, kFirst, kPhotosCount, "fat32", {"-n", "PHOTOS"});

    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_TRUE(has(layout.output, "PHOTOS (Microsoft basic data)")) << layout.output;
    EXPECT_TRUE(has(layout.output, "linux root (Linux filesystem)")) << layout.output;
    EXPECT_TRUE(has(layout.output, "usable sectors 4098 to 192510")) << layout.output;
    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_EQ(scan.status, 0) << scan.output;
    EXPECT_TRUE(has(scan.output, "Drive Health Status - Excellent\n")) << scan.output;
    for (const std::string line : {"PASS - GUID Partition Table - Diagnostic check 100 at sector 1\n",
                                   "PASS - GUID Partition Table - Diagnostic check 101 at sector 196607\n",
                                   "PASS - GUID Partition Table - Diagnostic check 102 at sector 2\n",
                                   "PASS - GUID Partition Table - Diagnostic check 103 at sector 192511\n",
                                   "PASS - GUID Partition Table - Diagnostic check 104 at sector 1\n"})
        EXPECT_TRUE(has(scan.output, line)) << line << scan.output;
}

// Both headers zeroed: the volumes the lost-drive scan finds come back in a new GUID table (one
// basic-data entry each, under their labels) instead of being refused as overlapping the
// protective entry.
TEST(CommandLineGptCopies, BothHeadersLostGetANewTableWithTheVolumesFound) {
    TestEnv env;
    const std::string image = env.file("gpt.img"), rbk = env.file("run.RBK");
    make_disk(image);
    write_sectors(image, 1, std::vector<uint8_t>(512, 0));
    write_sectors(image, kSectors - 1, std::vector<uint8_t>(512, 0));
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    // The volumes are found by the complete disk scan the lost-drive scan offers.
    const ToolRun scan = env.run_cli(image, {"--yes", "scan", "Disk 0", "--type", "lost"});
    for (const char* found : {"A lost volume has been detected at sector 2048.",
                              "A lost volume has been detected at sector 18432.",
                              "A lost volume has been detected at sector 100352."})
        EXPECT_TRUE(has(scan.output, found)) << found << "\n" << scan.output;
    const ToolRun done =
        env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "lost", "--select", "31", "--rollback", rbk});
    // The two header findings were not selected: problems found and not repaired, though the new
    // table mends them (the rescan below is clean).
    EXPECT_EQ(done.status, 4) << done.output << env.cli_log();
    EXPECT_TRUE(has(done.output, "3 deleted drives have been recovered.")) << done.output;
    EXPECT_FALSE(has(env.cli_log(), "overlap")) << env.cli_log();
    expect_sgdisk_clean(image);
    const ToolRun dump = run_tool({"sfdisk", "-d", image});
    EXPECT_TRUE(has(dump.output, "label: gpt")) << dump.output;
    // The FAT16 volume's size counts its sectors: its entry ends where the next begins, less one.
    for (const char* line : {"start=        2048, size=       16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                                    "start=       18432, size=       81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                                    "start=      100352, size=       32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"})
        EXPECT_TRUE(has(dump.output, line)) << line << "\n" << dump.output;
    EXPECT_TRUE(has(dump.output, "name=\"PHOTOS\"")) << dump.output;
    expect_volumes_whole(image, kLinux);
    const ToolRun rescan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_EQ(rescan.status, 0) << rescan.output;
    EXPECT_TRUE(has(rescan.output, "Drive Health Status - Excellent\n")) << rescan.output;
    const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_TRUE(read_file_bytes(image) == damaged) << "the rollback did not give the damaged image back";
}

// A disk grown after sgdisk made its table: the backup still lies at the old end. The scan says
// so, and the repair moves it to the new end along with the protective record, so that sgdisk
// finds nothing wrong.
TEST(CommandLineGptCopies, GrownDiskGetsItsBackupAtTheNewEnd) {
    TestEnv env;
    const std::string image = env.file("gpt.img");
    make_disk(image);
    const std::string made_info = partitions_info(image);
    ASSERT_EQ(run_tool({"truncate", "-s", "+8M", image}).status, 0);
    const std::vector<uint8_t> damaged = read_file_bytes(image);

    expect_listed(env, image);
    const ToolRun scan = env.run_cli(image, {"--no", "scan", "Disk 0"});
    EXPECT_TRUE(has(scan.output, "FAIL - Moderate Error - GUID Partition Table - Diagnostic check 101 at sector 196607\n"
                                 "    The backup header lies at sector 196607, not at the disk's last sector 212991.\n"))
        << scan.output;
    EXPECT_TRUE(has(scan.output, "FAIL - Minor Error - GUID Partition Table - Diagnostic check 107 at sector 0\n"))
        << scan.output;
    expect_repaired(env, image, damaged, made_info, kLinux, "2 errors have been recovered.");
}
