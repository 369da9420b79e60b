/*
 * Tests that scanning a sparse copy of a disk image leaves the same results, log, progress text
 * and end state as scanning its dense original, while reading no more sectors. lost_fat16 writes a
 * FAT16 boot sector and the start of its first table. scan() opens one image in a fresh session
 * set up for a whole-disk data scan over a given range, and gathers what the scan leaves. The test
 * compares both images over several ranges, then checks what a full scan of the sparse copy finds
 * and how few reads it makes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>
#include <vector>

#include "app/settings.h"
#include "diagnostics/data_scan.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::SyntheticDisk;
using test::TestEnv;

// A FAT16 boot sector whose first table starts with the media bytes the scan looks for.
void lost_fat16(SyntheticDisk& d, uint64_t at, uint16_t total, uint32_t serial) {
    uint8_t* b = d.sector(at);
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    put_le16(b + 11, 512);
    b[13] = 4;
    put_le16(b + 14, 4);
    put_le16(b + 19, total);
    put_le32(b + 39, serial);
    std::memcpy(b + 54, "FAT16   ", 8);
    b[510] = 0x55; b[511] = 0xAA;
    // With 4 reserved sectors stored at offset 14, the first table lies 4 sectors after the boot
    // sector: at 30004 for the volume at 30000.
    uint8_t* fat = d.sector(at + 4);
    fat[0] = 0xF8; fat[1] = 0xFF; fat[2] = 0xFF; fat[3] = 0xFF;
}

// What a scan leaves for a person to see.
struct ScanSeen {
    std::vector<std::string> results;
    std::string log;
    std::string tally, position;
    double percent = 0;
    uint64_t current = 0;
    uint32_t last_good = 0;
    uint32_t reads = 0;
};

ScanSeen scan(TestEnv& env, const std::string& image, uint32_t first, uint32_t last) {
    auto s = env.session({{image, false, false}});
    EXPECT_TRUE(open_selected_drive(*s, "Disk 0"));
    // Each read covers one sector, so both images are read in the same units and their read counts
    // can be compared.
    s->device.transfer_unit = 1;
    s->layout.sector_limit = s->device.highest_sector;
    PartitionRecord whole;
    whole.end = s->device.highest_sector;
    whole.name = "Entire Disk";
    // A single partition spanning sector 0 to the highest sector, so the scan covers the whole
    // disk.
    s->partitions = {whole};
    s->layout.scan_first = first;
    s->layout.scan_last = last;
    // Only the bad-sector and lost-partition checks are enabled.
    s->settings = scan_bad_sectors | check_lost_partitions;
    s->diag.scan_type = kScanTypeDriveDiagnostics;
    results_reset(*s);
    // Each session starts as a first run, without the lines of the one before.
    std::filesystem::remove(log_file_path(*s));
    log_enable(*s);
    // Reset so that reads counts only the sectors this scan reads.
    s->read_counter = 0;

    DataScanState state;
    scan_data_area(*s, state);
    ScanSeen seen;
    for (const DiagnosticResult& r : results_snapshot(*s))
        seen.results.push_back(text_format("%d %llu %u %llu %llu %llu %llu ", r.check_code,
                                           static_cast<unsigned long long>(r.sector), r.severity,
                                           static_cast<unsigned long long>(r.parameter1),
                                           static_cast<unsigned long long>(r.parameter2),
                                           static_cast<unsigned long long>(r.parameter3),
                                           static_cast<unsigned long long>(r.parameter4)) +
                               r.detail);
    seen.log = log_text(*s);
    seen.tally = s->progress.tally_text;
    seen.position = s->progress.position_text;
    seen.percent = s->progress.percent;
    seen.current = state.current_sector;
    seen.last_good = state.last_good_batch;
    seen.reads = s->read_counter;
    return seen;
}

}  // namespace

TEST(SparseScan, AHoleyImageScansAsItsDenseCopy) {
    TestEnv env;
    // 100,000 sectors: a table, two lost volumes in the middle, data near the end.
    SyntheticDisk d(100000);
    d.mbr_entry(0, 0, 0x06, 2048, 20000);
    lost_fat16(d, 30000, 20000, 0x1234ABCD);
    lost_fat16(d, 70001, 9000, 0x0BADF00D);
    // Filling this sector with nonzero bytes keeps a data block near the end of the sparse copy,
    // with holes on either side of it.
    std::memset(d.sector(99990), 0x5A, 512);
    const std::string dense = env.file("dense.img");
    const std::string sparse = env.file("sparse.img");
    d.save(dense);
    // With --sparse=always, cp leaves runs of zero blocks as holes, so the copy holds the same
    // bytes with most of its sectors unallocated.
    ASSERT_EQ(test::run_tool({"cp", "--sparse=always", dense, sparse}).status, 0);

    // Ranges whose ends fall inside holes, on batch edges and off them.
    struct Range {
        uint32_t first, last;
    };
    for (const Range r : {Range{0, 99999}, Range{5, 99990}, Range{30000, 99999}, Range{40000, 40100}}) {
        SCOPED_TRACE(r.first);
        const ScanSeen a = scan(env, dense, r.first, r.last);
        const ScanSeen b = scan(env, sparse, r.first, r.last);
        EXPECT_EQ(b.results, a.results);
        EXPECT_EQ(b.log, a.log);
        EXPECT_EQ(b.tally, a.tally);
        EXPECT_EQ(b.position, a.position);
        EXPECT_EQ(b.percent, a.percent);
        EXPECT_EQ(b.current, a.current);
        EXPECT_EQ(b.last_good, a.last_good);
        // The sparse copy may read fewer sectors, never more.
        EXPECT_LE(b.reads, a.reads);
    }

    // The lost volumes are found, and the holes were not read.
    const ScanSeen whole = scan(env, sparse, 0, 99999);
    // Two lost-volume results, one per boot sector written above, then one result at sector 0, in
    // that order.
    ASSERT_EQ(whole.results.size(), 3u);
    EXPECT_EQ(whole.results[0].rfind("31 30000 ", 0), 0u) << whole.results[0];
    EXPECT_EQ(whole.results[1].rfind("31 70001 ", 0), 0u) << whole.results[1];
    EXPECT_EQ(whole.results[2].rfind("50 0 ", 0), 0u) << whole.results[2];
    // Fewer than a quarter of the dense image's reads shows that the holes were skipped rather
    // than read.
    EXPECT_LT(whole.reads, scan(env, dense, 0, 99999).reads / 4);
}

}  // namespace halvora
