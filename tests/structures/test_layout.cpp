/*
 * Checks how layout_build turns a disk into the session's partition list, counters and diagnostic
 * results. Each test lays a disk image down, either with real tools (sfdisk, make_fs_at) or sector
 * by sector through SyntheticDisk and the boot-sector helpers below. It then attaches the image as
 * disk 0 of a fresh session through LayoutDisk, builds, and reads back the records, layout fields
 * and diagnostics left in the session. LayoutDisk resets the drive state before every build, so
 * one attached disk can be rebuilt under several settings and callers. The probe tests call
 * lost_volume_probe directly after a build that leaves the device open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Both search bits at once; the caller table in ADeletedPartitionIsFoundInTheGapBeforeTheNextOne
// shows that drive_change searches with auto_detect_lost alone, and scan_worker and
// lost_drive_scan with check_lost_partitions alone.
constexpr uint32_t kFindLost = auto_detect_lost | check_lost_partitions;

// A disk image attached as disk 0 of a fresh session.
struct LayoutDisk {
    // Declared before path and s so it is constructed first: path is taken from it and the session
    // is made from it.
    TestEnv env;
    std::string path = env.file("disk.img");
    std::unique_ptr<Session> s;

    void attach() { s = env.session({{path, false, false}}); }
    // The synthetic bytes are saved to path before the session opens it, so the session reads
    // exactly what the test built.
    void attach(const SyntheticDisk& d) {
        d.save(path);
        attach();
    }
    // The sparse file only gives the session a path and a size matching the fault disk; the opener
    // is swapped after attach() has made the session, so later reads go through FaultDisk and its
    // read failures.
    void attach(std::shared_ptr<FaultDisk> fault) {
        make_sparse_file(path, fault->bytes.size());
        attach();
        s->machine.opener = fault_opener({{path, fault}});
    }
    // The reset before each build clears the list, table sectors, diagnostic results and read
    // counters of any earlier build, which the loops over cases rely on; passing true closes the
    // device once the build ends (see PrimaryAndLogicalPartitionsOfARealDisk).
    bool build(uint32_t settings = 0, LayoutCaller caller = LayoutCaller::drive_change,
               const std::string& drive = "Disk 0") {
        s->settings = settings;
        drive_state_reset(*s);
        return layout_build(*s, drive, true, caller);
    }
    const PartitionList& list() const { return s->partitions; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : s->partitions) out.push_back(r.name);
        return out;
    }
};

// A FAT boot sector: the type text at 54 (FAT12/16) or 82 (FAT32), the totals and the serial.
void put_fat_boot(SyntheticDisk& d, uint64_t sector, const char* fs_text, uint16_t total16,
                  uint32_t total32, uint32_t serial = 0) {
    // Writes only the fields the layout code reads: jump and OEM text, 512 bytes per sector at 11,
    // one sector per cluster at 13, the 16-bit total at 19, the 32-bit total at 32, then the type
    // text and serial in the FAT12/16 or FAT32 places, and the 0x55AA signature.
    uint8_t* b = d.sector(sector);
    b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
    std::memcpy(b + 3, "MSWIN4.1", 8);
    put_le16(b + 11, 512);
    b[13] = 1;
    put_le16(b + 19, total16);
    put_le32(b + 32, total32);
    // Only the exact text "FAT32" moves the text and serial to the FAT32 offsets; an empty text
    // writes nothing, leaving zeros there, which the tests use for a boot sector without a
    // file-system text.
    const bool fat32 = std::strcmp(fs_text, "FAT32") == 0;
    if (fs_text[0]) std::memcpy(b + (fat32 ? 82 : 54), fs_text, std::strlen(fs_text));
    put_le32(b + (fat32 ? 67 : 39), serial);
    b[510] = 0x55; b[511] = 0xAA;
}

// NTFS keeps its 64-bit sector total at 40 and a 64-bit serial at 72; the OEM text "NTFS    " at 3
// is what marks the file system.
void put_ntfs_boot(SyntheticDisk& d, uint64_t sector, uint64_t total, uint64_t serial = 0) {
    uint8_t* b = d.sector(sector);
    b[0] = 0xEB; b[1] = 0x52; b[2] = 0x90;
    std::memcpy(b + 3, "NTFS    ", 8);
    put_le16(b + 11, 512);
    put_le64(b + 40, total);
    put_le64(b + 72, serial);
    b[510] = 0x55; b[511] = 0xAA;
}

// 200 MiB: a FAT32 primary at 2048, an extended partition holding an NTFS and a FAT16 logical.
void make_three_volume_disk(const std::string& path) {
    // 409,600 sectors of 512 bytes make 200 MiB. The extended entry has no size, so it runs to the
    // disk's end (409,599); its logicals' tables sit 2,048 sectors before each logical, at 102,048
    // and 204,096.
    make_sparse_file(path, 409600ull * 512);
    sfdisk_write(path,
                 "label: dos\n"
                 "start=2048, size=100000, type=c\n"
                 "start=102048, type=5\n"
                 "start=104096, size=100000, type=7\n"
                 "start=206144, size=50000, type=6\n");
    make_fs_at(path, 2048, 100000, "fat32", {"-s", "1"});
    make_fs_at(path, 104096, 100000, "ntfs");
    make_fs_at(path, 206144, 50000, "fat16");
}

// Opening with in|out keeps the rest of the file; only the 16-byte entry at 446 + 16 × index is
// cleared, so the partition's boot sector stays on disk to be found as lost.
void zero_master_entry(const std::string& path, int index) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(446 + 16 * index);
    const char zeros[16] = {};
    f.write(zeros, 16);
}

}  // namespace

TEST(Layout, PrimaryAndLogicalPartitionsOfARealDisk) {
    LayoutDisk d;
    make_three_volume_disk(d.path);
    d.attach();
    ASSERT_TRUE(d.build());
    const Session& s = *d.s;

    // The sizes come from end minus start: 100,000 sectors give 99,999 × 512 bytes, or 48.83 MB.
    EXPECT_EQ(d.names(), (std::vector<std::string>{"Entire Disk", "Partition 0 (48.83 MB)",
                                                   "Partition 1 Logical 1 (48.83 MB)",
                                                   "Partition 1 Logical 2 (24.41 MB)"}));
    ASSERT_EQ(d.list().size(), 4u);
    struct Expect {
        uint32_t start, end;
        uint8_t type, fs_kind, letter;
        bool in_extended;
        uint8_t primary, logical;
    };
    // 253 is the logical number the tests expect for a primary partition; ends are start + size -
    // 1, e.g. 2,048 + 100,000 - 1 = 102,047.
    const Expect expected[] = {
        {2048, 102047, 0x0C, fs_fat32, 'C', false, 0, 253},
        {104096, 204095, 0x07, fs_ntfs, 'D', true, 1, 1},
        {206144, 256143, 0x06, fs_fat16, 'E', true, 1, 2},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PartitionRecord& r = d.list()[i + 1];
        EXPECT_EQ(r.start, expected[i].start);
        EXPECT_EQ(r.end, expected[i].end);
        EXPECT_EQ(r.type, expected[i].type);
        EXPECT_EQ(r.fs_kind, expected[i].fs_kind);
        EXPECT_EQ(r.drive_letter, expected[i].letter);
        EXPECT_EQ(r.in_extended, expected[i].in_extended);
        EXPECT_EQ(r.primary_number, expected[i].primary);
        EXPECT_EQ(r.logical_number, expected[i].logical);
        EXPECT_TRUE(r.online);
        EXPECT_FALSE(r.is_extended);
        EXPECT_FALSE(r.non_windows);
        EXPECT_FALSE(r.lost);
    }
    const PartitionRecord& whole = d.list()[0];
    EXPECT_EQ(whole.end, 409599u);
    EXPECT_EQ(whole.type, 0xFF);
    EXPECT_TRUE(whole.online);

    EXPECT_EQ(s.layout.online_count, 3u);
    EXPECT_EQ(s.layout.corrupt_count, 0u);
    EXPECT_FALSE(s.layout.volume_layout);
    EXPECT_FALSE(s.layout.gpt);
    EXPECT_FALSE(s.layout.extended_range_empty);
    EXPECT_EQ(s.layout.extended_low, 102048u);
    EXPECT_EQ(s.layout.extended_high, 409599u);
    EXPECT_EQ(s.layout.extended_base, 102048u);
    // The sectors holding extended tables that were walked, in chain order.
    EXPECT_EQ(s.diag.table_sectors, (std::vector<uint32_t>{102048, 204096}));
    EXPECT_EQ(s.layout.sector_limit, 409599u);
    EXPECT_EQ(s.layout.scan_last, 409599u);
    EXPECT_EQ(s.device.title, "Physical Disk Drive #0");
    EXPECT_EQ(s.device.transfer_unit, 1u);
    EXPECT_EQ(s.layout.scan_date_text, "N/A");
    EXPECT_FALSE(s.device.handle) << "closed after the build";

    // Kept open for the caller when asked.
    ASSERT_TRUE(layout_build(*d.s, "Disk 0", false));
    EXPECT_TRUE(d.s->device.handle);
}

TEST(Layout, ADeletedPartitionIsFoundInTheGapBeforeTheNextOne) {
    LayoutDisk d;
    make_three_volume_disk(d.path);
    zero_master_entry(d.path, 0);
    // The FAT32 serial sits at offset 67 of its boot sector; it is read before the build so the
    // expected texts can be formatted with it.
    const uint32_t serial = le32(read_sectors(d.path, 2048, 1).data() + 67);
    d.attach();

    ASSERT_TRUE(d.build(kFindLost));
    ASSERT_EQ(d.list().size(), 4u);
    const PartitionRecord& lost = d.list()[1];
    // The size text is that of the gap searched (sectors 1 to 104,095).
    EXPECT_EQ(lost.name, "Lost/Deleted Partition (50.83 MB)");
    EXPECT_EQ(lost.start, 2048u);
    EXPECT_EQ(lost.end, 2048u + 99999u);
    EXPECT_EQ(lost.type, 0x0B);
    EXPECT_TRUE(lost.lost);
    EXPECT_TRUE(lost.found_by_scan);
    EXPECT_EQ(lost.volume_text, text_format("Serial number %X - ", serial));
    EXPECT_EQ(d.list()[2].drive_letter, 'C') << "the NTFS volume is now the first letter";
    EXPECT_EQ(d.s->layout.online_count, 2u) << "a lost partition is not counted";

    const auto& results = d.s->diag.results.items;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].check_code, 31);
    EXPECT_EQ(results[0].sector, 2048u);
    EXPECT_EQ(results[0].severity, 2u);
    EXPECT_EQ(results[0].parameter3, 0x0Bu);
    EXPECT_EQ(results[0].parameter4, 99999u);
    EXPECT_EQ(results[0].detail,
              text_format("A lost volume has been detected at sector 2048. FAT 32 file system - "
                          "Serial number %X - 48.83 MB.",
                          serial));
    EXPECT_EQ(d.s->diag.step_code, 1u);

    // Who builds the layout decides whether the gaps are searched and whether a find is
    // reported.
    struct Case {
        uint32_t settings;
        LayoutCaller caller;
        bool found;
        size_t results;
    };
    // Only lost_drive_scan reports a find as a result; wizard and clear_scan never search, even
    // with both bits set. Four records mean the lost one was found beside the entire disk, NTFS
    // and FAT16 records.
    const Case cases[] = {
        {check_lost_partitions, LayoutCaller::drive_change, false, 0},
        {kFindLost, LayoutCaller::wizard, false, 0},
        {kFindLost, LayoutCaller::clear_scan, false, 0},
        {check_lost_partitions, LayoutCaller::scan_worker, true, 0},
        {check_lost_partitions, LayoutCaller::lost_drive_scan, true, 1},
        {auto_detect_lost, LayoutCaller::drive_change, true, 0},
    };
    // Each case expects the result count of its own build alone, which holds because build()
    // resets the drive state first.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.caller));
        ASSERT_TRUE(d.build(c.settings, c.caller));
        EXPECT_EQ(d.list().size(), c.found ? 4u : 3u);
        EXPECT_EQ(d.s->diag.results.items.size(), c.results);
    }
}

TEST(Layout, BareVolumeOnAPhysicalDiskIsReadAsAVolume) {
    LayoutDisk d;
    make_sparse_file(d.path, 40000ull * 512);
    // The file system starts at sector 0, with no partition table in front of it.
    make_fs_at(d.path, 0, 40000, "fat16");
    d.attach();
    ASSERT_TRUE(d.build(kFindLost));
    ASSERT_EQ(d.list().size(), 1u);
    EXPECT_TRUE(d.s->layout.volume_layout);
    EXPECT_EQ(d.list()[0].fs_kind, fs_fat16);
    EXPECT_EQ(d.list()[0].drive_letter, 'C') << "the machine's volume holding the same bytes";
    EXPECT_TRUE(d.list()[0].online);
    EXPECT_EQ(d.s->layout.online_count, 1u);

    // The same volume by its letter.
    ASSERT_TRUE(d.build(0, LayoutCaller::drive_change, "C:"));
    EXPECT_EQ(d.s->device.title, "Logical Disk Drive C:");
    EXPECT_TRUE(d.s->layout.volume_layout);
    EXPECT_EQ(d.list()[0].drive_letter, 'C');

    // Without a file-system text a small volume counts as FAT12; a large one as unknown.
    for (uint64_t sectors : {5000u, 8000u}) {
        SyntheticDisk bare(sectors);
        put_fat_boot(bare, 0, "", 0, 0);
        LayoutDisk small;
        small.attach(bare);
        ASSERT_TRUE(small.build());
        EXPECT_TRUE(small.s->layout.volume_layout);
        EXPECT_EQ(small.list()[0].fs_kind, sectors == 5000 ? fs_fat12 : fs_unknown);
    }
}

TEST(Layout, TypeBytesAgainstTheFileSystemFound) {
    struct Case {
        const char* what;
        uint8_t type;
        const char* fs_text;
        bool online, non_windows;
        uint32_t online_count, corrupt_count;
    };
    const Case cases[] = {
        {"FAT32 in a FAT32 entry", 0x0C, "FAT32", true, false, 1, 0},
        {"FAT32 in an NTFS entry", 0x07, "FAT32", false, false, 0, 1},
        {"a Linux entry", 0x83, "", true, true, 1, 0},
        {"a boot sector without text", 0x06, "", false, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDisk disk(20000);
        // Entry 0 of the table in sector 0, typed by the case, starting at 63 for 19,937 sectors,
        // marked active; 19,936 × 512 bytes give the 9.73 MB of the name.
        disk.mbr_entry(0, 0, c.type, 63, 20000 - 63, true);
        put_fat_boot(disk, 63, c.fs_text, 0, 20000 - 63);
        LayoutDisk d;
        d.attach(disk);
        ASSERT_TRUE(d.build(kFindLost));
        // The gap before sector 63 lies below 1,000 and is not searched.
        ASSERT_EQ(d.list().size(), 2u);
        const PartitionRecord& r = d.list()[1];
        EXPECT_EQ(r.name, "Partition 0 (9.73 MB)");
        EXPECT_EQ(r.online, c.online);
        EXPECT_EQ(r.non_windows, c.non_windows);
        EXPECT_TRUE(r.active);
        EXPECT_EQ(r.logical_number, 253);
        EXPECT_EQ(d.s->layout.online_count, c.online_count);
        EXPECT_EQ(d.s->layout.corrupt_count, c.corrupt_count);
    }
}

// Three entries start at 100 with different types and sizes; only the one from entry 0 is kept,
// leaving the entire-disk record, it and the Linux entry at 12,000.
TEST(Layout, EntriesThatShareAStartLeaveOneRecord) {
    SyntheticDisk disk(20000);
    disk.mbr_entry(0, 0, 0x06, 100, 5000);
    disk.mbr_entry(0, 1, 0x0C, 100, 8000);
    disk.mbr_entry(0, 2, 0x07, 100, 9000);
    disk.mbr_entry(0, 3, 0x83, 12000, 7000);
    put_fat_boot(disk, 100, "FAT16", 5000, 0);
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(d.build());
    ASSERT_EQ(d.list().size(), 3u);
    EXPECT_EQ(d.list()[1].entry_index, 0);
    EXPECT_EQ(d.list()[1].type, 0x06);
    EXPECT_EQ(d.list()[2].start, 12000u);
}

TEST(Layout, ExtendedChainsThatLoopOrLeadAwayEnd) {
    // Disk of 20,000 sectors; the extended partition at 1,000; its second table links to
    // itself.
    SyntheticDisk loop(20000);
    // Starts in extended tables are relative: the logicals lie at 1,010 and 2,010, and a link of
    // 1,000 counts from the extended base at 1,000, giving 2,000.
    loop.mbr_entry(0, 0, 0x06, 100, 800);
    loop.mbr_entry(0, 1, 0x05, 1000, 10000);
    loop.mbr_entry(1000, 0, 0x06, 10, 500);
    loop.mbr_entry(1000, 1, 0x05, 1000, 2000);  // next table at 2,000
    loop.mbr_entry(2000, 0, 0x06, 10, 500);
    loop.mbr_entry(2000, 1, 0x05, 1000, 2000);  // 2,000 again
    {
        LayoutDisk d;
        d.attach(loop);
        ASSERT_TRUE(d.build(kFindLost));
        EXPECT_EQ(d.names(), (std::vector<std::string>{"Entire Disk", "Partition 0 (399.50 KB)",
                                                       "Partition 1 Logical 1 (249.50 KB)",
                                                       "Partition 1 Logical 2 (249.50 KB)"}));
        // The table at 2,000 is listed once though its link names it again, so the walk ends
        // instead of looping.
        EXPECT_EQ(d.s->diag.table_sectors, (std::vector<uint32_t>{1000, 2000}));
        EXPECT_TRUE(d.list()[2].in_extended);
    }

    // A link past the end of the disk, a link whose start lies beyond 32-bit sector numbers
    // and an entry whose end does: both keep their true 64-bit sectors.
    SyntheticDisk away(20000);
    // Extended at 1,000 for 0xFFFFFFF0 sectors; a FAT32 primary from 0xFFFFFF00 running 0x1000
    // sectors past 2^32; in the table at 1,000 a logical, a link to 51,000 beyond the disk's
    // 20,000 sectors, and an extended-type entry starting 0xFFFFFFFF past the base.
    away.mbr_entry(0, 0, 0x05, 1000, 0xFFFFFFF0u);
    away.mbr_entry(0, 1, 0x0C, 0xFFFFFF00u, 0x1000);
    away.mbr_entry(1000, 0, 0x06, 10, 500);
    away.mbr_entry(1000, 1, 0x05, 50000, 100);
    away.mbr_entry(1000, 2, 0x0F, 0xFFFFFFFFu, 100);
    {
        LayoutDisk d;
        d.attach(away);
        ASSERT_TRUE(d.build(kFindLost));
        ASSERT_EQ(d.list().size(), 3u);
        EXPECT_EQ(d.list()[1].start, 1010u);
        EXPECT_EQ(d.list()[2].start, 0xFFFFFF00u);
        EXPECT_EQ(d.list()[2].end, 0xFFFFFF00ull + 0x1000 - 1) << "neither held at 2^32 - 1 nor wrapped";
        EXPECT_FALSE(d.list()[2].online);
        // The extended range's top comes from the entry at 1,000 + 0xFFFFFFFF, computed in 64
        // bits.
        EXPECT_EQ(d.s->layout.extended_high, 1000ull + 0xFFFFFFFFu + 100 - 1);
        // The link at 51,000 is recorded as a table sector, yet no partition comes from it.
        EXPECT_EQ(d.s->diag.table_sectors, (std::vector<uint32_t>{1000, 51000}));
    }
}

TEST(Layout, DisksWithNothingOnThem) {
    struct Case {
        const char* what;
        uint64_t sectors;
        bool truncated;
    };
    const Case cases[] = {
        {"all zero, 2,000 sectors", 2000, false},
        {"all zero, 100,000 sectors", 100000, false},
        {"a table that points past a truncated image", 2048, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutDisk d;
        SyntheticDisk disk(c.sectors);
        if (c.truncated) {
            // A 2,048-sector image whose table names an NTFS entry at 2,048 and an extended one at
            // 202,048, both past the image's end.
            disk.mbr_entry(0, 0, 0x07, 2048, 200000);
            disk.mbr_entry(0, 1, 0x05, 202048, 100000);
        }
        // A volume after the last partition is searched for only behind a sector 0 that is
        // not blank.
        if (c.sectors > 50000) put_fat_boot(disk, 40000, "FAT16", 30000, 0);
        d.attach(disk);
        ASSERT_TRUE(d.build(kFindLost));
        EXPECT_EQ(d.s->layout.sector_zero_blank, !c.truncated);
        EXPECT_EQ(d.list()[0].online, c.truncated);
        EXPECT_EQ(d.list().size(), c.truncated ? 2u : 1u);
        if (c.truncated) {
            const PartitionRecord& r = d.list()[1];
            EXPECT_EQ(r.start, 2048u);
            EXPECT_FALSE(r.online);
            EXPECT_EQ(r.fs_kind, fs_unknown);
            EXPECT_EQ(d.s->layout.corrupt_count, 1u);
        } else {
            EXPECT_EQ(d.s->layout.online_count, 0u);
            EXPECT_EQ(d.s->layout.corrupt_count, 1u);
        }
        EXPECT_TRUE(d.s->diag.results.items.empty());
    }
}

TEST(Layout, GptDisksAreListedAsTheyStandAndNeverSearched) {
    // The protective entry, or the header in sector 1 behind an ordinary table.
    for (bool protective : {true, false}) {
        SCOPED_TRACE(protective);
        SyntheticDisk disk(100000);
        // The header is recognised by its signature in sector 1 alone; no entries of a GUID table
        // are written.
        if (protective) disk.mbr_entry(0, 0, 0xEE, 1, 99999);
        else disk.mbr_entry(0, 0, 0x0C, 80000, 20000);
        std::memcpy(disk.sector(1), "EFI PART", 8);
        // A volume that only the GUID table lists, in what the MBR leaves unlisted.
        put_fat_boot(disk, 2048, "FAT16", 30000, 0);
        LayoutDisk d;
        d.attach(disk);
        ASSERT_TRUE(d.build(kFindLost, LayoutCaller::lost_drive_scan));
        EXPECT_TRUE(d.s->layout.gpt);
        ASSERT_EQ(d.list().size(), 2u);
        EXPECT_FALSE(d.list()[1].lost);
        if (protective) {
            EXPECT_EQ(d.list()[1].type, 0xEE);
            EXPECT_TRUE(d.list()[1].non_windows);
        }
        EXPECT_TRUE(d.s->diag.results.items.empty());
    }
}

TEST(Layout, ATransferUnitOfZeroStillEnds) {
    auto fault = FaultDisk::of_size(40000);
    SyntheticDisk disk(40000);
    disk.mbr_entry(0, 0, 0x06, 20000, 20000);
    put_fat_boot(disk, 2048, "FAT16", 10000, 0);
    fault->bytes = disk.bytes;
    // With reads of 1 to 64 sectors failing, no transfer unit is found and it stays 0; the build
    // must still finish, listing the partition from sector 0 while the FAT16 boot sector at 2,048
    // is not found.
    fault->min_transfer_sectors = 128;  // no read of 1 to 64 sectors succeeds
    LayoutDisk d;
    d.attach(fault);
    ASSERT_TRUE(d.build(kFindLost));
    EXPECT_EQ(d.s->device.transfer_unit, 0u);
    ASSERT_EQ(d.list().size(), 2u);
    EXPECT_EQ(d.list()[1].start, 20000u);
}

TEST(Layout, LostVolumesAreHeldToTheDisk) {
    // An NTFS volume claiming far more sectors than the disk has, in the gap before the only
    // listed partition.
    SyntheticDisk disk(20000);
    disk.mbr_entry(0, 0, 0x06, 15000, 4000);
    // One billion sectors on a disk of 20,000: the lost record's end is held to the device's
    // highest sector, and the serial is shown in upper-case hex.
    put_ntfs_boot(disk, 2048, 1000000000ull, 0x1234ABCDull);
    put_fat_boot(disk, 15000, "FAT16", 4000, 0);
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(d.build(kFindLost));
    ASSERT_EQ(d.list().size(), 3u);
    const PartitionRecord& lost = d.list()[1];
    EXPECT_EQ(lost.start, 2048u);
    EXPECT_EQ(lost.end, d.s->device.highest_sector);
    EXPECT_EQ(lost.type, 7);
    EXPECT_EQ(lost.volume_text, "Serial number 1234ABCD - ");
}

// A chain of 120 logical partitions: the links of the chain take no room, so the list fills
// with 95 of them, and says at which table it stopped.
TEST(Layout, LongChainFillsTheListAndSaysWhereItStopped) {
    SyntheticDisk disk(20000);
    // Each table sits at 1,000 + 100 × i with a logical 10 sectors into it for 50 sectors; the
    // link in slot 1 counts from the extended base, so 100 × (i + 1) reaches the next table.
    disk.mbr_entry(0, 0, 0x05, 1000, 15000);
    for (uint32_t i = 0; i < 120; ++i) {
        const uint32_t table = 1000 + 100 * i;
        disk.mbr_entry(table, 0, 0x83, 10, 50);
        if (i + 1 < 120) disk.mbr_entry(table, 1, 0x05, 100 * (i + 1), 100);
    }
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(d.build());
    ASSERT_EQ(d.list().size(), 96u);
    EXPECT_EQ(d.list().back().name, "Partition 0 Logical 95 (24.50 KB)");
    EXPECT_EQ(d.list().back().start, 1000u + 100 * 94 + 10);
    EXPECT_TRUE(d.list().back().in_extended);
    // The table of the 96th logical, 1,000 + 9,500, is where the walk stopped.
    EXPECT_EQ(d.s->layout.walk_stopped_at, 1000u + 100 * 95);

    // The same chain of 48: every one listed, nothing said.
    SyntheticDisk shorter(20000);
    shorter.mbr_entry(0, 0, 0x05, 1000, 15000);
    for (uint32_t i = 0; i < 48; ++i) {
        const uint32_t table = 1000 + 100 * i;
        shorter.mbr_entry(table, 0, 0x83, 10, 50);
        if (i + 1 < 48) shorter.mbr_entry(table, 1, 0x05, 100 * (i + 1), 100);
    }
    LayoutDisk e;
    e.attach(shorter);
    ASSERT_TRUE(e.build());
    ASSERT_EQ(e.list().size(), 49u);
    EXPECT_EQ(e.list().back().name, "Partition 0 Logical 48 (24.50 KB)");
    // Zero here means the walk ran to the end of the chain.
    EXPECT_EQ(e.s->layout.walk_stopped_at, 0u);
    EXPECT_EQ(e.s->diag.table_sectors.size(), 48u);
}

TEST(Layout, SearchAfterTheLastPartitionStopsAtAFullList) {
    // 150 small FAT12 volumes behind the only partition: the list fills to 100 records.
    SyntheticDisk disk(10000);
    // The only partition covers sectors 63 to 99; each volume behind it has a 16-bit total of 10,
    // so the first found runs from 100 to 109.
    disk.mbr_entry(0, 0, 0x01, 63, 37);
    put_fat_boot(disk, 63, "FAT12", 37, 0);
    for (uint64_t i = 0; i < 150; ++i) put_fat_boot(disk, 100 + 20 * i, "FAT12", 10, 0);
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(d.build(kFindLost));
    ASSERT_EQ(d.list().size(), kMaxPartitions);
    EXPECT_EQ(d.list()[2].start, 100u);
    EXPECT_EQ(d.list()[2].end, 109u);  // its last sector
    EXPECT_EQ(d.list()[2].name, "Lost/Deleted Partition (4.83 MB)");
    // The entire disk, the listed partition and 98 lost volumes fill the 100 records; the 98th
    // lies at 100 + 20 × 97.
    EXPECT_EQ(d.list().back().start, 100u + 20 * 97);
}

TEST(Layout, ProbeSizes) {
    struct Case {
        const char* what;
        uint16_t total16;
        uint32_t total32;
        uint64_t size;
    };
    const Case cases[] = {
        {"16-bit total minus one", 30000, 7, 29999},
        {"32-bit total minus one", 0, 1000000, 999999},
        {"both totals blank", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticDisk disk(10000);
        // A FAT16 boot sector in sector 0 with a probe target at 5,000, 4,000 sectors past where
        // the probe starts.
        put_fat_boot(disk, 0, "FAT16", 9999, 0);
        put_fat_boot(disk, 5000, "FAT16", c.total16, c.total32, 0xBEEF);
        LayoutDisk d;
        d.attach(disk);
        ASSERT_TRUE(layout_build(*d.s, "Disk 0", false));
        // 6 is the probe's return for a FAT boot sector found; the size is a total minus one, the
        // 16-bit total winning whenever it is non-zero, and zero when both are blank.
        EXPECT_EQ(lost_volume_probe(*d.s, 1000), 6);
        EXPECT_EQ(d.s->probe.found_sector, 5000u);
        EXPECT_EQ(d.s->probe.size, c.size);
        EXPECT_EQ(d.s->probe.fs_name, "FAT 16");
        EXPECT_EQ(d.s->probe.volume_text, "Serial number BEEF - ");
    }

    // A signed sector without a file-system text is taken for an extended table, unless it is
    // a FAT32 information sector; nothing within 4,096 sectors finds nothing.
    SyntheticDisk disk(10000);
    put_fat_boot(disk, 0, "FAT16", 9999, 0);
    // Sector 3,000 carries the FAT32 information-sector signature "RRaA" and is skipped; 3,001 has
    // the signature alone and makes the probe return 5 with a size of 1.
    std::memcpy(disk.sector(3000), "RRaA", 4);
    disk.sector(3000)[510] = 0x55;
    disk.sector(3000)[511] = 0xAA;
    disk.sector(3001)[510] = 0x55;
    disk.sector(3001)[511] = 0xAA;
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(layout_build(*d.s, "Disk 0", false));
    EXPECT_EQ(lost_volume_probe(*d.s, 2000), 5);
    EXPECT_EQ(d.s->probe.found_sector, 3001u);
    EXPECT_EQ(d.s->probe.size, 1u);
    EXPECT_EQ(d.s->probe.fs_name, "");
    // From 3,002 nothing signed lies within 4,096 sectors, so the probe returns 0.
    EXPECT_EQ(lost_volume_probe(*d.s, 3002), 0);
}

TEST(Layout, AppleIpodDiskIsReadAsPartitioned) {
    SyntheticDisk disk(20000);
    disk.mbr_entry(0, 0, 0x0B, 63, 10000);
    // A jump byte and the iPod text make sector 0 look like a boot sector, yet it is still read as
    // a partition table.
    disk.sector(0)[0] = 0xEB;
    std::memcpy(disk.sector(0) + 420, "Apple iPod", 10);
    put_fat_boot(disk, 63, "FAT32", 0, 10000);
    LayoutDisk d;
    d.attach(disk);
    ASSERT_TRUE(d.build());
    EXPECT_FALSE(d.s->layout.volume_layout);
    ASSERT_EQ(d.list().size(), 2u);
    EXPECT_EQ(d.list()[1].fs_kind, fs_fat32);
}

TEST(Layout, DriveThatCannotBeOpenedAndTheReset) {
    LayoutDisk d;
    SyntheticDisk disk(4000);
    d.attach(disk);
    // No disk 3 is attached and the list header names no drive, so both builds fail, leaving no
    // list and no open handle.
    EXPECT_FALSE(d.build(0, LayoutCaller::drive_change, "Disk 3"));
    EXPECT_TRUE(d.list().empty());
    EXPECT_FALSE(d.build(0, LayoutCaller::drive_change, "Physical Drives:"));
    EXPECT_FALSE(d.s->device.handle);

    ASSERT_TRUE(d.build());
    d.s->diag.table_sectors = {5};
    d.s->diag.stats.tests = 3;
    d.s->layout.scan_date_text = "Mar 7 2026 09:05";
    // The reset clears the drive's list, table sectors, statistics, read counter and sector limit,
    // but not the scan date text.
    drive_state_reset(*d.s);
    EXPECT_TRUE(d.list().empty());
    EXPECT_TRUE(d.s->diag.table_sectors.empty());
    EXPECT_EQ(d.s->diag.stats.tests.load(), 0u);
    EXPECT_EQ(d.s->read_counter.load(), 0u);
    EXPECT_EQ(d.s->layout.sector_limit, 0u);
    EXPECT_EQ(d.s->layout.scan_date_text, "Mar 7 2026 09:05") << "the main window's own";
}
