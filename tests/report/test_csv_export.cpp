/*
 * Tests the CSV diagnostics report and its export. The fixture gives a session a drive name, a
 * scan date, a scan type and seven results, stored under the results lock. The tests compare
 * `csv_report_text` with the exact bytes in `kReport`, check how `csv_status_text` maps severity
 * and repair flags, and check the file name that `csv_proposed_name` derives from the drive text.
 * They also run `report_export_csv` through the `TestEnv` UI, which hands out queued file choices
 * and scripted answers and records every message and dialog.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "report/csv_export.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Sets `initial_severity` to the same value as `severity`. As `kReport` shows, a non-empty
// `detail` replaces `message` in the description column; a null message with no detail gives an
// empty description (check 24).
DiagnosticResult result(int32_t code, uint64_t sector, uint32_t severity, const char* message,
                        const std::string& detail = {}) {
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = severity;
    r.initial_severity = severity;
    r.message = message;
    r.detail = detail;
    return r;
}

struct CsvTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();

    void SetUp() override {
        s->main.selected_drive_text = "Disk 0 (8.00 GB)";
        s->layout.scan_date_text = "Mar 7 2026 09:05";
        s->diag.scan_type = kScanTypeDriveDiagnostics;
        // Repaired without `repair_failed`, so its status reads FIXED and its description comes
        // from the catalogue message.
        DiagnosticResult fixed = result(5, 63, 2, catalogue_find(5)->failure_message);
        fixed.repaired = true;
        // Severity 3 with a failed repair is reported as "FAIL - Moderate Error", and the detail
        // text replaces the catalogue message.
        DiagnosticResult failed = result(29, 2048, 3, catalogue_find(29)->failure_message,
                                         "Disk size reported in the disks boot sector is 8192 "
                                         "sectors. Partition 0 reports this as 8191.");
        failed.repaired = true;
        failed.repair_failed = true;
        // Holds the results lock while the list is replaced, so the items are only written under
        // their mutex.
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        s->diag.results.items = {
            result(36, 0, 1, catalogue_find(36)->pass_message),
            result(4, 128, 4, catalogue_find(4)->failure_message,
                   "A bad sector has been detected. The drive has physical damage and cannot be "
                   "repaired at sector 128"),
            fixed,
            failed,
            result(24, 63, 1, nullptr),
            result(45, 63, 2, "Duplicate volume serial numbers detected",
                   "Serials, as read: C: and D: (1234ABCD)"),
            result(-1, kInformationSector, 1, "Analysis complete.",
                   "Analysis complete - 16384 sectors analyzed."),
        };
    }
};

// Two heading lines, a blank line and a column header (with spaces after two of its commas), then
// one row per result in list order. Every line ends in CRLF and no field is quoted, so the detail
// row for check 45 carries a bare comma. The last row shows that code -1 and `kInformationSector`
// print as N/A.
const char kReport[] =
    "Scan of Disk 0 (8.00 GB) at Mar 7 2026 09:05\r\n"
    "Drive Diagnostics\r\n"
    "\r\n"
    "Sector,Diagnostic Check, Pass/Fail, Description\r\n"
    "0,36,PASS,The bytes per sector value reported matches the detected amount.\r\n"
    "128,4,FAIL - Major Error,A bad sector has been detected. The drive has physical damage and "
    "cannot be repaired at sector 128\r\n"
    "63,5,FIXED - Minor Error,A partition has an invalid state. It should be designated as "
    "bootable or not bootable.\r\n"
    "2048,29,FAIL - Moderate Error,Disk size reported in the disks boot sector is 8192 sectors. "
    "Partition 0 reports this as 8191.\r\n"
    "63,24,PASS,\r\n"
    "63,45,FAIL - Minor Error,Serials, as read: C: and D: (1234ABCD)\r\n"
    "N/A,N/A,PASS,Analysis complete - 16384 sectors analyzed.\r\n";

TEST_F(CsvTest, ReportListsEveryResultUnquotedWithCrLf) {
    // The false argument is the lost-analysis flag, so the second line comes from `scan_type`
    // alone.
    EXPECT_EQ(csv_report_text(*s, false), kReport);
}

// A true lost-analysis flag overrides `scan_type`: the last case pairs Drive Diagnostics with true
// and still expects "Lost Partition Analysis".
TEST_F(CsvTest, SecondLineNamesTheLastScan) {
    struct Case {
        uint64_t scan_type;
        bool lost_analysis;
        const char* kind;
    } cases[] = {
        {kScanTypeDriveDiagnostics, false, "Drive Diagnostics\r\n\r\n"},
        {kScanTypeBootSector, false, "System Area Analysis\r\n\r\n"},
        {kScanTypeLostDrive, true, "Lost Partition Analysis\r\n\r\n"},
        {kScanTypeDriveDiagnostics, true, "Lost Partition Analysis\r\n\r\n"},
    };
    for (const Case& c : cases) {
        s->diag.scan_type = c.scan_type;
        const std::string text = csv_report_text(*s, c.lost_analysis);
        // Skips past the first CRLF and its two bytes, so the comparison starts at the second
        // line.
        const size_t first_end = text.find("\r\n") + 2;
        EXPECT_EQ(text.substr(first_end, std::strlen(c.kind)), c.kind);
    }
}

// Severity 1 reads PASS even when repaired. From severity 2 to 5 the words run Minor, Moderate,
// Major, Terminal, prefixed by FIXED only when repaired and `repair_failed` is false; otherwise
// the prefix is FAIL.
TEST_F(CsvTest, StatusColumn) {
    struct Case {
        uint32_t severity;
        bool repaired;
        bool failed;
        const char* status;
    } cases[] = {
        {1, false, false, "PASS"},
        {1, true, false, "PASS"},
        {2, false, false, "FAIL - Minor Error"},
        {3, false, false, "FAIL - Moderate Error"},
        {4, false, false, "FAIL - Major Error"},
        {5, false, false, "FAIL - Terminal Error"},
        {2, true, false, "FIXED - Minor Error"},
        {3, true, false, "FIXED - Moderate Error"},
        {4, true, false, "FIXED - Major Error"},
        {5, true, false, "FIXED - Terminal Error"},
        // A repair that failed fixed nothing.
        {2, true, true, "FAIL - Minor Error"},
        {4, true, true, "FAIL - Major Error"},
    };
    for (const Case& c : cases) {
        DiagnosticResult r = result(29, 63, c.severity, nullptr);
        r.repaired = c.repaired;
        r.repair_failed = c.failed;
        // Streams the three inputs so a failing case can be identified.
        EXPECT_EQ(csv_status_text(r), c.status) << c.severity << c.repaired << c.failed;
    }
}

TEST_F(CsvTest, ProposedNameComesFromTheDriveText) {
    // A lettered drive gives its letter, a numbered disk gives its number, and a bare "Disk"
    // leaves only the underscore and suffix.
    EXPECT_EQ(csv_proposed_name("C: SYSTEM (NTFS)"), "C_Diagnostic_Report.csv");
    EXPECT_EQ(csv_proposed_name("Disk 0 (8.00 GB)"), "0_Diagnostic_Report.csv");
    EXPECT_EQ(csv_proposed_name("Disk"), "_Diagnostic_Report.csv");
}

TEST_F(CsvTest, ExportAsksForTheFileAndReportsSuccess) {
    const std::string path = env.file("report.csv");
    // Queues the path that the scripted save dialog will return.
    env.ui.file_choices.push_back(path);

    EXPECT_TRUE(report_export_csv(*s, false));

    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    const FileDialog& d = env.ui.file_dialogs[0];
    EXPECT_EQ(d.title, "Please select the directory to export the report to");
    // Comes from the fixture's `selected_drive_text` "Disk 0 (8.00 GB)".
    EXPECT_EQ(d.proposed_name, "0_Diagnostic_Report.csv");
    EXPECT_EQ(d.default_extension, "csv");
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].name, "CSV Files");
    EXPECT_EQ(d.filters[0].pattern, "*.csv");
    EXPECT_EQ(d.filters[1].name, "All Files");
    EXPECT_EQ(d.filters[1].pattern, "*.*");

    // Reads back the raw bytes, so the CRLF line ends must survive the write unchanged.
    const auto bytes = test::read_file_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kReport);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "The Diagnostics Report has been exported successfully.");
    EXPECT_EQ(env.ui.messages[0].caption, "Report file created");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);
}

TEST_F(CsvTest, CancelledDialogWritesNothing) {
    // A nullopt choice is a cancelled dialog: export returns false and shows no message at all.
    env.ui.file_choices.push_back(std::nullopt);
    EXPECT_FALSE(report_export_csv(*s, false));
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(CsvTest, AnExistingFileIsReplacedOnlyAfterYes) {
    const std::string path = env.file("report.csv");
    // Runs No first, then Yes. Each pass rewrites "old" and clears the recorded messages, so the
    // checks see only that pass.
    for (Answer answer : {Answer::no, Answer::yes}) {
        test::write_file_bytes(path, {'o', 'l', 'd'});
        env.ui.messages.clear();
        env.ui.file_choices.push_back(path);
        env.ui.answer(answer);

        EXPECT_EQ(report_export_csv(*s, false), answer == Answer::yes);

        const Message& q = env.ui.messages.at(0);
        EXPECT_EQ(q.text, "The file " + path +
                              " already exists. Do you want to replace the existing file?");
        EXPECT_EQ(q.caption, "File already exists");
        EXPECT_EQ(q.icon, Icon::warning);
        EXPECT_EQ(q.buttons, Buttons::yes_no);
        const auto bytes = test::read_file_bytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), answer == Answer::yes ? kReport : "old");
        // Yes adds the success message after the question; No stops at the question.
        EXPECT_EQ(env.ui.messages.size(), answer == Answer::yes ? 2u : 1u);
    }
}

// `report_export_csv_to` skips the dialog. The parent folder is missing, so creating the file
// fails, no file appears, and one warning is shown.
TEST_F(CsvTest, AFileThatCannotBeCreatedIsReported) {
    const std::string path = env.file("no such folder/report.csv");
    EXPECT_FALSE(report_export_csv_to(*s, path, false));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Unable to create output file.");
    EXPECT_EQ(env.ui.messages[0].caption, "File Error");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
}

}  // namespace
}  // namespace halvora
