/*
 * Runs whole scans over disk images and checks what each leaves behind: the result list, the event
 * log, the drive-status summaries and every dialog. make_sample and make_small build images with
 * partitioning and formatting tools, and damage_sample and the fault disk break them.
 * ScanControlTest opens an image as Disk 0, records what the scan's hooks show, and runs a scan as
 * start_diagnostics followed by scan_wait. Dialog answers are queued on env.ui before the scan, in
 * the order the questions come. The cases cover clean, damaged, bad-sector, cancelled, closed,
 * blank, ranged and unscannable drives, both lost drive scan entries, and the wording of result
 * headlines and details.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "structures/layout.h"
#include "structures/lost_search.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::FaultDisk;
using test::TestEnv;

// The stamp the test clock puts on each log line; log_lines strips it.
const std::string kStamp = "March 7, 09:05:03 - ";
constexpr uint32_t kSettings = kSettingsStartupOr;  // the word as the program starts with it

// A primary FAT32, and an extended partition holding an NTFS and a FAT16 logical one.
constexpr uint32_t kFat32Start = 2048, kFat32Size = 68000;
constexpr uint32_t kExtendedStart = 70048;
constexpr uint32_t kNtfsStart = 72096, kNtfsSize = 16384;
constexpr uint32_t kFat16Table = 88480, kFat16Start = 90528, kFat16Size = 12000;

// The image is created sparse, the table is written as an sfdisk script, and each volume is
// formatted at its start sector; the FAT volumes get fixed serials so results and logs repeat from
// run to run.
void make_sample(const std::string& image) {
    test::make_sparse_file(image, 104448ull * 512);
    test::sfdisk_write(image, text_format("label: dos\n"
                                          "start=%u, size=%u, type=c\n"
                                          "start=%u, type=5\n"
                                          "start=%u, size=%u, type=7\n"
                                          "start=%u, size=%u, type=6\n",
                                          kFat32Start, kFat32Size, kExtendedStart, kNtfsStart,
                                          kNtfsSize, kFat16Start, kFat16Size));
    test::make_fs_at(image, kFat32Start, kFat32Size, "fat32", {"-s", "1", "-i", "1A2B3C4D"});
    test::make_fs_at(image, kNtfsStart, kNtfsSize, "ntfs");
    test::make_fs_at(image, kFat16Start, kFat16Size, "fat16", {"-s", "1", "-i", "5E6F7081"});
}

// Reads the whole image, copies the bytes in at the byte offset and writes it back; the offset
// plus the byte count must lie inside the image.
void patch(const std::string& image, uint64_t byte, std::vector<uint8_t> bytes) {
    auto all = test::read_file_bytes(image);
    std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(byte));
    test::write_file_bytes(image, all);
}

// Removes table entry 1, the FAT32, without touching its volume, so a scan can find it as a
// deleted partition.
void delete_fat32_entry(const std::string& image) {
    ASSERT_EQ(test::run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", image, "1"}).status, 0);
}

// The FAT32 entry deleted, the NTFS boot sector zeroed (its backup stays), the FAT16 total
// sectors beyond its partition.
void damage_sample(const std::string& image) {
    delete_fat32_entry(image);
    patch(image, uint64_t{kNtfsStart} * 512, std::vector<uint8_t>(512, 0));
    // Bytes 19 and 20 of a FAT boot sector hold the 16-bit total sector count, little-endian:
    // 0x32C8 = 13000, 1000 more than the 12,000-sector partition.
    patch(image, uint64_t{kFat16Start} * 512 + 19, {0xC8, 0x32});  // 13000
}

// A 20 MB disk with one FAT16 partition, for the fault disk.
constexpr uint64_t kSmallSectors = 40960;
// 40,960 sectors are 20 MiB, with one bootable FAT16 from 2048 to 32047.
void make_small(const std::string& image) {
    test::make_sparse_file(image, kSmallSectors * 512);
    test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6, bootable\n");
    test::make_fs_at(image, 2048, 30000, "fat16", {"-i", "C0FFEE11"});
}

struct ScanControlTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    std::shared_ptr<FaultDisk> disk;
    // Called after each read of the fault disk; tests set it to act at a chosen point of a scan
    // and clear it to let the next scan run freely.
    std::function<void()> after_read;
    std::vector<DriveStatus> summaries;
    std::vector<bool> held;  // the worker hold as each message of the scan opened
    // Count of automated recovery posts made by the scan.
    int recoveries = 0;

    // A session over the image as disk 0, logging on, the settings as the program starts.
    void open(const std::string& image, uint32_t settings = kSettings) {
        // Each call builds a new session and replaces the hooks, so nothing from an earlier scan
        // remains.
        s = env.session({{image, false, false}});
        s->settings = settings;
        log_enable(*s);
        // Each summary is recorded and answered as closed, handing back the auto-detect tick it
        // showed.
        s->scan.hooks.show_drive_status = [this](const DriveStatus& st) {
            summaries.push_back(st);
            return DriveStatusClosed{true, st.auto_detect_ticked};
        };
        s->scan.hooks.post_automated_recovery = [this] { ++recoveries; };
        // Records worker_hold as each question opens, so a test can tell whether the worker was
        // held while the user was asked.
        s->scan.hooks.question_opening = [this] { held.push_back(s->main.worker_hold.load()); };
    }

    // The image behind a fault disk that calls after_read after every read.
    void open_faulty(const std::string& image, std::shared_ptr<FaultDisk> d) {
        // open comes first so the session exists before its opener is replaced; the read hook
        // checks after_read each time because tests set it only when they need it.
        open(image);
        disk = std::move(d);
        s->machine.opener = test::read_hooked_opener(test::fault_opener({{image, disk}}),
                                                      {{}, [this] { if (after_read) after_read(); }});
    }

    // What the main window does when the drive is picked.
    void select(const std::string& text) {
        // Same steps as the main window: set the drive text, reset per-drive state, then build the
        // layout. A failed ASSERT returns from this helper only, so the calling test goes on.
        s->main.selected_drive_text = text;
        drive_state_reset(*s);
        ASSERT_TRUE(layout_build(*s, text, true));
    }

    void scan(uint64_t type) {
        s->diag.scan_type = type;
        ASSERT_TRUE(start_diagnostics(*s));
        // scan_wait blocks until the worker has ended, after which the worker, running flag and
        // hold must all be cleared.
        scan_wait(*s);
        EXPECT_FALSE(s->scan.worker_active.load());
        EXPECT_FALSE(s->main.operation_running.load());
        EXPECT_FALSE(s->main.worker_hold.load());
    }

    // The log without its stamps, from the first line of this scan on.
    std::vector<std::string> log_lines() const {
        // Splits on CRLF, strips a leading stamp and drops each "Logging Started" line; a blank
        // line logged by a scan still shows as an empty entry.
        std::vector<std::string> lines;
        const std::string text = log_text(*s);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.compare(0, kStamp.size(), kStamp) == 0) line.erase(0, kStamp.size());
            if (line != "Logging Started") lines.push_back(line);
            at = end + 2;
        }
        return lines;
    }

    // Headlines of each result above severity_pass, in list order.
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const DiagnosticResult& r : results_snapshot(*s))
            if (r.severity > severity_pass) out.push_back(scan_result_headline(r));
        return out;
    }

    // Returns a pointer to a single thread_local copy, so each call overwrites what an earlier
    // pointer shows; read a result's fields before calling find again.
    const DiagnosticResult* find(int32_t code, uint64_t sector) const {
        static thread_local DiagnosticResult found;
        for (const DiagnosticResult& r : results_snapshot(*s))
            if (r.check_code == code && r.sector == sector) return &(found = r);
        return nullptr;
    }

    std::vector<std::string> closing_lines() const {
        auto lines = log_lines();
        // min keeps the range valid when fewer than two lines were logged.
        return {lines.end() - std::min<size_t>(2, lines.size()), lines.end()};
    }
};

TEST_F(ScanControlTest, HealthyDiskPassesEveryCheckAndAsksForTheFullScan) {
    const std::string image = env.file("disk.img");
    make_sample(image);
    open(image);
    select("Disk 0 (51.00 MB)");
    // With no failures the scan asks once whether to go on with the complete scan; the queued no
    // keeps scan_type at boot-sector analysis.
    env.ui.answer(Answer::no);  // no complete drive diagnostic scan
    scan(kScanTypeBootSector);

    EXPECT_EQ(failures(), std::vector<std::string>{});
    const auto texts = env.ui.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "No system area errors have been detected. Would you like to perform a complete "
              "drive diagnostic scan?");
    EXPECT_EQ(env.ui.messages[0].caption, "Analysis Complete");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);

    // Every partition's boot sector was examined, and the result list ends with its information line.
    for (uint32_t boot : {kFat32Start, kNtfsStart, kFat16Start}) EXPECT_NE(find(24, boot), nullptr) << boot;
    const auto list = results_snapshot(*s);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(scan_result_headline(list.back()), "Information only message");
    EXPECT_EQ(scan_result_detail(list.back()), "Analysis complete.");

    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Excellent", "Boot Sector Anaylsis Completed"}));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].heading, "System Area Analysis - ");
    EXPECT_EQ(summaries[0].health_line, "Drive Status is Excellent");
    EXPECT_EQ(summaries[0].counts_line, "No drive problems have been detected.");
    EXPECT_EQ(recoveries, 0);

    // The scan time went into the drive's dates and the last-scan field.
    EXPECT_EQ(drive_dates_read(*s).last_scan, file_time_from_local(env.clock.now));
    EXPECT_EQ(s->layout.scan_date_text, "Mar 7 2026 09:05");
    EXPECT_EQ(s->diag.scan_type, kScanTypeBootSector);
}

// Answering yes turns the boot-sector scan into a full drive diagnostic in the same run. scan_type
// changes, check 50 passes at sector 0, and the information line counts all 104,448 sectors of the
// image.
TEST_F(ScanControlTest, YesToTheMidScanQuestionGoesOnWithTheDataArea) {
    const std::string image = env.file("disk.img");
    make_sample(image);
    open(image);
    select("Disk 0 (51.00 MB)");
    env.ui.answer(Answer::yes);
    scan(kScanTypeBootSector);

    EXPECT_EQ(s->diag.scan_type, kScanTypeDriveDiagnostics);
    EXPECT_EQ(failures(), std::vector<std::string>{});
    EXPECT_NE(find(50, 0), nullptr);
    const auto list = results_snapshot(*s);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().check_code, -1);
    EXPECT_EQ(list.back().detail, "Analysis complete - 104448 sectors analyzed.");
    EXPECT_STREQ(list.back().message, "Analysis complete.");
    EXPECT_TRUE(s->scan.full_diagnostic_done.load());
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Excellent", "Drive Diagnostics Completed"}));
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "A Total of 104448 sectors were analyzed"), lines.end());
}

TEST_F(ScanControlTest, DamagedDiskRecordsTheLostVolumeTheBackupAndTheSizeMismatch) {
    const std::string image = env.file("disk.img");
    make_sample(image);
    damage_sample(image);
    open(image);
    select("Disk 0 (51.00 MB)");
    env.ui.answer(Answer::yes);  // repair now
    scan(kScanTypeBootSector);

    // The deleted FAT32 is found at its old start. parameter4 holds its size minus one, 67,999, so
    // the headline's end is 2048 + 67999 = 70047. It stays unselected because only a lost drive
    // scan selects lost partitions.
    const DiagnosticResult* lost = find(31, kFat32Start);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->parameter1, 0u);  // found through the master table
    EXPECT_EQ(lost->parameter2, 0u);  // by the gap probe, not the data-area scan
    EXPECT_EQ(lost->parameter3, 11u);
    EXPECT_EQ(lost->parameter4, kFat32Size - 1);
    EXPECT_FALSE(lost->selected);

    // The zeroed NTFS boot sector gives check 48 at the volume's start, marked with
    // kNtfsBackupMarker because its backup copy is intact, and selected for repair.
    const DiagnosticResult* boot = find(48, kNtfsStart);
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->severity, 4u);
    EXPECT_EQ(boot->parameter2, kNtfsBackupMarker);
    EXPECT_TRUE(boot->selected);

    // The FAT16 size fault is reported at the extended table sector 88480 in front of the volume,
    // not at its boot sector 90528. parameter3 carries the 13,000 sectors the boot sector claims,
    // and the detail sets that against the 12,000 of entry 0 in that table.
    const DiagnosticResult* size = find(29, kFat16Table);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->severity, 3u);
    EXPECT_EQ(size->parameter1, kFat16Table);
    EXPECT_EQ(size->parameter2, 0u);
    EXPECT_EQ(size->parameter3, 13000u);
    EXPECT_EQ(size->detail,
              "Disk size reported in the disks boot sector is 13000 sectors.  Partition 0 reports this as 12000.");

    // The lost partition comes last although its sector is lowest, so it is recorded after the
    // boot-sector checks.
    EXPECT_EQ(failures(), (std::vector<std::string>{
                              "FAIL - Major Error - Boot Sector - Diagnostic check 48 at sector 72096",
                              "FAIL - Moderate Error - Boot Sector of D: - Diagnostic check 29 at sector 88480",
                              "Deleted partition detected - Sector 2048 to 70047",
                          }));
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Poor", "Boot Sector Anaylsis Completed"}));
    // With failures found the mid-scan question is skipped and the closing question offers repair;
    // the queued yes posts one automated recovery.
    ASSERT_EQ(env.ui.messages.size(), 1u);  // no mid-scan question: errors were found
    EXPECT_EQ(env.ui.messages[0].text,
              "Disk 0 : 2 repairable errors and 1 deleted drive have been detected.\r\nErrors are "
              "auto-selected for repair. Would you like to repair the errors now?");
    EXPECT_EQ(env.ui.messages[0].caption, "Confirm");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::question);
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(held, (std::vector<bool>{true, true}));  // the summary, then the question
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].health_line, "Drive Status is Poor");
    EXPECT_EQ(summaries[0].counts_line, "Errors: 2 - Lost Drives: 1 - Unrecoverable Errors: 0");
}

// A lost volume alone asks nothing: the closing message has only an OK button, so no answer is
// queued and no recovery is posted.
TEST_F(ScanControlTest, OnlyALostVolumeEndsWithTheReviewMessage) {
    const std::string image = env.file("disk.img");
    make_sample(image);
    delete_fat32_entry(image);
    open(image);
    select("Disk 0 (51.00 MB)");
    scan(kScanTypeBootSector);

    EXPECT_EQ(failures(), std::vector<std::string>{"Deleted partition detected - Sector 2048 to 70047"});
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "Disk 0 : 0 repairable errors and 1 deleted drive have been detected.\r\nReview and "
              "manually select the deleted drives from the diagnostic report.");
    EXPECT_EQ(env.ui.messages[0].caption, "Analysis complete");
    EXPECT_EQ(env.ui.messages[0].buttons, Buttons::ok);
    EXPECT_EQ(recoveries, 0);
    // A lost partition weighs nothing in the health status.
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Excellent", "Boot Sector Anaylsis Completed"}));
    // Here the information line carries only its detail, with no catalogue message.
    const auto list = results_snapshot(*s);
    EXPECT_EQ(list.back().check_code, -1);
    EXPECT_EQ(list.back().detail, "Analysis complete.");
    EXPECT_EQ(list.back().message, nullptr);
}

// Sectors 35000 and 35001 of the 20 MB image fail to read, and the scan reports one bad block at
// 34944. As nothing is repairable, the summary's OK brings a warning instead of a repair offer.
// The log runs from the checks of the partition table and C:'s boot sector to the bad block and a
// total of 40,960 sectors.
TEST_F(ScanControlTest, BadSectorsMakeThePoorStatusAndTheWholeLogReadsLineByLine) {
    const std::string image = env.file("small.img");
    make_small(image);
    auto d = FaultDisk::from_file(image);
    // The last geometry field is the bytes per sector the device reports, here 512 as the image
    // was built.
    d->geometry = Geometry{2, 255, 63, 512};
    d->bad_sectors = {{35000, 35001}};
    open_faulty(image, d);
    select("Disk 0 (20.00 MB)");
    scan(kScanTypeDriveDiagnostics);

    EXPECT_EQ(failures(), std::vector<std::string>{"FAIL - Major Error - Disk Data Area - Bad block detected at sector 34944"});
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(drive_status_lines(summaries[0]),
              (std::vector<std::string>{"Drive Diagnostics - Disk 0 ", "Drive Status is Poor",
                                        "Errors: 0 - Lost Drives: 0 - Unrecoverable Errors: 1",
                                        "FAIL - Bad block detected at sector 34944"}));
    // Nothing can be repaired: the summary's OK warns, and no repair is offered.
    EXPECT_EQ(env.ui.texts(),
              std::vector<std::string>{"The drive has physical damage and cannot be repaired. The "
                                       "files should be saved to an alternative drive and the drive "
                                       "replaced ASAP."});
    EXPECT_EQ(env.ui.messages[0].caption, "Bad Sectors detected");

    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Diagnostics Started",
                               "Physical Drive: Disk 0 (20.00 MB) ",
                               "Entire disk selected for scan",
                               "PASS - Diagnostic check 36 at sector 0",
                               "PASS - Partition Table - Diagnostic check 4 at sector 0",
                               "PASS - Boot Sector of C: - Diagnostic check 4 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 34 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 43 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 32 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 45 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 33 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 7 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 11 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 24 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 29 at sector 2048",
                               "PASS - Boot Sector of C: - Diagnostic check 28 at sector 2048",
                               "FAIL - Bad block detected at sector 34944 - (Code 37)",
                               "A Total of 40960 sectors were analyzed",
                               "Drive Health Status - Poor",
                               "Drive Diagnostics Completed",
                           }));
}

// after_read counts only reads made while the data scan runs; on the third it clicks Cancel and
// notes the read count, and the queued yes confirms. The scan then reports 2048 sectors analyzed,
// and the health status names that sector.
TEST_F(ScanControlTest, CancelDuringTheDataAreaStopsReadingAndSaysWhereInTheLogAndTheSummary) {
    const std::string image = env.file("small.img");
    make_small(image);
    auto d = FaultDisk::from_file(image);
    d->geometry = Geometry{2, 255, 63, 512};
    open_faulty(image, d);
    select("Disk 0 (20.00 MB)");
    int data_reads = 0, reads_at_cancel = -1;
    env.ui.answer(Answer::yes);  // "Are you sure you want to CANCEL?"
    after_read = [&] {
        // Reads before the data scan starts leave the count alone.
        if (!s->progress.data_scan_running.load() || ++data_reads != 3) return;
        // The progress window's Cancel, clicked while the third transfer is under way.
        progress_cancel_clicked(*s);
        reads_at_cancel = disk->reads;
    };
    scan(kScanTypeDriveDiagnostics);

    // Equal counts show no read happened after the cancel was confirmed.
    EXPECT_EQ(disk->reads, reads_at_cancel);
    EXPECT_EQ(env.ui.texts()[0], "Are you sure you want to CANCEL?");
    // The sectors past 2048 were never read: no "no bad sectors" pass, and the verdict is on
    // what was reached.
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{"User cancelled diagnostics", "Scanning aborted at sector 2048",
                                        "A Total of 2048 sectors were analyzed",
                                        "Drive Health Status - Excellent (Scan cancelled at sector 2048)",
                                        "Drive Diagnostics Cancelled"}));
    EXPECT_FALSE(s->scan.full_diagnostic_done.load());
    EXPECT_EQ(find(50, 0), nullptr);
    const auto list = results_snapshot(*s);
    EXPECT_STREQ(list.back().message, "Analysis cancelled.");
    EXPECT_EQ(list.back().detail, "Analysis cancelled - 2048 sectors analyzed.");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].health_line, "Drive Status is Excellent (Scan cancelled at sector 2048)");
    EXPECT_EQ(summaries[0].counts_line, "No drive problems have been detected.");
    // No summary row is the data-area pass, which only a scan that reaches its end records.
    for (const DriveStatusRow& row : summaries[0].rows)
        EXPECT_EQ(row.text.find("Diagnostic check 50"), std::string::npos) << row.text;
    EXPECT_EQ(health_status_text(*s), "Drive Health Status - Excellent (Scan cancelled at sector 2048)");

    // The next scan that runs to its end says so again.
    summaries.clear();
    // With the hook cleared the second scan runs through on the same session, and its health
    // status must drop the cancelled note.
    after_read = nullptr;
    scan(kScanTypeDriveDiagnostics);
    EXPECT_EQ(closing_lines(), (std::vector<std::string>{"Drive Health Status - Excellent",
                                                         "Drive Diagnostics Completed"}));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].health_line, "Drive Status is Excellent");
    EXPECT_NE(find(50, 0), nullptr);
}

TEST_F(ScanControlTest, CancelDuringTheSystemAreaSaysSoWithoutASector) {
    const std::string image = env.file("small.img");
    make_small(image);
    open_faulty(image, FaultDisk::from_file(image));
    disk->geometry = Geometry{2, 255, 63, 512};
    select("Disk 0 (20.00 MB)");
    // Cancelled once the first sector has been read: the tables are not walked.
    after_read = [&] {
        // Setting cancel_requested on a read outside the data scan stops the scan before its
        // tables are walked, so the health line says cancelled with no sector. after_read stays
        // set, so the boot-sector scan that follows is cancelled the same way.
        if (!s->progress.data_scan_running.load()) s->main.cancel_requested = true;
    };
    scan(kScanTypeDriveDiagnostics);
    EXPECT_EQ(closing_lines(), (std::vector<std::string>{"Drive Health Status - Excellent (Scan cancelled)",
                                                         "Drive Diagnostics Cancelled"}));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].health_line, "Drive Status is Excellent (Scan cancelled)");

    summaries.clear();
    scan(kScanTypeBootSector);
    EXPECT_EQ(closing_lines(), (std::vector<std::string>{"Drive Health Status - Excellent (Scan cancelled)",
                                                         "Boot Sector Analysis Cancelled"}));
}

TEST_F(ScanControlTest, ClosingDuringTheScanSuppressesTheClosingDialogs) {
    const std::string image = env.file("small.img");
    make_small(image);
    auto d = FaultDisk::from_file(image);
    d->geometry = Geometry{2, 255, 63, 4096};  // check 36 fails: a repairable Terminal Error
    open_faulty(image, d);
    select("Disk 0 (20.00 MB)");
    after_read = [&] {
        // scan_closing on the first data-scan read ends the scan as the window closes, so no
        // message box, summary or recovery follows.
        if (s->progress.data_scan_running.load()) scan_closing(*s);
    };
    scan(kScanTypeDriveDiagnostics);

    EXPECT_EQ(env.ui.messages.size(), 0u);
    EXPECT_EQ(summaries.size(), 0u);
    EXPECT_EQ(recoveries, 0);
    // Severity 5 writes no health status line; the completion line says the scan was cut short.
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"A Total of 0 sectors were analyzed", "Drive Diagnostics Cancelled"}));
}

// One row of SystemAreaOutcomes: how to damage the fault disk, which scan to run, and the
// failures, last two log lines and dialog texts expected.
struct SystemAreaCase {
    const char* what;
    std::function<void(FaultDisk&)> damage;
    uint64_t scan_type;
    std::vector<std::string> failures;
    std::vector<std::string> closing;
    std::vector<std::string> messages;
};

TEST_F(ScanControlTest, SystemAreaOutcomes) {
    const std::string image = env.file("small.img");
    make_small(image);
    const std::vector<SystemAreaCase> cases = {
        // The table is read in the 4,096-byte sectors the device reports, as Linux reads it, so
        // the entry no longer leads to the volume and no letter is given.
        {"device reports another sector size",
         [](FaultDisk& d) { d.geometry->bytes_per_sector = 4096; },
         kScanTypeBootSector,
         {"FAIL - Terminal Error - Physical Drive - Diagnostic check 36 at sector 0"},
         {"PASS - Boot Sector - Diagnostic check 28 at sector 2048", "Boot Sector Anaylsis Completed"},
         {"Disk 0 : 1 repairable error has been detected.\r\nErrors are auto-selected for repair. "
          "Would you like to repair the error now?"}},
        // The search from the blank sector finds the volume; the disk still counts as blank.
        {"blank master boot record in front of a volume",
         [](FaultDisk& d) { std::fill(d.bytes.begin(), d.bytes.begin() + 512, 0); },
         kScanTypeBootSector,
         {"Deleted partition detected - Sector 2048 to 32031"},
         {"Disk is not formatted", "Boot Sector Anaylsis Completed"},
         {"Disk 0 : 0 repairable errors and 1 deleted drive have been detected.\r\nReview and "
          "manually select the deleted drives from the diagnostic report."}},
    };
    for (const SystemAreaCase& c : cases) {
        SCOPED_TRACE(c.what);
        env.ui.messages.clear();
        summaries.clear();
        // Each row damages a new fault disk read from the image, so one row's damage does not
        // reach the next.
        auto d = FaultDisk::from_file(image);
        d->geometry = Geometry{2, 255, 63, 512};
        c.damage(*d);
        open_faulty(image, d);
        select("Disk 0 (20.00 MB)");
        // The no answers whatever question the row raises, such as the repair offer after check
        // 36.
        env.ui.answer(Answer::no);
        scan(c.scan_type);
        // Drops a queued answer the row did not use, so it cannot answer a question in the next
        // row.
        env.ui.replies.clear();
        EXPECT_EQ(failures(), c.failures);
        EXPECT_EQ(closing_lines(), c.closing);
        EXPECT_EQ(env.ui.texts(), c.messages);
    }
}

// An all-zero image has no table or volume. The scan marks the disk unformatted, warns in its
// second message, and writes the health line after the completion line, with no drive-status
// summary.
TEST_F(ScanControlTest, BlankDiskLogsItsNotFormattedStatus) {
    const std::string image = env.file("blank.img");
    // 8192 sectors are 4 MiB.
    test::make_sparse_file(image, 8192ull * 512);
    open(image);
    select("Disk 0 (4.00 MB)");
    env.ui.answer(Answer::no);
    scan(kScanTypeBootSector);

    EXPECT_FALSE(s->diag.disk_formatted.load());
    const auto texts = env.ui.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Disk 0 : is not formatted. The entire drive should be analyzed to determine "
                        "if the drive can be repaired.");
    EXPECT_EQ(env.ui.messages[1].caption, "Disk is not formatted");
    EXPECT_EQ(env.ui.messages[1].icon, Icon::warning);
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Disk is not formatted", "Boot Sector Anaylsis Completed",
                                        "Drive Health Status - Disk 0  is not formatted"}));
    EXPECT_EQ(summaries.size(), 0u);
}

// A range starting past sector 0 skips the checks made at sector 0 (36, 1, 6 and 4). The log's
// third line states the range, the analyzed total for 1000 to 5000 comes out as 4096, and the
// range is left as set.
TEST_F(ScanControlTest, RangeBeyondTheStartSkipsTheSystemArea) {
    const std::string image = env.file("small.img");
    make_small(image);
    open(image);
    select("Disk 0 (20.00 MB)");
    s->layout.scan_first = 1000;
    s->layout.scan_last = 5000;
    scan(kScanTypeDriveDiagnostics);

    for (int32_t code : {36, 1, 6, 4}) EXPECT_EQ(find(code, 0), nullptr) << code;
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Sector range 1000 to 5000 selected for scan");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "A Total of 4096 sectors were analyzed"), lines.end());
    EXPECT_EQ(s->layout.scan_first, 1000u);
    EXPECT_EQ(s->layout.scan_last, 5000u);
}

TEST_F(ScanControlTest, DrivesThatCannotBeScanned) {
    const std::string image = env.file("small.img");
    make_small(image);
    open(image);

    s->main.selected_drive_text = "Physical Drives:";
    // The heading "Physical Drives:" is no drive: start_diagnostics refuses it with an error box
    // and sets the tip, starting and logging nothing.
    EXPECT_FALSE(start_diagnostics(*s));
    EXPECT_EQ(env.ui.texts(), std::vector<std::string>{"Please select a valid drive"});
    EXPECT_EQ(env.ui.messages[0].caption, "No Drive Selected");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::error);
    EXPECT_EQ(s->main.diagnose_tip, "Drive Scan Options");
    EXPECT_FALSE(s->main.operation_running.load());
    EXPECT_EQ(log_lines(), std::vector<std::string>{});

    // Disk 1 is not attached: the scan ends early with its message and completion lines.
    env.ui.messages.clear();
    env.ui.answer(Answer::no);  // "The drive is not ready." Try again?
    // Disk 1 has no image in this session, so opening fails. The retry question gets the queued
    // no, the open error follows, and the health status is Unknown. Afterwards the Diagnose button
    // is out of its cancel state.
    s->main.selected_drive_text = "Disk 1 (20.00 MB)";
    scan(kScanTypeBootSector);
    EXPECT_TRUE(s->scan.open_failed.load());
    const auto texts = env.ui.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(),
              "Unable to open the drive for scanning.  Please check no other programs are using "
              "this drive.");
    EXPECT_EQ(env.ui.messages.back().caption, "Drive error");
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Unknown", "Boot Sector Anaylsis Completed"}));
    EXPECT_FALSE(s->main.diagnose_is_cancel);
    EXPECT_EQ(s->main.diagnose_tip, "Drive scan options");
}

TEST_F(ScanControlTest, LostDriveScanSelectsWhatItFoundAndOffersRecovery) {
    const std::string image = env.file("disk.img");
    make_sample(image);
    delete_fat32_entry(image);
    // check_overlapping is cleared in the starting settings so that the scan setting it again can
    // be seen.
    open(image, kSettings & ~uint32_t{check_overlapping});
    select("Disk 0 (51.00 MB)");
    env.ui.answer(Answer::no);  // recover now
    env.ui.answer(Answer::no);  // a diagnostic scan may find more
    // lost_drive_scan returns with the scan finished, so no scan_wait follows; the next test
    // starts the same scan with lost_drive_scan_start and waits.
    lost_drive_scan(*s);

    EXPECT_EQ(s->diag.scan_type, kScanTypeLostDrive);
    const auto list = results_snapshot(*s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].check_code, 31);
    EXPECT_EQ(list[0].sector, kFat32Start);
    EXPECT_TRUE(list[0].selected);
    EXPECT_TRUE(s->scan.lost_partition_analysis.load());
    // The lost-drives filter is turned on and the all-results filter off, and the find is selected
    // at once, which the status reports.
    EXPECT_NE(s->settings & show_lost_drives, 0u);
    EXPECT_EQ(s->settings & show_all_results, 0u);
    EXPECT_NE(s->settings & check_overlapping, 0u);  // the first lost drive scan of the run
    EXPECT_EQ(s->main.status_text, "Selected for repair: Lost Drives: 1");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].health_line, "Lost Partitions Detected");
    EXPECT_EQ(env.ui.texts(),
              (std::vector<std::string>{
                  "Lost drives have been detected.\r\nWould you like to recover the drives now?",
                  "A diagnostic scan may detect additional lost partitions. Would you like to run a "
                  "diagnostic scan now?"}));
    EXPECT_EQ(recoveries, 0);
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 3u);
    // The log opens this scan with a blank line and closes it with the count of deleted
    // partitions.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"", "Lost Drive Scan Started", "Physical Drive: Disk 0 (51.00 MB) "}));
    EXPECT_EQ(lines.back(), "1 Deleted Partition Detected");
    EXPECT_FALSE(s->main.operation_running.load());
}

// With nothing found the scan offers the complete disk scan. The yes runs it at once as a drive
// diagnostic, and the progress status shows only the parameter-detection line.
TEST_F(ScanControlTest, LostDriveScanThatFindsNothingOffersTheCompleteScan) {
    const std::string image = env.file("small.img");
    make_small(image);
    open(image);
    select("Disk 0 (20.00 MB)");
    env.ui.answer(Answer::yes);  // perform a complete disk scan
    lost_drive_scan_start(*s);
    scan_wait(*s);

    ASSERT_FALSE(env.ui.texts().empty());
    EXPECT_EQ(env.ui.texts()[0], "No deleted drives detected.  Would you like to perform a complete disk scan?");
    EXPECT_EQ(env.ui.messages[0].caption, "No deleted drives detected");
    EXPECT_EQ(env.ui.status_texts, std::vector<std::string>{"Detecting drive parameters..."});
    EXPECT_EQ(s->diag.scan_type, kScanTypeDriveDiagnostics);
    // The complete scan keeps the lost drives filter.
    EXPECT_NE(s->settings & show_lost_drives, 0u);
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "No deleted drives detected"), lines.end());
    EXPECT_EQ(closing_lines(),
              (std::vector<std::string>{"Drive Health Status - Excellent", "Drive Diagnostics Completed"}));
}

// Headlines follow fixed patterns. A repaired lost partition reads RESTORED and a repaired check
// REPAIRED, and failed repairs read FAILED. Check 50 takes its label with no "- " and no sector,
// and bad blocks use their own wording. A lost partition's range ends at sector + parameter4, 2048
// + 67999 = 70047.
TEST(ScanResultWording, HeadlinesAndDetails) {
    // Builds a result with only code, sector, severity and label set.
    auto r = [](int32_t code, uint64_t sector, uint32_t severity, const char* label) {
        DiagnosticResult x;
        x.check_code = code;
        x.sector = sector;
        x.severity = severity;
        x.label = label;
        return x;
    };
    DiagnosticResult restored = r(31, 2048, 1, "Partition Table ");
    restored.repaired = true;
    DiagnosticResult repaired = r(29, 63, 1, "Partition Table ");
    repaired.repaired = true;
    // An empty label and repair_failed: lost partitions and other checks each get their own FAILED
    // wording.
    DiagnosticResult failed_lost = r(31, 2048, 2, "");
    failed_lost.repair_failed = true;
    DiagnosticResult failed = r(45, 63, 2, "");
    failed.repair_failed = true;
    DiagnosticResult lost = r(31, 2048, 2, "Partition Table ");
    lost.parameter4 = 67999;
    const struct {
        DiagnosticResult result;
        const char* headline;
    } cases[] = {
        {r(-1, kInformationSector, 1, "Test Completed "), "Information only message"},
        {restored, "PASS - Deleted partition at sector 2048 has been RESTORED!"},
        {repaired, "PASS - Partition Table - Diagnostic check 29 at sector 63 has been REPAIRED!"},
        {failed_lost, "FAIL - Deleted partition at sector 2048 recovery has FAILED!"},
        {failed, "FAIL - Recovery of check 45 at sector 63 has FAILED!"},
        {r(50, 0, 1, "Test Completed "), "PASS - Test Completed Diagnostic check 50"},
        {r(24, 63, 1, ""), "PASS - Diagnostic check 24 at sector 63"},
        {r(4, 128, 4, "Disk Data Area "), "FAIL - Major Error - Disk Data Area - Bad block detected at sector 128"},
        {r(4, 128, 4, ""), "FAIL - Major Error - Bad block detected at sector 128"},
        {lost, "Deleted partition detected - Sector 2048 to 70047"},
        {r(5, 0, 2, "Partition Table "), "FAIL - Minor Error - Partition Table - Diagnostic check 5 at sector 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_result_headline(c.result), c.headline);

    // With neither message nor detail the fixed fallback shows; a message replaces it, and a
    // detail replaces the message.
    DiagnosticResult x = r(5, 0, 2, "");
    EXPECT_EQ(scan_result_detail(x), "Further details about this error are unavailable");
    x.message = "A partition has an invalid state.";
    EXPECT_EQ(scan_result_detail(x), "A partition has an invalid state.");
    x.detail = "Partition 0 at sector 0";
    EXPECT_EQ(scan_result_detail(x), "Partition 0 at sector 0");
}

}  // namespace
}  // namespace halvora
