/*
 * Tests scan_data_area, which walks a sector range of an opened drive and records bad batches and
 * lost volumes as results and log lines, while updating progress, cancel and hold state. Each test
 * builds a FaultDisk with chosen bad sectors, sizes or boot sectors and passes it to the fixture's
 * open. It then runs one scan on a DataScanState and checks the result list, the stripped log, the
 * progress texts and the disk's read count or read log. The read hook installed by open lets a
 * test act between transfers. The expected numbers follow one pattern: read-ahead transfers of up
 * to 2,048 sectors, then, when a transfer fails, re-reads in 128-sector batches, where each
 * failing batch gives one result at its first sector.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/data_scan.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::FaultDisk;
using test::TestEnv;

// The opening log line and the timestamp prefix that logged() removes, so expectations hold only
// message text.
const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
const std::string kStamp = "March 7, 09:05:03 - ";

// A fault disk opened as disk 0 with the whole-disk record only, logging on, and the list
// empty as a scan leaves it before its data-area scan.
struct DataScanTest : ::testing::Test {
    TestEnv env;
    std::shared_ptr<FaultDisk> disk;
    std::unique_ptr<Session> s;
    DataScanState scan;
    // Run by the read hook after every read; left empty unless a test sets it.
    std::function<void()> after_read;

    // Replaces the disk, session, partitions, results and log on each call, so loops call it once
    // per case; the scan member is left as the previous run left it.
    void open(std::shared_ptr<FaultDisk> d, uint32_t first, uint32_t last,
              uint32_t settings = scan_bad_sectors | check_lost_partitions) {
        disk = std::move(d);
        const std::string path = env.file("disk.img");
        // When reported_size is set it sizes the backing file, which is how the first test gets a
        // 12,288-sector device over 10,000 sectors of bytes.
        test::make_sparse_file(path, disk->reported_size.value_or(disk->bytes.size()));
        s = env.session({{path, false, false}});
        // Reads of path go to the registered FaultDisk, and the second hook runs after_read after
        // each one.
        s->machine.opener = test::read_hooked_opener(test::fault_opener({{path, disk}}),
                                                      {{}, [this] { if (after_read) after_read(); }});
        ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
        s->device.transfer_unit = 1;
        s->layout.sector_limit = s->device.highest_sector;
        PartitionRecord whole;
        whole.end = s->device.highest_sector;
        whole.name = "Entire Disk";
        s->partitions = {whole};
        s->layout.scan_first = first;
        s->layout.scan_last = last;
        s->settings = settings;
        s->diag.scan_type = kScanTypeDriveDiagnostics;
        results_reset(*s);
        // Each session starts as a first run, without the lines of the one before.
        std::filesystem::remove(log_file_path(*s));
        log_enable(*s);
        // Counters are cleared only after opening, so the reads made by open_selected_drive (its
        // first 16 sectors, per the last test) never show in a test's counts.
        disk->reads = 0;
        disk->read_log.clear();
    }

    // The opening line is removed only when the log starts with it, and the stamp is removed
    // wherever it occurs.
    std::string logged() const {
        std::string text = log_text(*s);
        if (text.compare(0, kStarted.size(), kStarted) == 0) text.erase(0, kStarted.size());
        for (size_t at; (at = text.find(kStamp)) != std::string::npos;) text.erase(at, kStamp.size());
        return text;
    }
    std::vector<DiagnosticResult> results() const { return results_snapshot(*s); }
};

// One expected row: mark, fs_code and size are compared with parameter2, parameter3 and parameter4
// and default to 0.
struct Found {
    int32_t code;
    uint64_t sector;
    uint64_t mark = 0;
    uint64_t fs_code = 0;
    uint64_t size = 0;
};

// The count is asserted first, so a list of the wrong length stops this helper before indexing;
// the index streamed with each check names the failing row.
void expect_results(const std::vector<DiagnosticResult>& got, const std::vector<Found>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].check_code, want[i].code) << i;
        EXPECT_EQ(got[i].sector, want[i].sector) << i;
        EXPECT_EQ(got[i].parameter2, want[i].mark) << i;
        EXPECT_EQ(got[i].parameter3, want[i].fs_code) << i;
        EXPECT_EQ(got[i].parameter4, want[i].size) << i;
    }
}

TEST_F(DataScanTest, UnreadableBatchesAreOneBadSectorEachAndTheEndOfTheDeviceIsNone) {
    // 10,000 sectors of bytes behind a device that claims 12,288: reads past 10,000 move nothing.
    auto d = FaultDisk::of_size(10000);
    d->reported_size = 12288ull * 512;
    d->bad_sectors = {{130, 130}, {1000, 1300}, {9990, 9990}};
    open(d, 0, 12000);

    scan_data_area(*s, scan);

    auto list = results();
    // Each sector is the start of a 128-sector batch holding a bad sector: 128 holds 130, 896
    // holds 1000, 1024 and 1152 lie inside 1000 to 1300, 1280 holds 1300, and 9984 holds 9990.
    expect_results(list, {{4, 128}, {4, 896}, {4, 1024}, {4, 1152}, {4, 1280}, {4, 9984}});
    EXPECT_EQ(list[0].severity, 4u);
    EXPECT_EQ(list[0].label, "Disk Data Area ");
    EXPECT_EQ(list[0].detail,
              "A bad sector has been detected. The drive has physical damage and cannot be "
              "repaired at sector 128");
    // 12,032 is 94 batches of 128: the 12,000 sectors rounded up to whole batches.
    EXPECT_EQ(logged(),
              "FAIL - Bad block detected at sector 128 - (Code 37)\r\n"
              "FAIL - Bad block detected at sector 896 - (Code 37)\r\n"
              "FAIL - Bad block detected at sector 1024 - (Code 37)\r\n"
              "FAIL - Bad block detected at sector 1152 - (Code 37)\r\n"
              "FAIL - Bad block detected at sector 1280 - (Code 37)\r\n"
              "FAIL - Bad block detected at sector 9984 - (Code 37)\r\n"
              "A Total of 12032 sectors were analyzed\r\n");
    EXPECT_EQ(s->diag.location_label, "Test Completed ");

    // Six transfers of up to 1 MiB; only the two that failed are read again batch by batch,
    // and the batches beyond the device's end among them move nothing.
    ASSERT_EQ(disk->read_log.size(), 6u + 16u + 16u);
    // Read log pairs are byte offset and byte length; the first transfer spans sectors 0 to 2,047,
    // fails on sector 130, and is re-read as the 16 batches that follow.
    EXPECT_EQ(disk->read_log[0], std::make_pair(uint64_t{0}, 2048u * 512));
    for (size_t i = 1; i <= 16; ++i)
        EXPECT_EQ(disk->read_log[i], std::make_pair(uint64_t{(i - 1) * 128 * 512}, 128u * 512));
    // The sixth transfer starts at 10,240 and carries 1,760 sectors, ending at 11,999, so the
    // range 0 to 12,000 is read up to but not including 12,000.
    EXPECT_EQ(disk->read_log.back(), std::make_pair(uint64_t{10240} * 512, 1760u * 512));

    const ProgressTexts texts = progress_texts(*s);
    EXPECT_EQ(texts.status, "Drive Diagnostics - Analyzing Drive...");
    // 11,904 is 12,032 minus 128, the first sector of the last batch; the percent uses the same
    // figure.
    EXPECT_EQ(texts.position, "Scanning: 11904 of 12000 Sectors");
    EXPECT_EQ(texts.tally, "Sectors Tested: 11904 - Errors: 6");
    EXPECT_DOUBLE_EQ(s->progress.percent.load(), 11904 * 100.0 / 12000);
    EXPECT_FALSE(s->progress.data_scan_running.load());
    EXPECT_EQ(scan.current_sector.load(), 12032u);
    // Batches from 10,112 on lie past the disk's bytes and move nothing, so the last good batch is
    // 9,856, the one before the failing 9,984.
    EXPECT_EQ(scan.last_good_batch.load(), 9856u);

    // The summary of a scan whose only failures are bad blocks.
    s->main.selected_drive_text = "Disk 0 (6.00 MB)";
    const DriveStatus st = drive_status_open(*s, false);
    EXPECT_EQ(drive_status_lines(st),
              (std::vector<std::string>{"Drive Diagnostics - Disk 0 ", "Drive Status is Poor",
                                        "Errors: 0 - Lost Drives: 0 - Unrecoverable Errors: 6",
                                        "FAIL - Bad block detected at sector 128",
                                        "FAIL - Bad block detected at sector 896",
                                        "FAIL - Bad block detected at sector 1024",
                                        "FAIL - Bad block detected at sector 1152",
                                        "FAIL - Bad block detected at sector 1280",
                                        "FAIL - Bad block detected at sector 9984"}));
    EXPECT_EQ(st.picture, HealthPicture::poor);
    // Confirming a poor status whose failures are all bad blocks raises exactly one warning.
    drive_status_ok(*s, st.auto_detect_ticked);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "The drive has physical damage and cannot be repaired. The files should be saved to "
              "an alternative drive and the drive replaced ASAP.");
    EXPECT_EQ(env.ui.messages[0].caption, "Bad Sectors detected");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
}

// With scan_bad_sectors set, a clean range gives one check-50 row at sector 0 and the Test
// Completed label; without it, even a bad sector at 300 gives no row. The range 100 to 600 is 500
// sectors, four batches, hence 512 analyzed.
TEST_F(DataScanTest, TheBadSectorSettingDecidesChecksFourAndFifty) {
    struct Case {
        bool setting;
        bool bad;
        std::vector<Found> want;
        const char* label;
        const char* log;
    } cases[] = {
        {true, false, {{50, 0}}, "Test Completed ",
         "PASS - Test Completed - Diagnostic check 50\r\nA Total of 512 sectors were analyzed\r\n"},
        {false, true, {}, "Disk Data Area ", "A Total of 512 sectors were analyzed\r\n"},
        {false, false, {}, "Disk Data Area ", "A Total of 512 sectors were analyzed\r\n"},
    };
    for (const Case& c : cases) {
        auto d = FaultDisk::of_size(1024);
        if (c.bad) d->bad_sectors = {{300, 300}};
        // The settings are scan_bad_sectors alone or nothing, never check_lost_partitions, so lost
        // volumes cannot add rows.
        open(d, 100, 600, c.setting ? uint32_t{scan_bad_sectors} : 0u);
        scan_data_area(*s, scan);
        expect_results(results(), c.want);
        if (!c.want.empty()) {
            EXPECT_STREQ(results()[0].message, "No bad sectors were detected.");
        }
        EXPECT_EQ(s->diag.location_label, c.label);
        EXPECT_EQ(logged(), c.log) << c.setting << c.bad;
    }
}

TEST_F(DataScanTest, TransfersTheDeviceRefusesAreNoBadSectors) {
    // A 2,048-byte-sector device refuses the batches of a range that starts inside a sector.
    auto d = FaultDisk::of_size(1024);
    // The disk refuses a transfer that starts inside a four-sector unit; every batch here starts
    // at 1 plus a multiple of 128, so all are refused, yet the only row is the check-50 pass.
    d->min_transfer_sectors = 4;
    // Reads are the refused read-ahead plus the eight batches that cover 999 sectors.
    open(d, 1, 1000);
    scan_data_area(*s, scan);
    expect_results(results(), {{50, 0}});
    // The refused read-ahead is not tried again: one transfer per batch after it.
    EXPECT_EQ(disk->reads, 1 + 8);
}

TEST_F(DataScanTest, AnEmptyRangeReadsNothingAndRecordsNothing) {
    // First equal to last is an empty range: no transfer, no row, and a logged total of 0.
    open(FaultDisk::of_size(1024), 600, 600);
    scan_data_area(*s, scan);
    EXPECT_EQ(disk->reads, 0);
    EXPECT_TRUE(results().empty());
    EXPECT_FALSE(s->progress.data_scan_running.load());
    EXPECT_EQ(logged(), "A Total of 0 sectors were analyzed\r\n");
}

TEST_F(DataScanTest, ALastSectorOfZeroScansToTheDiskLastSector) {
    open(FaultDisk::of_size(1024), 0, 0);
    // With scan_last 0 the end comes from disk_last_sector: 1,000 sectors are eight batches, 1,024
    // analyzed, with the position at 896.
    scan.disk_last_sector = 1000;
    scan_data_area(*s, scan);
    EXPECT_EQ(logged(),
              "PASS - Test Completed - Diagnostic check 50\r\n"
              "A Total of 1024 sectors were analyzed\r\n");
    EXPECT_EQ(progress_texts(*s).position, "Scanning: 896 of 1000 Sectors");
}

TEST_F(DataScanTest, TheDriveViewIsAskedToRedrawOncePerMapBlockEntered) {
    auto d = FaultDisk::of_size(8192);
    d->bad_sectors = {{3072, 4000}};  // every batch that starts in block 3 fails
    open(d, 0, 8191);
    int refreshes = 0;
    s->scan.hooks.refresh_view = [&] { ++refreshes; };
    // Blocks of 1,000 split 0 to 8,191 into blocks 0 to 8; the batches starting in block 3 (3,072
    // to 3,968) all fail, so only the other eight blocks trigger a refresh.
    scan.view_block_sectors = 1000;
    scan_data_area(*s, scan);
    // Blocks 0 to 8 of 1,000 sectors, block 3 read by no batch.
    EXPECT_EQ(refreshes, 8);

    // Before the map has been drawn it asks for nothing.
    refreshes = 0;
    // A block size of zero stands for a map not yet drawn.
    scan.view_block_sectors = 0;
    scan_data_area(*s, scan);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DataScanTest, CancelStopsAfterTheBatchBeingReadAndReadsNoMore) {
    open(FaultDisk::of_size(20000), 0, 19999);
    // Transfers start at 0, 2,048 and 4,096; the cancel set after the third leaves all of that
    // transfer's batches uncounted.
    after_read = [this] {
        if (disk->reads == 3) s->main.cancel_requested = true;
    };

    scan_data_area(*s, scan);

    EXPECT_EQ(disk->reads, 3);
    // Most of the range was never read: no "no bad sectors" pass, and the stop is noted.
    EXPECT_EQ(logged(),
              "Scanning aborted at sector 4096\r\n"
              "A Total of 4096 sectors were analyzed\r\n");
    expect_results(results(), {});
    // The cancel is recorded at 4,096, where the uncounted transfer begins.
    EXPECT_EQ(s->diag.scan_cancelled_at.load(), 4096u);
    EXPECT_EQ(scan.current_sector.load(), 4096u);
    EXPECT_EQ(scan.last_good_batch.load(), 4096u);
    // The progress stands at the last batch finished before the cancel.
    EXPECT_EQ(progress_texts(*s).position, "Scanning: 3968 of 19999 Sectors");
    EXPECT_DOUBLE_EQ(s->progress.percent.load(), 3968 * 100.0 / 19999);
    EXPECT_FALSE(s->progress.data_scan_running.load());
}

TEST_F(DataScanTest, AHeldWorkerReadsNothingUntilReleased) {
    open(FaultDisk::of_size(2048), 0, 2000);
    s->main.worker_hold = true;
    std::thread worker([this] { scan_data_area(*s, scan); });
    // The sleep gives a worker that ignored the hold time to read; while held, data_scan_running
    // already reads true.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(disk->reads, 0);
    EXPECT_TRUE(s->progress.data_scan_running.load());
    s->main.worker_hold = false;
    worker.join();
    // Once released, a single transfer covers sectors 0 to 1,999 without failing.
    EXPECT_EQ(disk->reads, 1);
    expect_results(results(), {{50, 0}});
}

TEST_F(DataScanTest, ADeviceFullOfBadBatchesStaysFast) {
    // 1 Mi sectors that all fail: one result per batch, and one transfer per batch besides the
    // failed read-ahead.
    constexpr uint64_t kSectors = 1ull << 20;
    auto d = std::make_shared<FaultDisk>();
    d->bytes.assign(512, 0);
    d->reported_size = kSectors * 512;
    // Opening the drive reads its first 16 sectors; every batch holds a bad sector all the same.
    d->bad_sectors = {{16, kSectors}};
    open(d, 0, static_cast<uint32_t>(kSectors - 1));

    const auto started = std::chrono::steady_clock::now();
    scan_data_area(*s, scan);
    const auto elapsed = std::chrono::steady_clock::now() - started;

    constexpr uint64_t kBatches = kSectors / 128;
    EXPECT_EQ(results_count(*s), kBatches);
    EXPECT_EQ(s->diag.stats.bad_sectors.load(), kBatches);
    // 1 Mi sectors are 8,192 batches and 512 read-ahead transfers of 2,048; each transfer fails
    // and each of its batches is read once.
    EXPECT_EQ(static_cast<uint64_t>(disk->reads), kBatches + kSectors / 2048);
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Boot sectors of lost volumes met by the scan.
constexpr uint32_t kNtfsSerial = 0x12345678;

// Writes an NTFS boot sector: jump, OEM name, 512 bytes per sector, 8 sectors per cluster, the
// 64-bit total at 40, the MFT cluster at 48, the serial at 72 and the 55 AA signature. With the
// default cluster 4, the MFT sits 4 × 8 = 32 sectors into the volume, where the cases put
// file_record.
void ntfs_boot(uint8_t* b, uint64_t total, uint64_t mft_cluster = 4) {
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::memcpy(b + 3, "NTFS    ", 8);
    b[11] = 0x00;
    b[12] = 0x02;
    b[13] = 8;
    for (int i = 0; i < 8; ++i) b[40 + i] = static_cast<uint8_t>(total >> (8 * i));
    for (int i = 0; i < 8; ++i) b[48 + i] = static_cast<uint8_t>(mft_cluster >> (8 * i));
    for (int i = 0; i < 4; ++i) b[72 + i] = static_cast<uint8_t>(kNtfsSerial >> (8 * i));
    b[76] = 0xEF;  // the upper half of the 64-bit serial is not part of the volume text
    b[510] = 0x55;
    b[511] = 0xAA;
}

// Marks a sector as an MFT record by its FILE0 signature; only these five bytes are written.
void file_record(uint8_t* b) { std::memcpy(b, "FILE0", 5); }

// A null detail or log means that only the row and the added partition are checked.
struct LostCase {
    const char* name;
    std::function<void(FaultDisk&)> build;
    std::vector<Found> want;
    const char* detail;  // of the first result
    const char* log;     // the first result's line
};

// Address of the given 512-byte sector within the disk's byte image.
uint8_t* at(FaultDisk& d, uint64_t sector) { return d.bytes.data() + sector * 512; }

// Writes a FAT boot sector with 512-byte sectors, 8 per cluster, 32 reserved sectors, a 16-bit
// total at 19, a 32-bit total at 32 and serial A1B2C3D4 at serial_at.
void fat_boot(uint8_t* b, const char* marker, uint16_t total16, uint32_t total32,
              size_t serial_at) {
    b[0] = 0xEB;
    b[1] = 0x58;
    b[2] = 0x90;
    b[11] = 0x00;
    b[12] = 0x02;
    b[13] = 8;
    b[14] = 32;  // reserved sectors
    b[19] = static_cast<uint8_t>(total16);
    b[20] = static_cast<uint8_t>(total16 >> 8);
    for (int i = 0; i < 4; ++i) b[32 + i] = static_cast<uint8_t>(total32 >> (8 * i));
    for (int i = 0; i < 4; ++i) b[serial_at + i] = static_cast<uint8_t>(0xA1B2C3D4u >> (8 * i));
    // serial_at 67 is the FAT32 layout, which puts the type marker at 82; any other value puts it
    // at 54.
    std::memcpy(b + (serial_at == 67 ? 82 : 54), marker, 5);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// The cases place these three bytes 32 sectors into the volume, just past the reserved sectors.
void fat_start(uint8_t* b) {
    b[0] = 0xF8;
    b[1] = 0xFF;
    b[2] = 0xFF;
}

// Only check_lost_partitions is set, so a found volume is the sole row. Start plus the size column
// is the last sector: NTFS keeps its total (4,095, ending at 6,143), while FAT takes the total
// minus one (8,192 gives 8,191, ending at 12,287).
TEST_F(DataScanTest, LostVolumesAreRecordedAndAddedToThePartitionList) {
    const LostCase cases[] = {
        {"ntfs within its own size",
         [](FaultDisk& d) { ntfs_boot(at(d, 2048), 4095); },
         {{31, 2048, 667, 7, 4095}},
         "A lost volume has been detected at sector 2048. NTFS file system - Serial number "
         "12345678 - 2.00 MB.",
         "Deleted partition detected - Sector 2048 to 6143 - NTFS File System - Serial number "
         "12345678 -  2.00 MB - Code (39) \r\n"},
        {"ntfs backup identical to its volume's boot sector",
         [](FaultDisk& d) {
             // The copy at 6,143, the volume's last sector, matches the boot sector and adds no
             // second row.
             ntfs_boot(at(d, 2048), 4095);
             ntfs_boot(at(d, 6143), 4095);
         },
         {{31, 2048, 667, 7, 4095}}, nullptr, nullptr},
        {"ntfs backup of a damaged boot sector, found through the volume's MFT",
         [](FaultDisk& d) {
             // With nothing at 2,048, the backup at 6,143 and the FILE0 record 32 sectors past
             // 2,048 place the volume; the mark drops to 666 and the log code to 38.
             ntfs_boot(at(d, 6143), 4095);
             file_record(at(d, 2048 + 32));
         },
         {{31, 2048, 666, 7, 4095}},
         "A lost volume has been detected at sector 2048. NTFS file system - Serial number "
         "12345678 - 2.00 MB.",
         "Deleted partition detected - Sector 2048 to 6143 - NTFS File System - Serial number "
         "12345678 -  2.00 MB - Code (38) \r\n"},
        {"ntfs beyond its size with its MFT behind it",
         [](FaultDisk& d) {
             // The MFT record at 9,032 is what lets this volume count; the next case, without it,
             // gives nothing.
             ntfs_boot(at(d, 9000), 4095);
             file_record(at(d, 9032));
         },
         {{31, 9000, 667, 7, 4095}}, nullptr, nullptr},
        {"ntfs beyond its size with no MFT anywhere",
         [](FaultDisk& d) { ntfs_boot(at(d, 9000), 4095); }, {}, nullptr, nullptr},
        {"fat32 whose table starts F8 FF FF",
         [](FaultDisk& d) {
             fat_boot(at(d, 4096), "FAT32", 0, 8192, 67);
             fat_start(at(d, 4096 + 32));
         },
         {{31, 4096, 667, 11, 8191}},
         "A lost volume has been detected at sector 4096. FAT 32 file system - Serial number "
         "A1B2C3D4 - 4.00 MB.",
         "Deleted partition detected - Sector 4096 to 12287 - FAT 32 File System - Serial "
         "number A1B2C3D4 -  4.00 MB - Code (39) \r\n"},
        {"fat32 whose table starts otherwise",
         [](FaultDisk& d) { fat_boot(at(d, 4096), "FAT32", 0, 8192, 67); }, {}, nullptr, nullptr},
        // Either total gives the extent: a 4,000-sector volume ends 3,999 sectors on.
        {"fat16 with its 16-bit total",
         [](FaultDisk& d) {
             fat_boot(at(d, 4096), "FAT16", 4000, 0, 39);
             fat_start(at(d, 4096 + 32));
         },
         {{31, 4096, 667, 6, 3999}}, nullptr, nullptr},
        {"fat12, most likely a floppy image in a file, is never taken",
         [](FaultDisk& d) { fat_boot(at(d, 4096), "FAT12", 2880, 0, 39); }, {}, nullptr, nullptr},
        {"no totals at all is no volume",
         [](FaultDisk& d) {
             // Both totals zero give no extent, so there is no volume even with the table start in
             // place.
             fat_boot(at(d, 4096), "FAT32", 0, 0, 67);
             fat_start(at(d, 4096 + 32));
         },
         {}, nullptr, nullptr},
        {"a boot signature without a jump is passed over",
         [](FaultDisk& d) {
             fat_boot(at(d, 4096), "FAT32", 0, 8192, 67);
             fat_start(at(d, 4096 + 32));
             // Changing only the first jump byte turns the valid FAT32 case into no row.
             at(d, 4096)[0] = 0x33;
         },
         {}, nullptr, nullptr},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = FaultDisk::of_size(16384);
        c.build(*d);
        // Each case starts again from the single whole-disk partition, so a found volume makes the
        // list two long.
        open(d, 0, 16383, check_lost_partitions);
        scan_data_area(*s, scan);

        const auto list = results();
        expect_results(list, c.want);
        const std::string tally = progress_texts(*s).tally;
        if (c.want.empty()) {
            EXPECT_EQ(s->partitions.size(), 1u);
            // 16,256 is 16,384 minus one batch: the tally counts up to the start of the last
            // batch.
            EXPECT_EQ(tally, "Sectors Tested: 16256 - Errors: 0");
            continue;
        }
        EXPECT_EQ(tally, "Sectors Tested: 16256 - Errors: 0 - Lost Drives: 1");
        EXPECT_EQ(list[0].label, "Disk Data Area ");
        EXPECT_FALSE(list[0].selected);
        ASSERT_EQ(s->partitions.size(), 2u);
        const PartitionRecord& r = s->partitions[1];
        EXPECT_EQ(r.start, c.want[0].sector);
        // The added partition ends at start plus the size column, the volume's last sector.
        EXPECT_EQ(r.end, c.want[0].sector + c.want[0].size);
        EXPECT_EQ(r.type, c.want[0].fs_code);
        EXPECT_TRUE(r.lost);
        EXPECT_TRUE(r.found_by_scan);
        if (!c.detail) continue;
        EXPECT_EQ(list[0].detail, c.detail);
        EXPECT_EQ(r.name, c.want[0].fs_code == 7 ? "Lost/Deleted Partition (2.00 MB)"
                                                 : "Lost/Deleted Partition (4.00 MB)");
        EXPECT_EQ(r.volume_text, c.want[0].fs_code == 7 ? "Serial number 12345678 - "
                                                        : "Serial number A1B2C3D4 - ");
        EXPECT_EQ(logged(), std::string(c.log) + "A Total of 16384 sectors were analyzed\r\n");
    }
}

}  // namespace
}  // namespace halvora
