#include <gtest/gtest.h>

#include "diagnostics/progress.h"

#include <cstring>
#include <functional>

#include "app/settings.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/fat_geometry.h"
#include "structures/lost_search.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

const std::vector<uint8_t> kZeroSector(512, 0);

std::shared_ptr<FaultDisk> in_memory(const SyntheticDisk& disk) {
    auto f = FaultDisk::of_size(disk.bytes.size() / 512);
    f->bytes = disk.bytes;
    return f;
}

bool log_has(const Session& s, const std::string& line) {
    return log_text(s).find(line) != std::string::npos;
}

// A file record of the master file table named $MFT, whose $DATA attribute holds one run.
void put_mft_record(SyntheticDisk& disk, uint64_t sector, uint16_t first_attribute,
                    uint64_t data_bytes, uint8_t clusters, uint8_t first_cluster) {
    uint8_t* b = disk.sector(sector);
    put_text(b, "FILE");
    put_le16(b + 20, first_attribute);
    uint8_t* name = b + 56;  // a $FILE_NAME attribute carrying the name
    put_le32(name, 0x30);
    put_le32(name + 4, 0x68);
    const char mft[] = {'$', 0, 'M', 0, 'F', 0, 'T', 0, 0, 0};
    std::memcpy(name + 0x5A, mft, sizeof mft);
    uint8_t* data = b + 56 + 0x68;
    put_le32(data, 0x80);
    put_le32(data + 4, 72);
    data[8] = 1;
    put_le16(data + 32, 64);
    put_le64(data + 48, data_bytes);
    data[64] = 0x11;
    data[65] = clusters;
    data[66] = first_cluster;
    put_le32(data + 72, 0xFFFFFFFF);
}

// The table's second record ($MFTMirr), whose $DATA attribute's one run starts at the mirror.
void put_mirror_record(SyntheticDisk& disk, uint64_t sector, uint8_t mirror_cluster) {
    uint8_t* b = disk.sector(sector);
    put_text(b, "FILE");
    put_le16(b + 20, 56);
    uint8_t* data = b + 56;
    put_le32(data, 0x80);
    put_le32(data + 4, 72);
    data[8] = 1;
    put_le16(data + 32, 64);
    put_le64(data + 48, 4096);
    data[64] = 0x11;
    data[65] = 1;
    data[66] = mirror_cluster;
    put_le32(data + 72, 0xFFFFFFFF);
}

}  // namespace

// A FAT volume whose boot sector is gone: its tables, confirmed by its directories and the
// chains of its files, give back what mkfs.fat wrote; a FAT32 volume's backup boot sector is
// taken as it stands; a volume that holds nothing to confirm a geometry by gets none.
TEST(BootSectorSearch, FatLayoutFromTheFileAllocationTables) {
    enum Content { files, nothing };
    struct Case {
        const char* what;
        const char* kind;
        uint32_t sectors;
        bool zeroed;  // otherwise the fields are garbled and the texts stay
        int backup;  // 0 kept, 1 wiped, 2 its sectors per cluster garbled
        Content content;
        uint8_t type, letter;
        uint64_t expect_kind;
        const char* who;
    };
    const Case cases[] = {
        {"fat16 zeroed", "fat16", 40960, true, 0, files, 0x06, 0, 2, "The disk"},
        {"fat16 garbled", "fat16", 40960, false, 0, files, 0x06, 'e', 2, "Drive e:"},
        {"fat32 without its backup", "fat32", 131072, true, 1, files, 0x0C, 'E', 3, "Drive E:"},
        {"fat32 with its backup", "fat32", 131072, true, 0, files, 0x0C, 'E', 3, "Drive E:"},
        // A backup whose geometry the volume does not bear out is not copied.
        {"fat32 with a garbled backup", "fat32", 131072, true, 2, files, 0x0C, 'E', 3, "Drive E:"},
        {"fat16 holding nothing", "fat16", 40960, true, 0, nothing, 0x06, 0, 2, "The disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDisk d;
        make_sparse_file(d.path, (2048ull + c.sectors + 2048) * 512);
        sfdisk_write(d.path, "label: dos\nstart=2048, size=" + std::to_string(c.sectors) +
                                 ", type=" + text_format("%x", c.type) + "\n");
        make_fs_at(d.path, 2048, c.sectors, c.kind);
        if (c.content == files) {
            const std::string host = d.env.file("data.bin");
            write_file_bytes(host, std::vector<uint8_t>(20000, 0x4B));
            fat_copy_in(d.path, 2048, host, "DATA.BIN");
            ASSERT_EQ(run_tool({"mmd", "-i", d.path + "@@" + std::to_string(2048 * 512), "::DIR"}).status, 0);
            fat_copy_in(d.path, 2048, host, "DIR/DATA.BIN");
        }
        std::vector<uint8_t> boot = read_sectors(d.path, 2048, 1);
        const uint64_t reserved = fat_reserved_sectors(boot.data());
        const uint64_t fat_size = c.expect_kind == 3 ? fat32_sectors_per_fat(boot.data())
                                                     : fat_sectors_per_fat16(boot.data());
        const uint64_t per_cluster = boot_sectors_per_cluster(boot.data());
        std::vector<uint8_t> damaged = kZeroSector;
        if (!c.zeroed) {
            damaged = boot;
            put_le16(damaged.data() + 11, 0);
            damaged[13] = 3;
            put_le16(damaged.data() + 14, 0);
            put_le16(damaged.data() + 22, 0xFFFF);
        }
        overwrite_sector(d.path, 2048, damaged);
        if (c.backup == 1) overwrite_sector(d.path, 2048 + 6, kZeroSector);
        if (c.backup == 2) {
            std::vector<uint8_t> backup = read_sectors(d.path, 2048 + 6, 1);
            backup[13] = 8;
            overwrite_sector(d.path, 2048 + 6, backup);
        }

        d.open();
        d.add_partition(2048, c.sectors, c.type, c.letter);
        log_enable(*d.s);
        d.s->diag.location_label = "Boot Sector ";
        d.s->diag.step_code = 0x4C;
        SearchOutcome o = boot_sector_search(*d.s, 2048);

        EXPECT_EQ(o.kind, c.expect_kind);
        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), 1u);
        const DiagnosticResult& r = results[0];
        EXPECT_EQ(r.check_code, 48);
        EXPECT_EQ(r.sector, 2048u);
        EXPECT_EQ(r.severity, 4u);
        EXPECT_EQ(r.message, nullptr);
        EXPECT_TRUE(log_has(*d.s, "FAIL - Boot Sector - Major Error - Diagnostic check 48 at sector 2048 - (Code 4C)\r\n"));
        EXPECT_FALSE(d.s->partitions[1].online);
        const std::string wording = std::string(c.who) + " does not start with a valid boot sector or partition table.";
        if (c.content == nothing) {
            EXPECT_FALSE(r.selected);
            EXPECT_EQ(r.parameter1, c.expect_kind);
            EXPECT_EQ(r.detail, wording + " The layout of the volume could not be confirmed from its "
                                          "contents, so its boot sector is not rebuilt.");
            continue;
        }
        EXPECT_TRUE(r.selected);
        EXPECT_EQ(r.detail, wording);
        if (c.expect_kind == 3 && c.backup == 0) {
            EXPECT_EQ(r.parameter1, 3u | kCheck48Confirmed);
            EXPECT_EQ(r.parameter2, kNtfsBackupMarker);
            EXPECT_EQ(r.parameter3, 2048u + 6);
            continue;
        }
        // Kind, confirmed, two tables, media 0xF8; then the geometry mkfs.fat chose.
        EXPECT_EQ(r.parameter1, c.expect_kind | kCheck48Confirmed | 2u << 16 | 0xF8u << 24);
        EXPECT_EQ(r.parameter2, reserved);
        EXPECT_EQ(r.parameter3, (uint64_t{c.sectors} << 32) | fat_size);
        EXPECT_EQ(r.parameter4, per_cluster | uint64_t{fat_root_entries(boot.data())} << 16 |
                                    uint64_t{c.expect_kind == 3 ? 2u : 0u} << 32);
        EXPECT_EQ(progress_texts(*d.s).status.rfind("Detecting drive parameters at sector ", 0), 0u);
    }
}

// An NTFS volume whose boot sector is gone, with its backup and without.
TEST(BootSectorSearch, NtfsLayoutFromTheBackupOrTheMasterFileTable) {
    constexpr uint32_t kSectors = 40960;
    OpenDisk d;
    make_sparse_file(d.path, (2048ull + kSectors + 2048) * 512);
    sfdisk_write(d.path, "label: dos\nstart=2048, size=" + std::to_string(kSectors) + ", type=7\n");
    make_fs_at(d.path, 2048, kSectors, "ntfs");
    const std::vector<uint8_t> boot = read_sectors(d.path, 2048, 1);
    const uint64_t per_cluster = boot_sectors_per_cluster(boot.data());
    const uint64_t backup = 2048 + ntfs_total_sectors(boot.data());
    ASSERT_EQ(read_sectors(d.path, backup, 1), boot);
    overwrite_sector(d.path, 2048, kZeroSector);

    for (bool backup_gone : {false, true}) {
        SCOPED_TRACE(backup_gone ? "both gone" : "backup intact");
        if (backup_gone) overwrite_sector(d.path, backup, kZeroSector);
        d.open();
        d.add_partition(2048, kSectors, 0x07);
        SearchOutcome o = boot_sector_search(*d.s, 2048);
        EXPECT_EQ(o.kind, search_ntfs);
        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), 1u);
        const DiagnosticResult& r = results[0];
        EXPECT_EQ(r.check_code, 48);
        EXPECT_EQ(r.sector, 2048u);
        EXPECT_EQ(r.detail, "The disk does not start with a valid boot sector or partition table.");
        if (!backup_gone) {
            EXPECT_EQ(r.parameter1, 4u);
            EXPECT_EQ(r.parameter2, kNtfsBackupMarker);
            EXPECT_EQ(r.parameter3, backup);
            EXPECT_EQ(r.parameter4, 0u);
        } else {
            // The rebuild divides the offsets by the sectors per cluster to get the clusters
            // mkntfs wrote.
            EXPECT_EQ(r.parameter1, 4 + kCheck48Confirmed + per_cluster * 65536);
            EXPECT_EQ(r.parameter2 / per_cluster, ntfs_mft_mirror_cluster(boot.data()));
            EXPECT_EQ(r.parameter2 % per_cluster, 0u);
            EXPECT_EQ(r.parameter3, kSectors);
            EXPECT_EQ(r.parameter4, ntfs_mft_cluster(boot.data()) * per_cluster);
        }
    }
}

// The master file table is the record whose own run starts where it lies; the mirror is where
// its second record ($MFTMirr) points, and must hold the same first record. Neither follows
// from the order on disk, and a record of an older file system is never taken for either.
TEST(BootSectorSearch, MasterFileTableTellsItselfFromItsMirror) {
    struct Case {
        const char* what;
        uint64_t mft_offset, mirror_offset, named_mirror;
        uint8_t clusters;  // of the run; 0 leaves the sectors per cluster unknown
        int hostile_first;  // 1: attributes start outside the record; 2: the run list overruns;
                            // 3: a stale copy of another table's record
        uint64_t p1, p2, p4;
    };
    const uint64_t confirmed = 4 + kCheck48Confirmed + 8 * 65536;
    const Case cases[] = {
        {"mirror before the table", 64, 16, 16, 4, 0, confirmed, 16, 64},
        {"table before the mirror", 16, 64, 64, 4, 0, confirmed, 64, 16},
        {"a record whose attributes lie outside it comes first", 64, 16, 16, 4, 1, confirmed, 16, 64},
        {"a record whose run list overruns it comes first", 64, 16, 16, 4, 2, confirmed, 16, 64},
        {"a stale mirror of an older table comes first", 64, 40, 40, 4, 3, confirmed, 40, 64},
        {"the named mirror holds another record", 64, 40, 16, 4, 3, 4, 0, 0},
        {"a run of no clusters", 64, 16, 16, 0, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDisk disk(8192);
        const uint8_t first_cluster = static_cast<uint8_t>(c.mft_offset / 8);
        for (uint64_t at : {c.mft_offset, c.mirror_offset})
            put_mft_record(disk, 2048 + at, 56, 16384, c.clusters, first_cluster);
        put_mirror_record(disk, 2048 + c.mft_offset + 2, static_cast<uint8_t>(c.named_mirror / 8));
        if (c.hostile_first == 1) put_mft_record(disk, 2048 + 8, 0xFFF0, 16384, 4, 0);
        if (c.hostile_first == 2) {
            put_mft_record(disk, 2048 + 8, 56, 16384, 4, 0);
            disk.sector(2048 + 8)[56 + 0x68 + 64] = 0x88;
        }
        if (c.hostile_first == 3) put_mft_record(disk, 2048 + 16, 56, 32768, 8, first_cluster);
        OpenDisk d;
        d.open(in_memory(disk));
        d.add_partition(2048, 4096, 0x07);
        boot_sector_search(*d.s, 2048);
        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].parameter1, c.p1);
        EXPECT_EQ(results[0].parameter2, c.p2);
        EXPECT_EQ(results[0].parameter3, c.p2 == 0 ? 0u : 4096u);
        EXPECT_EQ(results[0].parameter4, c.p4);
        EXPECT_EQ(results[0].selected, c.p2 != 0);
    }
}

// Sector 0 blank, the table gone: the volumes behind it are found one after the other.
TEST(BootSectorSearch, LostVolumesBehindABlankSectorZero) {
    constexpr uint32_t kDiskSectors = 180224;
    OpenDisk d;
    make_sparse_file(d.path, uint64_t{kDiskSectors} * 512);
    make_fs_at(d.path, 2048, 131072, "fat32", {"-i", "1234ABCD"});
    make_fs_at(d.path, 135168, 40960, "fat16", {"-i", "5678"});
    d.open();
    log_enable(*d.s);
    d.s->settings = check_lost_partitions;
    d.s->diag.step_code = 0x5D;

    SearchOutcome o = boot_sector_search(*d.s, 0);
    EXPECT_EQ(o.kind, search_lost_volumes);
    EXPECT_EQ(o.lost_volumes, 2u);
    auto results = results_snapshot(*d.s);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].check_code, 31);
    EXPECT_EQ(results[0].sector, 2048u);
    EXPECT_EQ(results[0].severity, 2u);
    EXPECT_EQ(results[0].parameter3, 0x0Bu);
    EXPECT_EQ(results[0].parameter4, 131071u);
    EXPECT_EQ(results[0].detail,
              "A lost volume has been detected at sector 2048. FAT 32 file system - Serial number "
              "1234ABCD - 64.00 MB.");
    EXPECT_EQ(results[1].sector, 135168u);
    EXPECT_EQ(results[1].parameter3, 6u);
    EXPECT_EQ(results[1].parameter4, 40959u);
    EXPECT_EQ(results[1].detail,
              "A lost volume has been detected at sector 135168. FAT 16 file system - Serial "
              "number 5678 - 20.00 MB.");
    EXPECT_TRUE(log_has(*d.s, "Deleted partition detected - Sector 2048 to 133119 - FAT 32 File System - "
                              "Serial number 1234ABCD -  64.00 MB - Code (5D) \r\n"));

    ASSERT_EQ(d.s->partitions.size(), 3u);
    const PartitionRecord& r = d.s->partitions[1];
    EXPECT_EQ(r.start, 2048u);
    EXPECT_EQ(r.end, 133119u);
    EXPECT_EQ(r.name, "Lost/Deleted Partition (64.00 MB)");
    EXPECT_EQ(r.type, 0x0B);
    EXPECT_TRUE(r.lost);
    EXPECT_TRUE(r.found_by_scan);
    EXPECT_EQ(r.volume_text, "Serial number 1234ABCD - ");
    EXPECT_EQ(d.s->partitions[2].start, 135168u);
    EXPECT_EQ(d.s->partitions[2].end, 135168u + 40959);
    EXPECT_EQ(d.s->partitions[2].name, "Lost/Deleted Partition (20.00 MB)");
}

// A boot sector that claims more than the disk holds; and a partition list with no room left.
TEST(BootSectorSearch, LostVolumeClampedToTheDiskAndTheListLimit) {
    for (bool list_full : {false, true}) {
        SCOPED_TRACE(list_full ? "list full" : "room in the list");
        SyntheticDisk disk(8192);
        uint8_t* b = disk.sector(2048);
        b[0] = 0xEB;
        put_text(b + 82, "FAT32   ");
        put_le32(b + 32, 0xFFFFFFF0u);
        b[510] = 0x55;
        b[511] = 0xAA;
        OpenDisk d;
        d.open(in_memory(disk));
        d.s->settings = check_lost_partitions;
        if (list_full)
            while (d.s->partitions.size() < kMaxPartitions) {
                const uint32_t at = 7000 + static_cast<uint32_t>(d.s->partitions.size());
                d.add_partition(at, 1, 0x83).non_windows = true;
            }
        const size_t before = d.s->partitions.size();
        boot_sector_search(*d.s, 0);

        const uint32_t last = d.s->device.highest_sector;
        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].check_code, 31);
        EXPECT_EQ(results[0].parameter4, last - 2048u);
        ASSERT_EQ(d.s->partitions.size(), list_full ? before : before + 1);
        EXPECT_LE(d.s->partitions.size(), kMaxPartitions);
        if (!list_full) {
            EXPECT_EQ(d.s->partitions.back().start, 2048u);
            EXPECT_EQ(d.s->partitions.back().end, last);
        }
    }
}

// The small-volume conclusion, and the cases where the search records nothing.
TEST(BootSectorSearch, SmallVolumesAndSearchesThatEndEarly) {
    enum What { plain, cancelled, unit_zero, non_windows_at_sector, already_recorded, check_only };
    struct Case {
        const char* what;
        What how;
        uint64_t sector;
        size_t results;
    };
    const Case cases[] = {
        {"a volume of 2,000 sectors", plain, 0, 1},
        {"a cancelled scan", cancelled, 0, 0},
        {"a transfer unit of 0", unit_zero, 0, 0},
        {"a non-Windows partition at the sector", non_windows_at_sector, 100, 0},
        {"check 48 already recorded there", already_recorded, 0, 1},
        {"check-only mode", check_only, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDisk d;
        d.open(FaultDisk::of_size(2000));
        log_enable(*d.s);
        if (c.how == cancelled) d.s->main.cancel_requested = true;
        if (c.how == unit_zero) d.s->device.transfer_unit = 0;
        if (c.how == non_windows_at_sector) {
            d.add_partition(100, 1000, 0x83).non_windows = true;
            d.add_partition(1500, 100, 0x83);
        }
        if (c.how == already_recorded)
            record_result(*d.s, 48, 0, 4, nullptr, 9, 9, 9, 9, "first");
        const uint32_t reads_before = d.s->read_counter.load();

        SearchOptions options;
        options.check_only = c.how == check_only;
        SearchOutcome o = boot_sector_search(*d.s, c.sector, options);

        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), c.results);
        if (c.how == plain) {
            EXPECT_EQ(results[0].check_code, 48);
            // Nothing to confirm a FAT12 geometry by: the finding, but no rebuild on offer.
            EXPECT_EQ(results[0].parameter1, 1u);
            EXPECT_EQ(results[0].parameter2, 0u);
            EXPECT_EQ(results[0].parameter3, 0u);
            EXPECT_EQ(results[0].parameter4, 0u);
            EXPECT_FALSE(results[0].selected);
        }
        if (c.how == check_only) {
            EXPECT_FALSE(o.layout_found);
            EXPECT_EQ(o.parameter1, 1u);
        }
        if (c.how == cancelled) {
            EXPECT_TRUE(o.cancelled);
        }
        if (c.how == already_recorded) {
            EXPECT_EQ(results[0].detail, "first");
        }
        if (c.how == non_windows_at_sector || c.how == already_recorded) {
            EXPECT_EQ(d.s->read_counter.load(), reads_before);
        }
        EXPECT_EQ(log_has(*d.s, "Non-Windows partition detected at sector 100\r\n"),
                  c.how == non_windows_at_sector);
    }
}

// A partition entry whose count runs far past the disk (a corrupted table, an image cut short)
// leads no search past the disk's end: what lies there cannot be read, and reading towards it
// sector by sector kept a scan of a small disk busy for minutes.
TEST(BootSectorSearch, ReadsNoFurtherThanTheDisksEnd) {
    constexpr uint64_t kSectors = 16384;
    struct Case {
        const char* what;
        std::function<void(SyntheticDisk&)> build;
    };
    const Case cases[] = {
        {"a first FAT whose copy is not found: the second-FAT search",
         [](SyntheticDisk& d) {
             const uint8_t fat[] = {0xF8, 0xFF, 0xFF, 0xFF};
             std::memcpy(d.sector(2048 + 4), fat, sizeof fat);
         }},
        {"nothing at all: the backup boot sector and master file table searches",
         [](SyntheticDisk&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDisk disk(kSectors);
        c.build(disk);
        OpenDisk o;
        o.open(in_memory(disk));
        PartitionRecord& r = o.add_partition(2048, 16, 0x06);
        r.end = 0xFFFFFFFF;
        Session& s = *o.s;
        // Counted through a hook, which also ends a search that has clearly run past the disk.
        uint64_t reads = 0;
        s.machine.opener = read_hooked_opener(fault_opener({{o.path, o.fault}}),
                                              {[&](size_t) {
                                                   if (++reads > 4 * kSectors)
                                                       s.main.cancel_requested = true;
                                               },
                                               {}});
        ASSERT_TRUE(open_selected_drive(s, "Disk 0"));
        s.device.transfer_unit = 1;
        o.fault->read_log.clear();
        const SearchOutcome out = boot_sector_search(s, 2048);
        EXPECT_FALSE(out.cancelled);
        // Each search reads its sectors once at most.
        EXPECT_LE(reads, 2 * kSectors);
        // The backup-boot-sector search still looks at the one sector after the partition.
        for (const uint64_t sector : o.sectors_read()) ASSERT_LE(sector, kSectors);
    }
}
