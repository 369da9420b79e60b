/*
 * Builds small disks with sfdisk, mkfs.fat, mkntfs and mtools, then checks the boot-sector
 * diagnostics against them, mostly on in-memory FaultDisk copies that each case damages on its
 * own. A case opens a session the way the scan does and calls check_boot_sector, either in scan
 * mode, which records results and log lines, or in verify mode (third argument true), which only
 * returns a verdict and its reason. expect_results rebuilds the expected results from the
 * catalogue and the expected log from the Want list, so each test supplies only codes, severities,
 * parameters and step codes. The last test calls check_directory_sector directly on hand-made
 * 512-byte sectors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>

#include "app/settings.h"
#include "diagnostics/boot_checks.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/progress.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/fat_geometry.h"
#include "structures/lost_search.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// First sector of the single partition; it is also the sector every result and log line is
// expected at, except in the whole-device and synthetic cases.
constexpr uint32_t kStart = 2048;
// The log's opening line; logged() drops it once, so an untouched log compares equal to "".
const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
// The stamp that logged() strips from the front of each line, so expected lines need no time in
// them.
const std::string kStamp = "March 7, 09:05:03 - ";

// MBR type byte for each kind; anything that is not one of the three FAT kinds, which here means
// "ntfs", gets 0x07.
uint8_t type_of(const std::string& kind) {
    if (kind == "fat12") return 0x01;
    if (kind == "fat16") return 0x06;
    if (kind == "fat32") return 0x0C;
    return 0x07;
}

// A disk with one partition at 2048 holding the file system.
void make_disk(const std::string& path, const std::string& kind, uint32_t sectors,
               const std::vector<std::string>& extra = {}) {
    // The partition plus 2048 spare sectors in front and behind; for FAT16 at 40960 sectors that
    // is 45056 sectors, or 23,068,672 bytes.
    make_sparse_file(path, (uint64_t{kStart} + sectors + 2048) * 512);
    // %x writes the type without a 0x prefix, e.g. "c" for FAT32, which is the form sfdisk's
    // script takes.
    sfdisk_write(path, text_format("label: dos\nstart=%u, size=%u, type=%x\n", kStart, sectors,
                                   type_of(kind)));
    make_fs_at(path, kStart, sectors, kind, extra);
}

// The bytes of such a disk, for in-memory copies to damage.
// With files, a file of several clusters and a directory are copied in: what the boot-sector
// search confirms a geometry by.
std::vector<uint8_t> disk_bytes(const std::string& kind, uint32_t sectors, bool with_files = false) {
    // A TestEnv of its own, so the image is scratch and only its bytes outlive the call.
    TestEnv env;
    const std::string path = env.file("base.img");
    make_disk(path, kind, sectors);
    if (with_files) {
        const std::string host = env.file("several.bin");
        write_file_bytes(host, std::vector<uint8_t>(9000, 0x37));
        fat_copy_in(path, kStart, host, "SEVERAL.BIN");
        // mtools addresses the volume by byte offset after "@@": 2048 × 512 = 1,048,576.
        EXPECT_EQ(run_tool({"mmd", "-i", path + "@@" + std::to_string(kStart * 512), "::DIR"}).status, 0);
    }
    return read_file_bytes(path);
}

// Each case gets its own copy of the bytes, so damaging one case never changes the shared base
// vector.
std::shared_ptr<FaultDisk> in_memory(const std::vector<uint8_t>& bytes) {
    auto f = std::make_shared<FaultDisk>();
    f->bytes = bytes;
    return f;
}

// mkntfs takes one sector size only, so a volume of 4096-byte sectors is made here.
void make_ntfs_4k_disk(const std::string& path, uint32_t sectors) {
    make_sparse_file(path, (uint64_t{kStart} + sectors + 2048) * 512);
    sfdisk_write(path, text_format("label: dos\nstart=%u, size=%u, type=7\n", kStart, sectors));
    // The volume is made in its own file because mkntfs is given the 4096-byte sector size and
    // then writes from offset 0; the whole file is then laid over the disk at kStart.
    const std::string vol = path + ".vol";
    make_sparse_file(vol, uint64_t{sectors} * 512);
    ASSERT_EQ(run_tool({"mkntfs", "-F", "-f", "-q", "-s", "4096", "-c", "4096", vol}).status, 0);
    overwrite_sector(path, kStart, read_file_bytes(vol));
}

// Read, change and write back exactly one 512-byte sector; a change must stay within those bytes.
void patch(const std::string& path, uint64_t sector, const std::function<void(uint8_t*)>& change) {
    std::vector<uint8_t> b = read_sectors(path, sector, 1);
    change(b.data());
    overwrite_sector(path, sector, b);
}

// Repeats a 28-byte line until the size is reached, so the file can run past it by up to 27 bytes:
// asking for 400 gives 15 lines, 420 bytes.
std::string plain_text_file(const std::string& dir, size_t bytes) {
    std::vector<uint8_t> text;
    for (const char* line = "plain text, not a directory\n"; text.size() < bytes;)
        text.insert(text.end(), line, line + std::strlen(line));
    const std::string path = dir + "/data.txt";
    write_file_bytes(path, text);
    return path;
}

// mkfs.fat always puts the FAT32 root directory at cluster 2. Copy a file in (it lands on
// cluster 3), swap the two clusters and point the boot sectors at cluster 3; fsck.fat must
// find the result sound.
void move_fat32_root_to_cluster_3(const std::string& path, uint32_t sectors, const std::string& dir) {
    // 400 bytes of text, so the file takes a single cluster whatever the cluster size.
    fat_copy_in(path, kStart, plain_text_file(dir, 400), "DATA.TXT");

    const std::vector<uint8_t> boot = read_sectors(path, kStart, 1);
    const uint64_t per_cluster = boot_sectors_per_cluster(boot.data());
    // First data sector: the partition start, then the reserved sectors, then every table.
    const uint64_t data = kStart + fat_reserved_sectors(boot.data()) +
                          uint64_t{fat_number_of_fats(boot.data())} * fat32_sectors_per_fat(boot.data());
    // Clusters are numbered from 2, so cluster 2 is the first data sector and cluster 3 lies one
    // cluster behind it.
    const auto cluster = [&](uint64_t n) { return data + (n - 2) * per_cluster; };
    std::vector<uint8_t> root = read_sectors(path, cluster(2), static_cast<uint32_t>(per_cluster));
    const std::vector<uint8_t> file = read_sectors(path, cluster(3), static_cast<uint32_t>(per_cluster));
    bool entry_found = false;
    // Walks the root's 32-byte entries; the file's first cluster is the high word at offset 20 and
    // the low word at 26, set to 2 because its data moves there.
    for (size_t e = 0; e + 32 <= root.size(); e += 32) {
        if (std::memcmp(root.data() + e, "DATA    TXT", 11) != 0) continue;
        put_le16(root.data() + e + 20, 0);
        put_le16(root.data() + e + 26, 2);
        entry_found = true;
    }
    // Without the entry the swap would leave a file pointing at the moved root, so the fixture
    // stops here.
    ASSERT_TRUE(entry_found);
    // The file's data goes to cluster 2 and the edited root to cluster 3; the allocation table is
    // not touched, and the fsck.fat run below is what decides whether the result is sound.
    overwrite_sector(path, cluster(2), file);
    overwrite_sector(path, cluster(3), root);
    // Offset 44 is the FAT32 root-cluster field; it is set in the boot sector and in its backup,
    // so the two still agree.
    for (uint64_t at : {uint64_t{0}, uint64_t{fat32_backup_boot_sector(boot.data())}})
        patch(path, kStart + at, [](uint8_t* b) { put_le32(b + 44, 3); });

    const std::string vol = dir + "/moved.vol";
    // fsck.fat reads a volume from offset 0, so the partition is copied out to a file of its own
    // first.
    write_file_bytes(vol, read_sectors(path, kStart, sectors));
    const ToolRun fsck = run_tool({"fsck.fat", "-n", vol});
    ASSERT_EQ(fsck.status, 0) << fsck.output;
}

// The log after its opening line, stamps removed.
std::string logged(const Session& s) {
    // Drops the opening line only when it really starts the text, then removes every stamp
    // wherever it occurs.
    std::string text = log_text(s);
    if (text.compare(0, kStarted.size(), kStarted) == 0) text.erase(0, kStarted.size());
    for (size_t at; (at = text.find(kStamp)) != std::string::npos;) text.erase(at, kStamp.size());
    return text;
}

// One result as recorded by the checks (or by the search for check 48).
struct Want {
    // Expected check code; the results must come in the same order as the list.
    int32_t code;
    // 1 means a pass: expect_results then compares the pass message and writes a PASS line; any
    // other value is a failure of that severity.
    uint32_t severity = 1;
    // Expected parameter1; for check 48 it is not compared here.
    uint64_t p1 = 0;
    // Printed in hex as "(Code …)" at the end of a FAIL line; unused for passes.
    uint32_t step = 0;  // of a failure's log line
};

// The results, field by field, and the event log, line by line.
void expect_results(const Session& s, uint64_t sector, const std::string& label,
                    const std::vector<Want>& want) {
    // The codes are compared as whole lists first, so got[i] below is in range for every i.
    const std::vector<DiagnosticResult> got = results_snapshot(s);
    std::vector<int32_t> got_codes, want_codes;
    for (const DiagnosticResult& r : got) got_codes.push_back(r.check_code);
    for (const Want& w : want) want_codes.push_back(w.code);
    ASSERT_EQ(got_codes, want_codes);

    std::string log;
    for (size_t i = 0; i < want.size(); ++i) {
        const DiagnosticResult& r = got[i];
        const Want& w = want[i];
        SCOPED_TRACE(text_format("check %d", w.code));
        const CatalogueEntry* entry = catalogue_find(w.code);
        EXPECT_EQ(r.sector, sector);
        EXPECT_EQ(r.severity, w.severity);
        EXPECT_EQ(r.label, label);
        // Check 48 is recorded by the search with a detail text and packed parameters of its own,
        // which the tests check separately.
        if (w.code != 48) {
            // The texts, not their addresses, which differ where equal literals are not merged.
            const char* text = w.severity == 1 ? entry->pass_message : entry->failure_message;
            EXPECT_EQ(std::string(r.message ? r.message : "-"), std::string(text ? text : "-"));
            EXPECT_EQ(r.parameter1, w.p1);
        }
        // Each expected result adds one log line, so the log must hold exactly these lines, in
        // this order and nothing else.
        if (w.severity == 1)
            log += text_format("PASS - %s- Diagnostic check %d at sector %" PRIu64 "\r\n",
                               label.c_str(), w.code, sector);
        else
            log += text_format("FAIL - %s- %s - Diagnostic check %d at sector %" PRIu64 " - (Code %X)\r\n",
                               label.c_str(), severity_name(w.severity), w.code, sector, w.step);
    }
    // The whole log is compared, so any extra line, such as one from a search that should not have
    // run, fails the test.
    EXPECT_EQ(logged(s), log);
}

// Every FAT kind is expected to pass the same six checks in this order.
const std::vector<Want> kFatPasses = {{4}, {34}, {43}, {32}, {45}, {33}};

// Check 53 reports the index-buffer field as read; mkntfs writes 1, 8 or 4 clusters at 4096, 512
// or 1024 bytes per cluster, and 0xF4 when the 64 KiB cluster is larger than the buffer.
std::vector<Want> ntfs_passes(uint64_t index_clusters) {
    return {{4}, {14}, {41}, {52}, {53, 1, index_clusters}, {45}, {32}};
}

// The disk open as the scan opens it, the partition at 2048 as C:, bad-sector checks on.
void open_scan(OpenDisk& d, uint32_t sectors, const std::string& kind,
               std::shared_ptr<FaultDisk> fault = nullptr) {
    // A null fault opens the image file at d.path; a FaultDisk replaces it with its bytes, bad
    // sectors and transfer size.
    d.open(std::move(fault));
    d.add_partition(kStart, sectors, type_of(kind), 'C');
    // Replaces the whole settings value, so bad-sector checks are on and every other setting is
    // off.
    d.s->settings = scan_bad_sectors;
    // Logging starts after the setup, so the log holds only its opening line and what the checks
    // write.
    log_enable(*d.s);
}

}  // namespace

// Sound volumes of every kind pass every test, wherever their tables and root directory lie.
TEST(BootChecks, SoundVolumesPassEveryTest) {
    // plain is a partitioned disk with a file copied in; whole_device has no table and the volume
    // at sector 0; sectors_4k goes through a FaultDisk with 8-sector transfers.
    enum Fixture { plain, root_at_cluster_3, sectors_4k, whole_device };
    struct Case {
        const char* what;
        const char* kind;
        uint32_t sectors;
        std::vector<std::string> extra;
        Fixture fixture;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"FAT12", "fat12", 8192, {}, plain, kFatPasses},
        {"FAT16", "fat16", 40960, {}, plain, kFatPasses},
        {"FAT16 with one table", "fat16", 40960, {"-f", "1"}, plain, kFatPasses},
        {"FAT32", "fat32", 131072, {}, plain, kFatPasses},
        {"FAT32 with one table", "fat32", 131072, {"-f", "1"}, plain, kFatPasses},
        {"FAT32 with its root at cluster 3", "fat32", 131072, {}, root_at_cluster_3, kFatPasses},
        {"FAT32 on 4096-byte sectors", "fat32", 131072, {"-S", "4096"}, sectors_4k, kFatPasses},
        {"FAT16 volume filling the device", "fat16", 40960, {}, whole_device, kFatPasses},
        {"NTFS, 8 sectors per cluster", "ntfs", 40960, {}, plain, ntfs_passes(1)},
        {"NTFS, 1 sector per cluster", "ntfs", 40960, {"-c", "512"}, plain, ntfs_passes(8)},
        {"NTFS, 2 sectors per cluster", "ntfs", 40960, {"-c", "1024"}, plain, ntfs_passes(4)},
        {"NTFS, 64 KiB clusters", "ntfs", 131072, {"-c", "65536"}, plain, ntfs_passes(0xF4)},
        {"NTFS on 4096-byte sectors", "ntfs", 131072, {}, sectors_4k, ntfs_passes(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDisk d;
        std::shared_ptr<FaultDisk> fault;
        uint64_t sector = kStart;
        const std::string label = "Boot Sector of C: ";
        // The volume fills the image from sector 0, so the checks and the expected results move to
        // sector 0.
        if (c.fixture == whole_device) {
            make_sparse_file(d.path, uint64_t{c.sectors} * 512);
            make_fs_at(d.path, 0, c.sectors, c.kind, c.extra);
            sector = 0;
        } else if (c.fixture == sectors_4k && std::string(c.kind) == "ntfs") {
            make_ntfs_4k_disk(d.path, c.sectors);
        } else {
            make_disk(d.path, c.kind, c.sectors, c.extra);
        }
        if (c.fixture == root_at_cluster_3) {
            move_fat32_root_to_cluster_3(d.path, c.sectors, d.env.dir);
        } else if (std::string(c.kind) != "ntfs" && c.fixture != sectors_4k) {
            // The root directory lists a file whose text fills the clusters behind it, where a
            // directory looked for behind the wrong number of tables would be met.
            fat_copy_in(d.path, sector, plain_text_file(d.env.dir, 2 << 20), "DATA.TXT");
        }
        // Offset 32 is the 32-bit total and offset 19 the 16-bit one; the total is moved across
        // and the 16-bit field cleared.
        if (c.fixture == sectors_4k && std::string(c.kind) == "fat32") {
            // mkfs.fat puts a total that fits into the 16-bit field; FAT32 keeps it in the 32-bit one.
            patch(d.path, kStart, [](uint8_t* b) {
                put_le32(b + 32, fat_total_sectors16(b));
                put_le16(b + 19, 0);
            });
        }
        if (c.fixture == sectors_4k) {
            fault = FaultDisk::from_file(d.path);
            fault->min_transfer_sectors = 8;
        }

        // There is no table entry to add, so the partition record that open() made is named C: to
        // keep the same label.
        if (c.fixture == whole_device) {
            d.open();
            d.s->partitions[0].drive_letter = 'C';
            d.s->settings = scan_bad_sectors;
            log_enable(*d.s);
        } else {
            open_scan(d, c.sectors, c.kind, fault);
        }
        ASSERT_EQ(d.s->device.transfer_unit, c.fixture == sectors_4k ? 8u : 1u);

        // Scan mode records a result and a log line for each test.
        const BootCheckVerdict scan = check_boot_sector(*d.s, sector);
        EXPECT_FALSE(scan.check_failed);
        expect_results(*d.s, sector, label, c.want);

        // Verify mode must give no reason and add no results: the count stays at what the scan
        // left.
        const BootCheckVerdict verify = check_boot_sector(*d.s, sector, true);
        EXPECT_FALSE(verify.check_failed);
        EXPECT_EQ(verify.failure_reason, "");
        EXPECT_EQ(results_count(*d.s), c.want.size());
    }
}

// A FAT16 boot sector with a field out of range or a structure it does not lead to: the tests
// after it still run where the sector stays usable, and the search records check 48 with the
// layout the rebuild needs, logged with the step code of the test that failed.
TEST(BootChecks, DamagedFat16GoesToTheSearch) {
    // The same FAT16 volume, built once with files, is damaged in a different way in each case.
    constexpr uint32_t kSectors = 40960;
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;  // of the boot sector
        bool garble_root;
        std::vector<Want> want;
        bool confirmed;  // the search confirms the volume's geometry
    };
    const Case cases[] = {
        {"3 sectors per cluster", [](uint8_t* b) { b[13] = 3; }, false,
         {{4}, {34}, {43}, {32}, {45}, {48, 4, 0, 0x5A}}, true},
        {"0 sectors per cluster", [](uint8_t* b) { b[13] = 0; }, false,
         {{4}, {34}, {43}, {32}, {48, 4, 0, 0x16}, {45}, {33}}, true},
        {"500 root entries", [](uint8_t* b) { put_le16(b + 17, 500); }, false,
         {{4}, {34}, {43}, {32}, {48, 4, 0, 0x16}, {45}, {33}}, true},
        {"no root entries", [](uint8_t* b) { put_le16(b + 17, 0); }, false,
         {{4}, {34}, {43}, {32}, {48, 4, 0, 0x16}, {45}, {33}}, true},
        {"224 root entries fill whole sectors", [](uint8_t* b) { put_le16(b + 17, 224); }, false,
         {{4}, {34}, {43}, {32}, {45}, {33}}, false},
        {"1024 root entries fill whole sectors", [](uint8_t* b) { put_le16(b + 17, 1024); }, false,
         {{4}, {34}, {43}, {32}, {45}, {33}}, false},
        // The third table would end inside the file's clusters, where no directory lies.
        {"3 tables", [](uint8_t* b) { b[16] = 3; }, false, {{4}, {48, 4, 0, 0x4A}}, true},
        {"1024 bytes per sector", [](uint8_t* b) { put_le16(b + 11, 1024); }, false,
         {{4}, {34}, {43}, {48, 4, 0, 0x56}, {45}, {33}}, true},
        {"reserved sectors beyond the disk", [](uint8_t* b) { put_le16(b + 14, 0xFFFF); }, false,
         {{4}, {48, 4, 0, 0x4D}}, true},
        {"no reserved sectors", [](uint8_t* b) { put_le16(b + 14, 0); }, false,
         {{4}, {48, 4, 0, 0x4C}}, true},
        // With its root directory gone the volume confirms no geometry: the finding stands
        // without a rebuild on offer.
        {"root directory overwritten", [](uint8_t*) {}, true, {{4}, {48, 4, 0, 0x4A}}, false},
    };
    // The files are what the search confirms a geometry by; without them no case could be
    // confirmed.
    const std::vector<uint8_t> base = disk_bytes("fat16", kSectors, true);
    const uint8_t* boot = base.data() + uint64_t{kStart} * 512;
    const uint64_t reserved = fat_reserved_sectors(boot);
    const uint64_t fat_size = fat_sectors_per_fat16(boot);
    // The root directory starts behind the reserved sectors and the two tables mkfs.fat makes by
    // default.
    const uint64_t root = kStart + reserved + 2 * fat_size;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fault = in_memory(base);
        c.change(fault->bytes.data() + uint64_t{kStart} * 512);
        // Overwrites the first 8 bytes of the root's first sector, so it no longer reads as a
        // directory.
        if (c.garble_root) std::memcpy(fault->bytes.data() + root * 512, "garbage!", 8);
        OpenDisk d;
        open_scan(d, kSectors, "fat16", fault);

        check_boot_sector(*d.s, kStart);
        expect_results(*d.s, kStart, "Boot Sector of C: ", c.want);
        const auto results = results_snapshot(*d.s);
        const auto found = std::find_if(results.begin(), results.end(),
                                        [](const DiagnosticResult& r) { return r.check_code == 48; });
        // Cases that never reach the search record no check 48, and their expected list has
        // already been checked.
        if (found == results.end()) continue;
        const DiagnosticResult& r48 = *found;
        const std::string wording = "Drive C: does not start with a valid boot sector or partition table.";
        // A rebuild is offered, marked as selected, only when the search confirmed the geometry.
        EXPECT_EQ(r48.selected, c.confirmed);
        if (!c.confirmed) {
            EXPECT_EQ(r48.parameter1, 2u);
            EXPECT_EQ(r48.detail, wording + " The layout of the volume could not be confirmed from "
                                            "its contents, so its boot sector is not rebuilt.");
            continue;
        }
        // Confirmed results set kCheck48Confirmed in parameter1 beside the packed values;
        // parameter2 is the reserved sectors, parameter3 the volume's sectors above bit 32 and the
        // table size below, parameter4 the sectors per cluster below bit 16 and the root entries
        // above.
        EXPECT_EQ(r48.parameter1, 2u | kCheck48Confirmed | 2u << 16 | 0xF8u << 24);
        EXPECT_EQ(r48.parameter2, reserved);
        EXPECT_EQ(r48.parameter3, (uint64_t{kSectors} << 32) | fat_size);
        EXPECT_EQ(r48.parameter4, boot_sectors_per_cluster(boot) | uint64_t{fat_root_entries(boot)} << 16);
        EXPECT_EQ(r48.detail, wording);
    }
}

// NTFS fields that are out of range are recorded with the value the repair writes; a table
// the boot sector does not lead to goes to the search, which finds the backup.
TEST(BootChecks, DamagedNtfs) {
    constexpr uint32_t kSectors = 40960;
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
        bool check_48_before;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"1024 bytes per sector", [](uint8_t* b) { put_le16(b + 11, 1024); }, false,
         {{4}, {14}, {41}, {52}, {53, 1, 1}, {45}, {32, 2, 512, 0x10}}},
        {"2 clusters per file record", [](uint8_t* b) { put_le32(b + 64, 2); }, false,
         {{4}, {14}, {41}, {52, 3, 246, 0xB}, {53, 1, 1}, {45}, {32}}},
        {"8 clusters per index buffer", [](uint8_t* b) { put_le32(b + 68, 8); }, false,
         {{4}, {14}, {41}, {52}, {53, 3, 1, 0xC}, {45}, {32}}},
        {"already handed over", [](uint8_t* b) { put_le32(b + 64, 2); }, true,
         {{48, 4, 0, 0}, {4}, {14}, {41}}},
        {"master file table not where it says", [](uint8_t* b) { put_le64(b + 48, 1); }, false,
         {{4}, {48, 4, 0, 0x46}}},
    };
    const std::vector<uint8_t> base = disk_bytes("ntfs", kSectors);
    // The sector just past the volume's counted total, where mkntfs leaves the backup boot sector;
    // the search's check 48 is expected to name it.
    const uint64_t backup = kStart + ntfs_total_sectors(base.data() + uint64_t{kStart} * 512);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fault = in_memory(base);
        c.change(fault->bytes.data() + uint64_t{kStart} * 512);
        OpenDisk d;
        open_scan(d, kSectors, "ntfs", fault);
        // With a check 48 already recorded for this sector, the expected list stops at 41: the
        // failing file-record test adds nothing and no later test is recorded.
        if (c.check_48_before) {
            d.s->diag.location_label = "Boot Sector of C: ";
            record_result(*d.s, 48, kStart, 4, nullptr, 1, 1, 0, 0);
        }

        check_boot_sector(*d.s, kStart);
        expect_results(*d.s, kStart, "Boot Sector of C: ", c.want);
        const DiagnosticResult last = results_snapshot(*d.s).back();
        // Only a check 48 that this call recorded points at the backup; the one planted beforehand
        // carries other parameters.
        if (last.check_code == 48 && !c.check_48_before) {
            EXPECT_EQ(last.parameter2, kNtfsBackupMarker);
            EXPECT_EQ(last.parameter3, backup);
        }
    }
}

// A boot sector with no sectors per cluster whose tables still check out (its master file
// table at cluster 0 x 0 is the boot sector itself) reaches the index-buffer test, which takes
// the cluster as one sector.
TEST(BootChecks, NoSectorsPerClusterIsOneForTheIndexBuffer) {
    // A minimal NTFS boot sector built by hand: 63 sectors, table at cluster 4, mirror at cluster
    // 9, and no sectors per cluster.
    SyntheticDisk disk(64);
    uint8_t* b = disk.sector(0);
    put_text(b, "FILENTFS");
    put_le16(b + 11, 512);
    // With 0 sectors per cluster, cluster 4 × 0 is sector 0, so the table is read from the boot
    // sector itself.
    b[13] = 0;
    put_le64(b + 40, 63);
    put_le64(b + 48, 4);
    put_le64(b + 56, 9);
    put_le32(b + 64, 246);
    put_le32(b + 68, 8);
    const uint8_t name[] = {'$', 0, 'M', 0, 'F', 0, 'T', 0};
    // The UTF-16 "$MFT" name at byte 200, so that this sector also satisfies the table test when
    // it is read as the table.
    std::memcpy(b + 200, name, sizeof name);
    b[510] = 0x55;
    b[511] = 0xAA;
    OpenDisk d;
    // A 64-sector FaultDisk whose bytes are then replaced by the synthetic ones; no partition is
    // added, so the label is plain "Boot Sector ".
    d.open(FaultDisk::of_size(64));
    d.fault->bytes = disk.bytes;
    log_enable(*d.s);

    check_boot_sector(*d.s, 0);
    expect_results(*d.s, 0, "Boot Sector ", {{14}, {41}, {52}, {53, 1, 8}, {45}, {32}});
}

// Two volumes of the machine share the serial of the boot sector: the proposed new serial is
// carried by no volume, even when the first pseudo-random step lands on a third one's serial.
TEST(BootChecks, DuplicateSerialProposesOneNoVolumeCarries) {
    // Offsets 39, 67 and 72 are where FAT16, FAT32 and NTFS keep the volume serial; the step is
    // the code expected on the FAIL line.
    constexpr uint32_t kSerial = 0x1234ABCD;
    struct Case {
        const char* kind;
        uint32_t sectors;
        uint64_t offset;
        uint32_t step;
    };
    const Case cases[] = {
        {"fat16", 40960, 39, 0x17},
        {"fat32", 131072, 67, 0x17},
        {"ntfs", 40960, 72, 0xE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        OpenDisk d;
        make_disk(d.path, c.kind, c.sectors);
        patch(d.path, kStart, [&](uint8_t* b) { put_le32(b + c.offset, kSerial); });
        // A copy of the environment's generator, so the test draws the same steps the check will
        // draw.
        SeededRandom steps = d.env.random;
        const uint32_t first_step = steps.next() % 32768;
        const uint32_t second_step = steps.next() % 32768;
        const std::string twin = d.env.file("twin.img"), third = d.env.file("third.img");
        // The third volume carries kSerial plus the first step, so the first candidate collides
        // and the check must take a second step.
        for (const auto& [path, serial] : {std::pair{twin, kSerial}, std::pair{third, kSerial + first_step}}) {
            make_sparse_file(path, 4096ull * 512);
            make_fs_at(path, 0, 4096, "fat12", {"-i", text_format("%08X", serial)});
        }
        d.s = d.env.session({{d.path, false, false}, {twin, true, false}, {third, true, false}});
        ASSERT_TRUE(open_selected_drive(*d.s, "Disk 0"));
        // Sets up the device and the whole-disk record by hand, in place of open_scan, so the
        // other two drives stay open as machine volumes.
        d.s->device.transfer_unit = transfer_unit_probe(*d.s, *d.s->device.handle);
        d.s->layout.sector_limit = d.s->device.highest_sector;
        PartitionRecord whole;
        whole.end = d.s->device.highest_sector;
        d.s->partitions = {whole};
        d.add_partition(kStart, c.sectors, type_of(c.kind), 'C');
        log_enable(*d.s);
        ASSERT_EQ(d.s->machine.volumes.size(), 3u);
        // The twin is the second volume, D:, which is the letter the detail text names.
        ASSERT_EQ(d.s->machine.volumes[1].letter, 'D');

        // Verify mode reports the duplicate by its reason alone and records nothing.
        const BootCheckVerdict verify = check_boot_sector(*d.s, kStart, true);
        EXPECT_TRUE(verify.check_failed);
        EXPECT_EQ(verify.failure_reason, "duplicate volume serial numbers detected.");
        EXPECT_EQ(results_count(*d.s), 0u);

        check_boot_sector(*d.s, kStart);
        const auto results = results_snapshot(*d.s);
        const auto it = std::find_if(results.begin(), results.end(),
                                     [](const DiagnosticResult& r) { return r.check_code == 45; });
        ASSERT_NE(it, results.end());
        EXPECT_EQ(it->severity, 2u);
        EXPECT_STREQ(it->message, "Duplicate volume serial numbers detected");
        // The proposed serial is the original plus both steps: 0x1234ABCD + first + second.
        EXPECT_EQ(it->parameter1, uint64_t{kSerial + first_step + second_step});
        EXPECT_EQ(it->parameter2, c.offset);
        EXPECT_EQ(it->parameter3, kSerial);
        EXPECT_EQ(it->detail, "Duplicate volume serial numbers detected - C: and D: (1234ABCD)");
        EXPECT_NE(logged(*d.s).find(text_format(
                      "FAIL - Boot Sector of C: - Minor Error - Diagnostic check 45 at sector 2048 - (Code %X)\r\n",
                      c.step)),
                  std::string::npos);
        // The proposal is checked against every volume, including the twin and the third.
        for (const MachineVolume& v : d.s->machine.volumes) EXPECT_NE(v.serial, it->parameter1);
    }
}

// The repair's verification: each failing test gives its reason, records nothing and starts
// no search, so a rebuilt sector that is still wrong is reported as not repaired.
TEST(BootChecks, CheckOnlyGivesTheReasonOfTheFirstFailure) {
    struct Case {
        const char* what;
        const char* base;  // "fat16" or "ntfs"
        std::function<void(uint8_t*)> change;
        bool unreadable;
        bool check_48_before;
        const char* reason;
    };
    // A change that leaves the sector as made, for the sound cases.
    const auto none = [](uint8_t*) {};
    const Case cases[] = {
        {"sound FAT16", "fat16", none, false, false, ""},
        {"unreadable", "fat16", none, true, false, "the boot sector could not be read."},
        {"reserved sectors beyond the disk", "fat16", [](uint8_t* b) { put_le16(b + 14, 0xFFFF); },
         false, false, "the reserved sectors value is invalid."},
        {"reserved sectors short of the table", "fat16", [](uint8_t* b) { put_le16(b + 14, 2); },
         false, false, "the boot sector does not correctly link to a valid file allocation table."},
        {"tables half their size", "fat16", [](uint8_t* b) { put_le16(b + 22, le16(b + 22) / 2); },
         false, false, "the boot sector does not correctly link to a valid root directory."},
        {"500 root entries", "fat16", [](uint8_t* b) { put_le16(b + 17, 500); }, false, false,
         "invalid number of root directory entries reported."},
        {"5 sectors", "fat16", [](uint8_t* b) { put_le16(b + 19, 5); put_le32(b + 32, 0); },
         false, false, "the total sectors on the volume is too small."},
        {"media descriptor 0", "fat16", [](uint8_t* b) { b[21] = 0; }, false, false,
         "the media descriptor value is invalid."},
        {"0 sectors per cluster", "fat16", [](uint8_t* b) { b[13] = 0; }, false, false,
         "invalid number of sectors per cluster reported."},
        {"3 tables", "fat16", [](uint8_t* b) { b[16] = 3; }, false, false,
         "invalid number of file allocation tables reported."},
        {"1024 bytes per sector", "fat16", [](uint8_t* b) { put_le16(b + 11, 1024); }, false, false,
         "bytes per sector value is invalid."},
        {"3 sectors per cluster", "fat16", [](uint8_t* b) { b[13] = 3; }, false, false,
         "invalid number of sectors per cluster reported."},
        {"sound NTFS", "ntfs", none, false, false, ""},
        {"5 sectors", "ntfs", [](uint8_t* b) { put_le64(b + 40, 5); }, false, false,
         "the total sectors on the volume is too small."},
        {"table beyond the disk", "ntfs", [](uint8_t* b) { put_le64(b + 48, 0x100000000ull); }, false,
         false, "disk read failure in the MFT table."},
        {"no table", "ntfs", [](uint8_t* b) { put_le64(b + 48, 1); }, false, false,
         "the boot sector does not correctly link to a valid MFT table."},
        {"no mirror", "ntfs", [](uint8_t* b) { put_le64(b + 56, 1); }, false, false,
         "boot sector does not link to a valid MFT mirror table."},
        {"2 clusters per file record", "ntfs", [](uint8_t* b) { put_le32(b + 64, 2); }, false, false,
         "invalid number of clusters per file record segment."},
        {"2 clusters per file record, check 48 being repaired", "ntfs",
         [](uint8_t* b) { put_le32(b + 64, 2); }, false, true,
         "invalid number of clusters per file record segment."},
        {"8 clusters per index buffer", "ntfs", [](uint8_t* b) { put_le32(b + 68, 8); }, false, false,
         "invalid number of clusters per index."},
        {"1024 bytes per sector", "ntfs", [](uint8_t* b) { put_le16(b + 11, 1024); }, false, false,
         "bytes per sector value is invalid."},
    };
    constexpr uint32_t kSectors = 40960;
    const std::vector<uint8_t> fat_base = disk_bytes("fat16", kSectors);
    const std::vector<uint8_t> ntfs_base = disk_bytes("ntfs", kSectors);

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + ": " + c.what);
        auto fault = in_memory(std::string(c.base) == "ntfs" ? ntfs_base : fat_base);
        c.change(fault->bytes.data() + uint64_t{kStart} * 512);
        // The range covers only the boot sector, so reading it fails and every other sector still
        // reads.
        if (c.unreadable) fault->bad_sectors = {{kStart, kStart}};
        OpenDisk d;
        open_scan(d, kSectors, c.base, fault);
        d.s->settings = scan_bad_sectors;
        // A check 48 already recorded for this sector, pointing at the NTFS backup, as when the
        // repair is verifying that sector.
        if (c.check_48_before) record_result(*d.s, 48, kStart, 4, nullptr, 4, kNtfsBackupMarker, 0, 0);
        // Taken after the planted result, so the comparison shows that verify mode itself logs
        // nothing.
        const std::string log_before = logged(*d.s);

        const BootCheckVerdict v = check_boot_sector(*d.s, kStart, true);
        EXPECT_EQ(v.check_failed, std::string(c.reason) != "");
        EXPECT_EQ(v.failure_reason, c.reason);
        EXPECT_EQ(results_count(*d.s), c.check_48_before ? 1u : 0u);
        EXPECT_EQ(logged(*d.s), log_before);
        // An empty progress status shows that no search was started.
        EXPECT_EQ(progress_texts(*d.s).status, "");  // the search never ran
    }
}

// An unreadable boot sector is a bad sector while those are checked, and nothing otherwise; a
// cancelled scan records nothing more.
TEST(BootChecks, UnreadableBootSectorAndCancel) {
    constexpr uint32_t kSectors = 40960;
    const std::vector<uint8_t> base = disk_bytes("fat16", kSectors);
    for (bool bad_sector_checks : {true, false}) {
        SCOPED_TRACE(bad_sector_checks ? "bad sectors checked" : "bad sectors not checked");
        auto fault = in_memory(base);
        // Only the boot sector is unreadable.
        fault->bad_sectors = {{kStart, kStart}};
        OpenDisk d;
        open_scan(d, kSectors, "fat16", fault);
        // With no settings the unreadable sector is neither recorded nor logged.
        if (!bad_sector_checks) d.s->settings = 0;
        check_boot_sector(*d.s, kStart);
        const auto results = results_snapshot(*d.s);
        if (!bad_sector_checks) {
            EXPECT_TRUE(results.empty());
            EXPECT_EQ(logged(*d.s), "");
            continue;
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].check_code, 4);
        EXPECT_EQ(results[0].severity, 4u);
        EXPECT_EQ(results[0].label, "Boot Sector of C: ");
        EXPECT_EQ(results[0].detail,
                  "A bad sector has been detected. The drive has physical damage and cannot be repaired at sector 2048");
        EXPECT_EQ(logged(*d.s), "FAIL - Bad block detected at sector 2048 - (Code 6)\r\n");
    }

    OpenDisk d;
    open_scan(d, kSectors, "fat16", in_memory(base));
    // A cancel set before the call stops the checks before they record anything.
    d.s->main.cancel_requested = true;
    check_boot_sector(*d.s, kStart);
    EXPECT_EQ(results_count(*d.s), 0u);
}

// Directory sectors: what a root directory holds passes, what file data holds does not.
TEST(BootChecks, DirectorySector) {
    // Fills one 32-byte entry: 11 name bytes, the attribute at offset 11 and the write date at
    // offset 24.
    const auto entry = [](uint8_t* e, const char* name, uint8_t attribute, uint16_t write_date) {
        std::memcpy(e, name, 11);
        e[11] = attribute;
        put_le16(e + 24, write_date);
    };
    // Packed as year − 1980 in the top 7 bits, then month and day: 7 March 2026 is (46 << 9) | (3
    // << 5) | 7 = 23655.
    const uint16_t date_2026 = ((2026 - 1980) << 9) | (3 << 5) | 7;
    // 1 January 2027 = (47 << 9) | (1 << 5) | 1 = 24097; the cases below expect a directory
    // carrying it to be rejected.
    const uint16_t date_2027 = ((2027 - 1980) << 9) | (1 << 5) | 1;
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> fill;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", [](uint8_t*) {}, true},
        {"a file and a label", [&](uint8_t* s) {
             entry(s, "README  TXT", 0x20, date_2026);
             entry(s + 32, "MY DISK    ", 0x08, date_2026);
         }, true},
        {"dot entries of a subdirectory", [&](uint8_t* s) {
             entry(s, ".          ", 0x10, date_2026);
             entry(s + 32, "..         ", 0x10, date_2026);
         }, true},
        {"a deleted file", [&](uint8_t* s) { entry(s, "\xE5" "EADME  TXT", 0x20, date_2026); }, true},
        {"a long name", [&](uint8_t* s) {
             entry(s, "AREADME TXT", 0x0F, 0);
             entry(s + 32, "README  TXT", 0x20, date_2026);
         }, true},
        {"end, then an entry", [&](uint8_t* s) { s[32] = 'A'; s[33] = 0x7F; }, true},
        {"written next year", [&](uint8_t* s) { entry(s, "README  TXT", 0x20, date_2027); }, false},
        {"created next year", [&](uint8_t* s) {
             entry(s, "README  TXT", 0x20, date_2026);
             put_le16(s + 16, date_2027);
         }, false},
        {"no write date", [&](uint8_t* s) { entry(s, "README  TXT", 0x20, 0); }, false},
        {"a long name with a cluster", [&](uint8_t* s) { entry(s, "AREADME TXT", 0x0F, 0); s[26] = 5; }, false},
        {"lower case", [&](uint8_t* s) { entry(s, "readme  txt", 0x20, date_2026); }, false},
        {"a blank inside a file name", [&](uint8_t* s) { entry(s, "READ ME TXT", 0x20, date_2026); }, false},
        {"a dot in the name", [&](uint8_t* s) { entry(s, "READ.ME TXT", 0x20, date_2026); }, false},
        {"an at sign", [&](uint8_t* s) { entry(s, "READ@ME TXT", 0x20, date_2026); }, false},
        {"attribute 0x40", [&](uint8_t* s) { entry(s, "README  TXT", 0x40, date_2026); }, false},
        {"one byte repeated", [](uint8_t* s) { std::memset(s, 0xF6, 512); }, false},
    };
    TestEnv env;
    auto s = env.session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a zeroed sector, so an untouched entry reads as the end of the
        // directory.
        std::vector<uint8_t> sector(512, 0);
        c.fill(sector.data());
        EXPECT_EQ(check_directory_sector(*s, sector.data()), c.accepted);
    }
}
