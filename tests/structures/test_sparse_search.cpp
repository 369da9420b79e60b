/*
 * Checks that a sparse image and a byte-for-byte dense copy of it give the same boot-sector search
 * outcome and the same layout. `seen` flattens the session's diagnostic results, partition
 * records, status text and log into strings, so a whole view can be compared with one EXPECT_EQ.
 * `search` records that view before and after `boot_sector_search` runs. Each case builds the
 * sparse image with external tools and then writes every byte of it to a second file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/settings.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"
#include "structures/lost_search.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// One all-zero sector, written over boot sectors to destroy them.
const std::vector<uint8_t> kZeroSector(512, 0);

// What a search or a layout leaves for a person to see.
std::vector<std::string> seen(const Session& s) {
    std::vector<std::string> out;
    for (const DiagnosticResult& r : results_snapshot(s))
        out.push_back(text_format("result %d %llu %u %llu %llu %llu %llu ", r.check_code,
                                  static_cast<unsigned long long>(r.sector), r.severity,
                                  static_cast<unsigned long long>(r.parameter1),
                                  static_cast<unsigned long long>(r.parameter2),
                                  static_cast<unsigned long long>(r.parameter3),
                                  static_cast<unsigned long long>(r.parameter4)) +
                      r.detail);
    for (const PartitionRecord& r : s.partitions)
        out.push_back(text_format("partition %llu %llu %u %d %d %d ", static_cast<unsigned long long>(r.start),
                                  static_cast<unsigned long long>(r.end), r.type, r.lost,
                                  r.found_by_scan, r.online) +
                      r.name + " / " + r.volume_text);
    out.push_back("status " + s.progress.status_text);
    out.push_back("log " + log_text(s));
    return out;
}

std::string outcome_text(const SearchOutcome& o) {
    return text_format("%u %d %d %llu %llu %llu %llu %u", o.kind, o.cancelled, o.layout_found,
                       static_cast<unsigned long long>(o.parameter1),
                       static_cast<unsigned long long>(o.parameter2),
                       static_cast<unsigned long long>(o.parameter3),
                       static_cast<unsigned long long>(o.parameter4), o.lost_volumes);
}

// One search case: how to build the image, the sector the search starts at, and the partition
// listed beforehand.
struct Search {
    const char* name;
    std::function<void(const std::string&)> make;  // makes the image at the path
    uint64_t from;
    // The partition listed at the search (no sectors: none).
    uint32_t partition_start, partition_sectors;
    uint8_t partition_type;
};

// Runs the search over the image as it stands, with the session a scan would have.
std::vector<std::string> search(OpenDisk& d, const Search& c) {
    d.open();
    log_enable(*d.s);
    d.s->settings = check_lost_partitions;
    // A count of zero sectors means no partition is listed before the search.
    if (c.partition_sectors) d.add_partition(c.partition_start, c.partition_sectors, c.partition_type);
    std::vector<std::string> out = seen(*d.s);
    out.insert(out.begin(), outcome_text(boot_sector_search(*d.s, c.from)));
    const auto after = seen(*d.s);
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

}  // namespace

// Holes read as zeros and hold nothing: a sparse image is searched as its dense copy is.
TEST(SparseSearch, HoleyImagesGiveWhatTheirDenseCopiesGive) {
    // 0x0C, 0x07, 0x06 and 0x01 are the usual MBR type bytes for FAT32 LBA, NTFS, FAT16 and FAT12.
    // The last two cases list a partition over plain zeros, with no file system in it.
    const Search cases[] = {
        {"fat32 boot sector gone",
         [](const std::string& p) {
             make_sparse_file(p, 140000ull * 512);
             make_fs_at(p, 2048, 131072, "fat32", {"-s", "1"});
             overwrite_sector(p, 2048, kZeroSector);
         },
         2048, 2048, 131072, 0x0C},
        {"ntfs boot sector and backup gone",
         [](const std::string& p) {
             make_sparse_file(p, 50000ull * 512);
             make_fs_at(p, 2048, 40960, "ntfs");
             // The backup position is read from the boot sector before that sector is wiped,
             // because the count would be gone afterwards.
             const uint64_t backup = 2048 + ntfs_total_sectors(read_sectors(p, 2048, 1).data());
             overwrite_sector(p, 2048, kZeroSector);
             overwrite_sector(p, backup, kZeroSector);
         },
         2048, 2048, 40960, 0x07},
        {"lost volumes behind a blank sector zero",
         [](const std::string& p) {
             // No partition table is written, so sector zero stays blank and the search from
             // sector 0 must find both volumes by themselves.
             make_sparse_file(p, 180224ull * 512);
             make_fs_at(p, 2048, 131072, "fat32", {"-i", "1234ABCD"});
             make_fs_at(p, 135168, 40960, "fat16", {"-i", "5678"});
         },
         0, 0, 0, 0},
        {"a small partition of zeros",
         [](const std::string& p) { make_sparse_file(p, 20000ull * 512); },
         4096, 4096, 2000, 0x01},
        {"a large partition of zeros",
         [](const std::string& p) { make_sparse_file(p, 200000ull * 512); },
         4096, 4096, 150000, 0x06},
    };
    for (const Search& c : cases) {
        SCOPED_TRACE(c.name);
        // Both first: each empties the test's folder as it is made.
        OpenDisk sparse("sparse.img");
        OpenDisk dense("dense.img");
        c.make(sparse.path);
        // Writing every byte turns each hole into real zero data in the dense copy.
        write_file_bytes(dense.path, read_file_bytes(sparse.path));
        EXPECT_EQ(search(sparse, c), search(dense, c));
    }
}

// Builds a three-entry MBR, puts file systems in all three partitions, then wipes the first table
// entry. The FAT32 volume stays on the disk but is no longer listed, so the layout has to find it
// as lost.
TEST(SparseSearch, LayoutOfAHoleyImageIsThatOfItsDenseCopy) {
    // A deleted FAT32 partition before an NTFS and a FAT16 one, and empty space behind them.
    OpenDisk sparse("sparse.img");
    OpenDisk dense("dense.img");
    make_sparse_file(sparse.path, 600000ull * 512);
    sfdisk_write(sparse.path,
                 "label: dos\n"
                 "start=2048, size=100000, type=c\n"
                 "start=102048, size=100000, type=7\n"
                 "start=202048, size=50000, type=6\n");
    make_fs_at(sparse.path, 2048, 100000, "fat32", {"-s", "1"});
    make_fs_at(sparse.path, 102048, 100000, "ntfs");
    make_fs_at(sparse.path, 202048, 50000, "fat16");
    std::vector<uint8_t> mbr = read_sectors(sparse.path, 0, 1);
    // Bytes 446..461 are the first 16-byte MBR entry.
    std::fill(mbr.begin() + 446, mbr.begin() + 462, uint8_t{0});
    overwrite_sector(sparse.path, 0, mbr);
    write_file_bytes(dense.path, read_file_bytes(sparse.path));

    std::vector<std::string> views[2];
    OpenDisk* disks[2] = {&sparse, &dense};
    for (int i = 0; i < 2; ++i) {
        // Each disk gets a fresh session over its own image, with lost-partition detection on.
        Session& s = *(disks[i]->s = disks[i]->env.session({{disks[i]->path, false, false}}));
        log_enable(s);
        s.settings = auto_detect_lost | check_lost_partitions;
        drive_state_reset(s);
        ASSERT_TRUE(layout_build(s, "Disk 0", true, LayoutCaller::drive_change));
        views[i] = seen(s);
    }
    EXPECT_EQ(views[0], views[1]);
    // Index 1 is the recovered FAT32 volume at sector 2048, listed among four records.
    ASSERT_EQ(sparse.s->partitions.size(), 4u);
    EXPECT_EQ(sparse.s->partitions[1].start, 2048u);
    EXPECT_TRUE(sparse.s->partitions[1].lost);
}
