#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <functional>

#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "diagnostics/table_checks.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// The disk: a bootable FAT32 primary, then an extended partition whose first table holds an
// NTFS logical and links to a second table holding a FAT16 logical.
constexpr uint64_t kDiskSectors = 221184;
constexpr uint64_t kLastSector = kDiskSectors - 1;
constexpr uint32_t kFat32 = 2048, kFat32Sectors = 131072;
constexpr uint32_t kExtended = 133120;   // the first extended table
constexpr uint32_t kNtfs = 135168;
constexpr uint32_t kSecondTable = 176128;
constexpr uint32_t kFat16 = 178176;
constexpr uint32_t kLogicalSectors = 40960;
constexpr uint32_t kFat32Serial = 0x1234ABCD;

constexpr uint32_t kAllChecks =
    scan_bad_sectors | check_file_systems | check_overlapping | check_lost_partitions;

const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
const std::string kStamp = "March 7, 09:05:03 - ";
const std::string kBoot = "Boot Sector ";
const std::string kTable = "Partition Table ";

void make_base(const std::string& path) {
    make_sparse_file(path, kDiskSectors * 512);
    sfdisk_write(path, text_format("label: dos\n"
                                   "start=%u, size=%u, type=c, bootable\n"
                                   "start=%u, size=%u, type=5\n"
                                   "start=%u, size=%u, type=7\n"
                                   "start=%u, size=%u, type=6\n",
                                   kFat32, kFat32Sectors, kExtended, 86016u, kNtfs, kLogicalSectors,
                                   kFat16, kLogicalSectors));
    make_fs_at(path, kFat32, kFat32Sectors, "fat32", {"-i", text_format("%X", kFat32Serial)});
    make_fs_at(path, kNtfs, kLogicalSectors, "ntfs");
    make_fs_at(path, kFat16, kLogicalSectors, "fat16");
}

void patch(const std::string& path, uint64_t sector, const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> b = read_sectors(path, sector, 1);
    change(b.data());
    overwrite_sector(path, sector, b);
}

uint8_t* entry(uint8_t* table, int i) { return table + 446 + 16 * i; }

// The base disk copied for one case, opened as the scan opens it: the layout read with recording
// suspended and the layout reader's own finds dropped.
struct Scan {
    TestEnv env;
    std::string path = env.file("disk.img");
    std::unique_ptr<Session> s;

    // A copy of the base disk, or none: the case then saves its own disk at `path`.
    explicit Scan(const std::string& base) {
        if (!base.empty()) {
            EXPECT_EQ(run_tool({"cp", "--sparse=always", base, path}).status, 0);
        }
    }
    void open(uint32_t settings) {
        s = env.session({{path, false, false}});
        // Which partitions the machine mounts as volumes is no concern here: none carries a
        // letter, so the boot-sector checks label every partition alike.
        s->machine.volumes.clear();
        s->settings = settings;
        s->diag.recording_suspended = true;
        ASSERT_TRUE(layout_build(*s, "Disk 0", false, LayoutCaller::scan_worker));
        std::erase_if(s->partitions, [&](const PartitionRecord& r) {
            return &r != &s->partitions[0] && (r.lost || r.found_by_scan);
        });
        s->diag.recording_suspended = false;
        log_enable(*s);
    }
    TableWalk run() {
        TableWalk walk = table_walk_start(*s);
        check_partition_table(*s, walk, 0);
        return walk;
    }
};

// One result as the table checks record it, with its log line.
struct Row {
    int32_t code;
    uint64_t sector;
    uint32_t severity = 1;
    std::string label;
    std::string detail;
    uint64_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    std::string log;
};

Row pass(int32_t code, uint64_t sector, const std::string& label, const std::string& detail = {}) {
    return {code, sector, 1, label, detail, 0, 0, 0, 0,
            text_format("PASS - %s- Diagnostic check %d at sector %" PRIu64 "\r\n", label.c_str(),
                        code, sector)};
}

// Checks 5, 7 and 11 passed, their detail naming entry and table.
Row entry_pass(int32_t code, uint64_t sector, const std::string& label, int i, uint64_t table) {
    const char* format = code == 5    ? "Partition %i at sector %i has a valid state flag."
                         : code == 7 ? "Partition %i size reported at sector %i is smaller than "
                                       "the physical drive."
                                     : "Partition %i size reported at sector %i does not go past "
                                       "the end of the drive.";
    return pass(code, sector, label, text_format(format, i, static_cast<int>(table)));
}

Row fail(int32_t code, uint64_t sector, uint32_t severity, uint32_t step, const std::string& label,
         uint64_t p1, uint64_t p2 = 0, uint64_t p3 = 0, const std::string& detail = {}) {
    return {code, sector, severity, label, detail, p1, p2, p3, 0,
            text_format("FAIL - %s- %s - Diagnostic check %d at sector %" PRIu64 " - (Code %X)\r\n",
                        label.c_str(), severity_name(severity), code, sector, step)};
}

const char* kSystemSector = "Sector is a valid system sector.";
const char* kTypeMatches = "Boot signature matches partition file system type.";
const char* kNoOverlap = "Partition passes overlapping sector test.";

// What the boot-sector checks record is theirs; these are the table checks' own results.
bool table_result(const DiagnosticResult& r) {
    static const int32_t codes[] = {5, 7, 9, 11, 24, 28, 29, 31};
    if (std::find(std::begin(codes), std::end(codes), r.check_code) != std::end(codes)) return true;
    return r.check_code == 4 && !(r.severity == 1 && r.label.rfind("Boot Sector", 0) == 0);
}

bool table_line(const std::string& line) {
    const auto starts = [&](const char* text) { return line.rfind(text, 0) == 0; };
    if (starts("PASS - Partition Table - Diagnostic check 4 ") || starts("FAIL - Bad block") ||
        starts("Deleted partition detected"))
        return true;
    if (!starts("PASS - ") && !starts("FAIL - ")) return false;
    for (int code : {5, 7, 9, 11, 24, 28, 29})
        if (line.find(text_format("Diagnostic check %d at ", code)) != std::string::npos) return true;
    return false;
}

// The log after its opening line, stamps removed, table lines only.
std::string table_log(const Session& s, bool failures_only) {
    std::string text = log_text(s), out;
    if (text.compare(0, kStarted.size(), kStarted) == 0) text.erase(0, kStarted.size());
    for (size_t at = 0, next; at < text.size(); at = next) {
        next = text.find("\r\n", at);
        next = next == std::string::npos ? text.size() : next + 2;
        std::string line = text.substr(at, next - at);
        if (line.compare(0, kStamp.size(), kStamp) == 0) line.erase(0, kStamp.size());
        if (table_line(line) && !(failures_only && line.compare(0, 4, "PASS") == 0)) out += line;
    }
    return out;
}

void expect_rows(const Session& s, const std::vector<Row>& want, bool failures_only) {
    std::vector<DiagnosticResult> got;
    for (const DiagnosticResult& r : results_snapshot(s))
        if (table_result(r) && !(failures_only && r.severity == 1)) got.push_back(r);
    ASSERT_EQ(got.size(), want.size());
    std::string log;
    for (size_t i = 0; i < want.size(); ++i) {
        const DiagnosticResult& r = got[i];
        const Row& w = want[i];
        SCOPED_TRACE(text_format("row %zu: check %d at %" PRIu64, i, w.code, w.sector));
        const CatalogueEntry* e = catalogue_find(w.code);
        EXPECT_EQ(r.check_code, w.code);
        EXPECT_EQ(r.sector, w.sector);
        EXPECT_EQ(r.severity, w.code == 4 && w.severity > 1 ? 4u : w.severity);
        // The texts, not their addresses: a build that does not merge equal literals (the
        // sanitizers') gives each file its own copy.
        const char* want_message = w.severity == 1 ? e->pass_message : e->failure_message;
        EXPECT_EQ(std::string(r.message ? r.message : "-"),
                  std::string(want_message ? want_message : "-"));
        EXPECT_EQ(r.label, w.label);
        EXPECT_EQ(r.detail, w.detail);
        EXPECT_EQ(r.parameter1, w.p1);
        EXPECT_EQ(r.parameter2, w.p2);
        EXPECT_EQ(r.parameter3, w.p3);
        EXPECT_EQ(r.parameter4, w.p4);
        log += w.log;
    }
    EXPECT_EQ(table_log(s, failures_only), log);
}

class TableChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_env = new TestEnv;
        base = base_env->file("base.img");
        make_base(base);
    }
    static void TearDownTestSuite() {
        delete base_env;
        base_env = nullptr;
    }
    static inline TestEnv* base_env = nullptr;
    static inline std::string base;
};

}  // namespace

// A sound disk: every table and partition passes, labelled with the label its boot-sector checks
// or its nested table left, and the scan learns of the bootable partition.
TEST_F(TableChecks, SoundDiskPassesEveryTest) {
    Scan scan(base);
    scan.open(kAllChecks);
    const TableWalk walk = scan.run();

    EXPECT_EQ(walk.table_count, 3);
    EXPECT_TRUE(walk.bootable_found);
    EXPECT_EQ(walk.extended_base, kExtended);
    EXPECT_EQ(scan.s->diag.table_sectors, (std::vector<uint32_t>{kExtended, kSecondTable}));
    for (const DiagnosticResult& r : results_snapshot(*scan.s))
        EXPECT_EQ(r.severity, 1u) << r.check_code << " at " << r.sector;

    const std::vector<Row> want = {
        pass(4, 0, kTable),
        // the FAT32 primary, bootable: no check 5
        entry_pass(7, kFat32, kBoot, 0, 0),
        entry_pass(11, kFat32, kBoot, 0, 0),
        pass(9, 0, kBoot, kNoOverlap),
        pass(24, kFat32, kBoot, kSystemSector),
        pass(29, kFat32, kBoot),
        pass(28, kFat32, kBoot, kTypeMatches),
        // the first extended table; the NTFS logical's type 0x07 takes no size test
        pass(4, kExtended, kTable),
        entry_pass(5, kNtfs, kBoot, 0, kExtended),
        entry_pass(7, kNtfs, kBoot, 0, kExtended),
        entry_pass(11, kNtfs, kBoot, 0, kExtended),
        pass(9, kExtended, kBoot, kNoOverlap),
        pass(24, kNtfs, kBoot, kSystemSector),
        // the second extended table and its FAT16 logical
        pass(4, kSecondTable, kTable),
        entry_pass(5, kFat16, kBoot, 0, kSecondTable),
        entry_pass(7, kFat16, kBoot, 0, kSecondTable),
        entry_pass(11, kFat16, kBoot, 0, kSecondTable),
        pass(9, kSecondTable, kBoot, kNoOverlap),
        pass(24, kFat16, kBoot, kSystemSector),
        pass(29, kFat16, kBoot),
        pass(28, kFat16, kBoot, kTypeMatches),
        // the link to the second table
        entry_pass(5, kSecondTable, kBoot, 1, kExtended),
        entry_pass(7, kSecondTable, kBoot, 1, kExtended),
        entry_pass(11, kSecondTable, kBoot, 1, kExtended),
        pass(24, kSecondTable, kBoot, kSystemSector),
        // the extended entry of the master boot record
        entry_pass(5, kExtended, kBoot, 1, 0),
        entry_pass(7, kExtended, kBoot, 1, 0),
        entry_pass(11, kExtended, kBoot, 1, 0),
        pass(24, kExtended, kBoot, kSystemSector),
    };
    expect_rows(*scan.s, want, false);

    // Without the optional tests only the entry tests remain; an unknown transfer unit still
    // reads the tables one sector at a time.
    Scan bare(base);
    bare.open(0);
    bare.s->device.transfer_unit = 0;
    const TableWalk again = bare.run();
    EXPECT_EQ(again.disk_last_sector, kLastSector);
    std::vector<Row> entry_tests;
    for (const Row& r : want)
        if (r.code != 4 && r.code != 9 && r.code != 28) entry_tests.push_back(r);
    std::vector<DiagnosticResult> got;
    for (const DiagnosticResult& r : results_snapshot(*bare.s))
        if (table_result(r)) got.push_back(r);
    ASSERT_EQ(got.size(), entry_tests.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].check_code, entry_tests[i].code) << i;
        EXPECT_EQ(got[i].sector, entry_tests[i].sector) << i;
    }
}

// Damaged entries: the failures with the parameters the repair writes, and no other failure of
// the table checks. Sizes and ends are measured from the partition's absolute first sector, in
// 64 bits.
TEST_F(TableChecks, DamagedEntries) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        std::vector<Row> failures;
        bool bootable = true;
        int32_t tables = 3;
    };
    // Sets the 32-bit field at `offset` of entry i of a table.
    const auto set_field = [](uint64_t table, int i, size_t offset, uint32_t value) {
        return [=](const std::string& p) {
            patch(p, table, [&](uint8_t* b) { put_le32(entry(b, i) + offset, value); });
        };
    };
    const auto set_count = [&](uint64_t table, int i, uint32_t count) {
        return set_field(table, i, 12, count);
    };
    const auto set_start = [&](uint64_t table, int i, uint32_t start) {
        return set_field(table, i, 8, start);
    };
    const uint64_t ntfs_reported = [&] {
        const std::vector<uint8_t> b = read_sectors(base, kNtfs, 1);
        return ntfs_total_sectors(b.data()) + 1;
    }();

    const Case cases[] = {
        {"primary ending past the disk", set_count(0, 0, 220000),
         {fail(11, 0, 3, 33, kBoot, 0, kLastSector - kFat32 + 1)}},
        {"logical ending past the disk: room counted from its absolute first sector",
         set_count(kSecondTable, 0, 44000),
         {fail(11, kSecondTable, 3, 33, kBoot, 0, kLastSector - kFat16 + 1)}},
        {"logical larger than the disk", set_count(kExtended, 0, 300000),
         {fail(7, kExtended, 3, 31, kBoot, 0, kLastSector - kNtfs + 1),
          fail(11, kExtended, 3, 33, kBoot, 0, kLastSector - kNtfs + 1)}},
        {"count that wraps round in 32 bits", set_count(0, 0, 0xFFFFFFFF),
         {fail(7, 0, 3, 31, kBoot, 0, kLastSector - kFat32 + 1),
          fail(11, 0, 3, 33, kBoot, 0, kLastSector - kFat32 + 1)}},
        {"link whose start wraps round in 32 bits", set_start(kExtended, 1, 0xFFFFFF00),
         {fail(11, kExtended, 3, 33, kTable, 1, 0)}},
        {"link beyond the end of the disk", set_start(kExtended, 1, 300000),
         {fail(11, kExtended, 3, 33, kTable, 1, 0)}},
        {"invalid boot indicators",
         [](const std::string& p) {
             patch(p, 0, [](uint8_t* b) { entry(b, 0)[0] = 0x01; });
             patch(p, kSecondTable, [](uint8_t* b) { entry(b, 0)[0] = 0x7F; });
         },
         {fail(5, 0, 2, 29, kBoot, 0), fail(5, kSecondTable, 2, 29, kBoot, 0)},
         false},
        {"boot sectors larger than their entries",
         [&](const std::string& p) {
             set_count(0, 0, 131000)(p);
             patch(p, kExtended, [](uint8_t* b) {
                 entry(b, 0)[4] = 0x0C;  // NTFS is only compared under a FAT type
                 put_le32(entry(b, 0) + 12, 40000);
             });
             set_count(kSecondTable, 0, 40000)(p);
         },
         {fail(29, 0, 3, 40, kBoot, 0, 0, kFat32Sectors,
               "Disk size reported in the disks boot sector is 131072 sectors. Partition 0 "
               "reports this as 131000."),
          // NTFS under a FAT type is mistyped besides
          {28, kNtfs, 3, kBoot,
           text_format("Partition 0 at sector %u is of type 0C, which does not suit its NTFS "
                       "file system.",
                       kExtended),
           kExtended, 0, 0x07, 0x0C,
           text_format("FAIL - %s- Moderate Error - Diagnostic check 28 at sector %u - (Code 3A)\r\n",
                       kBoot.c_str(), kNtfs)},
          fail(29, kExtended, 3, 38, kBoot, kExtended, 0, ntfs_reported,
               text_format("Disk size reported in the disks boot sector is %" PRIu64
                           " sectors. Partition 0 reports this as 40000.",
                           ntfs_reported)),
          fail(29, kSecondTable, 3, 43, kBoot, kSecondTable, 0, kLogicalSectors,
               "Disk size reported in the disks boot sector is 40960 sectors.  Partition 0 "
               "reports this as 40000.")}},
        {"entry without sectors: a bad sector at its start value",
         [](const std::string& p) {
             patch(p, kExtended, [](uint8_t* b) {
                 entry(b, 2)[4] = 0x83;
                 put_le32(entry(b, 2) + 8, 100);
             });
         },
         {{4, 100, 4, kBoot, text_format(kBadSectorDetail, int64_t{100}), 0, 0, 0, 0,
           "FAIL - Bad block detected at sector 100 - (Code 31)\r\n"}}},
        {"link into a sector that holds no table",
         [](const std::string& p) {
             overwrite_sector(p, 200000, std::vector<uint8_t>(512, 0x11));
             patch(p, kSecondTable, [](uint8_t* b) {
                 entry(b, 1)[4] = 0x05;
                 put_le32(entry(b, 1) + 8, 200000 - kExtended);
                 put_le32(entry(b, 1) + 12, 100);
             });
         },
         {}, true, 4},
        {"chain that loops back to the first extended table: the link is the failure, and no "
         "table is examined twice",
         [](const std::string& p) {
             patch(p, kSecondTable, [](uint8_t* b) {
                 entry(b, 1)[4] = 0x05;
                 put_le32(entry(b, 1) + 8, 0);
                 put_le32(entry(b, 1) + 12, 86016);
             });
         },
         {fail(9, kSecondTable, 3, 65, kTable, 1, kExtended)}, true, 3},
        {"link back to its own table",
         [](const std::string& p) {
             patch(p, kSecondTable, [](uint8_t* b) {
                 entry(b, 1)[4] = 0x05;
                 put_le32(entry(b, 1) + 8, kSecondTable - kExtended);
                 put_le32(entry(b, 1) + 12, 45056);
             });
         },
         {fail(9, kSecondTable, 3, 65, kTable, 1, kSecondTable)}, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan(base);
        c.damage(scan.path);
        scan.open(kAllChecks);
        const TableWalk walk = scan.run();
        EXPECT_EQ(walk.bootable_found, c.bootable);
        EXPECT_EQ(walk.table_count, c.tables);
        expect_rows(*scan.s, c.failures, true);
    }
}

// A volume in front of the first partition that no entry points to any more: check 31 with the
// table that led to it, and a partition record for the restore. It never reaches into the first
// partition, and the gaps of a GUID-partitioned disk are not searched.
TEST_F(TableChecks, LostVolumeInFrontOfTheFirstPartition) {
    const auto delete_fat32 = [](const std::string& p) {
        patch(p, 0, [](uint8_t* b) { std::fill(entry(b, 0), entry(b, 0) + 16, uint8_t{0}); });
    };
    constexpr uint64_t kSize = kFat32Sectors - 1;  // last sector minus first
    const std::string size = format_size(kSize);
    const std::string volume = text_format("Serial number %X - ", kFat32Serial);
    const Row lost{31, kFat32, 2, kTable,
                   "A lost volume has been detected at sector 2048. FAT 32 file system - " +
                       volume + size + ".",
                   0, 0, 0x0B, kSize,
                   text_format("Deleted partition detected - Sector %u to %" PRIu64
                               " - FAT 32 File System - %s ",
                               kFat32, kFat32 + kSize, volume.c_str()) +
                       size + " - Code (1C) \r\n"};
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        uint32_t settings;
        bool found;
    };
    const Case cases[] = {
        {"deleted entry", delete_fat32, kAllChecks, true},
        {"boot sector claiming more sectors than lie in front of the first partition",
         [&](const std::string& p) {
             delete_fat32(p);
             patch(p, kFat32, [](uint8_t* b) { put_le32(b + 32, 200000); });
         },
         kAllChecks, true},
        {"GUID-partitioned disk",
         [&](const std::string& p) {
             delete_fat32(p);
             patch(p, 1, [](uint8_t* b) { put_text(b, "EFI PART"); });
         },
         kAllChecks, false},
        {"lost-partition checking off", delete_fat32, kAllChecks & ~check_lost_partitions, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan(base);
        c.damage(scan.path);
        scan.open(c.settings);
        const size_t listed = scan.s->partitions.size();
        scan.run();
        expect_rows(*scan.s, c.found ? std::vector<Row>{lost} : std::vector<Row>{}, true);

        ASSERT_EQ(scan.s->partitions.size(), listed + (c.found ? 1 : 0));
        if (!c.found) continue;
        const PartitionRecord& r = scan.s->partitions[1];
        EXPECT_EQ(r.start, kFat32);
        EXPECT_EQ(r.end, kFat32 + kSize);
        EXPECT_EQ(r.name, "Lost/Deleted Partition (" + size + ")");
        EXPECT_EQ(r.type, 0x0B);
        EXPECT_TRUE(r.lost);
        EXPECT_TRUE(r.found_by_scan);
        EXPECT_EQ(r.volume_text, volume);
    }
}

// A cancel ends the walk at the test after the record or read during which it came, in nested
// tables too.
TEST_F(TableChecks, CancelEndsTheWalk) {
    Scan scan(base);
    scan.open(kAllChecks);
    Session& s = *scan.s;
    s.diag.on_results_changed = [&s] {
        const DiagnosticResult r = results_snapshot(s).back();
        if (r.check_code == 24 && r.sector == kNtfs) s.main.cancel_requested = true;
    };
    scan.run();
    const DiagnosticResult last = results_snapshot(s).back();
    EXPECT_EQ(last.check_code, 24);
    EXPECT_EQ(last.sector, kNtfs);

    results_reset(s);
    scan.run();
    const std::vector<DiagnosticResult> got = results_snapshot(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].check_code, 4);
    EXPECT_EQ(got[0].sector, 0u);
}

// A chain longer than the tables examined: the first 100 are examined, and an information line
// at the first one left says so; the rating is not made to speak for the rest.
TEST(TableChecksChain, ALongChainSaysWhereItsExaminationStopped) {
    Scan scan("");
    SyntheticDisk disk(20000);
    disk.mbr_entry(0, 0, 0x05, 1000, 15000);
    for (uint32_t i = 0; i < 110; ++i) {
        const uint32_t table = 1000 + 100 * i;
        disk.mbr_entry(table, 0, 0x83, 10, 50);
        if (i + 1 < 110) disk.mbr_entry(table, 1, 0x05, 100 * (i + 1), 100);
    }
    disk.save(scan.path);
    scan.open(kAllChecks);
    const TableWalk walk = scan.run();
    EXPECT_EQ(walk.table_count, kMaxTablesExamined + 1);
    EXPECT_TRUE(walk.cut_short);

    const uint64_t first_left = 1000 + 100 * (kMaxTablesExamined - 1);
    std::vector<DiagnosticResult> info;
    for (const DiagnosticResult& r : results_snapshot(*scan.s)) {
        EXPECT_EQ(r.severity, 1u) << r.check_code << " at " << r.sector;
        if (r.check_code == -1) info.push_back(r);
    }
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].sector, first_left);
    EXPECT_EQ(info[0].detail, text_format("The partition tables from sector %" PRIu64
                                          " on were not examined: only the first 100 tables of "
                                          "a chain are examined.",
                                          first_left));
    EXPECT_EQ(scan.s->diag.table_sectors.size(), 99u) << "every extended table examined";
}
