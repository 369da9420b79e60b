/*
 * Checks how drive_status_open turns the session's shared list of diagnostic results into a drive
 * status: its rows, counts, heading, drive name, health line, picture and colour, and the
 * auto-detect box. The fixture gives every test a session with a selected drive and a formatted
 * disk. The helpers build DiagnosticResult values, and set() replaces the list under its mutex
 * before the open call reads it. Some tests go on to drive_status_close or drive_status_ok with
 * the returned state, to check what closing or confirming does to settings, the status text and
 * the messages shown.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/settings.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Sets severity and initial_severity to the same value, so a result counts as never repaired until
// a test changes one of them. The default label keeps its trailing space, and rows show it as
// "Partition Table - ".
DiagnosticResult result(int32_t code, uint64_t sector, uint32_t severity,
                        const std::string& label = "Partition Table ") {
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = severity;
    r.initial_severity = severity;
    r.label = label;
    return r;
}

DiagnosticResult lost(uint64_t sector, uint64_t fs_code, uint64_t size) {
    DiagnosticResult r = result(31, sector, 2, "Disk Data Area ");
    r.parameter3 = fs_code;
    r.parameter4 = size;
    return r;
}

// Check code -1 at kInformationSector with severity 1. The tests expect it to rate as a pass, to
// produce no row and to end up last in the stored list.
DiagnosticResult information() { return result(-1, kInformationSector, 1, "Test Completed "); }

// Each test gets a fresh environment and session, so settings and results never carry over between
// tests.
struct DriveStatusTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();

    // "Disk 1 (8.00 GB)" is expected to appear as the drive name "Disk 1 ", with the parenthesised
    // size dropped and the space before it kept.
    void SetUp() override {
        s->main.selected_drive_text = "Disk 1 (8.00 GB)";
        s->diag.scan_type = kScanTypeDriveDiagnostics;
        s->diag.disk_formatted = true;
    }
    // Holds the results lock while replacing the items, as every other reader of the shared list
    // does. A call with an empty vector leaves the list empty.
    void set(std::vector<DiagnosticResult> list) {
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        s->diag.results.items.assign(list.begin(), list.end());
    }
    // Keeps only the row texts, so the expected rows can be compared in order.
    std::vector<std::string> rows(const DriveStatus& st) const {
        std::vector<std::string> out;
        for (const DriveStatusRow& r : st.rows) out.push_back(r.text);
        return out;
    }
};

// The nine results mix every severity, three lost partitions, a pass and an information line. Only
// failures and lost partitions become rows, and they are ordered by severity from highest to
// lowest.
TEST_F(DriveStatusTest, FailureRowsFollowTheSortedList) {
    set({result(29, 63, 3), information(), lost(4096, 11, 8191), result(5, 0, 2, ""),
         result(4, 1280, 4, "Disk Data Area "), result(36, 0, 1, "Physical Drive "),
         lost(9000, 12, 2048), lost(20000, 7, 4095), result(1, 0, 5, "")});

    // Opening is expected to fire the redraw callback exactly once.
    int redraws = 0;
    s->diag.on_results_changed = [&redraws] { ++redraws; };
    const DriveStatus st = drive_status_open(*s, false);
    EXPECT_EQ(redraws, 1);

    EXPECT_EQ(rows(st),
              (std::vector<std::string>{
                  "FAIL - Terminal Error - Diagnostic check 1 at sector 0",
                  "FAIL - Bad block detected at sector 1280",
                  "FAIL - Moderate Error - Partition Table - Diagnostic check 29 at sector 63",
                  // Equal severities keep the order they were recorded in.
                  "Deleted partition detected - FAT 32 - 4.00 MB - Click to Explore",
                  "FAIL - Minor Error - Diagnostic check 5 at sector 0",
                  "Deleted partition detected - 1.00 MB - Click to Explore",
                  "Deleted partition detected - NTFS - 2.00 MB - Click to Explore",
              }));
    // Opening sorts the stored list itself. The information line was recorded second, before the
    // pass with check 36, yet it ends up last, at index 8, with check 36 at index 7.
    const auto list = results_snapshot(*s);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list.back().check_code, -1);
    EXPECT_EQ(list[7].check_code, 36);
    // result_index points into the sorted list, not into the order the results were set in.
    for (const DriveStatusRow& row : st.rows) {
        EXPECT_EQ(list[row.result_index].check_code, row.check_code);
        EXPECT_EQ(list[row.result_index].sector, row.sector);
    }
    // The three errors are checks 29, 5 and 4. The lost partitions, although they have severity 2,
    // count separately, and check 1 at severity 5 is the one unrecoverable error.
    EXPECT_EQ(st.counts_line, "Errors: 3 - Lost Drives: 3 - Unrecoverable Errors: 1");
    EXPECT_EQ(st.heading, "Drive Diagnostics - ");
    EXPECT_EQ(st.drive_name, "Disk 1 ");
    EXPECT_FALSE(st.auto_detect_shown);
}

// When nothing fails, every result except the information line becomes a PASS row in the stored
// order. Rows for check 50 carry no sector, while check 36 at sector 0 does. drive_status_lines
// puts the heading and drive, the health line and the message before the rows.
TEST_F(DriveStatusTest, PassRowsWhenNothingFailed) {
    set({information(), result(36, 0, 1, "Physical Drive "), result(50, 0, 1, "Test Completed "),
         result(24, 63, 1, ""), result(50, 0, 1, "")});

    const DriveStatus st = drive_status_open(*s, false);

    EXPECT_EQ(drive_status_lines(st),
              (std::vector<std::string>{"Drive Diagnostics - Disk 1 ", "Drive Status is Excellent",
                                        "No drive problems have been detected.",
                                        "PASS - Physical Drive - Diagnostic check 36 at sector 0",
                                        "PASS - Test Completed - Diagnostic check 50",
                                        "PASS - Diagnostic check 24 at sector 63",
                                        "PASS - Diagnostic check 50"}));
}

// The health line follows the highest severity: 1 gives Excellent, 2 Good, 3 Moderate, 4 Poor, and
// 5 or an empty list give an empty line and no picture. An unformatted disk keeps the Excellent
// picture but takes the red colour and its own line. Lost-partition analysis overrides the rating
// even when a severity-4 result is present.
TEST_F(DriveStatusTest, HealthLinePictureAndColourFollowTheHighestSeverity) {
    struct Case {
        const char* name;
        std::vector<DiagnosticResult> list;
        bool formatted;
        bool lost_analysis;
        const char* line;
        HealthPicture picture;
        HealthColour colour;
    } cases[] = {
        {"passes", {result(36, 0, 1)}, true, false, "Drive Status is Excellent",
         HealthPicture::excellent, {235, 179, 12}},
        {"an information line counts as a pass", {information()}, true, false,
         "Drive Status is Excellent", HealthPicture::excellent, {235, 179, 12}},
        {"blank first sector", {result(36, 0, 1)}, false, false, "Disk is not formatted",
         HealthPicture::excellent, {255, 0, 0}},
        {"lost partitions do not rate the drive", {result(36, 0, 1), lost(4096, 11, 8191)}, true,
         false, "Drive Status is Excellent", HealthPicture::excellent, {235, 179, 12}},
        {"minor", {result(5, 0, 2)}, true, false, "Drive Status is Good", HealthPicture::good,
         {235, 179, 12}},
        {"moderate", {result(29, 63, 3), result(5, 0, 2)}, true, false, "Drive Status is Moderate",
         HealthPicture::moderate, {235, 179, 12}},
        {"major", {result(4, 128, 4)}, true, false, "Drive Status is Poor", HealthPicture::poor,
         {207, 55, 55}},
        {"terminal", {result(1, 0, 5)}, true, false, "", HealthPicture::none, {235, 179, 12}},
        {"no results", {}, true, false, "", HealthPicture::none, {235, 179, 12}},
        {"lost partition analysis", {lost(4096, 11, 8191), result(4, 128, 4)}, true, true,
         "Lost Partitions Detected", HealthPicture::lost_partitions, {235, 179, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.list);
        // Each case sets this flag before opening, so the previous case's value never leaks into
        // the next one.
        s->diag.disk_formatted = c.formatted;
        const DriveStatus st = drive_status_open(*s, c.lost_analysis);
        EXPECT_EQ(st.health_line, c.line);
        EXPECT_EQ(st.picture, c.picture);
        EXPECT_EQ(st.health_colour.red, c.colour.red);
        EXPECT_EQ(st.health_colour.green, c.colour.green);
        EXPECT_EQ(st.health_colour.blue, c.colour.blue);
    }
}

// The scan type chooses the heading, but lost-partition analysis always gives "Lost Partition
// Analysis", even under the drive diagnostics scan type. A drive text without a parenthesised
// part, such as "Disk 0", is kept whole.
TEST_F(DriveStatusTest, HeadingNamesTheAnalysisAndTheDrive) {
    struct Case {
        uint64_t scan_type;
        bool lost_analysis;
        const char* drive;
        const char* heading;
    } cases[] = {
        {kScanTypeDriveDiagnostics, false, "C: SYSTEM (NTFS)", "Drive Diagnostics - C: SYSTEM "},
        {kScanTypeBootSector, false, "C: SYSTEM (NTFS)", "System Area Analysis - C: SYSTEM "},
        {kScanTypeLostDrive, true, "Disk 0 (1.00 GB)", "Lost Partition Analysis - Disk 0 "},
        {kScanTypeDriveDiagnostics, true, "Disk 0", "Lost Partition Analysis - Disk 0"},
    };
    for (const Case& c : cases) {
        s->diag.scan_type = c.scan_type;
        s->main.selected_drive_text = c.drive;
        const DriveStatus st = drive_status_open(*s, c.lost_analysis);
        EXPECT_EQ(st.heading + st.drive_name, c.heading);
    }
}

// A repaired result is rated by its current severity of 1, so it shows as a pass. Once
// include_repaired is set, it counts at its initial severity of 3. The drive then rates Moderate,
// and the passing check 36 row disappears because a failure exists.
TEST_F(DriveStatusTest, RepairedResultsCountWithTheirInitialSeverityOnlyWhenIncluded) {
    DiagnosticResult repaired = result(29, 63, 1);
    repaired.initial_severity = 3;
    repaired.repaired = true;
    set({repaired, result(36, 0, 1, "Physical Drive ")});

    DriveStatus st = drive_status_open(*s, false);
    EXPECT_EQ(drive_status_lines(st),
              (std::vector<std::string>{"Drive Diagnostics - Disk 1 ", "Drive Status is Excellent",
                                        "No drive problems have been detected.",
                                        "PASS - Partition Table - Diagnostic check 29 at sector 63",
                                        "PASS - Physical Drive - Diagnostic check 36 at sector 0"}));

    s->diag.include_repaired = true;
    st = drive_status_open(*s, false);
    EXPECT_EQ(drive_status_lines(st),
              (std::vector<std::string>{
                  "Drive Diagnostics - Disk 1 ", "Drive Status is Moderate",
                  "Errors: 1 - Lost Drives: 0 - Unrecoverable Errors: 0",
                  "FAIL - Moderate Error - Partition Table - Diagnostic check 29 at sector 63"}));
}

// In lost-partition analysis the counts line only counts lost partitions. One uses the singular
// wording, and zero or more than one use the plural.
TEST_F(DriveStatusTest, LostPartitionAnalysisCountsLostPartitions) {
    struct Case {
        std::vector<DiagnosticResult> list;
        const char* counts;
    } cases[] = {
        {{lost(4096, 11, 8191)}, "1 lost partition has been detected."},
        {{lost(4096, 11, 8191), lost(20000, 7, 4095), result(36, 0, 1)},
         "2 lost partitions have been detected."},
        {{result(36, 0, 1)}, "0 lost partitions have been detected."},
    };
    for (const Case& c : cases) {
        set(c.list);
        EXPECT_EQ(drive_status_open(*s, true).counts_line, c.counts);
    }
}

// The box is shown only in lost-partition analysis, and it starts ticked exactly when the
// auto_detect_lost bit is set. Closing writes the ticked value into the setting and always resets
// the status text.
TEST_F(DriveStatusTest, ClosingStoresTheAutoDetectBoxOnlyWhereItWasShown) {
    struct Case {
        bool lost_analysis;
        bool initially_on;
        std::optional<bool> ticked;  // what the person left in the box; none: untouched
        bool on_after;
    } cases[] = {
        {true, false, true, true},
        {true, true, false, false},
        {true, true, std::nullopt, true},
        {false, true, std::nullopt, true},
        {false, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        set({lost(4096, 11, 8191)});
        s->diag.scan_type = kScanTypeLostDrive;
        // Assigning the whole settings word clears every other bit, so only auto_detect_lost can
        // decide the result.
        s->settings = c.initially_on ? uint32_t{auto_detect_lost} : 0u;
        const DriveStatus st = drive_status_open(*s, c.lost_analysis);
        EXPECT_EQ(st.auto_detect_shown, c.lost_analysis);
        EXPECT_EQ(st.auto_detect_ticked, c.initially_on);
        // Clearing the text first proves that the close call itself sets "Selected for repair:
        // None".
        s->main.status_text.clear();
        drive_status_close(*s, c.ticked.value_or(st.auto_detect_ticked));
        EXPECT_EQ((s->settings.load() & auto_detect_lost) != 0, c.on_after);
        EXPECT_EQ(s->main.status_text, "Selected for repair: None");
    }
}

// drive_status_ok warns only when every failing result is check 4. Passes and information lines do
// not stop the warning, but a lost partition or another error does. An empty list gives no
// warning.
TEST_F(DriveStatusTest, OkWarnsOfPhysicalDamageOnlyWhenBadSectorsAreTheOnlyFailures) {
    struct Case {
        std::vector<DiagnosticResult> list;
        bool warned;
    } cases[] = {
        {{result(4, 128, 4), result(4, 1024, 4), result(36, 0, 1), information()}, true},
        {{result(4, 128, 4), result(29, 63, 3)}, false},
        {{result(4, 128, 4), lost(4096, 11, 8191)}, false},
        {{result(36, 0, 1)}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        set(c.list);
        // Cleared for each case, so a warning from an earlier case cannot satisfy this one.
        env.ui.messages.clear();
        const DriveStatus st = drive_status_open(*s, false);
        drive_status_ok(*s, st.auto_detect_ticked);
        if (!c.warned) {
            EXPECT_TRUE(env.ui.messages.empty());
            continue;
        }
        ASSERT_EQ(env.ui.messages.size(), 1u);
        const Message& m = env.ui.messages[0];
        EXPECT_EQ(m.text,
                  "The drive has physical damage and cannot be repaired. The files should be saved "
                  "to an alternative drive and the drive replaced ASAP.");
        EXPECT_EQ(m.caption, "Bad Sectors detected");
        EXPECT_EQ(m.icon, Icon::warning);
        EXPECT_EQ(m.buttons, Buttons::ok);
    }
}

}  // namespace
}  // namespace halvora
