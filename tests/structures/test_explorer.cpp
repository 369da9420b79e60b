/*
 * Tests the explorer listing of a partition's root directory. Disk images are built either by
 * make_explore_disk or byte by byte on a SyntheticDisk, and explore_partition is run on each. The
 * listing's heading, column width and rows of name, size, date and type are then compared. When
 * nothing can be listed, the rows hold a single message line. Further tests pin the FAT
 * directory-sector check, type names, the 100-entry limit, date and size text, and that randomly
 * spoilt records keep the list within that limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "disk/sector_device.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/explorer.h"
#include "structures/explore_fixture.h"
#include "structures/layout.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Row holds the four listing fields the tests compare. The defaulted == compares all of them, and
// operator<< prints a Row in brace form, so a failed EXPECT_EQ shows which field differs.
struct Row {
    std::string name;
    uint64_t size;
    std::string date;
    std::string type;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{\"" << r.name << "\", " << r.size << ", \"" << r.date << "\", \"" << r.type << "\"}";
}

std::vector<Row> rows(const ExplorerListing& l) {
    std::vector<Row> out;
    for (const auto& f : l.files) out.push_back({f.name, f.size, f.date, f.type});
    return out;
}

// One row with kNoFilesListed as its name and kNoFileSize as its size. Every empty or failed
// listing in these tests yields exactly this.
const std::vector<Row> kNothingListed = {{kNoFilesListed, kNoFileSize, "", ""}};

// A session over one attached image, selected as the main window would have it.
std::unique_ptr<Session> session_on(TestEnv& env, const std::string& image) {
    auto s = env.session({{image, false, false}});
    // "Disk 0" is the same text that layout_build and open_selected_drive are given below.
    s->main.selected_drive_text = "Disk 0";
    return s;
}

}  // namespace

TEST(Explorer, ListsTheFatRootOfARealVolume) {
    TestEnv env;
    env.clock.now.year = 2099;  // the tools stamp entries with today's date
    const ExploreDisk disk = make_explore_disk(env.dir);
    auto s = session_on(env, disk.image);
    ASSERT_TRUE(layout_build(*s, "Disk 0", true));

    const ExplorerListing l = explore_partition(*s, ExploreDisk::kFatStart);
    EXPECT_TRUE(l.drive_opened);
    EXPECT_EQ(l.fs_kind, fs_fat16);
    EXPECT_EQ(l.heading, "Deleted Partition -FAT 16 (20.00 MB) : Root Directory");
    // The blanks of the 8-byte name stay; long-name parts and the deleted GONE.TXT are passed
    // over; FAT entries carry no date text.
    const std::vector<Row> expected = {{"README  .TXT", 1234, "", "Text Document"},
                                       {"ALONGN~1.TXT", 70000, "", "Text Document"}};
    EXPECT_EQ(rows(l), expected);
    EXPECT_EQ(l.files[0].extension, ".TXT");
    // The width is 225 for this listing and 300 for the empty one further down.
    EXPECT_EQ(l.name_column_width, 225);
    // 1234 / 1024 = 1.205..., which is shown to two places as "1.21 KB".
    EXPECT_EQ(explorer_size_text(l.files[0].size), "1.21 KB");
    EXPECT_FALSE(s->device.handle) << "the device is closed again";
}

// A repair holds the drive open and claimed while its summary offers Explore: the listing reads
// through a handle of its own and leaves the repair's device as it was.
TEST(Explorer, LeavesTheDeviceAnOperationHoldsOpenAndClaimed) {
    TestEnv env;
    env.clock.now.year = 2099;
    const ExploreDisk disk = make_explore_disk(env.dir);
    auto s = session_on(env, disk.image);
    ASSERT_TRUE(layout_build(*s, "Disk 0", true));
    // The drive is opened and locked here as a repair would hold it. held records the handle
    // object so the test can check that the same one is still in place afterwards.
    ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
    ASSERT_EQ(device_lock(*s->device.handle), "");
    const Device* held = s->device.handle.get();

    const ExplorerListing l = explore_partition(*s, ExploreDisk::kFatStart);
    EXPECT_EQ(l.files.size(), 2u);
    ASSERT_EQ(s->device.handle.get(), held);
    EXPECT_TRUE(s->device.handle->locked);
    // A read through the held handle still returns the image's own bytes at the FAT start, so the
    // listing left that handle usable.
    std::vector<uint8_t> sector(kSectorSize);
    EXPECT_EQ(sector_read(*s, *s->device.handle, ExploreDisk::kFatStart, 1, sector.data()), kSectorSize);
    EXPECT_EQ(sector, read_sectors(disk.image, ExploreDisk::kFatStart, 1));
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST(Explorer, ListsTheMasterFileTableOfARealNtfsVolumeInLocalTime) {
    TestEnv env;
    const ExploreDisk disk = make_explore_disk(env.dir);
    auto s = session_on(env, disk.image);
    ASSERT_TRUE(layout_build(*s, "Disk 0", true));

    struct Case {
        int bias_minutes;
        std::vector<Row> expected;
    };
    // readme.txt was written at 23:30 universal time: an hour east it is the next day. System
    // files ("$MFT" and the rest) and the root directory are not listed; the deleted file whose
    // record is still there is.
    const Case cases[] = {
        {0,
         {{"readme.txt", 1234, "17 May 2024", "Text Document"},
          {"Notes report.docx", 70000, "02 Jan 2023", "Word Document"},
          {"deleted.txt", 300, "09 Sep 2021", "Text Document"}}},
        {60,
         {{"readme.txt", 1234, "18 May 2024", "Text Document"},
          {"Notes report.docx", 70000, "02 Jan 2023", "Word Document"},
          {"deleted.txt", 300, "09 Sep 2021", "Text Document"}}},
        {-600,
         {{"readme.txt", 1234, "17 May 2024", "Text Document"},
          {"Notes report.docx", 70000, "01 Jan 2023", "Word Document"},
          {"deleted.txt", 300, "09 Sep 2021", "Text Document"}}},
    };
    // The same session is listed once per bias, so only the dates change and the heading stays
    // fixed. A bias of -600 moves "Notes report.docx" back to 01 Jan 2023, while readme stays on
    // 17 May.
    for (const Case& c : cases) {
        s->time_bias_minutes = c.bias_minutes;
        const ExplorerListing l = explore_partition(*s, ExploreDisk::kNtfsStart);
        EXPECT_EQ(l.heading, "Deleted Partition -NTFS (20.00 MB) : Root Directory");
        EXPECT_EQ(rows(l), c.expected) << "bias " << c.bias_minutes;
    }
}

TEST(Explorer, WithoutALayoutTheSizeComesFromTheBootSector) {
    TestEnv env;
    env.clock.now.year = 2099;
    const ExploreDisk disk = make_explore_disk(env.dir);
    auto s = session_on(env, disk.image);
    // FAT: the 16-bit total (0 here) gives way to the 32-bit total minus 1; NTFS: the total.
    EXPECT_EQ(explore_partition(*s, ExploreDisk::kFatStart).heading,
              "Deleted Partition -FAT 16 (" + format_size(ExploreDisk::kPartitionSectors - 1) +
                  ") : Root Directory");
    // The NTFS heading also expects kPartitionSectors - 1, the same size as the FAT volume.
    EXPECT_EQ(explore_partition(*s, ExploreDisk::kNtfsStart).heading,
              "Deleted Partition -NTFS (" + format_size(ExploreDisk::kPartitionSectors - 1) +
                  ") : Root Directory");
}

TEST(Explorer, NothingReadableGivesTheMessageLine) {
    TestEnv env;
    // The zeroed 4,096-sector image has no file system at 63. The heading therefore has an empty
    // kind and 0 Bytes, and the width is 300 rather than the 225 of a real listing.
    SyntheticDisk blank(4096);
    blank.save(env.file("blank.img"));
    auto s = session_on(env, env.file("blank.img"));

    ExplorerListing l = explore_partition(*s, 63);
    EXPECT_TRUE(l.drive_opened);
    EXPECT_EQ(l.heading, "Deleted Partition - (0 Bytes) : Root Directory");
    EXPECT_EQ(rows(l), kNothingListed);
    EXPECT_EQ(l.name_column_width, 300);

    // Beyond the device: the read fails and the boot sector stays zero.
    EXPECT_EQ(rows(explore_partition(*s, 100000)), kNothingListed);
    // Sector 0 is read like any other: a volume without a table begins there.
    l = explore_partition(*s, 0);
    EXPECT_TRUE(l.drive_opened);
    EXPECT_EQ(rows(l), kNothingListed);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST(Explorer, ADriveThatCannotBeOpenedListsNothing) {
    TestEnv env;
    auto s = session_on(env, env.file("missing.img"));
    // The image file does not exist. Answering no to the retry prompt ends the attempt with
    // drive_opened false and an empty heading, and that prompt is the only text shown.
    env.ui.answer(Answer::no);
    const ExplorerListing l = explore_partition(*s, 63);
    EXPECT_FALSE(l.drive_opened);
    EXPECT_EQ(l.heading, "");
    EXPECT_EQ(rows(l), kNothingListed);
    ASSERT_EQ(env.ui.texts(),
              std::vector<std::string>{"The drive is not ready.\r\nWould you like to try again?"});
}

namespace {

constexpr uint32_t kP = 64;  // first sector of the synthetic partitions

// Writes a minimal FAT16 boot sector at kP. It has 512 bytes per sector, 4 sectors per cluster,
// the given reserved and FAT counts, a 16-bit total of 2000, and "FAT16" at 54. The root directory
// lies at kP + reserved + fats times sectors per FAT; with (1, 2, 8) that is kP + 17. The 32-bit
// per-FAT field at 36 is written too, so a hostile case can set it while the 16-bit field at 22 is
// 0.
void fat16_boot(SyntheticDisk& d, uint16_t reserved, uint8_t fats, uint16_t per_fat16,
                uint32_t per_fat32 = 0) {
    uint8_t* b = d.sector(kP);
    b[0] = 0xEB;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    put_le16(b + 11, 512);
    b[13] = 4;
    put_le16(b + 14, reserved);
    b[16] = fats;
    put_le16(b + 19, 2000);
    put_le16(b + 22, per_fat16);
    put_le32(b + 36, per_fat32);
    std::memcpy(b + 54, "FAT16   ", 8);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// Fills one 32-byte entry. The packed date at 24 holds the year since 1980 from bit 9, the month
// in bits 5 to 8 and the day in bits 0 to 4, so here it is 2020-03-04. The time at 22 holds the
// hour from bit 11 and the minute in bits 5 to 10, so here it is 10:30.
void dir_entry(uint8_t* e, const char* name11, uint8_t attribute, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[11] = attribute;
    put_le16(e + 24, static_cast<uint16_t>((2020 - 1980) << 9 | 3 << 5 | 4));
    put_le16(e + 22, static_cast<uint16_t>(10 << 11 | 30 << 5));
    put_le32(e + 28, size);
}

}  // namespace

TEST(Explorer, FatNamesAndEntriesPassedOver) {
    TestEnv env;
    SyntheticDisk d(4096);
    fat16_boot(d, 1, 2, 8);
    // The root begins after 1 reserved sector and 2 FATs of 8 sectors each, at kP + 17.
    uint8_t* root = d.sector(kP + 1 + 2 * 8);
    dir_entry(root + 0, "MAKEFILE   ", 0x20, 77);    // no extension: the dot stays
    dir_entry(root + 32, ".          ", 0x10, 0);    // names beginning with "." are passed over
    dir_entry(root + 64, "\xE5OLD    TXT", 0x20, 5);  // deleted
    dir_entry(root + 96, "DATA    M4A", 0x20, 3000000);
    dir_entry(root + 128, "SUB        ", 0x10, 0);
    // The end: nothing after it is listed.
    d.save(env.file("fat.img"));
    auto s = session_on(env, env.file("fat.img"));
    // An entry with no extension keeps its dot, the name blanks stay, and a directory is listed as
    // "File" with size 0.
    const std::vector<Row> expected = {{"MAKEFILE.", 77, "", "File"},
                                       {"DATA    .M4A", 3000000, "", "iTunes Audio"},
                                       {"SUB     .", 0, "", "File"}};
    EXPECT_EQ(rows(explore_partition(*s, kP)), expected);
    // 3,000,000 / 1,048,576 = 2.861..., which is shown as "2.86 MB".
    EXPECT_EQ(explorer_size_text(3000000), "2.86 MB");
}

TEST(Explorer, HostileFatBootSectorsAndDirectoriesListNothing) {
    TestEnv env;
    struct Case {
        const char* what;
        uint16_t reserved;
        uint8_t fats;
        uint16_t per_fat16;
        uint32_t per_fat32;
        bool garbage_root;
    };
    // 0xFFFF reserved sectors plus 255 FATs of 0xFFFF sectors lies far past the 4,096-sector
    // image. 1 + 255 * 0xFFFFFFFF lies past 2^32 sectors. Each case must give only the message
    // row.
    const Case cases[] = {
        {"directory beyond the device", 0xFFFF, 255, 0xFFFF, 0, false},
        {"directory beyond 2^32 sectors", 1, 255, 0, 0xFFFFFFFF, false},
        {"directory that is no directory", 1, 2, 8, 0, true},
    };
    for (const Case& c : cases) {
        SyntheticDisk d(4096);
        fat16_boot(d, c.reserved, c.fats, c.per_fat16, c.per_fat32);
        if (c.garbage_root)
            for (uint32_t i = 0; i < 512; ++i) d.sector(kP + 17)[i] = static_cast<uint8_t>(i * 7 + 'a');
        d.save(env.file("fat.img"));
        auto s = session_on(env, env.file("fat.img"));
        EXPECT_EQ(rows(explore_partition(*s, kP)), kNothingListed) << c.what;
    }
}

namespace {

constexpr uint32_t kMft = kP + 8;  // one sector per cluster, MFT at cluster 8

// Writes a minimal NTFS boot sector at kP. It has 512 bytes per sector, one sector per cluster, a
// 64-bit total of 3000 at 40, and MFT cluster 8 at 48, so the MFT starts at kMft.
void ntfs_boot(SyntheticDisk& d) {
    uint8_t* b = d.sector(kP);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(b + 3, "NTFS    ", 8);
    put_le16(b + 11, 512);
    b[13] = 1;
    put_le64(b + 40, 3000);
    put_le64(b + 48, 8);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// One file record of 1,024 bytes, built attribute by attribute and protected by an update
// sequence as NTFS writes it.
struct Record {
    // b holds the record's bytes. at is where the next attribute goes, starting at 56, the
    // first-attribute offset the constructor stores at 20.
    std::array<uint8_t, 1024> b{};
    size_t at = 56;

    // The update sequence count of 3 covers the check value plus one entry for each 512-byte half
    // of the 1,024-byte record.
    Record() {
        std::memcpy(b.data(), "FILE", 4);
        put_le16(&b[4], 48);  // update sequence at 48, three entries
        put_le16(&b[6], 3);
        put_le16(&b[20], 56);
        put_le16(&b[22], 1);
    }
    // Writes an attribute header at the current end: type, total length, resident flag at 8, and
    // value offset 24 at 20. It then advances at by length, so attributes are laid out in call
    // order.
    uint8_t* attribute(uint32_t type, size_t length, bool resident = true) {
        uint8_t* a = &b[at];
        put_le32(a, type);
        put_le32(a + 4, static_cast<uint32_t>(length));
        a[8] = resident ? 0 : 1;
        put_le16(a + 20, 24);
        at += length;
        return a;
    }
    // A 96-byte attribute whose 72-byte value starts at 24. The time sits 8 bytes into that value.
    Record& standard_information(uint64_t time) {
        uint8_t* a = attribute(0x10, 96);
        put_le32(a + 16, 72);
        put_le64(a + 24 + 8, time);
        return *this;
    }
    // The value is 66 bytes plus two per character, and the attribute length rounds 24 plus the
    // value up to a multiple of 8. For "small.txt", 24 + 66 + 18 = 108 rounds to 112. The time
    // goes at value offset 16, the flags at 56 and the character count at 64. Each character is
    // stored as one byte in the low half of a two-byte unit.
    Record& file_name(const std::string& name, uint64_t time, uint32_t flags = 0x20) {
        const size_t length = (24 + 66 + 2 * name.size() + 7) / 8 * 8;
        uint8_t* a = attribute(0x30, length);
        put_le32(a + 16, static_cast<uint32_t>(66 + 2 * name.size()));
        put_le64(a + 24 + 16, time);
        put_le32(a + 24 + 56, flags);
        a[24 + 64] = static_cast<uint8_t>(name.size());
        for (size_t i = 0; i < name.size(); ++i) a[24 + 66 + 2 * i] = static_cast<uint8_t>(name[i]);
        return *this;
    }
    // Only the length is stored at 16; the value bytes stay zero. The attribute is 24 plus the
    // length rounded up to 8, so 300 bytes gives 328.
    Record& resident_data(uint32_t bytes) {
        uint8_t* a = attribute(0x80, 24 + (bytes + 7) / 8 * 8);
        put_le32(a + 16, bytes);
        return *this;
    }
    Record& nonresident_data(uint64_t bytes) {
        uint8_t* a = attribute(0x80, 72, false);
        put_le64(a + 48, bytes);
        return *this;
    }
    // The end marker takes 8 bytes, so at moves past it; a later attribute call would write after
    // the marker.
    Record& end() {
        put_le32(&b[at], 0xFFFFFFFF);
        at += 8;
        return *this;
    }
    // Saves the last two bytes of each half at 50 and 52, then puts the check value 7 in their
    // place, so a reader must restore them. Call it once, after end(), since a second call would
    // save the 7s instead. Record i lands at kMft + 2 * i.
    void put(SyntheticDisk& d, uint32_t index) {
        put_le16(&b[48], 7);
        for (size_t i = 1; i <= 2; ++i) {
            b[48 + 2 * i] = b[i * 512 - 2];
            b[48 + 2 * i + 1] = b[i * 512 - 1];
            put_le16(&b[i * 512 - 2], 7);
        }
        std::memcpy(d.sector(kMft + 2 * index), b.data(), b.size());
    }
};

// The day is taken at noon local time, then converted by file_time_from_local.
uint64_t file_time(int year, int month, int day) { return file_time_from_local({year, month, day, 12, 0, 0, 0}); }

}  // namespace

// Nine records go to indexes 0 to 8. Six of them are expected, in index order; "Folder", "$Secret"
// and "unended.txt" are not listed.
TEST(Explorer, NtfsRecordsAreReadAsTheyStand) {
    TestEnv env;
    SyntheticDisk d(4096);
    ntfs_boot(d);
    const uint64_t t = file_time(2019, 7, 4);
    uint32_t i = 0;
    Record().standard_information(t).file_name("small.txt", 0).resident_data(300).end().put(d, i++);
    // The high half of a non-resident size keeps only its low byte.
    Record().standard_information(t).file_name("huge.iso", 0).nonresident_data(0x0000AB0100000010ull)
        .resident_data(5).end().put(d, i++);
    // A standard-information time of 0 gives the date text "Unknown".
    Record().standard_information(0).file_name("undated.bin", 0).resident_data(1).end().put(d, i++);
    // No standard information: the file name's time serves.
    Record().file_name("named.log", file_time(2001, 2, 3)).resident_data(2).end().put(d, i++);
    // A time with the top bit set also gives "Unknown". This record has no data attribute, so its
    // size is 0.
    Record().standard_information(0x8000000000000000ull).file_name("future.txt", 0).end().put(d, i++);
    // The name flags 0x10000000 on "Folder" keep it out of the list.
    Record().standard_information(t).file_name("Folder", t, 0x10000000).end().put(d, i++);
    Record().standard_information(t).file_name("$Secret", t).resident_data(1).end().put(d, i++);
    // A name that runs over the end of the record's first sector comes back whole.
    std::string long_name(200, 'x');
    long_name += ".txt";
    // 204 characters make a 504-byte file-name attribute starting at 152. Its name runs from 242
    // to 650, so bytes 510 and 511 fall inside the name and are swapped for the check value by
    // put.
    Record().standard_information(t).file_name(long_name, t).resident_data(9).end().put(d, i++);
    // Without an end marker the record names nothing.
    Record().standard_information(t).file_name("unended.txt", t).resident_data(9).put(d, i++);
    d.save(env.file("ntfs.img"));
    auto s = session_on(env, env.file("ntfs.img"));

    const std::vector<Row> expected = {
        {"small.txt", 300, "04 Jul 2019", "Text Document"},
        {"huge.iso", 0x0100000010ull, "04 Jul 2019", "Disc Image File"},
        {"undated.bin", 1, "Unknown", "File"},
        {"named.log", 2, "03 Feb 2001", "Text Document"},
        {"future.txt", 0, "Unknown", "Text Document"},
        {long_name, 9, "04 Jul 2019", "Text Document"},
    };
    EXPECT_EQ(rows(explore_partition(*s, kP)), expected);
}

TEST(Explorer, HostileNtfsRecordsNameNothing) {
    TestEnv env;
    const uint64_t t = file_time(2019, 7, 4);
    struct Case {
        const char* what;
        std::function<void(Record&)> spoil;
    };
    // Offsets count from the record start: 56 is the standard information attribute and 56 + 96
    // the file-name attribute. Within an attribute, +4 is its length, +20 its value offset, and
    // +24+64 the name's character count.
    const Case cases[] = {
        {"first attribute beyond the record", [](Record& r) { put_le16(&r.b[20], 0xFFF0); }},
        {"first attribute at the record's last bytes", [](Record& r) { put_le16(&r.b[20], 1020); }},
        {"attribute of length 0", [](Record& r) { put_le32(&r.b[56 + 4], 0); }},
        {"attribute longer than the record", [](Record& r) { put_le32(&r.b[56 + 4], 0x7FFFFFF0); }},
        {"value offset beyond the attribute", [](Record& r) { put_le16(&r.b[56 + 96 + 20], 0xFFFF); }},
        {"name longer than its attribute", [](Record& r) { r.b[56 + 96 + 24 + 64] = 255; }},
        {"update sequence beyond the record",
         [](Record& r) { put_le16(&r.b[4], 0xFFFF); put_le16(&r.b[6], 0xFFFF); }},
    };
    for (const Case& c : cases) {
        SyntheticDisk d(4096);
        ntfs_boot(d);
        Record r;
        r.standard_information(t).file_name("victim.txt", t).resident_data(4).end();
        // spoil runs before put, so put's update sequence is applied on top of the spoilt bytes.
        c.spoil(r);
        r.put(d, 0);
        Record().standard_information(t).file_name("after.txt", t).resident_data(4).end().put(d, 1);
        d.save(env.file("ntfs.img"));
        auto s = session_on(env, env.file("ntfs.img"));
        const auto listed = rows(explore_partition(*s, kP));
        // A record with a spoilt field must be passed over and the following record still read.
        // The only exception is the spoilt update sequence.
        ASSERT_FALSE(listed.empty()) << c.what;
        // A spoilt update sequence leaves the record readable as it stands.
        if (std::string(c.what) == "update sequence beyond the record") {
            EXPECT_EQ(listed.front().name, "victim.txt");
        } else {
            EXPECT_EQ(listed.front().name, "after.txt") << c.what;
        }
    }
}

TEST(Explorer, NtfsBootSectorsThatLeadNowhere) {
    TestEnv env;
    struct Case {
        const char* what;
        uint8_t sectors_per_cluster;
        uint64_t mft_cluster;
    };
    const Case cases[] = {
        {"no sectors per cluster: the MFT would be the boot sector", 0, 8},
        {"MFT beyond the device", 1, 100000},
        {"MFT beyond 2^32 sectors", 255, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SyntheticDisk d(4096);
        ntfs_boot(d);
        // Overwrites sectors per cluster at 13 and the MFT cluster at 48. 255 * 0xFFFFFFFF + 64
        // lies past 2^32 sectors.
        d.sector(kP)[13] = c.sectors_per_cluster;
        put_le64(d.sector(kP) + 48, c.mft_cluster);
        d.save(env.file("ntfs.img"));
        auto s = session_on(env, env.file("ntfs.img"));
        EXPECT_EQ(rows(explore_partition(*s, kP)), kNothingListed) << c.what;
    }
}

TEST(Explorer, DirectorySectorTest) {
    TestEnv env;
    // The clock's year sets the latest date accepted, so an entry dated 2027 fails.
    env.clock.now.year = 2026;
    auto s = env.session();
    // This is 2024-05-17 at 23:59:58. The seconds field holds 29 because FAT counts seconds in
    // steps of two, so 30 means 60 and fails.
    const uint16_t good_date = (2024 - 1980) << 9 | 5 << 5 | 17;
    const uint16_t good_time = 23 << 11 | 59 << 5 | 29;
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> make;  // fills the first entries of a zeroed sector
        bool expected;
    };
    // Writes the same valid date and time into both pairs this test checks: dates at 24 and 16,
    // times at 14 and 22.
    auto file = [&](uint8_t* e, const char* name11, uint8_t attribute = 0x20) {
        std::memcpy(e, name11, 11);
        e[11] = attribute;
        put_le16(e + 24, good_date);
        put_le16(e + 14, good_time);
        put_le16(e + 16, good_date);
        put_le16(e + 22, good_time);
    };
    // An all-zero entry ends the directory, so an entry after it fails, as does a zero byte
    // followed by fill. A blank inside the name fails for a file but passes for a directory. Lower
    // case passes only for a volume label. With a date of 0, the times go unchecked.
    const Case cases[] = {
        {"an empty sector", [](uint8_t*) {}, true},
        {"a plain file", [&](uint8_t* e) { file(e, "README  TXT"); }, true},
        {"a deleted file", [&](uint8_t* e) { file(e, "\xE5" "EADME  TXT"); }, true},
        {"the dot entries", [&](uint8_t* e) { file(e, ".          ", 0x10); file(e + 32, "..         ", 0x10); }, true},
        {"a fill pattern", [](uint8_t* e) { std::memset(e, 0xF6, 32); }, false},
        {"a fill after a zero byte", [](uint8_t* e) { std::memset(e + 1, 0xFF, 31); }, false},
        {"an entry after the end", [&](uint8_t* e) { file(e + 64, "README  TXT"); }, false},
        {"attribute bit 0x40", [&](uint8_t* e) { file(e, "README  TXT", 0x60); }, false},
        {"volume label and directory at once", [&](uint8_t* e) { file(e, "README  TXT", 0x18); }, false},
        {"a long-name part", [](uint8_t* e) { std::memset(e, 'a', 11); e[0] = 0x41; e[11] = 0x0F; }, true},
        {"a long-name part with a cluster", [](uint8_t* e) { e[0] = 0x41; e[11] = 0x0F; e[26] = 5; }, false},
        {"a lower-case name", [&](uint8_t* e) { file(e, "readme  txt"); }, false},
        {"a lower-case volume label", [&](uint8_t* e) { file(e, "my disk    ", 0x08); }, true},
        {"a blank inside the name", [&](uint8_t* e) { file(e, "READ ME TXT"); }, false},
        {"a blank inside a directory name", [&](uint8_t* e) { file(e, "MY DIR     ", 0x10); }, true},
        {"a dot late in the name", [&](uint8_t* e) { file(e, "READ.ME TXT"); }, false},
        {"an at sign", [&](uint8_t* e) { file(e, "MAIL@   TXT"); }, false},
        {"a year after this one", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 24, (2027 - 1980) << 9 | 1 << 5 | 1); }, false},
        {"month 13", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 24, (2020 - 1980) << 9 | 13 << 5 | 1); }, false},
        {"hour 24", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 14, 24 << 11); }, false},
        {"minute 60", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 14, 60 << 5); }, false},
        {"second 60", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 14, 30); }, false},
        {"a bad second date", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 16, 100); }, false},
        {"a bad second time", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 22, 0xC000); }, false},
        {"no date: the times go unchecked", [&](uint8_t* e) { file(e, "README  TXT"); put_le16(e + 24, 0); put_le16(e + 14, 0xFFFF); }, true},
    };
    for (const Case& c : cases) {
        // Every case starts from a zeroed sector, so anything make leaves untouched reads as the
        // end of the directory.
        std::array<uint8_t, 512> sector{};
        c.make(sector.data());
        EXPECT_EQ(directory_sector_test(*s, sector.data(), sector.size()), c.expected) << c.what;
    }
}

TEST(Explorer, FileTypesAndTheListLimit) {
    const std::pair<const char*, const char*> types[] = {
        {".TXT", "Text Document"}, {".docx", "Word Document"}, {".XLSX", "Excel Worksheet"},
        {".pptx", "PowerPoint Presentation"}, {".m4a", "iTunes Audio"}, {".M4P", "iTunes Audio"},
        {".xyz", "File"}, {".", "File"}, {"", "File"},
    };
    // Extensions match regardless of case. Unknown, bare-dot and empty extensions all give "File".
    for (const auto& [extension, type] : types) EXPECT_EQ(file_type_of(extension), type) << extension;

    std::vector<FileListEntry> list;
    // A 304-character name is cut to 259 characters, which drops ".txt" and leaves the extension
    // empty. The date is cut to its first 11 characters.
    file_list_add(list, std::string(300, 'n') + ".txt", 5, "01 Jan 2020 and more");
    EXPECT_EQ(list[0].name.size(), 259u);
    EXPECT_EQ(list[0].extension, "");
    EXPECT_EQ(list[0].date, "01 Jan 2020");
    // With 120 more entries added the list stays at 100, so entries past the limit are dropped.
    for (int i = 0; i < 120; ++i) file_list_add(list, "F.TXT", 1, "");
    EXPECT_EQ(list.size(), 100u);

    // A time of 0 gives "Unknown". Sizes below 1,024 are shown in bytes, and kNoFileSize gives no
    // text.
    EXPECT_EQ(explorer_date_text(0), "Unknown");
    EXPECT_EQ(explorer_date_text(file_time(1999, 12, 31)), "31 Dec 1999");
    EXPECT_EQ(explorer_size_text(1023), "1023 Bytes");
    EXPECT_EQ(explorer_size_text(kNoFileSize), "");
}

TEST(Explorer, RandomlySpoiltRecordsAndDirectoriesStayInBounds) {
    TestEnv env;
    env.clock.now.year = 2099;
    // A fixed seed makes any failure repeat. Only the list limit is checked, since the spoilt
    // bytes have no fixed listing.
    SeededRandom random(20240517);
    const uint64_t t = file_time(2019, 7, 4);
    for (int round = 0; round < 4; ++round) {
        SyntheticDisk d(4096);
        ntfs_boot(d);
        for (uint32_t i = 0; i < 400; ++i) {
            Record r;
            r.standard_information(t).file_name("victim.txt", t).nonresident_data(77).resident_data(4).end();
            r.put(d, i);
            uint8_t* b = d.sector(kMft + 2 * i);
            // Between 1 and 8 random bytes of each record are overwritten after put, so headers,
            // lengths and the update sequence break at random.
            for (uint32_t k = 0, n = 1 + random.next() % 8; k < n; ++k)
                b[random.next() % 1024] = static_cast<uint8_t>(random.next());
        }
        d.save(env.file("ntfs.img"));
        auto s = session_on(env, env.file("ntfs.img"));
        const auto l = explore_partition(*s, kP);
        EXPECT_LE(l.files.size(), kMaxFileListEntries);

        SyntheticDisk f(4096);
        fat16_boot(f, 1, 2, 8);
        for (uint32_t k = 0; k < 512 * 10; ++k)
            f.sector(kP + 17)[k] = static_cast<uint8_t>(random.next() % 3 ? 0x41 + random.next() % 26 : random.next());
        f.save(env.file("fat.img"));
        auto s2 = session_on(env, env.file("fat.img"));
        EXPECT_LE(explore_partition(*s2, kP).files.size(), kMaxFileListEntries);
    }
}
