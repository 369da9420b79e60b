/*
 * Tests how a 512-byte sector is classified. It checks which file-system text wins under each
 * search order, which partition type bytes map to which kind, and which texts mark a master boot
 * record. It also checks what the probe reports for a boot sector, and which sectors the volume
 * start test reads before it answers. Sectors are built zeroed and given text at chosen offsets by
 * sector_with. The disk tests copy those sectors into a FaultDisk, open it through OpenDisk, and
 * compare both the answer and the ordered list of sectors read.
 */
#include <gtest/gtest.h>

#include <array>

#include "structures/boot_sector.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

std::array<uint8_t, 512> sector_with(std::initializer_list<std::pair<size_t, const char*>> texts) {
    // The sector starts at all zeros, so any byte not covered by a text reads as 0. The "no text"
    // and "zeros" cases rely on this.
    std::array<uint8_t, 512> s{};
    for (const auto& [offset, text] : texts) put_text(s.data() + offset, text);
    return s;
}

}  // namespace

// Each case gives the kind expected under each of the four orders. With "NTFS" at 3 and "FAT32" at
// 82, every order answers NTFS. With no text, only the checks order answers FAT12. Lower-case
// "fat32" at 82 is found by the three searches but not by fixed_fields.
TEST(FsRecognise, OrdersDecideWhichTextWins) {
    struct Case {
        const char* what;
        std::array<uint8_t, 512> sector;
        uint8_t layout, checks, probe, fixed;
    };
    const Case cases[] = {
        {"FAT32 and NTFS", sector_with({{3, "NTFS"}, {82, "FAT32"}}), fs_ntfs, fs_ntfs, fs_ntfs, fs_ntfs},
        {"FAT16 at 54, FAT12 elsewhere", sector_with({{54, "FAT16"}, {200, "fat12"}}), fs_fat16,
         fs_fat16, fs_fat12, fs_fat16},
        {"no text", sector_with({}), fs_unknown, fs_fat12, fs_unknown, fs_unknown},
        {"lower-case text is found, but not by the fixed fields", sector_with({{82, "fat32"}}),
         fs_fat32, fs_fat32, fs_fat32, fs_unknown},
        {"FAT12 at 54 only", sector_with({{54, "FAT12"}}), fs_fat12, fs_fat12, fs_fat12, fs_fat12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fs_recognise(c.sector.data(), FsOrder::layout), c.layout);
        EXPECT_EQ(fs_recognise(c.sector.data(), FsOrder::checks), c.checks);
        EXPECT_EQ(fs_recognise(c.sector.data(), FsOrder::probe), c.probe);
        EXPECT_EQ(fs_recognise(c.sector.data(), FsOrder::fixed_fields), c.fixed);
    }
}

TEST(FsRecognise, KindTableAndMasterBootRecordMarkers) {
    // The first four calls pin one type byte for each kind. The loop pins bytes that map to no
    // kind, which are reported as 0.
    EXPECT_EQ(fs_kind_of_type(0x8D), fs_fat12);
    EXPECT_EQ(fs_kind_of_type(0x0E), fs_fat16);
    EXPECT_EQ(fs_kind_of_type(0x1C), fs_fat32);
    EXPECT_EQ(fs_kind_of_type(0x27), fs_ntfs);
    for (int none : {0x00, 0x05, 0x0F, 0x83, 0xEE})
        EXPECT_EQ(fs_kind_of_type(static_cast<uint8_t>(none)), 0) << none;

    // The first two marker texts count at any of the offsets tried here. "Apple iPod" counts only
    // inside its 64-byte window.
    EXPECT_TRUE(sector_is_master_boot_record(sector_with({{300, "missing operating system"}}).data()));
    EXPECT_TRUE(sector_is_master_boot_record(sector_with({{100, "Invalid partition table"}}).data()));
    EXPECT_TRUE(sector_is_master_boot_record(sector_with({{416 + 20, "Apple iPod"}}).data()));
    // "Apple iPod" counts only within the 64 bytes from 416.
    EXPECT_FALSE(sector_is_master_boot_record(sector_with({{300, "Apple iPod"}}).data()));
}

// The 16-bit total at 19 is set to 0, so the 32-bit total at 32 is used and reported one less:
// 1,000,000 gives 999,999. The serial at 39 shows up in hex in the volume text.
TEST(VolumeRecognise, WhatTheProbeReadsFromABootSector) {
    auto fat = sector_with({{54, "FAT16"}});
    put_le16(fat.data() + 19, 0);
    put_le32(fat.data() + 32, 1000000);
    put_le32(fat.data() + 39, 0xBEEF01);
    VolumeRecognition v = volume_recognise(fat.data());
    EXPECT_EQ(v.type_code, 6);
    EXPECT_EQ(v.size, 999999u);
    EXPECT_EQ(v.fs_name, "FAT 16");
    EXPECT_EQ(v.volume_text, "Serial number BEEF01 - ");

    // This sector also carries "FAT32" at 82, yet NTFS wins. Its 64-bit total at 40 is reported
    // unchanged, with no volume text.
    auto ntfs = sector_with({{3, "NTFS"}, {82, "FAT32"}});
    put_le64(ntfs.data() + 40, 0x123456789ull);
    v = volume_recognise(ntfs.data());
    EXPECT_EQ(v.type_code, 7);
    EXPECT_EQ(v.size, 0x123456789ull);
    EXPECT_EQ(v.fs_name, "NTFS");
    EXPECT_EQ(v.volume_text, "");

    EXPECT_EQ(volume_recognise(sector_with({}).data()).type_code, 0);
}

// Each case lists the sectors read, in order, which shows the step at which the test stopped. A
// disk under 3,000 sectors answers true without reading. Zeros read 0, 1, 63, 2048 and then 1
// again, and answer false.
TEST(VolumeStartTest, AnswersAndTheStepThatGaveThem) {
    struct Case {
        const char* what;
        uint64_t disk_sectors;
        std::vector<std::pair<uint64_t, std::array<uint8_t, 512>>> content;
        bool mbr_entry_at;  // sector 0 gets a table entry starting at the first content sector
        bool unreadable;
        bool answer;
        std::vector<uint64_t> reads;  // the sectors read, in order
    };
    // ff starts with F8 FF FF. It is copied into sectors 1 to 62 for the "reserved sectors" case.
    auto ff = sector_with({});
    ff[0] = 0xF8;
    ff[1] = 0xFF;
    ff[2] = 0xFF;
    // This is the full read order when no earlier step decides: 0, 1, 63, 2048, then each of 1
    // through 62 in turn.
    std::vector<uint64_t> to_step6 = {0, 1, 63, 2048};
    for (uint64_t i = 1; i <= 62; ++i) to_step6.push_back(i);
    const Case cases[] = {
        {"a disk below 3,000 sectors", 2000, {{0, sector_with({{446, "garbage"}})}}, false, false, true, {}},
        {"a table whose partition starts at 63", 4000, {{63, sector_with({{54, "FAT16"}})}}, true,
         false, false, {0, 1, 63}},
        {"a table whose partition starts at 2,048", 4000, {{2048, sector_with({{3, "NTFS"}})}}, true,
         false, false, {0, 1, 63, 2048}},
        {"zeros", 4000, {}, false, false, false, {0, 1, 63, 2048, 1}},
        {"boot code with a marker text", 4000, {{0, sector_with({{300, "Missing operating system"}, {3, "NTFS"}})}},
         false, false, false, {0}},
        {"a FAT32 boot sector", 4000, {{0, sector_with({{82, "FAT32"}})}}, false, false, true, {0}},
        {"an information sector after it", 4000, {{1, sector_with({{0, "RRaA"}, {510, "\x55\xAA"}})}},
         false, false, true, {0, 1}},
        {"the reserved sectors of a FAT volume", 4000,
         [&] {
             std::vector<std::pair<uint64_t, std::array<uint8_t, 512>>> v;
             for (uint64_t i = 1; i <= 62; ++i) v.push_back({i, ff});
             return v;
         }(),
         false, false, true, to_step6},
        {"nothing can be read", 4000, {}, false, true, true, to_step6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto disk = FaultDisk::of_size(c.disk_sectors);
        for (const auto& [n, bytes] : c.content) std::copy(bytes.begin(), bytes.end(), disk->bytes.begin() + n * 512);
        // Sector 0 gets one table entry at 446 with type byte 6, the first content sector as its
        // start and 100 as its length, plus the 55 AA signature.
        if (c.mbr_entry_at) {
            uint8_t* mbr = disk->bytes.data();
            uint8_t* entry = mbr + 446;
            entry[4] = 0x06;
            put_le32(entry + 8, static_cast<uint32_t>(c.content.front().first));
            put_le32(entry + 12, 100);
            mbr[510] = 0x55;
            mbr[511] = 0xAA;
        }
        OpenDisk d;
        d.open(disk);
        // Every sector is marked bad only after opening, and the transfer unit is set to 1. The
        // test still answers true, having tried every sector of the full read order.
        if (c.unreadable) {
            disk->bad_sectors = {{0, c.disk_sectors}};
            d.s->device.transfer_unit = 1;
        }
        EXPECT_EQ(volume_start_test(*d.s, 0), c.answer);
        EXPECT_EQ(d.sectors_read(), c.reads);
    }
}

// A transfer unit of 0 makes the test answer true without reading any sector.
TEST(VolumeStartTest, ATransferUnitOfZeroReadsNothing) {
    OpenDisk d;
    d.open(FaultDisk::of_size(4000));
    d.s->device.transfer_unit = 0;
    EXPECT_TRUE(volume_start_test(*d.s, 0));
    EXPECT_TRUE(d.sectors_read().empty());
}
