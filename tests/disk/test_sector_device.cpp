/*
 * Tests the sector layer: reads, writes, size and transfer-unit probing, and opening the selected
 * drive, run against an in-memory FaultDisk and against real image files. FaultSession builds a
 * session whose only drive path is redirected through fault_opener to a FaultDisk, then opens
 * physical disk 0 from it. Faults set on the disk before or after construction take effect on the
 * device's next call, since the device reaches the disk through the opener. Results are checked
 * through the disk's logs and counters, the session's state and the messages the test UI records.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// A session whose disk 0 is the given fault disk.
struct FaultSession {
    // Declared first, so it is built before the session that uses it and destroyed after the
    // device and the session.
    TestEnv env;
    std::shared_ptr<FaultDisk> disk;
    std::unique_ptr<Session> s;
    std::unique_ptr<Device> dev;

    // The device is opened in the requested mode; on failure dev stays null and the error code is
    // dropped, so tests that need a device assert on it.
    explicit FaultSession(std::shared_ptr<FaultDisk> d, OpenMode mode = OpenMode::working)
        : disk(std::move(d)) {
        const std::string path = env.file("fault.img");
        s = env.session({{path, false, false}});
        // Must be set before device_open, or the open would reach the real file at path instead of
        // the fault disk.
        s->machine.opener = fault_opener({{path, disk}});
        int error = 0;
        // Physical disk number 0, the session's first and only drive entry.
        dev = device_open(*s, DriveId{true, 0, 0}, mode, &error);
    }
};

// Byte i is seed + 7i modulo 256, so the values repeat every 256 bytes and each run holds exactly
// one zero; for seed 9 the zero falls at byte 145.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

}  // namespace

TEST(SectorRead, SuccessRulesAndWhatTheBufferHolds) {
    auto disk = FaultDisk::of_size(100);
    auto content = pattern(100 * 512, 3);
    disk->bytes = content;
    // Sector 50 is unreadable, so any read covering it fails as a whole.
    disk->bad_sectors = {{50, 50}};
    FaultSession f(disk);
    ASSERT_TRUE(f.dev);
    std::vector<uint8_t> buf(8 * 512, 0xEE);

    // A whole read counts once and returns count * 512.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 10, 8, buf.data()), 8u * 512);
    EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + 10 * 512, 8 * 512));
    // The counter moves only for successful reads; it stays at 1 after the failure below.
    EXPECT_EQ(f.s->read_counter.load(), 1u);

    // A failed read gives 0 and zeroes the first sector only.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // Sectors 48 to 51 cross the bad sector 50.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 48, 4, buf.data()), 0u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(buf[512], 0xEE);
    EXPECT_EQ(f.s->read_counter.load(), 1u);

    // A read that runs off the end still reports count * 512, and the part the device did not
    // transfer reads as zeros rather than what the buffer held before.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // On a 100-sector disk, sectors 98 to 101 transfer only 98 and 99; the other 1024 bytes are
    // zeroed and the result is still 2048.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 98, 4, buf.data()), 4u * 512);
    EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + 98 * 512, 2 * 512));
    EXPECT_TRUE(std::all_of(buf.begin() + 2 * 512, buf.begin() + 4 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(buf[4 * 512], 0xEE);

    // Wholly past the end: nothing transferred is a failure.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 100, 1, buf.data()), 0u);
}

// 0xFFFFFFFF * 512 is 0x1FFFFFFFE00, which needs 41 bits; any 32-bit offset arithmetic would wrap.
TEST(SectorRead, HighestSectorNumberNeedsAFortyOneBitOffset) {
    auto disk = FaultDisk::of_size(4);
    FaultSession f(disk);
    std::vector<uint8_t> buf(512);
    disk->read_log.clear();
    // The read fails on a 4-sector disk, but the log still shows which byte offset was asked for.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 0xFFFFFFFFu, 1, buf.data()), 0u);
    ASSERT_EQ(disk->read_log.size(), 1u);
    EXPECT_EQ(disk->read_log[0].first, 0xFFFFFFFFull * 512);
    // The count is taken modulo 65,536: 65,537 sectors reads one.
    std::vector<uint8_t> big(512);
    // 65,537 modulo 65,536 is 1, so one 512-byte sector is read into the one-sector buffer while
    // the result reports the count as given.
    EXPECT_EQ(sector_read(*f.s, *f.dev, 0, 65537, big.data()), 65537u * 512);
    EXPECT_EQ(disk->read_log.back().second, 512u);
}

// The probe answers with the disk's minimum transfer size in sectors, or 0 when no read size
// works.
TEST(TransferUnit, FoundByTheSmallestReadThatSucceeds) {
    struct Case { uint32_t min_sectors; bool refuse_all; uint32_t unit; } cases[] = {
        {1, false, 1}, {4, false, 4}, {8, false, 8}, {1, true, 0},
    };
    for (const auto& c : cases) {
        auto disk = FaultDisk::of_size(256);
        disk->min_transfer_sectors = c.min_sectors;
        // One bad range spanning every offset makes every read fail.
        if (c.refuse_all) disk->bad_sectors = {{0, UINT64_MAX}};
        FaultSession f(disk);
        EXPECT_EQ(transfer_unit_probe(*f.s, *f.dev), c.unit) << c.min_sectors;
    }
}

// A partial write of 1000 bytes still counts as failure; the refusal text stands in for a mounted
// file system and blocks the write entirely, as probe mode does.
TEST(SectorWrite, ReportsSuccessOnlyWhenEveryByteReachedTheDevice) {
    struct Case {
        const char* what;
        bool fail;
        int64_t partial;
        std::string refusal;
        OpenMode mode;
        uint32_t result;
        size_t bytes_changed;
    } cases[] = {
        {"whole write", false, -1, "", OpenMode::working, 4, 4 * 512},
        {"failing write", true, -1, "", OpenMode::working, 0, 0},
        {"write stopping part-way", false, 1000, "", OpenMode::working, 0, 1000},
        {"mounted file system", false, -1, "/dev/sdz1 is mounted on /mnt.", OpenMode::working, 0, 0},
        {"opened for probing", false, -1, "", OpenMode::probe, 0, 0},
    };
    for (const auto& c : cases) {
        auto disk = FaultDisk::of_size(16);
        disk->fail_writes = c.fail;
        disk->partial_write_bytes = c.partial;
        disk->write_refusal = c.refusal;
        FaultSession f(disk, c.mode);
        auto data = pattern(4 * 512, 9);
        EXPECT_EQ(sector_write(*f.s, *f.dev, 2, 4, data.data()), c.result) << c.what;
        size_t changed = 0;
        // A fresh fault disk holds zeros, so a zero in the data cannot show whether it was
        // written; only nonzero matching bytes count.
        for (size_t i = 0; i < data.size(); ++i) changed += disk->bytes[2 * 512 + i] == data[i] && data[i] != 0;
        size_t nonzero = 0;
        // For seed 9 the zeros fall at bytes 145, 401, 657 and 913, so the partial case expects
        // 996 and the whole write 2040.
        for (size_t i = 0; i < c.bytes_changed; ++i) nonzero += data[i] != 0;
        EXPECT_EQ(changed, nonzero) << c.what;
    }
}

// The highest sector is the sector count rounded down to even, minus one, capped at 0xFFFFFFFF:
// 1,000,001 sectors gives 999,999 and 0xFFFFFFFF sectors gives 0xFFFFFFFD.
TEST(DeviceSize, HighestSectorRoundsTheCountDownToEven) {
    struct Case { uint64_t bytes; uint32_t highest; } cases[] = {
        {1000001ull * 512, 999999},      {1000000ull * 512, 999999}, {1000000ull * 512 + 300, 999999},
        {512, 0},                        {0, 0},                     {2 * 512, 1},
        {(1ull << 32) * 512, 0xFFFFFFFF}, {6ull << 40, 0xFFFFFFFF},  {(0xFFFFFFFFull) * 512, 0xFFFFFFFD},
    };
    for (const auto& c : cases) {
        auto disk = FaultDisk::of_size(1);
        disk->reported_size = c.bytes;
        FaultSession f(disk);
        EXPECT_EQ(device_highest_sector(*f.dev, nullptr), c.highest) << c.bytes;
        // Unlike the highest sector, sector_count is the plain byte count over 512, with no
        // rounding.
        EXPECT_EQ(f.dev->sector_count, c.bytes / 512) << c.bytes;
    }
    // Without a size the geometry answers, in 32-bit arithmetic.
    auto disk = FaultDisk::of_size(1);
    // With no size reported, the product of the geometry's first three fields gives the answer:
    // 1000 * 255 * 63 - 1 = 16,064,999.
    disk->size_unknown = true;
    disk->geometry = Geometry{1000, 255, 63, 512};
    FaultSession f(disk);
    Geometry g;
    EXPECT_EQ(device_highest_sector(*f.dev, &g), 1000u * 255 * 63 - 1);
    EXPECT_EQ(g.bytes_per_sector, 512u);
    // Removing the geometry after opening changes the next answer, so the geometry is asked for at
    // each call.
    disk->geometry.reset();
    EXPECT_EQ(device_highest_sector(*f.dev, nullptr), 0u);
}

TEST(ImageFiles, ReadWriteAndSizeOfARealFile) {
    TestEnv env;
    const std::string img = env.file("odd.img");
    // 1636 bytes hold three whole sectors; three rounds down to two, so the highest sector is 1.
    auto content = pattern(3 * 512 + 100, 1);  // not a whole number of sectors
    write_file_bytes(img, content);
    auto s = env.session({{img, false, false}});
    int error = -1;
    auto dev = device_open(*s, DriveId{true, 0, 0}, OpenMode::working, &error);
    ASSERT_TRUE(dev) << error;
    EXPECT_EQ(device_highest_sector(*dev, nullptr), 1u);
    std::vector<uint8_t> buf(2 * 512, 0xEE);
    // Only 100 bytes of sector 3 exist; the rest of the 1024 reported bytes read as zero.
    EXPECT_EQ(sector_read(*s, *dev, 3, 2, buf.data()), 1024u);
    EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + 3 * 512, 100));
    EXPECT_EQ(buf[100], 0);
    auto data = pattern(512, 77);
    // sector_write returns sectors written, where sector_read returns bytes.
    EXPECT_EQ(sector_write(*s, *dev, 1, 1, data.data()), 1u);
    auto after = read_file_bytes(img);
    EXPECT_EQ(0, std::memcmp(after.data() + 512, data.data(), 512));
    // The write to sector 1 leaves sector 0 as it was.
    EXPECT_EQ(0, std::memcmp(after.data(), content.data(), 512));
    EXPECT_TRUE(device_lock(*dev).empty());

    // A read-only image still opens for analysis, and is never written.
    chmod(img.c_str(), 0444);
    auto ro = device_open(*s, DriveId{true, 0, 0}, OpenMode::working, &error);
    // A root process can open a 0444 file for writing, so the read-only checks run only for other
    // users.
    if (geteuid() != 0) {  // root may write whatever the mode says
        ASSERT_TRUE(ro);
        EXPECT_EQ(sector_read(*s, *ro, 0, 1, buf.data()), 512u);
        EXPECT_EQ(sector_write(*s, *ro, 0, 1, data.data()), 0u);
    }
}

// Writes whose durability waits for one flush at the end are still read back at once, by the
// device and by anyone reading the file, and in a window as in the whole image; a probe device
// never takes writes, deferred or not.
TEST(ImageFiles, DeferredWritesReadBackAndFlush) {
    TestEnv env;
    const std::string img = env.file("disk.img");
    write_file_bytes(img, pattern(64 * 512, 3));
    auto s = env.session({{img, false, false}});
    auto probe = device_open(*s, DriveId{true, 0, 0}, OpenMode::probe);
    ASSERT_TRUE(probe);
    // A probe device refuses deferred durability, just as it refuses writes.
    EXPECT_FALSE(device_defer_durability(*probe));

    struct Case {
        const char* name;
        DeviceLocation where;
        uint64_t first_byte;  // of the device within the image
    };
    // The window starts 16 sectors into the image and is 8 sectors long, so its sector 5 is image
    // sector 21.
    const Case cases[] = {{"whole image", {img, 0, std::nullopt}, 0}, {"window", {img, 16 * 512, 8 * 512}, 16 * 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = device_open_location(c.where, OpenMode::working);
        ASSERT_TRUE(dev);
        ASSERT_TRUE(device_defer_durability(*dev));
        const auto data = pattern(2 * 512, 40);
        EXPECT_EQ(sector_write(*s, *dev, 5, 2, data.data()), 2u);
        std::vector<uint8_t> back(2 * 512);
        EXPECT_EQ(sector_read(*s, *dev, 5, 2, back.data()), 2u * 512);
        EXPECT_EQ(back, data);
        const std::vector<uint8_t> file = read_file_bytes(img);
        // The written bytes are in the file before any flush.
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + c.first_byte + 5 * 512, file.begin() + c.first_byte + 7 * 512),
                  data);
        EXPECT_TRUE(device_flush(*dev));
        // A second flush with nothing pending still succeeds.
        EXPECT_TRUE(device_flush(*dev)) << "nothing deferred any more";
        const auto more = pattern(512, 41);
        EXPECT_EQ(sector_write(*s, *dev, 7, 1, more.data()), 1u) << "durable writes again";
        EXPECT_EQ(sector_write(*s, *probe, 7, 1, more.data()), 0u);
    }
}

TEST(ImageFiles, WindowOntoPartOfAnImage) {
    TestEnv env;
    const std::string img = env.file("disk.img");
    auto content = pattern(64 * 512, 5);
    write_file_bytes(img, content);
    int error = 0;
    auto dev = device_open_location({img, 16 * 512, 8 * 512}, OpenMode::working, &error);
    ASSERT_TRUE(dev);
    auto s = env.session();
    // Eight sectors, already even, give highest sector 7.
    EXPECT_EQ(device_highest_sector(*dev, nullptr), 7u);
    std::vector<uint8_t> buf(4 * 512);
    // Window sectors 6 and 7 are image sectors 22 and 23; sectors 8 and 9 lie past the window and
    // read as zeros.
    EXPECT_EQ(sector_read(*s, *dev, 6, 4, buf.data()), 4u * 512);  // short at the window's end
    EXPECT_EQ(0, std::memcmp(buf.data(), content.data() + 22 * 512, 2 * 512));
    EXPECT_EQ(buf[2 * 512], 0);
    auto data = pattern(512, 99);
    // Window sector 8 is outside the window even though the image continues.
    EXPECT_EQ(sector_write(*s, *dev, 8, 1, data.data()), 0u);  // past the window
    EXPECT_EQ(sector_write(*s, *dev, 7, 1, data.data()), 1u);
    EXPECT_EQ(0, std::memcmp(read_file_bytes(img).data() + 23 * 512, data.data(), 512));
}

TEST(OpenSelectedDrive, NotReadyAsksUntilNo) {
    auto disk = FaultDisk::of_size(64);
    disk->open_error = ENOMEDIUM;
    FaultSession f(disk);
    // Both flags start set so the test can see that giving up clears them.
    f.s->main.operation_running = true;
    f.s->main.diagnose_is_cancel = true;
    // Two Yes answers and then No give three prompts and three open attempts.
    f.env.ui.answer(Answer::yes);
    f.env.ui.answer(Answer::yes);
    f.env.ui.answer(Answer::no);
    const int opens_before = disk->opens;
    EXPECT_FALSE(open_selected_drive(*f.s, "Disk 0 (32.00 KB)"));
    ASSERT_EQ(f.env.ui.messages.size(), 3u);
    for (const auto& m : f.env.ui.messages) {
        EXPECT_EQ(m.text, "The drive is not ready.\r\nWould you like to try again?");
        EXPECT_EQ(m.caption, "Drive error");
        EXPECT_EQ(m.icon, Icon::warning);
        EXPECT_EQ(m.buttons, Buttons::yes_no);
    }
    EXPECT_EQ(disk->opens - opens_before, 3);
    // Each asking says how often it was answered Yes already, so a port answering for nobody
    // can stop.
    EXPECT_EQ(f.env.ui.retry_counts, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(f.s->main.operation_running);
    EXPECT_FALSE(f.s->main.diagnose_is_cancel);
    EXPECT_EQ(f.s->main.diagnose_tip, "Drive scan options");
    EXPECT_FALSE(f.s->device.handle);
}

TEST(OpenSelectedDrive, ReadyOnTheSecondTry) {
    auto disk = FaultDisk::of_size(1000001);
    FaultSession f(disk);
    // Set after FaultSession opened its device, so only open_selected_drive's own open fails,
    // once.
    disk->open_error = ENOMEDIUM;
    disk->open_failures = 1;
    f.env.ui.answer(Answer::yes);
    ASSERT_TRUE(open_selected_drive(*f.s, "Disk 0 (488.28 MB)"));
    EXPECT_EQ(f.env.ui.messages.size(), 1u);
    // 1,000,001 sectors round down to 1,000,000, minus one.
    EXPECT_EQ(f.s->device.highest_sector, 999999u);
    EXPECT_TRUE(f.s->device.identity.physical);
    ASSERT_TRUE(f.s->remembered_drive);
    EXPECT_EQ(f.s->remembered_drive->number, 0);
    // The name is the disk number as one raw byte, then the highest sector in hex: 999,999 is
    // F423F.
    EXPECT_EQ(f.s->drive_entry_name, std::string(1, '\0') + "F423F");
}

TEST(OpenSelectedDrive, OtherErrorsShowTheirText) {
    // Permission errors share one text; other known errors show their system text; an unknown code
    // shows a generic text naming the path and the code.
    struct Case { int error; const char* text; } cases[] = {
        {EACCES, "You must be logged in with Administrator rights to use Halvora Professional.\r\n"
                 "Right mouse click the program icon and select \"Run as ... Administrator\""},
        {EPERM, "You must be logged in with Administrator rights to use Halvora Professional.\r\n"
                "Right mouse click the program icon and select \"Run as ... Administrator\""},
        {EIO, "Input/output error"},
        {EBUSY, "Device or resource busy"},
        {4000, "An error occured while trying to open specified drive! (%s)\r\nThe error return code was 4000"},
    };
    for (const auto& c : cases) {
        auto disk = FaultDisk::of_size(8);
        disk->open_error = c.error;
        FaultSession f(disk);
        EXPECT_FALSE(open_selected_drive(*f.s, "Disk 0"));
        ASSERT_EQ(f.env.ui.messages.size(), 1u) << c.error;
        std::string expected = c.text;
        // The generic text carries the drive path where the case holds %s.
        if (auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, f.env.file("fault.img"));
        EXPECT_EQ(f.env.ui.messages[0].text, expected);
        // This caption is "Drive Error", while the not-ready prompt uses "Drive error".
        EXPECT_EQ(f.env.ui.messages[0].caption, "Drive Error");
        EXPECT_EQ(f.env.ui.messages[0].buttons, Buttons::ok);
    }
}

TEST(OpenSelectedDrive, PathsThatAreNoDrive) {
    TestEnv env;
    std::filesystem::create_directories(env.file("a-folder"));
    auto s = env.session({{env.file("a-folder"), false, false}, {env.file("missing.img"), false, false}});
    EXPECT_FALSE(open_selected_drive(*s, "Disk 0"));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    // A directory fails with the system's text for that error, not with the not-ready prompt.
    EXPECT_EQ(env.ui.messages[0].text, "Is a directory");
    // A missing image is a drive that is not ready.
    env.ui.answer(Answer::no);
    EXPECT_FALSE(open_selected_drive(*s, "Disk 1"));
    EXPECT_EQ(env.ui.messages.back().caption, "Drive error");
    // A text that names no drive opens nothing and asks nothing.
    EXPECT_FALSE(open_selected_drive(*s, "Physical Drives:"));
    // The count stays at two: no third message was shown.
    EXPECT_EQ(env.ui.messages.size(), 2u);
}

TEST(OpenSelectedDrive, EntryNameOfAVolumeAndOfDiskTwelve) {
    // A volume's name is its letter followed by the value in uppercase hex with no leading zeros.
    EXPECT_EQ(drive_entry_name(DriveId{false, 'C', 0}, 0x1D1C2FF), "C1D1C2FF");
    // A disk number is written as a single raw byte, so disk 12 gives byte 0x0C.
    EXPECT_EQ(drive_entry_name(DriveId{true, 0, 12}, 0xFF), std::string("\x0c") + "FF");
    EXPECT_EQ(drive_entry_name(DriveId{true, 0, 0}, 0xFF), std::string(1, '\0') + "FF");
}
