/*
 * Tests the rollback wizard pages. The repair summary lists the selected diagnostic results and
 * deleted partitions, counts them, and asks before committing. The rollback summary lists the
 * pairs of a rollback file and sets the main status line. The rollback selection chooses between a
 * boot disk and a file, and on a system drive it asks a question first. The rollback file page has
 * a create form and an open form. rollback_wizard_run moves between these pages as
 * wizard_next_page directs, and ScriptedPages drives the pages in these tests. TestEnv's ui holds
 * queued answers and file choices and records each message and dialog, which is how the tests
 * check what a person would be asked.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "repair/rollback_file.h"
#include "repair/wizard.h"
#include "report/event_log.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

const char* const kDrive = "C:\\ System (74.50 GB)";
const char* const kCommitQuestion =
    "C:\\ System : You are about to commit these changes to the disk.\r\nAre you sure you want to "
    "proceed?";
const char* const kSystemDriveQuestion =
    "You are making changes to a system drive. It is recommended that a Boot Disk is created.\r\n"
    "Would you like to create a bootable recovery disk instead?";

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A rollback file with its header and no change yet.
std::string empty_rollback_file() {
    // Four fixed header bytes, the drive letter and one zeroed 512-byte block. The open form
    // accepts this, while a 600-byte file of 'x' is refused.
    std::string bytes("\x11\x98\xEF\x43", 4);
    bytes += 'C';
    bytes += std::string(512, '\0');
    return bytes;
}

// Each test gets its own TestEnv, so its queued answers, file choices, messages and dialogs start
// empty.
struct WizardTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();

    // These settings are in place before any result is recorded. The lost-partition check, the
    // overlap check, an unlimited 32-bit sector limit and the lost-drive scan type are the same
    // values the counts test sets by hand.
    void SetUp() override {
        s->main.selected_drive_text = kDrive;
        s->settings = check_lost_partitions | check_overlapping;
        s->layout.sector_limit = 0xFFFFFFFF;
        s->diag.scan_type = kScanTypeLostDrive;
        log_enable(*s);
    }
    // The label is set first because record_result takes it for the row: "Partition Table " plus
    // "Diagnostic check 5" gives "Partition Table Diagnostic check 5".
    void error(int32_t code, uint64_t sector, uint32_t severity, const char* label) {
        s->diag.location_label = label;
        record_result(*s, code, sector, severity, nullptr, 0, 0, 0, 0);
    }
    // Check 31 puts the file system type and the size in sectors in the last two parameters. For
    // example, 204800 sectors × 512 = 104857600 bytes, shown as "100.00 MB", and 2047 × 512 =
    // 1048064 bytes, shown as "1023.50 KB".
    void deleted_partition(uint64_t sector, uint64_t fs_type, uint64_t sectors) {
        s->diag.location_label = "Lost Partition ";
        record_result(*s, 31, sector, severity_moderate, nullptr, 0, 0, fs_type, sectors);
    }
    // at() makes a wrong index fail the test instead of reading past the results.
    DiagnosticResult& result(size_t i) { return s->diag.results.items.at(i); }
    std::string default_path() const {
        return env.paths.desktop_dir + "/RollBack Files/RollBack_C.RBK";
    }
};

// ---- Repair Summary ----

TEST_F(WizardTest, SummaryListsWhatIsSelectedForRepair) {
    // Results 0 to 9 are recorded in this order, and the changes below point at them by index.
    // Only rows 0 to 3 are listed. Results 4 and 7 are dropped by the edits below, and results 5,
    // 6, 8 and 9 are not listed either.
    error(5, 0, severity_moderate, "Partition Table ");
    error(32, 63, severity_major, "Boot Sector ");
    deleted_partition(4096, 7, 204800);
    deleted_partition(500000, 12, 2047);
    error(4, 100, severity_major, "Data Area ");
    error(14, 200, severity_minor, "Partition Table ");
    error(41, 300, severity_minor, "Partition Table ");
    error(45, 400, severity_minor, "Boot Sector ");
    error(52, 500, severity_pass, "Boot Sector ");
    error(53, 600, severity_major, "Boot Sector ");
    result(1).severity = severity_minor;  // the row names the severity first recorded
    result(4).selected = true;            // a bad sector is never repaired
    result(7).selected = false;
    result(9).severity = severity_pass;   // repaired already

    const RepairSummary p = repair_summary_open(*s);
    EXPECT_EQ(p.heading, "Drive Repair -");
    EXPECT_EQ(p.drive_name, "C:\\ System ");
    EXPECT_FALSE(p.rollback_form);
    std::vector<std::string> rows;
    for (const SummaryRow& r : p.rows) rows.push_back(r.text);
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "FAIL - Moderate Error - Partition Table Diagnostic check 5 at sector 0",
                        "FAIL - Major Error - Boot Sector Diagnostic check 32 at sector 63",
                        "Deleted partition detected - NTFS - 100.00 MB - Click to Explore",
                        "Deleted partition detected - 1023.50 KB - Click to Explore"}));
    EXPECT_EQ(p.text, "Selected for repair: Errors: 2 - Lost Drives: 2");

    // Row 2 is the first deleted partition, so it explores at its sector 4096. Row 0 is an error
    // row and row 9 is past the four rows, so both give nullopt.
    EXPECT_EQ(repair_summary_explore(p, 2), 4096u);
    EXPECT_EQ(repair_summary_explore(p, 0), std::nullopt);
    EXPECT_EQ(repair_summary_explore(p, 9), std::nullopt);
}

// Types 1, 6, 7 and 11 get a name and 0x83 gets none. 2048 sectors × 512 is 1 MB in every case.
TEST_F(WizardTest, SummaryRowNamesTheFileSystemOfADeletedPartition) {
    const struct {
        uint64_t type;
        const char* text;
    } cases[] = {{1, "Deleted partition detected - FAT 12 - 1.00 MB - Click to Explore"},
                 {6, "Deleted partition detected - FAT 16 - 1.00 MB - Click to Explore"},
                 {7, "Deleted partition detected - NTFS - 1.00 MB - Click to Explore"},
                 {11, "Deleted partition detected - FAT 32 - 1.00 MB - Click to Explore"},
                 {0x83, "Deleted partition detected - 1.00 MB - Click to Explore"}};
    for (const auto& c : cases) {
        DiagnosticResult r;
        r.check_code = 31;
        r.parameter3 = c.type;
        r.parameter4 = 2048;
        EXPECT_EQ(repair_summary_row_text(r), c.text) << c.type;
    }
}

// The text drops "Errors" at zero, and drops "Lost Drives" at zero only when there are errors.
// With nothing selected it still shows "Lost Drives: 0". Each lost partition gets a sector of its
// own (10000, 20000, ...).
TEST(WizardSummaryCounts, TextFollowsErrorsAndLostDrives) {
    const struct {
        int errors;
        int lost;
        const char* text;
    } cases[] = {{2, 1, "Selected for repair: Errors: 2 - Lost Drives: 1"},
                 {3, 0, "Selected for repair: Errors: 3"},
                 {0, 2, "Selected for repair: Lost Drives: 2"},
                 {0, 0, "Selected for repair: Lost Drives: 0"}};
    for (const auto& c : cases) {
        TestEnv env;
        auto s = env.session();
        s->settings = check_lost_partitions | check_overlapping;
        s->layout.sector_limit = 0xFFFFFFFF;
        s->diag.scan_type = kScanTypeLostDrive;
        for (int i = 0; i < c.errors; ++i)
            record_result(*s, 5, static_cast<uint64_t>(i), severity_moderate, nullptr, 0, 0, 0, 0);
        for (int i = 0; i < c.lost; ++i)
            record_result(*s, 31, 10000u * static_cast<uint64_t>(i + 1), severity_moderate, nullptr,
                          0, 0, 7, 100);
        EXPECT_EQ(repair_summary_open(*s).text, c.text) << c.errors << " " << c.lost;
    }
}

// The first answer (No) leaves the summary uncommitted, and the second (Yes) commits it. Cancel
// then clears committed again, which is what lets Back from the selection page show the summary
// again.
TEST_F(WizardTest, SummaryNextAsksBeforeCommitting) {
    RepairSummary p = repair_summary_open(*s);
    env.ui.answer(Answer::no);
    EXPECT_FALSE(repair_summary_next(*s, p));
    EXPECT_FALSE(p.committed);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    const Message& m = env.ui.messages[0];
    EXPECT_EQ(m.text, kCommitQuestion);
    EXPECT_EQ(m.caption, "Confirm");
    EXPECT_EQ(m.icon, Icon::warning);
    EXPECT_EQ(m.buttons, Buttons::yes_no);

    env.ui.answer(Answer::yes);
    EXPECT_TRUE(repair_summary_next(*s, p));
    EXPECT_TRUE(p.committed);
    repair_summary_cancel(p);
    EXPECT_FALSE(p.committed);
}

// A tag of -1 is a user edit, 31 a deleted partition, and any other tag a diagnostic check. Any
// user edit turns the status into the Disk Editor line; otherwise it counts the repairs, with the
// singular for exactly one. Even tag 31 rows are not marked as deleted partitions.
TEST_F(WizardTest, RollbackSummaryListsThePairsAndTheStatusLine) {
    const struct {
        std::vector<std::pair<int32_t, uint64_t>> pairs;  // tag, sector
        std::vector<std::string> rows;
        const char* status;
    } cases[] = {
        {{{31, 2048}, {7, 0}, {-1, 63}},
         {"Deleted partition detected at sector 2048", "Diagnostic check 7 at sector 0",
          "User disk edit at sector 63"},
         "Disk Editor changes selected for Rollback"},
        {{{45, 63}}, {"Diagnostic check 45 at sector 63"}, "1 Repair Selected for Rollback"},
        {{{5, 0}, {29, 0}}, {"Diagnostic check 5 at sector 0", "Diagnostic check 29 at sector 0"},
         "2 Repairs Selected for Rollback"},
        {{}, {}, "0 Repairs Selected for Rollback"},
    };
    for (const auto& c : cases) {
        RollbackFile f;
        for (const auto& [tag, sector] : c.pairs) {
            RollbackPair pair;
            pair.tag = tag;
            pair.sector = sector;
            pair.count = 1;
            f.pairs.push_back(pair);
        }
        const RepairSummary p = rollback_summary_open(*s, f);
        EXPECT_TRUE(p.rollback_form);
        EXPECT_EQ(p.window_title, "Rollback Summary");
        EXPECT_EQ(p.heading, "Drive Rollback -");
        EXPECT_EQ(p.text, "The following changes will be rolled back:");
        std::vector<std::string> rows;
        for (const SummaryRow& r : p.rows) {
            rows.push_back(r.text);
            EXPECT_FALSE(r.deleted_partition);
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(s->main.status_text, c.status);
    }
}

// ---- Rollback Selection ----

TEST_F(WizardTest, SelectionStartsWithTheChoiceForTheDrive) {
    // The second argument sets the boot disk check (checked on a system drive) and the third sets
    // whether Back is shown.
    const RollbackSelection system = rollback_selection_open(*s, true, true);
    EXPECT_EQ(system.heading, "Select a Rollback type");
    EXPECT_EQ(system.drive_text, "C:\\ System is a system drive.");
    EXPECT_TRUE(system.boot_disk_checked);
    EXPECT_TRUE(system.back_shown);

    const RollbackSelection other = rollback_selection_open(*s, false, false);
    EXPECT_EQ(other.drive_text, "C:\\ System is a non-system drive.");
    EXPECT_FALSE(other.boot_disk_checked);
    EXPECT_FALSE(other.back_shown);
}

// The system-drive question is asked only when a file is chosen on a system drive. Yes turns that
// choice into the boot disk, and No keeps the file.
TEST_F(WizardTest, SelectionNextGivesTheChoice) {
    const struct {
        const char* name;
        bool system;
        bool boot_disk_checked;
        std::optional<Answer> question;  // the answer to the system-drive question, when asked
        WizardResult expected;
    } cases[] = {
        {"file on a non-system drive", false, false, std::nullopt, WizardResult::next},
        {"boot disk on a non-system drive", false, true, std::nullopt, WizardResult::boot_disk},
        {"boot disk on a system drive", true, true, std::nullopt, WizardResult::boot_disk},
        {"file on a system drive, No", true, false, Answer::no, WizardResult::next},
        {"file on a system drive, Yes", true, false, Answer::yes, WizardResult::boot_disk},
    };
    for (const auto& c : cases) {
        // Messages are cleared each time, so the single-message check sees only this case's
        // question.
        env.ui.messages.clear();
        RollbackSelection p = rollback_selection_open(*s, c.system, true);
        p.boot_disk_checked = c.boot_disk_checked;
        if (c.question) env.ui.answer(*c.question);
        EXPECT_EQ(rollback_selection_next(*s, p), c.expected) << c.name;
        if (c.question) {
            ASSERT_EQ(env.ui.messages.size(), 1u) << c.name;
            EXPECT_EQ(env.ui.messages[0].text, kSystemDriveQuestion);
            EXPECT_EQ(env.ui.messages[0].caption, "Confirm");
            EXPECT_EQ(env.ui.messages[0].icon, Icon::question);
        } else {
            EXPECT_TRUE(env.ui.messages.empty()) << c.name;
        }
    }
}

// ---- the rollback file page ----

TEST_F(WizardTest, FilePageInItsTwoForms) {
    // The create form has no window title. Its description joins the drive text and "  Rollback
    // file", which is why there are two spaces.
    const RollbackFilePage create = rollback_file_page_open(*s, false, default_path());
    EXPECT_EQ(create.heading, "Create a Rollback File -");
    EXPECT_EQ(create.window_title, "");
    EXPECT_EQ(create.drive_text, "C:\\ System");
    EXPECT_EQ(create.description,
              "C:\\ System  Rollback file will be created.\r\nRollback will enable the drive to be "
              "rolled back to its original state.\r\n\r\nClick Browse to select the directory to "
              "save the Rollback file to.");
    EXPECT_EQ(create.finish_label, "Finish");
    EXPECT_EQ(create.browse_tip, "Select the Rollback file directory");
    EXPECT_TRUE(create.back_shown);
    EXPECT_EQ(create.path, default_path());

    const RollbackFilePage open = rollback_file_page_open(*s, true, default_path());
    EXPECT_EQ(open.window_title, "Drive selected for Rollback");
    EXPECT_EQ(open.heading, "Drive Rollback -");
    EXPECT_EQ(open.description,
              "C:\\ System  has been selected for Rollback. The drive will be rolled back to its "
              "original state.\r\n\r\nClick Browse to select the Rollback file.");
    EXPECT_EQ(open.finish_label, "Next");
    EXPECT_EQ(open.finish_tip, "Next");
    EXPECT_EQ(open.browse_tip, "Browse for Rollback files");
    EXPECT_FALSE(open.back_shown);

    // Finish needs a path of at least two characters: "" and "a" keep it disabled, "ab" enables
    // it.
    RollbackFilePage p = create;
    for (const auto& [path, enabled] :
         {std::pair<const char*, bool>{"", false}, {"a", false}, {"ab", true}}) {
        p.path = path;
        EXPECT_EQ(rollback_file_page_finish_enabled(p), enabled) << path;
    }
}

// A cancelled dialog (nullopt) leaves the path as it was. The dialog's folder and proposed name
// come from splitting the path. must_exist is set only in the open form.
TEST_F(WizardTest, BrowseOffersRollbackFilesFromThePath) {
    for (const bool open_mode : {false, true}) {
        RollbackFilePage p = rollback_file_page_open(*s, open_mode, default_path());
        env.ui.file_choices.push_back(std::nullopt);
        rollback_file_page_browse(*s, p);
        EXPECT_EQ(p.path, default_path()) << "a cancelled dialog keeps the text";
        env.ui.file_choices.push_back("/elsewhere/mine.RBK");
        rollback_file_page_browse(*s, p);
        EXPECT_EQ(p.path, "/elsewhere/mine.RBK");

        const FileDialog& d = env.ui.file_dialogs.at(0);
        EXPECT_EQ(d.title, "Please select the Rollback file location");
        EXPECT_EQ(d.default_extension, "RBK");
        ASSERT_EQ(d.filters.size(), 1u);
        EXPECT_EQ(d.filters[0].name, "Rollback Files");
        EXPECT_EQ(d.filters[0].pattern, "*.RBK");
        EXPECT_EQ(d.initial_folder, env.paths.desktop_dir + "/RollBack Files");
        EXPECT_EQ(d.proposed_name, "RollBack_C.RBK");
        EXPECT_EQ(d.must_exist, open_mode);
        env.ui.file_dialogs.clear();
    }
}

// The create form makes all missing folders on the path but not the file. It leaves the log line
// pending, to be written later.
TEST_F(WizardTest, CreateFormMakesTheFoldersAndSetsThePendingLine) {
    RollbackFilePage p = rollback_file_page_open(*s, false, env.dir + "/a/b/c/run.RBK");
    EXPECT_EQ(rollback_file_page_finish(*s, p), WizardResult::next);
    EXPECT_TRUE(std::filesystem::is_directory(env.dir + "/a/b/c"));
    EXPECT_FALSE(std::filesystem::exists(p.path)) << "the file is created by the run, not the page";
    EXPECT_EQ(p.pending_log_line, "Rollback file created at: " + env.dir + "/a/b/c/run.RBK\r\n");
    EXPECT_TRUE(env.ui.messages.empty());
}

// No returns nullopt and sets no pending line, so the page stays open. Yes closes it with next.
// Both tries show the same replacement warning, hence two messages.
TEST_F(WizardTest, CreateFormAsksBeforeReplacingAFile) {
    const std::string path = env.file("old.RBK");
    write_file(path, "x");
    RollbackFilePage p = rollback_file_page_open(*s, false, path);
    env.ui.answer(Answer::no);
    EXPECT_EQ(rollback_file_page_finish(*s, p), std::nullopt);
    EXPECT_TRUE(p.pending_log_line.empty());
    env.ui.answer(Answer::yes);
    EXPECT_EQ(rollback_file_page_finish(*s, p), WizardResult::next);
    ASSERT_EQ(env.ui.messages.size(), 2u);
    EXPECT_EQ(env.ui.messages[0].text,
              "The file " + path + " already exists. Do you want to replace the existing file?");
    EXPECT_EQ(env.ui.messages[0].caption, "Warning");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
    EXPECT_EQ(env.ui.messages[0].buttons, Buttons::yes_no);
}

// One path runs through a plain file and the other is a folder. Neither can hold a file, and each
// gives exactly one File Error and no pending line.
TEST_F(WizardTest, CreateFormRefusesAPlaceWhereNoFileCanBeMade) {
    write_file(env.file("plain"), "x");
    std::filesystem::create_directories(env.file("folder.RBK"));
    for (const std::string& path : {env.file("plain") + "/sub/run.RBK", env.file("folder.RBK")}) {
        env.ui.messages.clear();
        RollbackFilePage p = rollback_file_page_open(*s, false, path);
        EXPECT_EQ(rollback_file_page_finish(*s, p), std::nullopt) << path;
        EXPECT_TRUE(p.pending_log_line.empty());
        ASSERT_EQ(env.ui.messages.size(), 1u) << path;
        EXPECT_EQ(env.ui.messages[0].text, "Unable to create rollback file!");
        EXPECT_EQ(env.ui.messages[0].caption, "File Error");
        EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
    }
}

// With an empty path, Finish opens the browse dialog, takes the chosen file as the path and keeps
// the page open.
TEST_F(WizardTest, EmptyPathBrowsesAndStays) {
    RollbackFilePage p = rollback_file_page_open(*s, false, "");
    env.ui.file_choices.push_back(env.file("chosen.RBK"));
    EXPECT_EQ(rollback_file_page_finish(*s, p), std::nullopt);
    EXPECT_EQ(env.ui.file_dialogs.size(), 1u);
    EXPECT_EQ(p.path, env.file("chosen.RBK"));
    EXPECT_TRUE(p.pending_log_line.empty());
}

// Each case starts with cleared messages. A missing file and a file without a valid header each
// give one warning and keep the page open; the valid file closes it silently.
TEST_F(WizardTest, OpenFormTakesOnlyAnExistingRollbackFile) {
    write_file(env.file("good.RBK"), empty_rollback_file());
    write_file(env.file("notes.RBK"), std::string(600, 'x'));
    const struct {
        std::string path;
        const char* message;  // none: the page closes with Next
        const char* caption;
    } cases[] = {
        {env.file("missing.RBK"), "Rollback file does not exist. Please try again.", "File not found"},
        {env.file("notes.RBK"),
         "The file you have selected does not appear to be a valid rollback file or is corrupt",
         "File Error"},
        {env.file("good.RBK"), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        env.ui.messages.clear();
        RollbackFilePage p = rollback_file_page_open(*s, true, c.path);
        const std::optional<WizardResult> r = rollback_file_page_finish(*s, p);
        if (!c.message) {
            EXPECT_EQ(r, WizardResult::next);
            EXPECT_TRUE(env.ui.messages.empty());
            continue;
        }
        EXPECT_EQ(r, std::nullopt) << c.path;
        ASSERT_EQ(env.ui.messages.size(), 1u) << c.path;
        EXPECT_EQ(env.ui.messages[0].text, c.message);
        EXPECT_EQ(env.ui.messages[0].caption, c.caption);
        EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
    }
}

// Cancel empties the path, and the sequence test relies on this to check that a cancelled wizard
// leaves w.path empty.
TEST_F(WizardTest, CancelEmptiesThePath) {
    RollbackFilePage p = rollback_file_page_open(*s, false, default_path());
    EXPECT_EQ(rollback_file_page_cancel(p), WizardResult::cancel);
    EXPECT_TRUE(p.path.empty());
}

// ---- the sequences ----

// Plays a person through the pages: for the selection, next picks Rollback File and boot_disk
// picks Boot Disk before pressing Next; next on the file page presses Finish.
struct ScriptedPages {
    // steps is consumed front first, one entry per page visit. visited records each page in the
    // order it was shown.
    std::deque<WizardResult> steps;
    std::vector<std::string> visited;

    // An exhausted script fails the test and answers cancel, so the wizard still ends.
    WizardResult take() {
        if (steps.empty()) {
            ADD_FAILURE() << "the wizard went on after the script ended";
            return WizardResult::cancel;
        }
        const WizardResult r = steps.front();
        steps.pop_front();
        return r;
    }
    WizardPages pages() {
        WizardPages p;
        // Only next commits the summary. Any other step leaves it uncommitted, and the page
        // reports that back to the run.
        p.summary = [this](Session&, RepairSummary& page) {
            visited.push_back("summary");
            page.committed = take() == WizardResult::next;
            return page.committed;
        };
        // The page's state is recorded before the choice, so a return visit shows whether the
        // choice was reset. next and boot_disk go through the real rollback_selection_next, which
        // asks the queued system-drive question; back and cancel are returned as they are.
        p.selection = [this](Session& s, RollbackSelection& page) {
            visited.push_back(std::string("selection") + (page.back_shown ? " with back" : "") +
                              (page.boot_disk_checked ? ", boot disk" : ", file"));
            const WizardResult r = take();
            if (r != WizardResult::next && r != WizardResult::boot_disk) return r;
            page.boot_disk_checked = r == WizardResult::boot_disk;
            return rollback_selection_next(s, page);
        };
        // Cancel goes through rollback_file_page_cancel so the path is emptied. next runs the real
        // finish, which must close the page here; if it does not, the test fails and the run gets
        // cancel.
        p.file = [this](Session& s, RollbackFilePage& page) {
            visited.push_back("file");
            const WizardResult r = take();
            if (r == WizardResult::cancel) return rollback_file_page_cancel(page);
            if (r != WizardResult::next) return r;
            const std::optional<WizardResult> closed = rollback_file_page_finish(s, page);
            EXPECT_TRUE(closed);
            return closed.value_or(WizardResult::cancel);
        };
        return p;
    }
};

// With c.done, the wizard must end on done with the default path and a logged "created at" line.
// Otherwise it must end cancelled with an empty path and no such line. boot_disk_message is
// whether the last UI text is the boot-disk-unavailable information.
TEST_F(WizardTest, SequencesOfTheRepairEngineAndTheEditor) {
    using R = WizardResult;
    const struct {
        const char* name;
        bool editor;
        bool system;
        std::vector<R> steps;
        std::vector<Answer> answers;  // to the system-drive question
        std::vector<std::string> visited;
        bool done;
        bool boot_disk_message;
    } cases[] = {
        {"repair to a rollback file", false, false, {R::next, R::next, R::next}, {},
         {"summary", "selection with back, file", "file"}, true, false},
        {"summary not committed", false, false, {R::cancel}, {}, {"summary"}, false, false},
        {"back from the selection to the summary", false, false, {R::next, R::back, R::cancel}, {},
         {"summary", "selection with back, file", "summary"}, false, false},
        {"selection cancelled", false, false, {R::next, R::cancel}, {},
         {"summary", "selection with back, file"}, false, false},
        {"system drive: file kept, back resets the choice, file again", false, true,
         {R::next, R::next, R::back, R::next, R::next}, {Answer::no, Answer::no},
         {"summary", "selection with back, boot disk", "file", "selection with back, boot disk",
          "file"},
         true, false},
        {"file page cancelled", false, false, {R::next, R::next, R::cancel}, {},
         {"summary", "selection with back, file", "file"}, false, false},
        {"system drive: Yes to the boot disk", false, true, {R::next, R::next}, {Answer::yes},
         {"summary", "selection with back, boot disk"}, false, true},
        {"editor to a rollback file", true, false, {R::next, R::next}, {},
         {"selection, file", "file"}, true, false},
        {"editor on a system drive: boot disk", true, true, {R::boot_disk}, {},
         {"selection, boot disk"}, false, true},
        {"editor: a back with nowhere to go", true, false, {R::back}, {}, {"selection, file"},
         false, false},
    };
    for (const auto& c : cases) {
        TestEnv e;
        auto session = e.session();
        session->main.selected_drive_text = kDrive;
        log_enable(*session);
        for (Answer a : c.answers) e.ui.answer(a);
        // The script gets a copy of the case's steps and starts with nothing visited.
        ScriptedPages script{{c.steps.begin(), c.steps.end()}, {}};

        RollbackWizard w = c.editor ? rollback_wizard_for_editor(c.system)
                                    : rollback_wizard_for_repair(c.system);
        EXPECT_EQ(rollback_wizard_run(*session, w, script.pages()), c.done) << c.name;
        // This is called in every case, so the cancelled cases also check that nothing pending is
        // logged after a cancel.
        rollback_wizard_log_pending(*session, w);

        EXPECT_EQ(script.visited, c.visited) << c.name;
        EXPECT_TRUE(script.steps.empty()) << c.name;
        // Every queued answer to the system-drive question must have been used: one per file
        // choice on a system drive.
        EXPECT_TRUE(e.ui.replies.empty()) << c.name;
        const std::string path = e.paths.desktop_dir + "/RollBack Files/RollBack_C.RBK";
        const bool logged = log_text(*session).find("Rollback file created at: " + path + "\r\n") !=
                            std::string::npos;
        if (c.done) {
            EXPECT_EQ(w.page, WizardPage::done) << c.name;
            EXPECT_EQ(w.path, path) << c.name;
            EXPECT_TRUE(logged) << c.name;
        } else {
            EXPECT_EQ(w.page, WizardPage::cancelled) << c.name;
            EXPECT_EQ(w.path, "") << c.name;
            EXPECT_EQ(log_text(*session).find("Rollback file created at"), std::string::npos)
                << c.name;
        }
        const std::vector<std::string> texts = e.ui.texts();
        // Only the last text counts, because earlier messages such as the system-drive question
        // come before the information.
        const bool told = !texts.empty() && texts.back() == kBootDiskUnavailableText;
        EXPECT_EQ(told, c.boot_disk_message) << c.name;
        if (told) {
            EXPECT_EQ(e.ui.messages.back().caption, "Information");
            EXPECT_EQ(e.ui.messages.back().icon, Icon::information);
        }
    }
}

// The editor flow has no summary page, so Back from its selection cancels, while the repair flow
// goes back to the summary. Back from the file page or the boot disk page returns to the
// selection.
TEST(WizardPages, NextPageTable) {
    using P = WizardPage;
    using R = WizardResult;
    const RollbackWizard repair = rollback_wizard_for_repair(false);
    const RollbackWizard editor = rollback_wizard_for_editor(false);
    const struct {
        const RollbackWizard* flow;
        P page;
        R result;
        P next;
    } cases[] = {
        {&repair, P::repair_summary, R::next, P::rollback_selection},
        {&repair, P::repair_summary, R::cancel, P::cancelled},
        {&repair, P::rollback_selection, R::next, P::rollback_file},
        {&repair, P::rollback_selection, R::boot_disk, P::boot_disk},
        {&repair, P::rollback_selection, R::back, P::repair_summary},
        {&editor, P::rollback_selection, R::back, P::cancelled},
        {&repair, P::rollback_selection, R::cancel, P::cancelled},
        {&repair, P::rollback_file, R::back, P::rollback_selection},
        {&repair, P::rollback_file, R::cancel, P::cancelled},
        {&repair, P::rollback_file, R::next, P::done},
        {&repair, P::boot_disk, R::back, P::rollback_selection},
        {&repair, P::boot_disk, R::next, P::done},
    };
    for (const auto& c : cases) {
        RollbackWizard w = *c.flow;
        w.page = c.page;
        EXPECT_EQ(wizard_next_page(w, c.result), c.next)
            << static_cast<int>(c.page) << " " << static_cast<int>(c.result);
    }
}

}  // namespace
}  // namespace halvora
