/*
 * Tests the drive-properties feature: building one text column per listed partition record, laying
 * the columns out as fixed-width CRLF text, proposing a file name, and saving that text through
 * the session's dialogs. The helpers make partition records, a minimal NTFS boot sector, and a
 * session over a real image whose layout is already built. Each real-drive test needs
 * `layout_build` to run before `drive_properties_build`. `drive_properties_save` is only called
 * with properties that a successful build has filled.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "structures/boot_sector.h"
#include "structures/explore_fixture.h"
#include "structures/layout.h"
#include "structures/properties.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Turns the file's bytes into a string, so the saved file can be compared with `p.text` byte for
// byte, CR LF included.
std::string file_text(const std::string& path) {
    auto b = read_file_bytes(path);
    return {b.begin(), b.end()};
}

// Only the name and the sector bounds are set. Every other field keeps its default, so the callers
// set flags such as `is_extended` themselves.
PartitionRecord record(const char* name, uint32_t start, uint32_t end) {
    PartitionRecord r;
    r.name = name;
    r.start = start;
    r.end = end;
    return r;
}

// Fills the standard boot-sector fields at their usual offsets: OEM text at 3, bytes per sector at
// 11, sectors per cluster at 13, heads at 26, and the 55 AA signature at 510. The reserved-sector
// count at 14 stays zero, which is why the NTFS rows below expect "0" reserved sectors.
std::array<uint8_t, 512> ntfs_boot_sector() {
    std::array<uint8_t, 512> b{};
    std::memcpy(&b[3], "NTFS    ", 8);
    put_le16(&b[11], 512);
    b[13] = 8;
    put_le16(&b[26], 255);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// The drive of a real image, its layout built as the main window builds it.
struct RealDrive {
    // Members are built in declaration order: the image is made inside `env.dir`, and then the
    // session opens that image as its one drive.
    TestEnv env;
    ExploreDisk disk = make_explore_disk(env.dir);
    std::unique_ptr<Session> s = env.session({{disk.image, false, false}});

    // The selected drive text has to be set before the layout is built. A failed build is
    // recorded, but construction still finishes.
    RealDrive() {
        s->main.selected_drive_text = "Disk 0";
        EXPECT_TRUE(layout_build(*s, "Disk 0", true));
    }
};

}  // namespace

TEST(DriveProperties, TextFormOfARealDisk) {
    RealDrive d;
    DriveProperties p;
    // The build opens the drive to read its boot sectors. The last check shows that it closes the
    // drive before returning.
    ASSERT_TRUE(drive_properties_build(*d.s, p));
    EXPECT_EQ(p.label, "Physical Disk: Disk 0");
    // The longest name, "Partition 0 (20.00 MB)", is 22 characters: every cell is 23 wide.
    EXPECT_EQ(p.column_width, 23u);
    // Total Sectors is end minus start, so 0..131071 gives 131071 and 2048..43007 gives 40959.
    // Capacity is 40959 × 512 bytes, which is about 19.9995 MiB and prints as "20.00 MB". The
    // percentage is 40959 / 131071, about 31.25%. The Entire Disk column shows Unknown in every
    // boot-sector row.
    EXPECT_EQ(p.text,
              "Drive Properties       Entire Disk            Partition 0 (20.00 MB) Partition 1 (20.00 MB) \r\n"
              "From Sector            0                      2048                   43008                  \r\n"
              "To Sector              131071                 43007                  83967                  \r\n"
              "Total Sectors          131071                 40959                  40959                  \r\n"
              "File System            Unknown                FAT 16                 NTFS                   \r\n"
              "Bytes Per Sector       Unknown                512                    512                    \r\n"
              "Sectors Per Cluster    Unknown                4                      8                      \r\n"
              "Reserved Sectors       Unknown                4                      0                      \r\n"
              "Disk Heads             Unknown                4                      255                    \r\n"
              "Capacity               64.00 MB               20.00 MB               20.00 MB               \r\n"
              "Percentage of Disk     100.00%                31.25%                 31.25%                 \r\n");
    // The handle is empty again after the build, even though the build read the disk.
    EXPECT_FALSE(d.s->device.handle) << "the device is closed again";
}

// Feeds `drive_properties_column` records, a whole-disk record and a boot sector directly, with no
// session. Each case checks every cell of one column.
TEST(DriveProperties, Columns) {
    const auto ntfs = ntfs_boot_sector();
    const std::array<uint8_t, 512> blank{};
    auto lower_case_ntfs = ntfs_boot_sector();
    std::memcpy(&lower_case_ntfs[3], "ntfs", 4);  // letter case counts
    struct Case {
        const char* what;
        PartitionRecord r;
        PartitionRecord whole;
        const uint8_t* boot;
        std::array<const char*, kPropertiesRows> cells;
    };
    // Worked values: 100000000 × 512 bytes / 2^30 = 47.68 GB. 1500 × 512 / 1024 = 750.00 KB, and
    // 1500 / 3000000 = 0.05%. 64 sectors = 32.00 KB, a share too small to print, which shows as
    // "<0.01%". 1e9 × 512 / 2^30 = 476.84 GB, with bounds above 2^31. A whole disk of zero sectors
    // gives "0 Bytes" and "0.00%" rather than a division by zero.
    const Case cases[] = {
        {"half of the disk", record("P", 100000000, 200000000), record("Entire Disk", 0, 200000000),
         ntfs.data(),
         {"100000000", "200000000", "100000000", "NTFS", "512", "8", "0", "255", "47.68 GB", "50.00%"}},
        {"small, without a file-system text", record("P", 63, 1563), record("Entire Disk", 0, 3000000),
         blank.data(),
         {"63", "1563", "1500", "FAT 12", "Unknown", "Unknown", "Unknown", "Unknown", "750.00 KB", "0.05%"}},
        {"large, without one", record("P", 63, 3063), record("Entire Disk", 0, 3000000),
         lower_case_ntfs.data(),
         {"63", "3063", "3000", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "1.46 MB", "0.10%"}},
        {"a sliver", record("P", 63, 64 + 63), record("Entire Disk", 0, 4000000000u), ntfs.data(),
         {"63", "127", "64", "NTFS", "512", "8", "0", "255", "32.00 KB", "<0.01%"}},
        {"beyond 2^31 sectors", record("P", 3000000000u, 4000000000u), record("Entire Disk", 0, 4000000000u),
         ntfs.data(),
         {"3000000000", "4000000000", "1000000000", "NTFS", "512", "8", "0", "255", "476.84 GB", "25.00%"}},
        {"a disk without sectors", record("Entire Disk", 0, 0), record("Entire Disk", 0, 0), blank.data(),
         {"0", "0", "0", "FAT 12", "Unknown", "Unknown", "Unknown", "Unknown", "0 Bytes", "0.00%"}},
    };
    // The failure message names both the case and the row, so one failing cell points to itself.
    for (const Case& c : cases) {
        const PropertiesColumn col = drive_properties_column(c.r, c.whole, c.boot);
        for (size_t i = 0; i < kPropertiesRows; ++i)
            EXPECT_EQ(col.cells[i], c.cells[i]) << c.what << ": " << kPropertiesRowNames[i];
    }
}

// Extended records and a one-sector record (100..101) get no column. The Entire Disk record does
// get one.
TEST(DriveProperties, WhichRecordsGetAColumnAndHowWideTheyAre) {
    PartitionRecord extended = record("Extended", 100, 5000);
    extended.is_extended = true;
    EXPECT_FALSE(drive_properties_lists(extended));
    EXPECT_FALSE(drive_properties_lists(record("Placeholder", 100, 101)));
    EXPECT_TRUE(drive_properties_lists(record("Entire Disk", 0, 5000)));

    size_t width = 0;
    const std::string name49(49, 'n');
    std::vector<PropertiesColumn> columns(1);
    columns[0].heading = name49;
    // A 49-character heading makes every cell 50 wide. "Drive Properties" (16 characters) is
    // therefore padded with 34 spaces, and the heading is followed by one space.
    const std::string text = drive_properties_text(columns, &width);
    EXPECT_EQ(width, 50u);
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "Drive Properties" + std::string(34, ' ') + name49 + " ");
    size_t lines = 0;
    // Counts CR LF pairs. The heading line plus one line per row gives 11 lines.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 11u);
}

// With the first `DriveId` field false, the name starts with the drive letter. With it true, the
// name starts with the disk number, which can have more than one digit (30).
TEST(DriveProperties, ProposedFileNames) {
    TestEnv env;
    auto s = env.session();
    s->remembered_drive = DriveId{false, 'C', 0};
    EXPECT_EQ(drive_properties_file_name(*s), "C_Drive_Properties.txt");
    s->remembered_drive = DriveId{true, 0, 1};
    EXPECT_EQ(drive_properties_file_name(*s), "1_Drive_Properties.txt");
    s->remembered_drive = DriveId{true, 0, 30};
    EXPECT_EQ(drive_properties_file_name(*s), "30_Drive_Properties.txt");
}

// The first flag of the session's drive entry is true here, and the label comes out as "Logical
// Drive: C:" with a single Entire Disk column.
TEST(DriveProperties, LabelOfAVolume) {
    TestEnv env;
    SyntheticDisk v(8000);
    v.save(env.file("volume.img"));
    auto s = env.session({{env.file("volume.img"), true, false}});
    s->main.selected_drive_text = "C:";
    ASSERT_TRUE(layout_build(*s, "C:", true));
    DriveProperties p;
    ASSERT_TRUE(drive_properties_build(*s, p));
    EXPECT_EQ(p.label, "Logical Drive: C:");
    ASSERT_EQ(p.columns.size(), 1u);
    EXPECT_EQ(p.columns[0].heading, "Entire Disk");
}

TEST(DriveProperties, ADriveThatCannotBeOpenedBuildsNothing) {
    TestEnv env;
    auto s = env.session({{env.file("missing.img"), false, false}});
    s->main.selected_drive_text = "Disk 0";
    // The missing image makes the device open fail. The retry question is answered No, so the
    // build gives up with no columns, and that question is the only text shown.
    env.ui.answer(Answer::no);
    DriveProperties p;
    EXPECT_FALSE(drive_properties_build(*s, p));
    EXPECT_TRUE(p.columns.empty());
    EXPECT_EQ(env.ui.texts(),
              std::vector<std::string>{"The drive is not ready.\r\nWould you like to try again?"});
}

// Every save pops one queued file choice from the shared test UI. Messages are cleared between
// steps so that each step's indices start at 0.
TEST(DriveProperties, SaveAsksAndReports) {
    RealDrive d;
    TestEnv& env = d.env;
    DriveProperties p;
    ASSERT_TRUE(drive_properties_build(*d.s, p));
    const std::string path = env.file("Disk_Properties.txt");

    // A new file: written, and said so.
    env.ui.file_choices.push_back(path);
    EXPECT_TRUE(drive_properties_save(*d.s, p));
    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    const FileDialog& dialog = env.ui.file_dialogs[0];
    EXPECT_EQ(dialog.title, "Please select the directory to save the drive properties to");
    // The proposed name comes from disk number 0 of "Disk 0".
    EXPECT_EQ(dialog.proposed_name, "0_Drive_Properties.txt");
    ASSERT_EQ(dialog.filters.size(), 2u);
    EXPECT_EQ(dialog.filters[0].name, "Text Files");
    EXPECT_EQ(dialog.filters[0].pattern, "*.txt");
    EXPECT_EQ(dialog.filters[1].name, "All Files");
    EXPECT_EQ(dialog.filters[1].pattern, "*.*");
    EXPECT_EQ(file_text(path), p.text);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Drive Properties file has been created successfully.");
    EXPECT_EQ(env.ui.messages[0].caption, "Drive Properties file created");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);

    // An existing file: No keeps it as it was.
    write_file_bytes(path, {'x'});
    env.ui.messages.clear();
    env.ui.file_choices.push_back(path);
    env.ui.answer(Answer::no);
    EXPECT_FALSE(drive_properties_save(*d.s, p));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "The file " + path + " already exists. Do you want to replace the existing file?");
    EXPECT_EQ(env.ui.messages[0].caption, "File already exists");
    EXPECT_EQ(env.ui.messages[0].buttons, Buttons::yes_no);
    EXPECT_EQ(file_text(path), "x");

    // Yes replaces it.
    env.ui.file_choices.push_back(path);
    env.ui.answer(Answer::yes);
    EXPECT_TRUE(drive_properties_save(*d.s, p));
    EXPECT_EQ(file_text(path), p.text);

    // A dialog cancelled says nothing.
    env.ui.messages.clear();
    // An empty choice stands for a cancelled dialog.
    env.ui.file_choices.push_back(std::nullopt);
    EXPECT_FALSE(drive_properties_save(*d.s, p));
    EXPECT_TRUE(env.ui.messages.empty());

    // A folder that does not exist.
    env.ui.file_choices.push_back(env.file("no/such/folder/p.txt"));
    EXPECT_FALSE(drive_properties_save(*d.s, p));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Unable to create output file.");
    EXPECT_EQ(env.ui.messages[0].caption, "File Error");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);

    // A device is never written to, nor replaced by a file: refused before the replace question.
    if (std::filesystem::exists("/dev/full")) {
        env.ui.messages.clear();
        env.ui.file_choices.push_back("/dev/full");
        EXPECT_FALSE(drive_properties_save(*d.s, p));
        ASSERT_EQ(env.ui.messages.size(), 1u);
        EXPECT_EQ(env.ui.messages[0].text, "The file /dev/full is a device or a pipe, not a file.\r\n"
                                           "Please select another location for the file.");
        EXPECT_EQ(env.ui.messages[0].caption, "File Error");
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }

    // A file the disk cannot hold whole: reported, and the file already there stays as it was.
    env.ui.messages.clear();
    env.ui.file_choices.push_back(path);
    env.ui.answer(Answer::yes);
    write_file_bytes(path, {'x'});
    // With SIGXFSZ ignored, a write past the 10-byte size limit fails with an error instead of
    // killing the test process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit tiny = old_limit;
    tiny.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    const bool saved = drive_properties_save(*d.s, p);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    // Message 0 is the replace question and message 1 is the failure. The old "x" survives, so the
    // failed save did not leave the existing file cut short.
    ASSERT_EQ(env.ui.messages.size(), 2u);
    EXPECT_EQ(env.ui.messages[1].text, "Drive Properties file creation failed.");
    EXPECT_EQ(env.ui.messages[1].caption, "Drive Properties file error");
    EXPECT_EQ(env.ui.messages[1].icon, Icon::warning);
    EXPECT_EQ(file_text(path), "x");
}
