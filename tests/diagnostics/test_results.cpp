/*
 * Exercises record_result, the one call through which each check's outcome enters the session. It
 * drops duplicates, refused lost-partition candidates and anything sent while recording is
 * suspended. It also cuts and rewrites texts, chooses the selection flag, updates statistics and
 * the status line, writes one event-log line and calls on_results_changed. ResultsTest prepares a
 * 40,000-sector disk with one partition and a freshly started log, and table-driven tests build a
 * new session per row so no log, statistic or duplicate carries over. Further tests cover the
 * counting and status helpers over hand-built lists, the catalogue texts, the extended-table probe
 * in front of a lost partition, and the list lock shared by a writer and a reader thread.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <cstring>
#include <thread>

#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/layout.h"
#include "support/fault_disk.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::FaultDisk;
using test::TestEnv;

// Every log opens with this line, because prepare deletes the log file before log_enable; the test
// clock gives every line this same stamp.
const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
const std::string kStamp = "March 7, 09:05:03 - ";
// Last sector of a 40,000-sector disk (sectors 0 to 39999), used both as sector_limit and as the
// end of the whole-disk record.
constexpr uint32_t kDiskLast = 39999;

// A lost record is also marked offline, an ordinary one online.
PartitionRecord record(uint32_t start, uint32_t end, bool lost = false) {
    PartitionRecord r;
    r.start = start;
    r.end = end;
    r.lost = lost;
    r.online = !lost;
    return r;
}

// A 40,000-sector disk with one partition from 63 to 20,000, logging on and the list reset as
// a scan leaves it.
struct ResultsTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();
    // Counts on_results_changed calls, one for each result actually added to the list.
    int changes = 0;

    void SetUp() override { prepare(*s); }

    // Order matters: results_reset runs with the callback already installed, and the log file is
    // deleted before log_enable so the log holds only kStarted. The first record spans the whole
    // disk; the lost-partition cases show it never blocks a candidate as an overlap, and
    // NoBootSectorTakesThePartitionOffline shows layout counting leaves it out.
    void prepare(Session& session) {
        session.layout.sector_limit = kDiskLast;
        session.partitions = {record(0, kDiskLast), record(63, 20000)};
        // Lost partitions are checked and may overlap known ones; tests needing other rules
        // overwrite settings after prepare.
        session.settings = check_lost_partitions | check_overlapping | show_all_results;
        session.diag.on_results_changed = [this] { ++changes; };
        results_reset(session);
        // Each session of a test starts as a first run, without the lines an earlier one logged.
        std::filesystem::remove(log_file_path(session));
        log_enable(session);
    }

    // The log after its opening line, stamps removed.
    std::string logged() const {
        std::string text = log_text(*s);
        // The opening line is dropped only when present, then every stamp is removed, so tests
        // compare bare lines, each still ending in CRLF.
        if (text.compare(0, kStarted.size(), kStarted) == 0) text.erase(0, kStarted.size());
        for (size_t at; (at = text.find(kStamp)) != std::string::npos;) text.erase(at, kStamp.size());
        return text;
    }
    // Read under status_lock, as the window thread reads it while the worker writes.
    std::string status() const {
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        return s->main.status_text;
    }
    std::vector<DiagnosticResult> results() const { return results_snapshot(*s); }

    // Code 31 at severity 2 is a lost-partition candidate: mark lands in parameter2, fs_code in
    // parameter3 and the size in sectors in parameter4, as DeletedPartitionLogLine shows them
    // stored.
    void lost(uint64_t sector, uint64_t size, uint64_t fs_code = 7, uint64_t mark = 0) {
        record_result(*s, 31, sector, 2, nullptr, 0, mark, fs_code, size, "lost");
    }
};

// A second result with the same check code and sector is dropped whole, even with another
// severity, message and detail, so statistics, log, status and the change callback see only the
// first. The status says Tests: 1 while stats.tests is 0 because its test figure is tests plus
// errors (SelectionStatusTexts: 3 + 2 gives Tests: 5).
TEST_F(ResultsTest, DuplicateKeepsTheFirstAndChangesNothing) {
    const char* fail = catalogue_find(45)->failure_message;
    s->diag.location_label = "Boot Sector of C: ";
    s->diag.step_code = 0x2C;
    // Arguments after severity are message, parameter1 to parameter4 and detail: 0x1234 and 39 go
    // to parameters 1 and 2, 0xABCD to parameter 3.
    record_result(*s, 45, 63, 2, fail, 0x1234, 39, 0xABCD, 0, "first");
    const std::string log_before = log_text(*s);
    const std::string status_before = status();

    record_result(*s, 45, 63, 1, catalogue_find(45)->pass_message, 0, 0, 0, 0, "second");

    auto list = results();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].message, fail);
    EXPECT_EQ(list[0].detail, "first");
    EXPECT_EQ(list[0].severity, 2u);
    EXPECT_EQ(s->diag.stats.tests.load(), 0u);
    EXPECT_EQ(s->diag.stats.errors.load(), 1u);
    EXPECT_EQ(s->diag.stats.boot_sector_errors.load(), 1u);
    EXPECT_EQ(log_text(*s), log_before);
    EXPECT_EQ(status(), status_before);
    EXPECT_EQ(status(), "Tests: 1 - Errors: 1 - Lost Drives: 0");
    EXPECT_EQ(changes, 1);
}

// A failed check 4 is raised to severity 4 whatever severity is passed, here 3. It stays
// unselected because nothing can repair it, and its detail is replaced by the catalogue failure
// text plus the sector, so "ignored" is lost. It counts as a bad sector and an error but as
// neither a boot-sector nor a partition error. Its log line uses the bad-block wording, with
// step_code 0x1A printed in hex as 1A.
TEST_F(ResultsTest, FailedBadSectorIsMajorUnselectedAndNamesItsSector) {
    s->diag.step_code = 0x1A;
    record_result(*s, 4, 1234, 3, catalogue_find(4)->failure_message, 0, 0, 0, 0, "ignored");
    auto list = results();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].severity, 4u);
    EXPECT_EQ(list[0].initial_severity, 4u);
    EXPECT_FALSE(list[0].selected);
    EXPECT_EQ(list[0].detail,
              "A bad sector has been detected. The drive has physical damage and cannot be repaired "
              "at sector 1234");
    EXPECT_EQ(s->diag.stats.bad_sectors.load(), 1u);
    EXPECT_EQ(s->diag.stats.errors.load(), 1u);
    EXPECT_EQ(s->diag.stats.boot_sector_errors.load() + s->diag.stats.partition_errors.load(), 0u);
    EXPECT_EQ(logged(), "FAIL - Bad block detected at sector 1234 - (Code 1A)\r\n");
    EXPECT_EQ(count_unrepairable(*s), 1);
    EXPECT_EQ(count_repairable(*s), 0);
}

// Each row logs one result into a fresh session and compares the whole log. A label ends in a
// blank and is followed by "- ", and an empty label adds nothing. Check 50 never names its sector,
// while check 36 does even at sector 0. Failures add the severity name and "(Code 3F)" from
// step_code, and check 4 takes the bad-block wording without label or severity. The information
// line at kInformationSector writes nothing.
TEST_F(ResultsTest, EventLogLines) {
    struct Case {
        const char* label;
        int32_t code;
        uint64_t sector;
        uint32_t severity;
        const char* line;
    };
    const Case cases[] = {
        {"Boot Sector ", 14, 63, 1, "PASS - Boot Sector - Diagnostic check 14 at sector 63\r\n"},
        {"", 36, 0, 1, "PASS - Diagnostic check 36 at sector 0\r\n"},
        {"Disk Data Area ", 50, 0, 1, "PASS - Disk Data Area - Diagnostic check 50\r\n"},
        {"", 50, 1, 1, "PASS - Diagnostic check 50\r\n"},
        {"Partition Table ", 7, 0, 3,
         "FAIL - Partition Table - Moderate Error - Diagnostic check 7 at sector 0 - (Code 3F)\r\n"},
        {"", 1, 0, 5, "FAIL - Terminal Error - Diagnostic check 1 at sector 0 - (Code 3F)\r\n"},
        {"Boot Sector ", 4, 777, 2, "FAIL - Bad block detected at sector 777 - (Code 3F)\r\n"},
        {"Boot Sector ", -1, kInformationSector, 1, ""},
    };
    for (const Case& c : cases) {
        // A session per row keeps each log down to the opening line plus this row's line, with no
        // statistics from earlier rows.
        auto session = env.session();
        prepare(*session);
        session->diag.location_label = c.label;
        session->diag.step_code = 0x3F;
        record_result(*session, c.code, c.sector, c.severity, nullptr, 0, 0, 0, 0);
        // An empty expected line means the log must hold the opening line alone.
        EXPECT_EQ(log_text(*session), kStarted + (*c.line ? kStamp + c.line : ""))
            << c.code << " '" << c.label << "'";
    }
}

// In a lost drive scan a code-31 result logs the deleted-partition line from lost_fs_name and
// lost_volume_text. Its end is start plus size, 30000 + 8192 = 38192, and 8192 sectors of 512
// bytes are 4,194,304 bytes, printed as 4.00 MB. It raises only the Lost Drives figure of the
// status. With mark 0 in a lost drive scan it is selected.
TEST_F(ResultsTest, DeletedPartitionLogLine) {
    s->diag.scan_type = kScanTypeLostDrive;
    s->diag.location_label = "Partition Table ";
    s->diag.lost_fs_name = "FAT 32";
    s->diag.lost_volume_text = "Serial number 1A2B - ";
    s->diag.step_code = 5;
    record_result(*s, 31, 30000, 2, nullptr, 0, 0, 0x0B, 8192, "A lost volume");
    // The volume text brings its own trailing blank, so two stand before the size.
    EXPECT_EQ(logged(),
              "Deleted partition detected - Sector 30000 to 38192 - FAT 32 File System - Serial "
              "number 1A2B -  4.00 MB - Code (5) \r\n");
    EXPECT_EQ(status(), "Tests: 0 - Errors: 0 - Lost Drives: 1");
    auto list = results();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].selected);
    EXPECT_EQ(list[0].label, "Partition Table ");
    EXPECT_EQ(list[0].parameter3, 0x0Bu);
    EXPECT_EQ(list[0].parameter4, 8192u);
}

// The first result has an empty label and is stored as "Physical Drive ", though its log line
// names no label. The 150-character label is cut to 99 characters and the 700-character detail to
// 499. Having no trailing blank, the cut label runs straight into "- " in the log, and step_code,
// never set in this session, prints as Code 0.
TEST_F(ResultsTest, EmptyLabelIsStoredAsPhysicalDriveAndTextsAreCut) {
    record_result(*s, 36, 0, 1, catalogue_find(36)->pass_message, 0, 0, 0, 0);
    s->diag.location_label = std::string(150, 'L');
    record_result(*s, 5, 63, 2, nullptr, 0, 0, 0, 0, std::string(700, 'd'));
    auto list = results();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].label, "Physical Drive ");
    EXPECT_EQ(list[1].label, std::string(99, 'L'));
    EXPECT_EQ(list[1].detail, std::string(499, 'd'));
    EXPECT_EQ(logged(), "PASS - Diagnostic check 36 at sector 0\r\n"
                        "FAIL - " + std::string(99, 'L') +
                        "- Minor Error - Diagnostic check 5 at sector 63 - (Code 0)\r\n");
}

// Each row gives a fresh session one code-31 candidate against the partition 63 to 20000 on a disk
// ending at 39999. The end is sector + size: 10 + 60 = 70 falls inside the partition, and 30000 +
// 9999 = 39999 is the disk's last sector and is kept, while one sector more is refused. A start
// exactly at a known partition's start (63) is refused even with overlap allowed, as are sector 0,
// size 1, a start past sector_limit, a volume scan and settings without check_lost_partitions.
TEST_F(ResultsTest, LostPartitionRules) {
    struct Case {
        const char* name;
        uint32_t settings;
        bool scanning_volume;
        uint64_t sector, size, fs_code;
        bool recorded;
    };
    const uint32_t both = check_lost_partitions | check_overlapping;
    const Case cases[] = {
        {"free space", both, false, 30000, 5000, 7, true},
        {"starts inside, overlap allowed", both, false, 100, 500, 7, true},
        {"starts inside, overlap not allowed", check_lost_partitions, false, 100, 500, 7, false},
        {"ends inside, overlap not allowed", check_lost_partitions, false, 10, 60, 7, false},
        {"ends inside, overlap allowed", both, false, 10, 60, 7, true},
        {"clear of partitions, overlap not allowed", check_lost_partitions, false, 30000, 5000, 7, true},
        {"lost partitions not checked", check_overlapping, false, 30000, 5000, 7, false},
        {"scanning a volume", both, true, 30000, 5000, 7, false},
        {"file-system code 1 (a deleted FAT12 drive)", both, false, 30000, 5000, 1, true},
        {"sector 0", both, false, 0, 5000, 7, false},
        {"size 1", both, false, 30000, 1, 7, false},
        {"starts at a known partition", both, false, 63, 5000, 7, false},
        {"ends at the disk's end", both, false, 30000, kDiskLast - 30000, 7, true},
        {"ends past the disk's end", both, false, 30000, kDiskLast - 30000 + 1, 7, false},
        {"starts past the sector limit", both, false, kDiskLast + 1, 0, 7, false},
    };
    for (const Case& c : cases) {
        auto session = env.session();
        prepare(*session);
        session->settings = c.settings;
        session->diag.scanning_volume = c.scanning_volume;
        // Set opposite to what a recorded candidate leaves, so each call must write both flags. A
        // recorded candidate sets both true, while a refused one leaves disk_formatted false and
        // clears last_lost_is_new.
        session->diag.disk_formatted = false;
        session->diag.last_lost_is_new = true;
        record_result(*session, 31, c.sector, 2, nullptr, 0, 0, c.fs_code, c.size, "lost");
        const Diagnostics& d = session->diag;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(results_count(*session), c.recorded ? 1u : 0u);
        EXPECT_EQ(d.stats.lost_drives.load(), c.recorded ? 1u : 0u);
        EXPECT_EQ(d.disk_formatted.load(), c.recorded);
        EXPECT_EQ(d.last_lost_is_new.load(), c.recorded);
        EXPECT_EQ(d.stats.errors.load(), 0u) << "lost partitions are not errors";
        // A refused candidate leaves no trace: the log keeps only its opening line and the status
        // text is never written.
        if (!c.recorded) {
            EXPECT_EQ(log_text(*session), kStarted);
            std::lock_guard<std::mutex> guard(session->main.status_lock);
            EXPECT_EQ(session->main.status_text, "");
        }
    }
}

// A lost record does not block the way a live one does. A candidate at the lost record's own start
// is recorded but not marked new, and one inside it (31000 to 31500) counts as new because overlap
// is allowed.
TEST_F(ResultsTest, LostPartitionAtALostRecordIsRecordedButNotNew) {
    s->partitions.push_back(record(30000, 35000, true));
    lost(30000, 5000);
    EXPECT_EQ(results_count(*s), 1u);
    EXPECT_FALSE(s->diag.last_lost_is_new.load());
    // Every call answers for itself, a dropped duplicate too: a flag left standing would have
    // the finder add the same partition twice.
    lost(31000, 500);
    EXPECT_TRUE(s->diag.last_lost_is_new.load());
    lost(31000, 500);
    EXPECT_EQ(results_count(*s), 2u);
    EXPECT_FALSE(s->diag.last_lost_is_new.load());
}

// Only a lost drive scan with mark 0 selects a lost partition; the nonzero marks tried here and
// the other scan types leave it unselected. Sectors step by 1000 from 21000, past the partition's
// end at 20000, so no candidate overlaps it or repeats an earlier sector.
TEST_F(ResultsTest, LostPartitionSelection) {
    struct Case {
        uint64_t scan_type, mark;
        bool selected;
    };
    const Case cases[] = {
        {kScanTypeLostDrive, 0, true},
        {kScanTypeLostDrive, 666, false},
        {kScanTypeLostDrive, 667, false},
        {kScanTypeBootSector, 0, false},
        {kScanTypeDriveDiagnostics, 0, false},
        {kScanTypeDriveDiagnostics, 666, false},
    };
    uint64_t sector = 21000;
    for (const Case& c : cases) {
        s->diag.scan_type = c.scan_type;
        lost(sector, 200, 7, c.mark);
        auto list = results();
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.back().sector, sector);
        EXPECT_EQ(list.back().selected, c.selected) << c.scan_type << " " << c.mark;
        sector += 1000;
    }
    // Ordinary failures are selected, passes are not.
    record_result(*s, 5, 63, 2, nullptr, 0, 0, 0, 0);
    record_result(*s, 24, 64, 1, nullptr, 0, 0, 0, 0);
    auto list = results();
    EXPECT_TRUE(list[list.size() - 2].selected);
    EXPECT_FALSE(list.back().selected);
}

// Capacity starts at 100 after results_reset and grows by 100 once the count reaches it. The 99
// results leave it at 100, and the 100th raises it to 200. Each result fires on_results_changed
// once, so there are 100 calls. Reset empties the list and brings the capacity back to 100.
TEST_F(ResultsTest, ListGrowsInStepsOfAHundred) {
    // Sectors 100 to 198, and 500 below, are all distinct, so no result is dropped as a duplicate.
    for (uint64_t i = 0; i < 99; ++i) record_result(*s, 24, 100 + i, 1, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(s->diag.results.capacity, 100u);
    record_result(*s, 24, 500, 1, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(results_count(*s), 100u);
    EXPECT_EQ(s->diag.results.capacity, 200u);
    EXPECT_EQ(changes, 100);

    results_reset(*s);
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(s->diag.results.capacity, 100u);
}

// Code -1 at kInformationSector is stored with its catalogue text and left unselected. It writes
// no log line, adds to no statistic and is counted by no helper, even with include_repaired on,
// which widens what the helpers count.
TEST_F(ResultsTest, InformationLineIsStoredButCountsNothing) {
    s->diag.include_repaired = true;
    record_result(*s, -1, kInformationSector, 1, catalogue_find(-1)->pass_message, 0, 0, 0, 0,
                  "Analysis complete - 5 sectors analyzed.");
    auto list = results();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].message, "Analysis complete.");
    EXPECT_FALSE(list[0].selected);
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(s->diag.stats.tests.load() + s->diag.stats.errors.load(), 0u);
    EXPECT_EQ(count_lost_partitions(*s) + count_open_results(*s) + count_repairable(*s) +
                  count_repairable_errors(*s) + count_unrepairable(*s),
              0);
}

// Each row, in a fresh session, shows where one failure is counted. Code 48 is split by
// parameter1: 0 counts it for the boot sector, 5 for a partition. Codes 0, 31 (here a lost
// partition at 30000) and 4 count in neither, and a pass (33 at severity 1) counts nothing.
TEST_F(ResultsTest, StatisticsSplitBootSectorAndPartitionErrors) {
    struct Case {
        int32_t code;
        uint32_t severity;
        uint64_t p1;
        uint32_t boot, partition;
    };
    const Case cases[] = {
        {33, 2, 0, 1, 0}, {14, 3, 0, 1, 0}, {45, 2, 0, 1, 0}, {48, 4, 0, 1, 0},
        {48, 4, 5, 0, 1}, {5, 2, 0, 0, 1},  {29, 3, 0, 0, 1}, {0, 2, 0, 0, 0},
        {31, 2, 0, 0, 0}, {4, 3, 0, 0, 0},  {33, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto session = env.session();
        prepare(*session);
        record_result(*session, c.code, 30000, c.severity, nullptr, c.p1, 0, 7, 500);
        EXPECT_EQ(session->diag.stats.boot_sector_errors.load(), c.boot) << c.code << "/" << c.p1;
        EXPECT_EQ(session->diag.stats.partition_errors.load(), c.partition) << c.code << "/" << c.p1;
    }
}

// A code-48 failure is kept only at the start of a known partition, so at sector 1 it is dropped
// without a log line. At 63 it is recorded and that record goes offline, moving the layout counts
// from one online to one corrupt. The whole-disk record at index 0 stays online yet never entered
// online_count.
TEST_F(ResultsTest, NoBootSectorTakesThePartitionOffline) {
    layout_count_partitions(*s);
    EXPECT_EQ(s->layout.online_count, 1u);

    record_result(*s, 48, 1, 4, nullptr, 0, 0, 0, 0, "dropped");
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(log_text(*s), kStarted);

    record_result(*s, 48, 63, 4, nullptr, 0, 0, 0, 0, "Drive C: does not start ...");
    EXPECT_EQ(results_count(*s), 1u);
    EXPECT_FALSE(s->partitions[1].online);
    EXPECT_TRUE(s->partitions[0].online);
    EXPECT_EQ(s->layout.online_count, 0u);
    EXPECT_EQ(s->layout.corrupt_count, 1u);
}

// Neither an ordinary failure nor a lost partition gets through: no list entry, statistic, log
// line or change callback.
TEST_F(ResultsTest, SuspendedRecordingDropsEverything) {
    s->diag.recording_suspended = true;
    record_result(*s, 5, 63, 2, nullptr, 0, 0, 0, 0);
    lost(30000, 5000);
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(s->diag.stats.errors.load() + s->diag.stats.lost_drives.load(), 0u);
    EXPECT_EQ(log_text(*s), kStarted);
    EXPECT_EQ(changes, 0);
}

// Rows are pushed straight into the list, skipping record_result, so only the counting helpers'
// own rules apply. The two Expect rows give each helper's answer for this list with
// include_repaired off and then on. Including repaired rows raises open from 4 to 6 and
// repairable, repairable_errors and unrepairable by one each, while the lost count stays 2.
TEST_F(ResultsTest, CountingOperations) {
    auto add = [&](int32_t code, uint32_t severity, bool repaired) {
        DiagnosticResult r;
        r.check_code = code;
        r.severity = severity;
        r.repaired = repaired;
        s->diag.results.items.push_back(r);
    };
    add(-1, 1, false);
    add(14, 1, false);
    add(5, 1, true);   // repaired
    add(5, 2, false);
    add(4, 4, false);
    add(31, 2, false);
    add(41, 1, true);  // repaired
    add(31, 2, true);  // repair attempted, still failed

    struct Expect {
        int32_t lost, open, repairable, repairable_errors, unrepairable;
    };
    const Expect without{2, 4, 3, 1, 1};
    const Expect with{2, 6, 4, 2, 2};
    for (bool include : {false, true}) {
        s->diag.include_repaired = include;
        const Expect& x = include ? with : without;
        SCOPED_TRACE(include ? "include repaired" : "open only");
        EXPECT_EQ(count_lost_partitions(*s), x.lost);
        EXPECT_EQ(count_open_results(*s), x.open);
        EXPECT_EQ(count_repairable(*s), x.repairable);
        EXPECT_EQ(count_repairable_errors(*s), x.repairable_errors);
        EXPECT_EQ(count_unrepairable(*s), x.unrepairable);
    }
}

// update_selection_status builds the text from the list and the statistics. In a lost drive scan
// it names the selected lost rows, says None when only unselected ones are open, and reports the
// found count when none are open, a repaired row counting as none. In other scans it shows totals
// when no unrepaired row is selected, with Tests as tests plus errors. Otherwise "Selected for
// repair:" names only the non-zero parts.
TEST_F(ResultsTest, SelectionStatusTexts) {
    struct Row {
        int32_t code;
        uint32_t severity;
        bool selected, repaired;
    };
    struct Case {
        const char* name;
        uint64_t scan_type;
        uint32_t tests, errors;
        std::vector<Row> rows;
        const char* text;
    };
    const Case cases[] = {
        {"lost drive scan found nothing", kScanTypeLostDrive, 0, 0, {}, "0 Deleted Partitions Detected"},
        {"lost drive scan, two selected", kScanTypeLostDrive, 0, 0,
         {{31, 2, true, false}, {31, 2, true, false}}, "Selected for repair: Lost Drives: 2"},
        {"lost drive scan, none selected", kScanTypeLostDrive, 0, 0,
         {{31, 2, false, false}}, "Selected for repair: None"},
        {"lost drive scan, only repaired ones", kScanTypeLostDrive, 0, 0,
         {{31, 2, false, true}}, "0 Deleted Partitions Detected"},
        {"no errors", kScanTypeBootSector, 3, 0,
         {{31, 2, false, false}}, "Tests: 3 - Errors: 0 - Lost Drives: 1"},
        {"errors, none selected", kScanTypeBootSector, 3, 2,
         {{5, 2, false, false}, {7, 3, false, false}}, "Tests: 5 - Errors: 2 - Lost Drives: 0"},
        {"only lost drives selected", kScanTypeDriveDiagnostics, 3, 2,
         {{5, 2, false, false}, {31, 2, true, false}}, "Selected for repair: Lost Drives: 1"},
        {"only errors selected", kScanTypeDriveDiagnostics, 3, 2,
         {{5, 2, true, false}, {7, 3, true, false}, {31, 2, false, false}},
         "Selected for repair: Errors: 2"},
        {"both selected", kScanTypeBootSector, 3, 2,
         {{5, 2, true, false}, {7, 3, false, false}, {31, 2, true, false}},
         "Selected for repair: Errors: 1 - Lost Drives: 1"},
        {"repaired selections no longer count", kScanTypeBootSector, 3, 1,
         {{5, 2, true, true}}, "Tests: 4 - Errors: 1 - Lost Drives: 0"},
    };
    for (const Case& c : cases) {
        // results_reset empties the list between rows; the statistics are then set directly
        // instead of through record_result.
        results_reset(*s);
        s->diag.scan_type = c.scan_type;
        s->diag.stats.tests = c.tests;
        s->diag.stats.errors = c.errors;
        for (const Row& row : c.rows) {
            DiagnosticResult r;
            r.check_code = row.code;
            r.severity = row.severity;
            r.selected = row.selected;
            r.repaired = row.repaired;
            s->diag.results.items.push_back(r);
        }
        update_selection_status(*s);
        EXPECT_EQ(status(), c.text) << c.name;
    }
}

// remember_table_sector ignores a sector already listed, and the list stops growing at
// kMaxTableSectors however many distinct sectors follow.
TEST_F(ResultsTest, TableSectorsAreListedOnceAndAtMostAHundred) {
    remember_table_sector(*s, 5000);
    remember_table_sector(*s, 5000);
    EXPECT_EQ(s->diag.table_sectors, std::vector<uint32_t>{5000});
    for (uint32_t i = 0; i < 200; ++i) remember_table_sector(*s, 6000 + i);
    EXPECT_EQ(s->diag.table_sectors.size(), kMaxTableSectors);
}

// Severities 1 to 5 have names and any other gives an empty string. Catalogue entries are looked
// up by check code, and code 2 has none. Detail templates are filled by text_format with
// printf-style arguments, as the size-mismatch and duplicate-serial texts show.
TEST(Catalogue, TextsAndSeverities) {
    EXPECT_STREQ(severity_name(1), "Passed Test");
    EXPECT_STREQ(severity_name(2), "Minor Error");
    EXPECT_STREQ(severity_name(3), "Moderate Error");
    EXPECT_STREQ(severity_name(4), "Major Error");
    EXPECT_STREQ(severity_name(5), "Terminal Error");
    EXPECT_STREQ(severity_name(6), "");

    const CatalogueEntry* seven = catalogue_find(7);
    ASSERT_NE(seven, nullptr);
    const std::string message = seven->failure_message;
    EXPECT_EQ(message,
              "A partition is reporting it\x92s size as larger than the actual physical disk size.");
    EXPECT_EQ(message.size(), 80u) << "the apostrophe is one Windows-1252 byte";
    EXPECT_EQ(catalogue_find(2), nullptr);
    EXPECT_EQ(catalogue_find(36)->failure_severity, 5u);
    EXPECT_STREQ(catalogue_find(1)->failure_message,
                 "The disk has physical damage that is preventing disk analysis. Scan the drive "
                 "with Varnic Professional to recover lost drive data.");
    EXPECT_EQ(text_format(kSizeMismatchDetailNtfs, int64_t{4096000}, 1, 409600),
              "Disk size reported in the disks boot sector is 4096000 sectors. Partition 1 reports "
              "this as 409600.");
    EXPECT_EQ(text_format(catalogue_find(45)->failure_detail, 'C', 'D', 0x1A2Bu),
              "Duplicate volume serial numbers detected - C: and D: (1A2B)");
}

// The probe in front of a lost partition, on a 40,000-sector disk opened as Disk 0.
TEST(ExtendedTableLook, FindsTheRecordOneTrackOrOneMebibyteBefore) {
    enum Content { blank, table, boot_sector, unreadable };
    struct Case {
        const char* name;
        Content at63, at2048;
        uint64_t sector, size, fs_code;
        std::vector<uint32_t> remembered;
    };
    const Case cases[] = {
        {"one track before", table, blank, 30000, 5000, 7, {29937}},
        {"one mebibyte before", blank, table, 30000, 5000, 7, {27952}},
        {"the nearer one wins", table, table, 30000, 5000, 7, {29937}},
        {"unreadable track, table a mebibyte before", unreadable, table, 30000, 5000, 7, {27952}},
        {"a boot sector is no table", boot_sector, boot_sector, 30000, 5000, 7, {}},
        {"nothing there", blank, blank, 30000, 5000, 7, {}},
        {"small partition", table, table, 30000, 100, 7, {}},
        {"extended type 5", table, table, 30000, 5000, 5, {}},
        {"extended type 15", table, table, 30000, 5000, 15, {}},
        {"too near the start", table, table, 2048, 5000, 7, {}},
        {"just past 2048", table, blank, 2049, 5000, 7, {1986}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnv env;
        // kDiskLast + 1 gives 40,000 zeroed sectors of 512 bytes, changed only by put.
        auto disk = FaultDisk::of_size(kDiskLast + 1);
        // A table gets only the 0x55AA signature at bytes 510 and 511, a boot sector adds the
        // FAT32 name at byte 82, and an unreadable sector is listed as bad for the fault disk.
        auto put = [&](uint64_t sector, Content content) {
            uint8_t* p = disk->bytes.data() + sector * 512;
            if (content == unreadable) disk->bad_sectors.push_back({sector, sector});
            if (content == table || content == boot_sector) {
                p[510] = 0x55;
                p[511] = 0xAA;
            }
            if (content == boot_sector) std::memcpy(p + 82, "FAT32   ", 8);
        };
        put(c.sector - 63, c.at63);
        // Starts at or below 2048 get nothing written there, so sector 0 is left blank.
        if (c.sector > 2048) put(c.sector - 2048, c.at2048);
        const std::string path = env.file("disk.img");
        auto s = env.session({{path, false, false}});
        s->machine.opener = test::fault_opener({{path, disk}});
        // Opening the drive gives the session the device handle that the probe reads through.
        ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
        ASSERT_TRUE(s->device.handle);
        s->layout.sector_limit = kDiskLast;
        s->partitions = {record(0, kDiskLast)};
        s->settings = check_lost_partitions;

        record_result(*s, 31, c.sector, 2, nullptr, 0, 0, c.fs_code, c.size, "lost");
        EXPECT_EQ(results_count(*s), 1u);
        EXPECT_EQ(s->diag.table_sectors, c.remembered);
    }
}

// With no device the probe cannot read, yet the candidate is still recorded and no table sector is
// listed.
TEST(ExtendedTableLook, WithoutADeviceTheLostPartitionIsStillRecorded) {
    TestEnv env;
    auto s = env.session();
    s->layout.sector_limit = kDiskLast;
    s->partitions = {record(0, kDiskLast)};
    s->settings = check_lost_partitions;
    record_result(*s, 31, 30000, 2, nullptr, 0, 0, 7, 5000, "lost");
    EXPECT_EQ(results_count(*s), 1u);
    EXPECT_TRUE(s->diag.table_sectors.empty());
}

// Once the table-sector list is full the probe does not read at all, which the fault disk's
// unchanged read count confirms.
TEST(ExtendedTableLook, AFullTableSectorListIsNotRead) {
    TestEnv env;
    auto disk = FaultDisk::of_size(kDiskLast + 1);
    const std::string path = env.file("disk.img");
    auto s = env.session({{path, false, false}});
    s->machine.opener = test::fault_opener({{path, disk}});
    ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
    s->layout.sector_limit = kDiskLast;
    s->partitions = {record(0, kDiskLast)};
    s->settings = check_lost_partitions;
    // Sectors 1 to kMaxTableSectors fill the list without touching 29937 or 27952.
    for (uint32_t i = 0; i < kMaxTableSectors; ++i) remember_table_sector(*s, i + 1);
    const int reads = disk->reads;
    record_result(*s, 31, 30000, 2, nullptr, 0, 0, 7, 5000, "lost");
    EXPECT_EQ(results_count(*s), 1u);
    EXPECT_EQ(disk->reads, reads);
}

// The scan worker appends while the window thread reads: every copy a reader takes holds only
// whole results, in order.
TEST(ResultListThreads, ReaderNeverSeesAHalfWrittenResult) {
    TestEnv env;
    auto s = env.session();
    s->layout.sector_limit = 0xFFFFFFFFu;
    results_reset(*s);
    constexpr uint64_t kCount = 10000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> copies{0};

    // The reader copies the items under results.lock, the lock record_result holds while
    // appending. A torn append would show as a copy shorter than the last one or as an item whose
    // sector, parameter1, detail or label disagrees with its index.
    std::thread reader([&] {
        size_t last = 0;
        while (!done.load()) {
            ResultItems copy;
            {
                std::lock_guard<std::mutex> guard(s->diag.results.lock);
                copy = s->diag.results.items;
            }
            if (copy.size() < last) ++bad;
            last = copy.size();
            for (size_t i = 0; i < copy.size(); ++i) {
                const DiagnosticResult& r = copy[i];
                if (r.sector != i || r.parameter1 != i * 3 ||
                    r.detail != "result " + std::to_string(i) || r.label != "Disk Data Area ")
                    ++bad;
            }
            ++copies;
        }
    });
    s->diag.location_label = "Disk Data Area ";
    // Each call uses a new sector i, so none is a duplicate: the list ends with 10,000 items and
    // capacity 10,100, and every code-5 failure at severity 2 counts as an error.
    for (uint64_t i = 0; i < kCount; ++i)
        record_result(*s, 5, i, 2, nullptr, i * 3, 0, 0, 0, "result " + std::to_string(i));
    done = true;
    reader.join();

    EXPECT_EQ(bad.load(), 0);
    // Makes sure at least one copy was actually checked.
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(results_count(*s), kCount);
    EXPECT_EQ(s->diag.results.capacity, 10100u);
    EXPECT_EQ(s->diag.stats.errors.load(), kCount);
}

}  // namespace
}  // namespace halvora
