/*
 * Exercises the main window's logic without drawing it, through states, layouts and hooks. It
 * covers which commands are enabled for each operation and result, labels and tips, pixel
 * rectangles and pane sizing, and flows over a real two-partition FAT16 disk image. Those flows
 * include drive changes, Diagnose, the wizards, Clear Scan, the Disk Editor, the end of a
 * Rollback, closing and the options menu. Dialog hooks are replaced by a Recorder that counts its
 * calls. The test UI hands out the preset answer and records every message, so each test sets an
 * answer before the step that asks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "report/csv_export.h"
#include "report/event_log.h"
#include "diagnostics/data_scan.h"
#include "platform/backend.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// The controls whose enabled state depends on the session; the command table lists which of these
// it expects enabled, and every other one must be disabled.
const std::vector<int> kCommandControls = {
    ctl_drive_box, ctl_refresh, ctl_wizard, ctl_diagnose, ctl_settings, ctl_editor, ctl_rollback,
    ctl_clear_scan, ctl_csv, ctl_print, ctl_recovery, ctl_properties};

// Pushes under the results lock, as the scan threads do; initial and current severity start equal,
// and sector 63 is the default.
void add_result(Session& s, int32_t code, uint32_t severity, uint64_t sector = 63) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    DiagnosticResult r;
    r.check_code = code;
    r.severity = severity;
    r.initial_severity = severity;
    r.sector = sector;
    s.diag.results.items.push_back(r);
}

// ---- command states ----

struct CommandCase {
    const char* name;
    bool running;
    int kind;
    int results;          // 0 none, 1 a bad sector (unrepairable), 2 a repairable error
    const char* drive_text;
    std::vector<int> enabled;  // of kCommandControls; the others are disabled
};

// Idle, the base seven controls are on. Results add Clear Scan, CSV, Print and Properties, and a
// repairable minor result also adds Recovery. While an operation runs, only the control that stops
// it stays on: Diagnose for a scan, Recovery for a repair, Rollback for a rollback, and nothing
// for an editor write.
TEST(MainWindowCommands, FollowTheOperationTheResultsAndTheDriveBox) {
    const std::vector<CommandCase> cases = {
        {"idle, nothing", false, op_none, 0, "",
         {ctl_drive_box, ctl_refresh, ctl_wizard, ctl_diagnose, ctl_settings, ctl_editor,
          ctl_rollback}},
        {"idle, a volume, results nobody can repair", false, op_none, 1, "C:\\ (9.77 MB)",
         {ctl_drive_box, ctl_refresh, ctl_wizard, ctl_diagnose, ctl_settings, ctl_editor,
          ctl_rollback, ctl_clear_scan, ctl_csv, ctl_print, ctl_properties}},
        {"idle, a disk, a repairable result", false, op_none, 2, "Disk 0 (20.00 MB)",
         {ctl_drive_box, ctl_refresh, ctl_wizard, ctl_diagnose, ctl_settings, ctl_editor,
          ctl_rollback, ctl_clear_scan, ctl_csv, ctl_print, ctl_recovery, ctl_properties}},
        {"idle, a header", false, op_none, 0, "Physical Drives:",
         {ctl_drive_box, ctl_refresh, ctl_wizard, ctl_diagnose, ctl_settings, ctl_editor,
          ctl_rollback}},
        {"scan", true, op_scan, 2, "C:\\ (9.77 MB)", {ctl_diagnose}},
        {"repair", true, op_repair, 2, "C:\\ (9.77 MB)", {ctl_recovery}},
        {"editor write", true, op_editor, 2, "C:\\ (9.77 MB)", {}},
        {"rollback", true, op_rollback, 0, "C:\\ (9.77 MB)", {ctl_rollback}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case keeps results and settings from leaking between cases.
        TestEnv env;
        auto s = env.session();
        s->main.operation_running = c.running;
        s->main.operation_kind = c.kind;
        s->main.selected_drive_text = c.drive_text;
        if (c.results == 1) add_result(*s, 4, severity_major);
        if (c.results == 2) add_result(*s, 31, severity_minor);
        MainWindowState w;
        const CommandStates& st = apply_command_states(*s, w);
        for (int id : kCommandControls) {
            const bool want = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
            EXPECT_EQ(st.enabled(id), want) << "control " << id;
        }
        // The window's own buttons never depend on the state.
        for (int id : {ctl_close, ctl_minimise, ctl_maximise, ctl_help, ctl_options, ctl_event_log,
                       ctl_block_indicator})
            EXPECT_TRUE(st.enabled(id)) << "control " << id;
    }
}

// A run the window has started on a worker is an operation from its start, before the engine
// marks it, to its end, after the engine has unmarked it: the states and the refusal follow it.
TEST(MainWindowCommands, AWorkerRunCountsAsTheOperation) {
    // A worker run alone counts as an operation: the window's worker_operation is set while
    // operation_running stays false.
    TestEnv env;
    auto s = env.session();
    s->main.selected_drive_text = "Disk 0 (20.00 MB)";
    add_result(*s, 31, severity_minor);
    MainWindowState w;
    EXPECT_TRUE(main_operation_may_start(*s, w));
    EXPECT_TRUE(env.ui.messages.empty());
    // Each pair holds a worker kind and the one command control that must stay enabled during it.
    for (const auto& [kind, only] : {std::pair{int{op_repair}, int{ctl_recovery}},
                                     std::pair{int{op_rollback}, int{ctl_rollback}}}) {
        SCOPED_TRACE(kind);
        w.worker_operation = kind;
        const CommandStates& st = apply_command_states(*s, w);
        for (int id : kCommandControls) EXPECT_EQ(st.enabled(id), id == only) << "control " << id;
        // The refusal shows the same box Diagnose shows during an operation, and question_open is
        // cleared again once the box is closed.
        EXPECT_FALSE(main_operation_may_start(*s, w));
        ASSERT_FALSE(env.ui.messages.empty());
        EXPECT_EQ(env.ui.messages.back().text,
                  "Another operation is in progress.\r\nPlease wait for it to complete before "
                  "scanning a drive.");
        EXPECT_EQ(env.ui.messages.back().caption, "Operation in progress");
        EXPECT_FALSE(s->main.question_open.load());
    }
    // With no worker, the engine's own running flag refuses a start just the same.
    w.worker_operation = op_none;
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    EXPECT_FALSE(main_operation_may_start(*s, w));
}

TEST(MainWindowCommands, LabelsAndTips) {
    TestEnv env;
    auto s = env.session();
    // The indicator tips are computed from the settings word: this word has the rollback and
    // auto-detect indicators on and the block indicator off.
    s->settings = kSettingsProductDefaults | auto_detect_lost | block_indicator_off;
    MainWindowState w;
    apply_command_states(*s, w);
    const CommandStates& st = w.commands;
    EXPECT_EQ(st.find(ctl_diagnose)->label, "Diagnose");
    EXPECT_EQ(st.find(ctl_diagnose)->tip, "Drive scan options");
    EXPECT_EQ(st.find(ctl_recovery)->label, "Automated");
    EXPECT_EQ(st.find(ctl_recovery)->label2, "Recovery");
    EXPECT_EQ(st.find(ctl_recovery)->tip, "Automated drive repair and optimization");
    EXPECT_EQ(st.find(ctl_clear_scan)->tip, "Clear scan results");
    EXPECT_EQ(st.find(ctl_wizard)->tip, "Start Wizard");
    EXPECT_EQ(st.find(ctl_csv)->tip, "Export diagnostic report to a csv file");
    EXPECT_EQ(st.find(ctl_maximise)->tip, "Maximize");
    EXPECT_EQ(st.find(ctl_rollback_indicator)->tip, "Rollback - Enabled");
    EXPECT_EQ(st.find(ctl_auto_detect_indicator)->tip, "Auto-detect lost partitions - Enabled");
    EXPECT_EQ(st.find(ctl_block_indicator)->tip, "Block Indicator - Disabled");

    // A running scan turns Diagnose into Cancel; a later command is never enabled.
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    s->main.diagnose_is_cancel = true;
    s->main.diagnose_tip = "Cancel";
    w.maximized = true;
    // Marking Diagnose unavailable keeps it disabled even though a running scan would enable it as
    // Cancel; its label and tip still follow the session's cancel state.
    w.unavailable = {ctl_diagnose};
    apply_command_states(*s, w);
    EXPECT_EQ(w.commands.find(ctl_diagnose)->label, "Cancel");
    EXPECT_EQ(w.commands.find(ctl_diagnose)->tip, "Cancel");
    EXPECT_FALSE(w.commands.enabled(ctl_diagnose));
    EXPECT_EQ(w.commands.find(ctl_maximise)->tip, "Restore Down");

    // Toggling flips the block indicator from off to on; main_indicators needs only a settings
    // word, and a word of 0 shows rollback and auto-detect as disabled.
    block_indicator_toggle(*s);
    EXPECT_EQ(main_indicators(s->settings).block_tip, "Block Indicator - Enabled");
    s->settings = 0;
    const Indicators off = main_indicators(0);
    EXPECT_EQ(off.rollback_tip, "Rollback - Disabled");
    EXPECT_EQ(off.auto_detect_tip, "Auto-detect lost partitions - Disabled");
}

// ---- layout ----

TEST(MainWindowLayout, RectanglesForAClientSize) {
    // For a 1000 x 700 client with a 220-pixel pane, the title buttons are 23 wide at 924, 947 and
    // 970, so close ends at 993. The left buttons step down by 43 from y 79. The pane holds the
    // 20-pixel tabs at 419 and the 200-pixel view at 439, which ends at 639. The bottom strip sits
    // at y 660, 31 high.
    const MainLayout l = main_layout(1000, 700, 220);
    EXPECT_EQ(l.minimise, (PixelRect{924, 10, 23, 26}));
    EXPECT_EQ(l.maximise, (PixelRect{947, 10, 23, 26}));
    EXPECT_EQ(l.close, (PixelRect{970, 10, 23, 26}));
    EXPECT_EQ(l.drive_box.x, 220);
    EXPECT_EQ(l.drive_box.y, 92);
    EXPECT_EQ(l.drive_box.w, 190);
    EXPECT_EQ(l.refresh, (PixelRect{425, 92, 33, 27}));
    EXPECT_EQ(l.properties.x, 461);
    EXPECT_EQ(l.wizard.x, 497);
    EXPECT_EQ(l.show_all.x, 680);
    EXPECT_EQ(l.show_errors.x, 780);
    EXPECT_EQ(l.show_lost.x, 880);
    EXPECT_EQ(l.diagnose, (PixelRect{8, 79, 139, 45}));
    EXPECT_EQ(l.settings.y, 123);
    EXPECT_EQ(l.recovery.y, 166);
    EXPECT_EQ(l.editor.y, 209);
    EXPECT_EQ(l.rollback.y, 252);
    EXPECT_EQ(l.clear_scan.y, 295);
    EXPECT_EQ(l.help, (PixelRect{8, 338, 139, 45}));
    EXPECT_EQ(l.scan_date.x, 15);
    EXPECT_EQ(l.scan_date.y, 573);
    EXPECT_EQ(l.repair_date.y, 611);
    EXPECT_EQ(l.results, (PixelRect{165, 125, 825, 289}));
    EXPECT_EQ(l.results_column, 820);
    EXPECT_EQ(l.splitter, (PixelRect{165, 413, 823, 5}));
    EXPECT_EQ(l.tabs, (PixelRect{166, 419, 822, 20}));
    EXPECT_EQ(l.view, (PixelRect{165, 439, 825, 200}));
    // The drawing surface sits inside the view: 2 pixels lower, 4 shorter and 1 narrower.
    EXPECT_EQ(l.surface, (PixelRect{165, 441, 824, 196}));
    EXPECT_EQ(l.rollback_indicator, (PixelRect{170, 660, 60, 31}));
    EXPECT_EQ(l.auto_detect_indicator, (PixelRect{240, 660, 60, 31}));
    EXPECT_EQ(l.block_indicator, (PixelRect{310, 660, 49, 31}));
    EXPECT_EQ(l.status, (PixelRect{365, 660, 389, 31}));
    EXPECT_EQ(l.csv, (PixelRect{763, 660, 49, 31}));
    EXPECT_EQ(l.print.x, 818);
    EXPECT_EQ(l.options.x, 873);
    EXPECT_EQ(l.event_log.x, 928);
    EXPECT_EQ(l.map_rows, 21);
    EXPECT_EQ(l.map_columns, 81);
    // The splitter covers y 413 to 417, so y 415 is on it and y 418 is not.
    EXPECT_TRUE(on_splitter(l, 500, 415));
    EXPECT_FALSE(on_splitter(l, 500, 418));

    // A pane too small for one row of the map still has one.
    const MainLayout tiny = main_layout(800, 590, 40);
    EXPECT_EQ(tiny.map_rows, 1);
}

TEST(MainWindowLayout, NarrowWindowsKeepTheFiltersClearOfTheToolbar) {
    // From the smallest window up: the filters neither touch the toolbar's last button nor
    // each other, and the last ends inside the window.
    for (int W : {800, 830, 859, 860, 1024}) {
        // Only the width varies; height 590 and pane 150 are fixed.
        const MainLayout l = main_layout(W, 590, 150);
        SCOPED_TRACE(W);
        EXPECT_LE(l.drive_box.x + l.drive_box.w, l.refresh.x);
        EXPECT_LT(l.wizard.x + l.wizard.w, l.show_all.x);
        EXPECT_LE(l.show_all.x + l.show_all.w, l.show_errors.x);
        EXPECT_LE(l.show_errors.x + l.show_errors.w, l.show_lost.x);
        EXPECT_LE(l.show_lost.x + l.show_lost.w, W);
    }
    // A window of 860 or more keeps the wide toolbar.
    EXPECT_EQ(main_layout(860, 590, 150).show_all.x, 540);
    EXPECT_EQ(main_layout(860, 590, 150).drive_box.w, 190);
}

TEST(MainWindowLayout, PaneRules) {
    constexpr int H = 700;
    // A remembered pane under 200 snaps to 150, while 200 and above is kept; a pane too tall is
    // cut to leave 200 above it, as 600 becomes 500 in a 700 window.
    EXPECT_EQ(pane_after_resize(kStartPaneHeight, H, false), 220);
    EXPECT_EQ(pane_after_resize(199, H, false), 150);
    EXPECT_EQ(pane_after_resize(200, H, false), 200);
    EXPECT_EQ(pane_after_resize(600, H, false), 500);
    // A window 350 high keeps 200 pixels above the pane.
    for (int pane : {100, 220, 300}) {
        const int p = pane_after_resize(pane, 350, false);
        EXPECT_EQ(p, 150);
        EXPECT_EQ(350 - p, kMinUpperHeight);
    }
    // With the third argument true the pane is left as it is, even at 100.
    EXPECT_EQ(pane_after_resize(100, H, true), 100);

    // The splitter dragged 120 down leaves a pane of 100 until the next resize makes it 150.
    int pane = pane_while_dragging(220, 500, 620, H);
    EXPECT_EQ(pane, 100);
    EXPECT_EQ(main_layout(1000, H, pane).view.h, 80);
    EXPECT_EQ(pane_after_resize(pane, H, false), 150);
    // Dragging to the bottom limits the pane to kMinDragPane; dragging to the top limits it to the
    // window height less 200.
    EXPECT_EQ(pane_while_dragging(220, 500, 700, H), kMinDragPane);
    EXPECT_EQ(pane_while_dragging(220, 500, 0, H), H - 200);
}

TEST(MainWindowLayout, StartRectangle) {
    // x and y are one fifteenth of the work area's width and height past its origin, and the width
    // loses that margin on both sides: 1920 gives 128 and 1664. The height does not follow that
    // rule.
    EXPECT_EQ(main_window_start_rect({0, 0, 1920, 1080}), (PixelRect{128, 72, 1664, 839}));
    EXPECT_EQ(main_window_start_rect({0, 30, 1500, 900}), (PixelRect{100, 90, 1300, 695}));
    // Never below 800 x 590.
    EXPECT_EQ(main_window_start_rect({0, 0, 800, 600}), (PixelRect{0, 0, 800, 590}));
    EXPECT_EQ(main_window_start_rect({0, 0, 640, 480}), (PixelRect{0, 0, 800, 590}));
}

// ---- flows over a disk image ----

constexpr uint64_t kDiskSectors = 40960;

// Two FAT16 partitions; `deleted` removes the second one's entry, leaving its volume behind.
void make_disk(const std::string& image, bool deleted) {
    // 40960 sectors of 512 bytes make the 20.00 MB disk the drive list shows. Both partitions are
    // 16000 sectors long, at 2048 and 20480, with one sector per cluster.
    test::make_sparse_file(image, kDiskSectors * 512);
    test::sfdisk_write(image,
                       "label: dos\nstart=2048, size=16000, type=6\nstart=20480, size=16000, type=6\n");
    test::make_fs_at(image, 2048, 16000, "fat16", {"-s", "1", "-i", "C0FFEE11"});
    test::make_fs_at(image, 20480, 16000, "fat16", {"-s", "1", "-i", "C0FFEE22"});
    if (deleted) {
        // Only the second table entry is removed, without telling the kernel; its file system
        // bytes stay on the image for lost-partition detection to find.
        ASSERT_EQ(test::run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete",
                                  image, "2"})
                      .status,
                  0);
    }
}

// Counts each hook's calls. drive_wizard_selects is the Drive Wizard's return value and
// wizard_choice the diagnostics wizard's. enabled keeps every enable_control call in order.
struct Recorder {
    int drive_wizards = 0;
    bool drive_wizard_selects = true;
    int analysis_options = 0;
    int settings = 0;
    int wizard_choice = wizard_cancelled;
    int lost_scans = 0;
    int recoveries = 0;
    int close_requests = 0;
    int summaries = 0;
    std::vector<std::pair<int, bool>> enabled;
    MainWindowHooks hooks() {
        MainWindowHooks h;
        h.run_drive_wizard = [this] {
            ++drive_wizards;
            return drive_wizard_selects;
        };
        h.open_analysis_options = [this] { ++analysis_options; };
        h.open_settings = [this] {
            ++settings;
            return true;
        };
        h.open_diagnostics_wizard = [this] { return wizard_choice; };
        h.show_drive_status = [this](const DriveStatus& st) {
            ++summaries;
            // The drive status box reports itself closed and hands back the auto-detect tick it
            // was given.
            return DriveStatusClosed{true, st.auto_detect_ticked};
        };
        h.start_lost_scan = [this] { ++lost_scans; };
        h.automated_recovery = [this] { ++recoveries; };
        h.close_request = [this] { ++close_requests; };
        h.enable_control = [this](int c, bool on) { enabled.emplace_back(c, on); };
        return h;
    }
};

struct MainWindowFlow : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    MainWindowState w;
    Recorder rec;
    MainWindowHooks h;

    // Builds a new image and session on each call, so the rollback cases can start over in a loop;
    // the hooks are rebuilt over the same Recorder.
    void open(bool deleted = false, uint32_t settings = settings_startup_amend(0)) {
        const std::string image = env.file("disk.img");
        make_disk(image, deleted);
        s = env.session({{image, false, false}});
        s->settings = settings;
        log_enable(*s);
        h = rec.hooks();
    }

    // rfind at 0 matches a prefix only; a missing entry fails the test and returns -1.
    int entry(const std::string& starts_with) const {
        for (size_t i = 0; i < s->drives.entries.size(); ++i)
            if (s->drives.entries[i].text.rfind(starts_with, 0) == 0) return static_cast<int>(i);
        ADD_FAILURE() << "no entry " << starts_with;
        return -1;
    }

    std::string status() const {
        // The status text is shared with worker threads, so it is read under its lock.
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        return s->main.status_text;
    }
};

TEST_F(MainWindowFlow, StartListsTheDrivesAndSaysSelectADrive) {
    open();
    EXPECT_TRUE(main_window_start(*s, w));
    EXPECT_EQ(status(), "Select a Drive");
    EXPECT_EQ(s->drives.selected, -1);
    EXPECT_GE(entry("Disk 0 ("), 0);
    EXPECT_FALSE(w.commands.enabled(ctl_properties));
    EXPECT_TRUE(w.commands.enabled(ctl_diagnose));
    // The return value follows the wizard-at-startup option: the second start, with
    // no_wizard_at_startup set, returns false.
    EXPECT_EQ(w.tab, ViewTab::drive_map);  // start-up forces the Drive Map bit on

    MainWindowState quiet;
    s->settings = s->settings | no_wizard_at_startup;
    EXPECT_FALSE(main_window_start(*s, quiet));
}

TEST_F(MainWindowFlow, DriveChangeKeepsTheResultsWhenTheAnswerIsNo) {
    open();
    main_window_start(*s, w);
    const int disk = entry("Disk 0 (");
    // The first selection has no results to lose, so nothing is asked. A disk has identity 0, and
    // its partition list holds the Entire Disk record plus two partitions.
    ASSERT_TRUE(main_drive_selected(*s, w, h, disk));
    EXPECT_EQ(status(), s->drives.entries[disk].text);
    EXPECT_EQ(s->main.selected_drive_text, s->drives.entries[disk].text);
    EXPECT_EQ(s->main.selected_identity, 0);
    EXPECT_EQ(s->partitions.size(), 3u);  // Entire Disk and the two partitions
    EXPECT_EQ(w.tab, ViewTab::drive_view);
    EXPECT_EQ(s->settings & (view_drive_map | view_statistics), 0u);
    EXPECT_TRUE(w.commands.enabled(ctl_properties));
    // Overlap detection was lent for the layout only.
    EXPECT_EQ(s->settings & check_overlapping, 0u);

    add_result(*s, 31, severity_minor);
    const int volume = entry("C:");
    // With a result present, a change asks first; No keeps the results, the previous selection and
    // the drive text.
    env.ui.answer(Answer::no);
    EXPECT_FALSE(main_drive_selected(*s, w, h, volume));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "The current diagnostic results will be lost.\r\nAre you sure you want to proceed?");
    EXPECT_EQ(env.ui.messages[0].caption, "Confirm");
    EXPECT_EQ(w.previous_selection, disk);
    EXPECT_EQ(s->main.selected_drive_text, s->drives.entries[disk].text);
    EXPECT_EQ(results_count(*s), 1u);
    EXPECT_FALSE(s->main.question_open.load());

    // Yes clears the results and takes the volume; its identity and last scanned letter become
    // 'C'.
    env.ui.answer(Answer::yes);
    EXPECT_TRUE(main_drive_selected(*s, w, h, volume));
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(w.previous_selection, volume);
    EXPECT_EQ(status(), s->drives.entries[volume].text);
    EXPECT_EQ(s->main.selected_identity, 'C');
    EXPECT_EQ(s->main.last_scanned_letter, 'C');

    // A header names no drive.
    EXPECT_TRUE(main_drive_selected(*s, w, h, entry("Physical Drives:")));
    EXPECT_EQ(status(), "Select a Drive");
    EXPECT_FALSE(w.commands.enabled(ctl_properties));
}

TEST_F(MainWindowFlow, DeletedPartitionsOnADriveChange) {
    open(true);
    main_window_start(*s, w);
    // The drive change must reset this flag, as the CSV's report kind below shows.
    s->scan.lost_partition_analysis = true;  // left by an earlier drive's lost drive scan
    ASSERT_TRUE(main_drive_selected(*s, w, h, entry("Disk 0 (")));
    // Without automatic detection the gap is not reported.
    EXPECT_EQ(rec.summaries, 0);
    EXPECT_TRUE(env.ui.messages.empty());
    // Returns the CSV's second line, which names the kind of report.
    const auto report_kind = [&] {
        const std::string csv = csv_report_text(*s, s->scan.lost_partition_analysis.load());
        const size_t line = csv.find("\r\n") + 2;
        return csv.substr(line, csv.find("\r\n", line) - line);
    };
    EXPECT_EQ(report_kind(), "System Area Analysis");

    // With automatic detection on, the change shows the drive status, asks about the lost drive
    // and, on Yes, runs the recovery hook once, with one lost-drive result already selected.
    s->settings = s->settings | auto_detect_lost;
    env.ui.answer(Answer::yes);
    ASSERT_TRUE(main_drive_selected(*s, w, h, entry("Disk 0 (")));
    EXPECT_EQ(rec.summaries, 1);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "Lost drives have been detected.\r\nWould you like to recover the drives now?");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::question);
    EXPECT_EQ(rec.recoveries, 1);
    const auto results = results_snapshot(*s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].check_code, 31);
    EXPECT_TRUE(results[0].selected);
    EXPECT_EQ(status(), "Selected for repair: Lost Drives: 1");
    EXPECT_EQ(report_kind(), "Lost Partition Analysis");
}

// Diagnose with no drive runs the Drive Wizard first. When the wizard selects nothing, analysis
// options never open and no modal is left marked.
TEST_F(MainWindowFlow, DiagnoseRunsTheDriveWizardWhenNoDriveIsSelected) {
    open();
    main_window_start(*s, w);
    rec.drive_wizard_selects = false;
    main_diagnose(*s, w, h);
    EXPECT_EQ(rec.drive_wizards, 1);
    EXPECT_EQ(rec.analysis_options, 0);
    EXPECT_FALSE(s->main.modal_open.load());

    main_drive_selected(*s, w, h, entry("Disk 0 ("));
    main_diagnose(*s, w, h);
    EXPECT_EQ(rec.drive_wizards, 1);
    EXPECT_EQ(rec.analysis_options, 1);

    // Always show the Drive Wizard: cancelling it starts nothing.
    s->settings = s->settings | always_show_drive_wizard;
    main_diagnose(*s, w, h);
    EXPECT_EQ(rec.drive_wizards, 2);
    EXPECT_EQ(rec.analysis_options, 1);
    s->settings = s->settings & ~uint32_t{always_show_drive_wizard};

    // Results present: No to losing them starts nothing.
    add_result(*s, 31, severity_minor);
    env.ui.answer(Answer::no);
    main_diagnose(*s, w, h);
    EXPECT_EQ(rec.analysis_options, 1);

    // A manual range is offered to be turned off first.
    results_reset(*s);
    s->scan_settings.manual_range = true;
    s->layout.scan_first = 100;
    env.ui.answer(Answer::yes);
    main_diagnose(*s, w, h);
    EXPECT_EQ(env.ui.messages.back().text,
              "Manual Settings are enabled. Do you wish to turn them off?");
    EXPECT_FALSE(s->scan_settings.manual_range.load());
    EXPECT_EQ(s->layout.scan_first, 0u);
    EXPECT_EQ(rec.analysis_options, 2);

    // While a modal dialog of the window is open Diagnose does nothing.
    s->main.modal_open = true;
    main_diagnose(*s, w, h);
    EXPECT_EQ(rec.analysis_options, 2);
}

// During another operation, Diagnose only says to wait. During a scan it asks to cancel, with
// Close and Diagnose disabled while the question is open and enabled again afterwards. Once a
// cancel has been requested, it is not asked again.
TEST_F(MainWindowFlow, DiagnoseDuringAnOperation) {
    open();
    main_window_start(*s, w);
    s->main.operation_running = true;
    s->main.operation_kind = op_repair;
    main_diagnose(*s, w, h);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "Another operation is in progress.\r\nPlease wait for it to complete before "
              "scanning a drive.");
    EXPECT_EQ(env.ui.messages[0].caption, "Operation in progress");

    // During a scan it is Cancel: No leaves the scan alone, Yes asks it to stop.
    s->main.operation_kind = op_scan;
    env.ui.answer(Answer::no);
    main_diagnose(*s, w, h);
    EXPECT_EQ(env.ui.messages.back().text, "Are you sure you want to CANCEL?");
    EXPECT_EQ(env.ui.messages.back().caption, "Confirm");
    EXPECT_FALSE(s->main.cancel_requested.load());
    EXPECT_FALSE(s->main.worker_hold.load());
    const std::vector<std::pair<int, bool>> toggles = {
        {ctl_close, false}, {ctl_diagnose, false}, {ctl_close, true}, {ctl_diagnose, true}};
    EXPECT_EQ(rec.enabled, toggles);

    env.ui.answer(Answer::yes);
    main_diagnose(*s, w, h);
    EXPECT_TRUE(s->main.cancel_requested.load());
    // A cancel already requested is not asked for again.
    const size_t asked = env.ui.messages.size();
    main_diagnose(*s, w, h);
    EXPECT_EQ(env.ui.messages.size(), asked);
}

// The health choice runs the Drive Wizard and then analysis options. The lost choice asks with the
// drive text cut before '(' and starts the lost scan on Yes.
TEST_F(MainWindowFlow, WizardChoices) {
    open();
    main_window_start(*s, w);
    main_drive_selected(*s, w, h, entry("C:"));
    const std::string drive = s->main.selected_drive_text;

    rec.wizard_choice = wizard_health;
    main_wizard(*s, w, h);
    EXPECT_EQ(rec.drive_wizards, 1);
    EXPECT_EQ(rec.analysis_options, 1);

    rec.wizard_choice = wizard_lost;
    env.ui.answer(Answer::yes);
    main_wizard(*s, w, h);
    ASSERT_FALSE(env.ui.messages.empty());
    EXPECT_EQ(env.ui.messages.back().text,
              drive.substr(0, drive.find('(')) +
                  "has been selected for lost partition analysis.\r\nWould you like to scan the "
                  "drive now?");
    EXPECT_EQ(rec.lost_scans, 1);

    // Results present: Yes clears them as Clear Scan does before the wizard opens.
    add_result(*s, 31, severity_minor);
    rec.wizard_choice = wizard_cancelled;
    env.ui.answer(Answer::yes);
    main_wizard(*s, w, h);
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(status(), drive);
}

TEST_F(MainWindowFlow, ClearScanAndTabs) {
    open();
    main_window_start(*s, w);
    main_drive_selected(*s, w, h, entry("Disk 0 ("));
    add_result(*s, 31, severity_minor);
    s->main.highlighted_sector = 63;
    // No keeps the results. Yes clears them, sets the highlighted sector to all ones, reads the
    // layout again and disables Clear Scan.
    env.ui.answer(Answer::no);
    main_clear_scan(*s, w, h);
    EXPECT_EQ(env.ui.messages.back().text, "Are you sure you want to CLEAR the diagnostic results?");
    EXPECT_EQ(env.ui.messages.back().caption, "Warning");
    EXPECT_EQ(results_count(*s), 1u);

    env.ui.answer(Answer::yes);
    main_clear_scan(*s, w, h);
    EXPECT_EQ(results_count(*s), 0u);
    EXPECT_EQ(s->main.highlighted_sector.load(), 0xFFFFFFFFu);
    EXPECT_EQ(s->partitions.size(), 3u);
    EXPECT_EQ(status(), s->main.selected_drive_text);
    EXPECT_FALSE(w.commands.enabled(ctl_clear_scan));

    // Each tab sets its own view bit and clears the other; Drive View clears both.
    main_tab_chosen(*s, w, ViewTab::drive_map);
    EXPECT_EQ(s->settings & (view_drive_map | view_statistics), uint32_t{view_drive_map});
    main_tab_chosen(*s, w, ViewTab::statistics);
    EXPECT_EQ(s->settings & (view_drive_map | view_statistics), uint32_t{view_statistics});
    EXPECT_EQ(w.view_tip, "");
    main_tab_chosen(*s, w, ViewTab::drive_view);
    EXPECT_EQ(s->settings & (view_drive_map | view_statistics), 0u);
}

TEST_F(MainWindowFlow, DiskEditorAfterTheDriveWizardAndTheWarning) {
    open();
    auto set_status = [this](const std::string& text) {
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        s->main.status_text = text;
    };
    main_window_start(*s, w);
    // The hook checks that the window is modal while it runs and records the index it was given;
    // writes is what it reports back.
    std::vector<int> editors;  // the partition record each opening was given
    bool writes = false;
    h.open_editor = [&](int index) {
        EXPECT_TRUE(s->main.modal_open.load());
        editors.push_back(index);
        return writes;
    };

    // No drive: the Drive Wizard; when it selects nothing, nothing more happens.
    rec.drive_wizard_selects = false;
    main_disk_editor(*s, w, h);
    EXPECT_EQ(rec.drive_wizards, 1);
    EXPECT_TRUE(env.ui.messages.empty());
    EXPECT_TRUE(editors.empty());

    main_drive_selected(*s, w, h, entry("Disk 0 ("));
    // The warning carries a do-not-show-again box; No opens nothing and clears question_open.
    env.ui.answer(Answer::no);
    main_disk_editor(*s, w, h);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].check_text, "Do not show this again");
    EXPECT_TRUE(editors.empty());
    EXPECT_FALSE(s->main.question_open.load());

    // Yes opens the editor at index 0 from the toolbar; the drive view's entry then opens index 2
    // without asking, because the warning is switched off.
    env.ui.answer(Answer::yes);
    main_disk_editor(*s, w, h);
    // The drive view's entry point, with the warning switched off: no question.
    s->settings = s->settings | no_editor_warning;
    main_open_editor(*s, w, h, 2);
    EXPECT_EQ(editors, (std::vector<int>{0, 2}));
    EXPECT_EQ(env.ui.messages.size(), 2u);
    EXPECT_EQ(rec.drive_wizards, 1);
    EXPECT_FALSE(s->main.modal_open.load());
    EXPECT_TRUE(w.commands.enabled(ctl_editor));

    // A change with results on the list counts them again in the status line; one without
    // results, or no change, leaves the line as it is.
    writes = true;
    main_open_editor(*s, w, h, 0);
    EXPECT_EQ(status(), s->main.selected_drive_text);
    add_result(*s, 4, severity_major);
    set_status("before");
    writes = false;
    main_open_editor(*s, w, h, 0);
    EXPECT_EQ(status(), "before");
    writes = true;
    main_open_editor(*s, w, h, 0);
    update_selection_status(*s);
    const std::string counted = status();
    set_status("before");
    main_open_editor(*s, w, h, 0);
    EXPECT_EQ(status(), counted);
    EXPECT_NE(counted, "before");

    // Never while an operation runs.
    s->main.operation_running = true;
    main_open_editor(*s, w, h, 0);
    main_disk_editor(*s, w, h);
    EXPECT_EQ(editors.size(), 6u);
    s->main.operation_running = false;
}

// ---- closing ----

// What the window shows once a Rollback has ended, by how it ended: the results go and the
// layout is read again only when something was written back; the outcome stays on the status
// line and is told in a box unless the restart question told it or the window is closing.
TEST_F(MainWindowFlow, AfterARollbackTheWindowShowsTheDiskAsItNowIs) {
    // For each way a Rollback can end, checks the results, status, layout, drive map and message
    // box the window is left with.
    struct Case {
        const char* what;
        RollbackOutcome outcome;
        bool closing;
        size_t results_after;
        std::string status;
        std::string caption;  // of the box; empty for none
    };
    auto outcome = [](bool started, bool completed, int applied, const char* text, bool restart) {
        RollbackOutcome o;
        o.started = started;
        o.completed = completed;
        o.applied = applied;
        o.status_text = text;
        o.restart_asked = restart;
        return o;
    };
    const Case cases[] = {
        {"undone", outcome(true, true, 2, "2 Repairs Successfully Rolled Back", false), false, 0,
         "2 Repairs Successfully Rolled Back", "Rollback Complete"},
        {"stopped before any write", outcome(true, false, 0, "0 Repairs Successfully Rolled Back", false), false, 1,
         "0 Repairs Successfully Rolled Back", "Information"},
        {"stopped part way", outcome(true, false, 1, "1 Repair Successfully Rolled Back", false), false, 0,
         "1 Repair Successfully Rolled Back", "Information"},
        {"the restart question told it", outcome(true, true, 1, "1 Repair Successfully Rolled Back", true), false, 0,
         "1 Repair Successfully Rolled Back", ""},
        {"the window is closing", outcome(true, true, 1, "1 Repair Successfully Rolled Back", false), true, 0,
         "1 Repair Successfully Rolled Back", ""},
        {"never started", outcome(false, false, 0, "", false), false, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open();
        MainWindowState ws;
        main_window_start(*s, ws);
        main_drive_selected(*s, ws, h, entry("Disk 0 ("));
        // A repaired major result, a one-record layout and 5000 passed sectors let each case show
        // whether they were reset.
        add_result(*s, 48, severity_major);
        {
            std::lock_guard<std::mutex> guard(s->diag.results.lock);
            s->diag.results.items.back().repaired = true;
        }
        s->partitions.resize(1);  // the layout as the repair left it, for all the window knows
        s->scan.data.current_sector = 5000;  // a sector scan's passed blocks on the drive map
        const std::string before = status();
        ws.close_confirmed = c.closing;
        const size_t asked = env.ui.messages.size();

        // Results go, the layout is read again and the passed sectors fall to 0 only when applied
        // is above zero. The status changes only when the rollback started. The box caption is
        // "Rollback Complete" when it completed and "Information" when it stopped.
        main_rollback_ended(*s, ws, h, c.outcome);
        EXPECT_EQ(results_count(*s), c.results_after);
        EXPECT_EQ(status(), c.outcome.started ? c.status : before);
        EXPECT_EQ(s->partitions.size(), c.outcome.applied > 0 ? 3u : 1u) << "the layout read again";
        EXPECT_EQ(s->scan.data.current_sector.load(), c.outcome.applied > 0 ? 0u : 5000u);
        if (c.caption.empty()) {
            EXPECT_EQ(env.ui.messages.size(), asked);
        } else {
            ASSERT_EQ(env.ui.messages.size(), asked + 1);
            EXPECT_EQ(env.ui.messages.back().text, c.status);
            EXPECT_EQ(env.ui.messages.back().caption, c.caption);
            EXPECT_EQ(env.ui.messages.back().icon, Icon::information);
        }
        EXPECT_FALSE(s->main.question_open.load());
    }
}

// A termination signal closes as a Yes to "Are you sure you want to CLOSE?" would: nothing is
// asked, and a running operation is told to stop.
TEST_F(MainWindowFlow, CloseWithoutAskingStopsWhatRuns) {
    open();
    main_window_start(*s, w);
    add_result(*s, 31, severity_minor);
    w.worker_operation = op_repair;
    // Closing without asking marks the close as confirmed and asks the worker run to cancel. Once
    // the worker is gone, the request closes without a box, even though results remain.
    main_close_without_asking(*s, w);
    EXPECT_TRUE(w.close_confirmed);
    EXPECT_TRUE(s->main.cancel_requested.load());
    w.worker_operation = op_none;
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::close);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(MainWindowFlow, CloseAsksOnlyWhenSomethingWouldBeLost) {
    open();
    main_window_start(*s, w);
    // With no results and nothing running, close goes ahead silently; a result brings the Confirm
    // box, and only Yes closes.
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::close);
    EXPECT_TRUE(env.ui.messages.empty());

    add_result(*s, 31, severity_minor);
    env.ui.answer(Answer::no);
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::refuse);
    EXPECT_EQ(env.ui.messages.back().text,
              "The current diagnostic results will be lost. Are you sure you want to CLOSE?");
    EXPECT_EQ(env.ui.messages.back().caption, "Confirm");
    env.ui.answer(Answer::yes);
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::close);
    // Shutdown asks nothing.
    const size_t asked = env.ui.messages.size();
    // False as the third argument closes without asking, even with results present.
    EXPECT_EQ(main_close_request(*s, w, false), CloseStep::close);
    EXPECT_EQ(env.ui.messages.size(), asked);

    // A question on screen holds every close back.
    s->main.question_open = true;
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::refuse);
    main_close_button(*s, w, h);
    EXPECT_EQ(rec.close_requests, 0);
    s->main.question_open = false;
    main_close_button(*s, w, h);
    EXPECT_EQ(rec.close_requests, 1);

    log_append(*s, "Something\r\n");
    // Finishing the close writes the log file and saves the settings word, which a fresh session
    // loads back unchanged.
    s->settings = 0x1234326F;
    main_close_finish(*s, true);
    EXPECT_TRUE(std::filesystem::exists(log_file_path(*s)));
    auto fresh = env.session();
    settings_load(*fresh);
    EXPECT_EQ(fresh->settings.load(), 0x1234326Fu);
}

TEST_F(MainWindowFlow, CloseDuringADriveDiagnosticsScan) {
    // A real scan whose sector-scan batches are slow, so that the close comes while the
    // sectors are read.
    const std::string image = env.file("slow.img");
    make_disk(image, false);
    s = env.session({{image, false, false}});
    // Reads of at least one scan batch sleep 20 ms, so the sector scan is still reading when the
    // close comes.
    s->machine.opener = test::read_hooked_opener({}, {[](size_t bytes) {
        if (bytes >= size_t{kDataScanBatch} * 512) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }, {}});
    s->settings = settings_startup_amend(0);
    log_enable(*s);
    h = rec.hooks();
    int scan_summaries = 0;
    s->scan.hooks.show_drive_status = [&](const DriveStatus& st) {
        ++scan_summaries;
        return DriveStatusClosed{true, st.auto_detect_ticked};
    };
    main_window_start(*s, w);
    ASSERT_TRUE(main_drive_selected(*s, w, h, entry("Disk 0 (")));
    // A range past the system area goes straight to the sector scan.
    s->diag.scan_type = kScanTypeDriveDiagnostics;
    s->layout.scan_first = 1000;
    s->layout.scan_last = 40000;
    ASSERT_TRUE(start_diagnostics(*s));
    // Waits up to about ten seconds, in 5 ms steps, for the sector scan to start.
    for (int i = 0; i < 2000 && !s->progress.data_scan_running.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(s->progress.data_scan_running.load());

    // No refuses and leaves the scan, and its worker, running untouched.
    env.ui.answer(Answer::no);
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::refuse);
    EXPECT_EQ(env.ui.messages.back().text, "Are you sure you want to CLOSE?");
    EXPECT_EQ(env.ui.messages.back().caption, "Warning");
    EXPECT_FALSE(s->main.cancel_requested.load());
    EXPECT_FALSE(s->main.worker_hold.load());
    EXPECT_TRUE(s->scan.worker_active.load());

    // Yes returns wait_for_worker: it requests a cancel, marks the scan as closing and confirms
    // the close, so the later request asks nothing.
    env.ui.answer(Answer::yes);
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::wait_for_worker);
    EXPECT_TRUE(s->main.cancel_requested.load());
    EXPECT_TRUE(s->scan.closing.load());
    EXPECT_TRUE(w.close_confirmed);
    scan_wait(*s);
    EXPECT_FALSE(scan_threads_busy(*s));

    // Once the scan has stopped the close goes through without a second question, and the
    // scan showed none of its closing dialogs.
    const size_t asked = env.ui.messages.size();
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::close);
    EXPECT_EQ(env.ui.messages.size(), asked);
    EXPECT_EQ(scan_summaries, 0);
    main_close_finish(*s, true);
    const auto bytes = test::read_file_bytes(log_file_path(*s));
    const std::string log(bytes.begin(), bytes.end());
    // The log must hold exactly one abort line, plus the cancel line.
    const size_t at = log.find("Scanning aborted at sector ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("Scanning aborted at sector ", at + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Drive Diagnostics Cancelled\r\n"), std::string::npos);
}

TEST_F(MainWindowFlow, CloseButtonDuringAScan) {
    open();
    main_window_start(*s, w);
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    // A boot sector scan has no sector scan running, so confirming the close aborts nothing.
    s->diag.scan_type = kScanTypeBootSector;

    env.ui.answer(Answer::no);
    main_close_button(*s, w, h);
    EXPECT_EQ(rec.close_requests, 0);
    EXPECT_FALSE(s->main.cancel_requested.load());
    EXPECT_FALSE(w.close_confirmed);

    // Yes reaches the close hook and marks the scan as closing; a later close request then waits
    // for the worker without asking again.
    env.ui.answer(Answer::yes);
    main_close_button(*s, w, h);
    EXPECT_EQ(rec.close_requests, 1);
    EXPECT_TRUE(s->scan.closing.load());
    EXPECT_TRUE(w.close_confirmed);
    // No sector scan was under way: nothing was aborted.
    EXPECT_EQ(log_text(*s).find("Scanning aborted"), std::string::npos);

    const size_t asked = env.ui.messages.size();
    EXPECT_EQ(main_close_request(*s, w, true), CloseStep::wait_for_worker);
    EXPECT_EQ(env.ui.messages.size(), asked);
}

// ---- options menu ----

TEST_F(MainWindowFlow, OptionsMenuTicksAndGreys) {
    open();
    main_window_start(*s, w);
    s->settings = always_show_drive_wizard | no_editor_warning;
    std::vector<MenuItem> m = options_menu_items(*s, w);
    // Ten items, three of them separators with empty text. Show Wizard at Startup is ticked
    // because no_wizard_at_startup is clear. Show Results and Chkdsk are greyed with no results
    // and no volume, and every greyable item is greyed while an operation runs.
    ASSERT_EQ(m.size(), 10u);
    const std::vector<std::string> texts = {"Show Wizard at Startup",
                                            "Always show Drive Wizard",
                                            "Always show Editor Warning",
                                            "",
                                            "Detect Lost Partitions Automatically",
                                            "Show Results from Last Scan",
                                            "",
                                            "Restore Product Defaults",
                                            "",
                                            "Chkdsk"};
    for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].text, texts[i]);
    EXPECT_TRUE(m[0].ticked);
    EXPECT_TRUE(m[1].ticked);
    EXPECT_FALSE(m[2].ticked);
    EXPECT_FALSE(m[4].ticked);
    EXPECT_TRUE(m[5].greyed);   // no results
    EXPECT_FALSE(m[7].greyed);
    EXPECT_TRUE(m[9].greyed);   // no volume selected

    main_drive_selected(*s, w, h, entry("C:"));
    add_result(*s, 31, severity_minor);
    m = options_menu_items(*s, w);
    EXPECT_FALSE(m[5].greyed);
    EXPECT_FALSE(m[9].greyed);
    s->main.operation_running = true;
    m = options_menu_items(*s, w);
    EXPECT_TRUE(m[5].greyed);
    EXPECT_TRUE(m[7].greyed);
    EXPECT_TRUE(m[9].greyed);
    s->main.operation_running = false;

    // Each choice flips its own option, so these four turn the starting word into
    // no_wizard_at_startup with auto_detect_lost.
    for (int id : {opt_wizard_at_startup, opt_always_drive_wizard, opt_editor_warning, opt_detect_lost})
        options_menu_choose(*s, w, h, id);
    EXPECT_EQ(s->settings.load(), uint32_t{no_wizard_at_startup | auto_detect_lost});
}

TEST_F(MainWindowFlow, RestoreProductDefaults) {
    open();
    main_window_start(*s, w);
    log_disable(*s);
    s->settings = 0xFFFFFFFF;
    w.tab = ViewTab::statistics;
    // Restoring defaults replaces the whole word with 0x326F, turns logging back on, returns to
    // the Drive Map tab and refreshes the indicator tips.
    options_menu_choose(*s, w, h, opt_product_defaults);
    EXPECT_EQ(s->settings.load(), 0x326Fu);
    EXPECT_TRUE(log_is_on(*s));
    EXPECT_EQ(w.tab, ViewTab::drive_map);
    EXPECT_EQ(w.commands.find(ctl_block_indicator)->tip, "Block Indicator - Enabled");
}

TEST_F(MainWindowFlow, ShowResultsFromLastScan) {
    open();
    main_window_start(*s, w);
    main_drive_selected(*s, w, h, entry("Disk 0 ("));
    const std::string name = s->main.selected_drive_text.substr(0, 6);  // "Disk 0"

    // Only passed results on a blank disk: the not-formatted message in place of the summary.
    add_result(*s, 36, severity_pass, 0);
    s->diag.disk_formatted = false;
    options_menu_choose(*s, w, h, opt_last_results);
    EXPECT_EQ(rec.summaries, 0);
    EXPECT_EQ(env.ui.messages.back().text,
              name + " : is not formatted. The entire drive should be analyzed to determine if "
                     "the drive can be repaired.");
    EXPECT_EQ(env.ui.messages.back().caption, "Disk is not formatted");
    s->scan.full_diagnostic_done = true;
    options_menu_choose(*s, w, h, opt_last_results);
    EXPECT_EQ(env.ui.messages.back().text,
              name + " : is not formatted. The data should be recovered with Tressel's Varnic "
                     "Professional.");
    EXPECT_FALSE(w.not_formatted_open.load());

    // A formatted disk gets the summary, repaired results counted.
    s->diag.disk_formatted = true;
    options_menu_choose(*s, w, h, opt_last_results);
    EXPECT_EQ(rec.summaries, 1);
    EXPECT_FALSE(s->diag.include_repaired.load());
}

TEST_F(MainWindowFlow, ChkdskChecksAVolumeWithAPathOfItsOwn) {
    // A volume that is a window of a disk image has no path the checker could take.
    open();
    main_window_start(*s, w);
    main_drive_selected(*s, w, h, entry("C:"));
    env.ui.answer(Answer::yes);
    // The question is asked first; Yes on a volume inside a disk image calls no shell and explains
    // instead.
    options_menu_choose(*s, w, h, opt_chkdsk);
    ASSERT_GE(env.ui.messages.size(), 2u);
    const Message& asked = env.ui.messages[env.ui.messages.size() - 2];
    EXPECT_EQ(asked.text,
              "Chkdsk will verify the logical integrity of the file system. Would you like to run "
              "Chkdsk now?");
    EXPECT_EQ(asked.caption, "Chkdsk");
    EXPECT_EQ(asked.icon, Icon::information);
    EXPECT_TRUE(env.shell.calls.empty());
    EXPECT_EQ(env.ui.messages.back().text, "C: cannot be checked by the file system checker.");

    // A volume image is checked whole, read-only.
    TestEnv env2;
    const std::string volume = env2.file("volume.img");
    test::make_sparse_file(volume, 16000ull * 512);
    test::make_fs_at(volume, 0, 16000, "fat16", {"-s", "1", "-i", "C0FFEE33"});
    // A session holding a single volume image lists it as a lettered volume. It is found as the
    // entry whose second character is ':'.
    auto s2 = env2.session({{volume, true, false}});
    MainWindowState w2;
    main_window_start(*s2, w2);
    int c = -1;
    for (size_t i = 0; i < s2->drives.entries.size(); ++i)
        if (s2->drives.entries[i].text.size() > 1 && s2->drives.entries[i].text[1] == ':')
            c = static_cast<int>(i);
    ASSERT_GE(c, 0);
    main_drive_selected(*s2, w2, h, c);
    env2.ui.answer(Answer::no);
    options_menu_choose(*s2, w2, h, opt_chkdsk);
    EXPECT_TRUE(env2.shell.calls.empty());
    env2.ui.answer(Answer::yes);
    // Only Yes runs the checker, with one shell call on the image's own path.
    options_menu_choose(*s2, w2, h, opt_chkdsk);
    ASSERT_EQ(env2.shell.calls.size(), 1u);
    EXPECT_EQ(env2.shell.calls[0], "fsck " + volume);
}

}  // namespace
}  // namespace halvora
