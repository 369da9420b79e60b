/*
 * Checks how the session's 32-bit settings word and each drive's scan and repair dates are kept in
 * the settings store, how the word is amended at start-up, and how flags are named and found.
 * Saving and loading go through settings_save/settings_load and
 * drive_dates_write/drive_dates_read. The tests inspect stored entries directly with
 * settings_store_get and settings_store_read. A missing entry, or one of the wrong length, reads
 * back as zero.
 */
#include "app/settings.h"

#include <filesystem>
#include <fstream>

#include "app/session.h"
#include "disk/sector_device.h"
#include "platform/clock.h"
#include "platform/settings_store.h"
#include "support/test_env.h"

namespace halvora {
namespace {

// The stored entry is exactly the word's four bytes, lowest first. A second session preloaded with
// another value shows the load replaced it.
TEST(Settings, WordRoundTripsAsFourLittleEndianBytes) {
    test::TestEnv env;
    auto s = env.session();
    s->settings = 0xA1B2C3D4;
    settings_save(*s);
    EXPECT_EQ(settings_store_get(env.paths.config_dir, "Halvora_Settings"),
              std::string("\xD4\xC3\xB2\xA1", 4));

    auto again = env.session();
    again->settings = 0x55;
    settings_load(*again);
    EXPECT_EQ(again->settings.load(), 0xA1B2C3D4u);
}

TEST(Settings, MissingOrMisshapenWordLoadsAsZero) {
    test::TestEnv env;
    const std::string& dir = env.paths.config_dir;
    auto s = env.session();
    for (const std::string& stored :
         {std::string("\x2F\x32\x00", 3), std::string("\x2F\x32\x00\x00\x00", 5), std::string()}) {
        // Three, five and zero bytes are each the wrong length for the word. The 0x326F preset
        // before every load shows the load wrote zero rather than leaving the old value.
        ASSERT_TRUE(settings_store_put(dir, "Halvora_Settings", stored));
        s->settings = 0x326F;
        settings_load(*s);
        EXPECT_EQ(s->settings.load(), 0u) << stored.size() << " bytes";
    }
    // With the store file itself gone, the word also loads as zero.
    std::filesystem::remove(settings_store_file(dir));
    s->settings = 0x326F;
    settings_load(*s);
    EXPECT_EQ(s->settings.load(), 0u);
}

// The configuration path is a plain file, so the save cannot write and returns quietly; the
// following load finds nothing and gives zero.
TEST(Settings, SaveIntoAnUnwritableFolderIsIgnored) {
    test::TestEnv env;
    // A plain file where the configuration folder should be.
    std::ofstream(env.dir + "/not-a-folder") << "x";
    Paths paths = env.paths;
    paths.config_dir = env.dir + "/not-a-folder";
    auto s = env.session();
    s->paths = paths;
    s->settings = 0x326F;
    settings_save(*s);
    settings_load(*s);
    EXPECT_EQ(s->settings.load(), 0u);
}

// In every case the start-up word equals the stored word ORed with 0x322F, with 0x10000
// (block_indicator_off) cleared. So 0x326E becomes 0x326F, 0x4000 becomes 0x722F, and a word of
// all ones loses only bit 16. Bits outside the flag table pass through unchanged.
TEST(Settings, StartUpAmendment) {
    struct Case {
        const char* what;
        uint32_t stored;
        uint32_t started;
    };
    const Case cases[] = {
        {"first run, empty store", 0, 0x322F},
        {"block indicator stored off starts on", 0x10000 | 0x326F, 0x326F},
        {"file-system check stored clear starts set", 0x326E, 0x326F},
        {"Statistics tab stored starts on Drive Map", 0x4000, 0x722F},
        {"neither filter bit starts on Show All", 0x0, 0x322F},
        {"Show Lost Drives stored still starts on Show All", 0x100000, 0x10322F},
        {"meaningless and kept bits survive", 0xFF000000 | 0x400 | 0x800000 | 0x100 | 0x10,
         0xFF000000 | 0x400 | 0x800000 | 0x100 | 0x10 | 0x322F},
        {"every bit", 0xFFFFFFFF, 0xFFFEFFFF},
    };
    for (const Case& c : cases) {
        const uint32_t w = settings_startup_amend(c.stored);
        EXPECT_EQ(w, c.started) << c.what;
        // Whatever was stored, the amended word has block_indicator_off clear and the file-system
        // check, Drive Map view and Show All bits set.
        EXPECT_EQ(w & block_indicator_off, 0u) << c.what;
        EXPECT_NE(w & check_file_systems, 0u) << c.what;
        EXPECT_NE(w & view_drive_map, 0u) << c.what;
        EXPECT_NE(w & show_all_results, 0u) << c.what;
    }
}

// With nothing stored, the word loads as zero and amends to 0x322F. The product defaults, 0x326F,
// differ from that only in bit 0x40, which has no entry in the flag table.
TEST(Settings, FirstRunStartsAt322FAndProductDefaultsAre326F) {
    test::TestEnv env;
    auto s = env.session();
    settings_load(*s);
    EXPECT_EQ(settings_startup_amend(s->settings), 0x322Fu);
    // Bits 0, 1, 2, 3, 5, 6, 9, 12 and 13.
    EXPECT_EQ(kSettingsProductDefaults, 0x1u | 0x2 | 0x4 | 0x8 | 0x20 | 0x40 | 0x200 | 0x1000 | 0x2000);
    EXPECT_EQ(kSettingsDialogResetOr,
              uint32_t{check_file_systems | check_lost_partitions | check_extended_partitions |
                       rollback_enabled | scan_bad_sectors});
}

// Twenty flags in ascending mask order, each with a non-empty description; masks 0x40, 0x400,
// 0x1000 and 0x400000 have no entry.
TEST(Settings, FlagTableNamesEveryMeaningfulBitInOrder) {
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"check_file_systems", 0x1},          {"show_all_results", 0x2},
        {"check_lost_partitions", 0x4},       {"check_extended_partitions", 0x8},
        {"check_non_windows", 0x10},          {"rollback_enabled", 0x20},
        {"always_show_drive_wizard", 0x80},   {"no_wizard_at_startup", 0x100},
        {"scan_bad_sectors", 0x200},          {"check_overlapping", 0x800},
        {"view_drive_map", 0x2000},           {"view_statistics", 0x4000},
        {"auto_detect_lost", 0x8000},         {"block_indicator_off", 0x10000},
        {"no_editor_warning", 0x20000},       {"no_drive_map_notice", 0x40000},
        {"no_rescan_question", 0x80000},      {"show_lost_drives", 0x100000},
        {"no_overlap_question", 0x200000},    {"check_bootable", 0x800000},
    };
    const auto table = settings_flag_table();
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].first);
        EXPECT_EQ(table[i].mask, expected[i].second) << table[i].name;
        EXPECT_NE(std::string(table[i].meaning), "") << table[i].name;
    }
    EXPECT_STREQ(table[0].meaning, "Check File System Validity");
    EXPECT_STREQ(settings_flag_find("check_non_windows")->meaning, "Check non windows partitions");
}

// Lookup ignores letter case and treats dashes as underscores, but still needs the whole name: a
// prefix, an extra letter, spaces, an empty string or a number all come back unknown.
TEST(Settings, FlagFindIgnoresCaseAndTakesDashes) {
    struct Case {
        const char* typed;
        uint32_t mask;  // 0: no such flag
    };
    const Case cases[] = {
        {"check_file_systems", check_file_systems},
        {"CHECK-FILE-SYSTEMS", check_file_systems},
        {"Block-Indicator_Off", block_indicator_off},
        {"check_bootable", check_bootable},
        {"check_file_system", 0},
        {"check_file_systemsx", 0},
        {"check file systems", 0},
        {"", 0},
        {"0x1", 0},
    };
    for (const Case& c : cases) {
        const SettingsFlagInfo* f = settings_flag_find(c.typed);
        if (c.mask == 0) {
            EXPECT_EQ(f, nullptr) << c.typed;
        } else {
            ASSERT_NE(f, nullptr) << c.typed;
            EXPECT_EQ(f->mask, c.mask) << c.typed;
        }
    }
}

// Each drive's dates are stored under a name made of one identifying character followed by its
// size in upper-case hex. For a physical disk that character is the disk number as a byte; for a
// lettered drive it is the letter.
TEST(Settings, DriveDatesLiveUnderTheDrivesOwnEntry) {
    test::TestEnv env;
    auto s = env.session();
    const uint64_t scan = file_time_from_local({2026, 3, 7, 9, 5, 3, 0});
    const uint64_t repair = file_time_from_local({2025, 12, 31, 23, 59, 0, 0});

    // Disk 0's character has code 0 and is kept: disk 0 is named by its size like any other.
    const std::string disk0 = std::string(1, '\0') + "1D1C2FF";
    EXPECT_EQ(drive_entry_name(DriveId{true, 0, 0}, 0x1D1C2FF), disk0);
    EXPECT_EQ(drive_entry_name(DriveId{true, 0, 1}, 0x3FF), "\x01" "3FF");
    EXPECT_EQ(drive_entry_name(DriveId{false, 'C', 0}, 0x1D1C2FF), "C1D1C2FF");

    s->drive_entry_name = drive_entry_name(DriveId{true, 0, 0}, 0x1D1C2FF);
    EXPECT_EQ(drive_dates_read(*s).last_scan, 0u);
    // Disk 0 gets only a scan date; its zero repair date reads back as zero.
    drive_dates_write(*s, {scan, 0});

    s->drive_entry_name = drive_entry_name(DriveId{false, 'C', 0}, 0x1D1C2FF);
    drive_dates_write(*s, {scan, repair});
    s->settings = 0x326F;
    settings_save(*s);

    const SettingsEntries stored = settings_store_read(settings_store_file(env.paths.config_dir));
    // Three entries: the two drives' dates and the settings word.
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_EQ(stored.count(disk0), 1u);
    ASSERT_EQ(stored.count("C1D1C2FF"), 1u);
    const std::string& c = stored.at("C1D1C2FF");
    // Each entry is 16 bytes: the scan time, then the repair time, each eight bytes lowest first.
    // The loop below rebuilds them by walking from byte 7 down to byte 0.
    ASSERT_EQ(c.size(), 16u);
    uint64_t first = 0, second = 0;
    for (int i = 7; i >= 0; --i) {
        first = (first << 8) | static_cast<uint8_t>(c[static_cast<size_t>(i)]);
        second = (second << 8) | static_cast<uint8_t>(c[8 + static_cast<size_t>(i)]);
    }
    EXPECT_EQ(first, scan);
    EXPECT_EQ(second, repair);

    auto again = env.session();
    again->drive_entry_name = disk0;
    EXPECT_EQ(drive_dates_read(*again).last_scan, scan);
    EXPECT_EQ(drive_dates_read(*again).last_repair, 0u);
    // Another image attached first, of another size, was never scanned.
    again->drive_entry_name = drive_entry_name(DriveId{true, 0, 0}, 0x3FFFF);
    // Same disk number but a different size gives a different entry name, so no dates are found.
    EXPECT_EQ(drive_dates_read(*again).last_scan, 0u);
    again->drive_entry_name = "C1D1C2FF";
    EXPECT_EQ(drive_dates_read(*again).last_repair, repair);
    // A different letter with the same size is likewise a separate entry.
    again->drive_entry_name = "D1D1C2FF";
    EXPECT_EQ(drive_dates_read(*again).last_scan, 0u);
}

TEST(Settings, MisshapenDriveEntryReadsAsNever) {
    test::TestEnv env;
    auto s = env.session();
    s->drive_entry_name = std::string("\x01") + "3FF";  // physical disk 1
    // Fifteen bytes is one short of the two eight-byte times, so both dates read as zero rather
    // than a partial value.
    ASSERT_TRUE(settings_store_put(env.paths.config_dir, s->drive_entry_name, std::string(15, '\x7F')));
    const DriveDates d = drive_dates_read(*s);
    EXPECT_EQ(d.last_scan, 0u);
    EXPECT_EQ(d.last_repair, 0u);
}

// A date prints as a three-letter month, the day without padding, the year, and a 24-hour time.
// Seconds and milliseconds are cut off, not rounded, and a zero time prints N/A.
TEST(Settings, DriveDateText) {
    struct Case {
        LocalTime when;
        const char* text;
    };
    const Case cases[] = {
        {{2026, 3, 7, 9, 5, 3, 0}, "Mar 7 2026 09:05"},
        {{1999, 12, 31, 23, 59, 59, 999}, "Dec 31 1999 23:59"},
        {{2024, 1, 15, 0, 0, 0, 0}, "Jan 15 2024 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(drive_date_text(file_time_from_local(c.when)), c.text);
    EXPECT_EQ(drive_date_text(0), "N/A");
}

}  // namespace
}  // namespace halvora
