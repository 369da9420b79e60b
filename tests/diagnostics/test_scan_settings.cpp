/*
 * Exercises the drive-scan settings dialog, the analysis-options screen and the yes/no questions
 * around starting a scan, all against the fake UI and Session that TestEnv supplies. Each test
 * queues a reply with env.ui.answer before the call that asks, then checks the recorded
 * env.ui.messages for text, caption, icon and buttons. Dialog calls change only the SettingsDialog
 * copy until OK or reset writes the session's settings word and scan range. Log checks go through
 * logged(), which strips the opening line and stamps so only the entries written by the tested
 * call remain.
 */
#include <gtest/gtest.h>

#include "app/settings.h"
#include "diagnostics/progress.h"
#include "diagnostics/scan_settings.h"
#include "disk/drive_list.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Last sector index of the fixture disk, so valid sectors run 0 to 39999; OK must refuse 40000 and
// higher.
constexpr uint32_t kDiskEnd = 39999;
// logged() removes this prefix once and every copy of kStamp; if the log writes a different
// opening or stamp they stay in the text and every log comparison fails.
const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
const std::string kStamp = "March 7, 09:05:03 - ";

// Message texts are compared exactly by expect_message, so any change to a question's wording must
// be made here too.
const char* const kRollbackQuestion =
    "Rollback has been disabled. You will not be able to reverse any changes once these have been "
    "committed to the drive.  Are you sure you want to proceed?";
const char* const kLostOffNotice =
    "To disable the check for lost partitions, the check for overlapping partitions will be "
    "disabled also.";
const char* const kOverlapOnNotice =
    "To check for overlapping partitions, the check for lost partitions will be enabled also.";
const char* const kInvalidRange = "Please select a valid start and end sector value.";
const char* const kOverlapQuestion =
    "Detection of overlapping partitions is enabled. Would you like to retain this function?";

// Only name and bounds are set; every other PartitionRecord field keeps its default.
PartitionRecord record(const char* name, uint32_t start, uint32_t end) {
    PartitionRecord r;
    r.name = name;
    r.start = start;
    r.end = end;
    return r;
}

// A 40,000-sector disk: the whole disk, two partitions and a one-sector stub the drop-down skips.
struct ScanSettingsTest : ::testing::Test {
    // env must come before s because s is built from env.session(), and members are initialised in
    // declaration order; st stays valid only as long as s does.
    TestEnv env;
    std::unique_ptr<Session> s = env.session();
    ScanSettingsState& st = s->scan_settings;

    void SetUp() override {
        // Record indices matter: the drop-down skips Stub, so its third choice points at record 3.
        s->partitions = {record("Entire Disk", 0, kDiskEnd), record("Partition 1", 63, 20000),
                         record("Stub", 20001, 20002), record("Partition 2", 20100, kDiskEnd)};
        s->layout.sector_limit = kDiskEnd;
        s->layout.scan_first = 0;
        s->layout.scan_last = kDiskEnd;
        s->main.selected_drive_text = "Disk 1 (19.53 MB)";
        s->settings = 0x326F;
        // Logging is switched on for every test so log_text has the opening line that logged()
        // strips.
        log_enable(*s);
    }

    // The flags as a new run has them, for a case of a table.
    ScanSettingsState& fresh_state() {
        // The fixture's state is shared by all cases of a table, so an earlier case's OK would
        // otherwise leave settings_used or overlap_just_set set and change the next case's
        // outcome.
        st.manual_range = false;
        st.settings_used = false;
        st.overlap_just_set = false;
        return st;
    }

    void expect_message(size_t index, const std::string& text, const std::string& caption, Icon icon,
                        Buttons buttons) {
        // An ASSERT in a void helper returns only from the helper, so the test continues; the
        // guard just keeps the index below from reading past the recorded messages.
        ASSERT_LT(index, env.ui.messages.size());
        const Message& m = env.ui.messages[index];
        EXPECT_EQ(m.text, text);
        EXPECT_EQ(m.caption, caption);
        EXPECT_EQ(m.icon, icon);
        EXPECT_EQ(m.buttons, buttons);
    }

    // The log after its opening line, stamps removed.
    std::string logged() const {
        std::string text = log_text(*s);
        if (text.compare(0, kStarted.size(), kStarted) == 0) text.erase(0, kStarted.size());
        // Each pass searches from the start again because erasing shifts the rest of the text; the
        // loop ends when no stamp is left.
        for (size_t at; (at = text.find(kStamp)) != std::string::npos;) text.erase(at, kStamp.size());
        return text;
    }
};

TEST_F(ScanSettingsTest, DialogLoadsSwitchesRangeAndDropDown) {
    // 0x1000 sits outside the dialog's switches, so it must not show up in d.boxes while the three
    // switch bits do.
    s->settings = check_non_windows | check_bootable | rollback_enabled | 0x1000;
    s->layout.scan_first = 63;
    s->layout.scan_last = 20000;
    SettingsDialog d = settings_dialog_open(*s);

    EXPECT_EQ(d.heading, "Drive Scan Settings -");
    EXPECT_EQ(d.drive_text, "Disk 1 (19.53 MB)");
    ASSERT_EQ(d.choices.size(), 3u);
    EXPECT_EQ(d.choices[0].name, "Entire Disk");
    EXPECT_EQ(d.choices[1].name, "Partition 1");
    EXPECT_EQ(d.choices[2].name, "Partition 2");
    EXPECT_EQ(d.choices[2].record, 3u);
    // The scan range 63 to 20000 matches Partition 1 exactly, so the second choice is selected and
    // the fields show those numbers.
    EXPECT_EQ(d.selected, 1);
    EXPECT_EQ(d.start_text, "63");
    EXPECT_EQ(d.last_text, "20000");
    // The hidden "Check non windows partitions" loads like the others; bit 0x1000 is no switch.
    EXPECT_EQ(d.boxes, check_non_windows | check_bootable | rollback_enabled);
    EXPECT_FALSE(d.reset_enabled);

    // Moving the first sector by one matches no choice, so nothing is selected (-1).
    s->layout.scan_first = 64;
    EXPECT_EQ(settings_dialog_open(*s).selected, -1);
}

TEST_F(ScanSettingsTest, ChoosingFillsTheFieldsAndTypingClearsTheChoice) {
    SettingsDialog d = settings_dialog_open(*s);
    EXPECT_EQ(d.selected, 0);
    // Choosing index 2 copies Partition 2's bounds, 20100 and 39999, into the fields and enables
    // reset.
    settings_dialog_choose(*s, d, 2);
    EXPECT_EQ(d.start_text, "20100");
    EXPECT_EQ(d.last_text, "39999");
    EXPECT_EQ(d.selected, 2);
    EXPECT_TRUE(d.reset_enabled);

    // Cleared by hand so the test can see that the edit sets it again.
    d.reset_enabled = false;
    // Any typed edit drops the drop-down selection to -1 and enables reset, while the text is
    // stored as typed.
    settings_dialog_edit(d, kSettingsLastField, "30000");
    EXPECT_EQ(d.last_text, "30000");
    EXPECT_EQ(d.selected, -1);
    EXPECT_TRUE(d.reset_enabled);
}

TEST_F(ScanSettingsTest, InterlocksAskAndCarryTheOtherBox) {
    struct Case {
        const char* what;
        uint32_t boxes;
        uint32_t bit;
        bool ticked;
        std::optional<Answer> reply;
        uint32_t expected;
        const char* message;  // null: none
        const char* caption;
        Buttons buttons;
    };
    // Table of box clicks: unticking rollback asks Yes/No and only Yes clears it; unticking lost
    // clears overlap too, with a notice only if overlap was on; ticking overlap ticks lost too,
    // with a notice only if lost was off.
    const uint32_t lost = check_lost_partitions, overlap = check_overlapping, rb = rollback_enabled;
    const Case cases[] = {
        {"rollback off, Yes", rb, rb, false, Answer::yes, 0, kRollbackQuestion, "Confirm", Buttons::yes_no},
        {"rollback off, No", rb, rb, false, Answer::no, rb, kRollbackQuestion, "Confirm", Buttons::yes_no},
        {"rollback off, closed", rb, rb, false, Answer::cancel, rb, kRollbackQuestion, "Confirm",
         Buttons::yes_no},
        {"rollback on", 0, rb, true, std::nullopt, rb, nullptr, nullptr, Buttons::ok},
        {"lost off with overlap", lost | overlap, lost, false, std::nullopt, 0, kLostOffNotice,
         "Settings", Buttons::ok},
        {"lost off alone", lost, lost, false, std::nullopt, 0, nullptr, nullptr, Buttons::ok},
        {"overlap on without lost", 0, overlap, true, std::nullopt, lost | overlap, kOverlapOnNotice,
         "Settings", Buttons::ok},
        {"overlap on with lost", lost, overlap, true, std::nullopt, lost | overlap, nullptr, nullptr,
         Buttons::ok},
        {"overlap off", lost | overlap, overlap, false, std::nullopt, lost, nullptr, nullptr,
         Buttons::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.ui.messages.clear();
        // A non-switch bit in the session word makes it visible if a click writes the session,
        // which it must never do.
        s->settings = 0x1000;
        SettingsDialog d = settings_dialog_open(*s);
        d.boxes = c.boxes;
        // The reply is queued before the click because the click asks its question during the
        // call.
        if (c.reply) env.ui.answer(*c.reply);
        settings_dialog_click(*s, d, c.bit, c.ticked);
        EXPECT_EQ(d.boxes, c.expected);
        EXPECT_EQ(s->settings.load(), 0x1000u) << "a click applies nothing";
        if (c.message) {
            ASSERT_EQ(env.ui.messages.size(), 1u);
            expect_message(0, c.message, c.caption, Icon::warning, c.buttons);
        } else {
            EXPECT_TRUE(env.ui.messages.empty());
        }
    }
}

// Reset writes the session at once instead of waiting for OK, which is why the later cancel cannot
// undo it.
TEST_F(ScanSettingsTest, ResetSetsItsBitsAtOnceAndCancelKeepsThem) {
    s->settings = check_overlapping | check_bootable;
    s->layout.scan_first = 63;
    s->layout.scan_last = 20000;
    SettingsDialog d = settings_dialog_open(*s);
    settings_dialog_edit(d, kSettingsStartField, "100");
    settings_dialog_reset(*s, d);

    // Reset ORs 0x22D into the existing bits, so overlap and bootable stay set alongside it.
    const uint32_t expected = check_overlapping | check_bootable | 0x22D;
    EXPECT_EQ(s->settings.load(), expected);
    EXPECT_EQ(s->layout.scan_first, 0u);
    EXPECT_EQ(s->layout.scan_last, kDiskEnd);
    EXPECT_EQ(d.boxes, expected);
    EXPECT_EQ(d.start_text, "0");
    EXPECT_EQ(d.last_text, "39999");
    EXPECT_EQ(d.selected, 0);

    // Cancel after reset closes the dialog, keeps reset's bits and still marks the settings as
    // used.
    settings_dialog_cancel(*s, d);
    EXPECT_FALSE(d.open);
    EXPECT_EQ(s->settings.load(), expected);
    EXPECT_TRUE(st.settings_used);
    EXPECT_TRUE(env.ui.messages.empty());
}

// Each refused range leaves the dialog open with the session's old range restored into the fields
// and nothing applied.
TEST_F(ScanSettingsTest, OkRefusesABadRangeAndRestoresTheOldOne) {
    struct Case {
        const char* start;
        const char* last;
    };
    // The last five would have been stored as huge or wrapped sector numbers had the text been
    // taken for a number at all.
    const Case cases[] = {{"0", "0"},     {"5", "4"},       {"0", "40000"},    {"40000", "40001"},
                          {"", "100"},    {"-1", "100"},    {"abc", "100"},    {"1.5", "100"},
                          {"0", "4294967296"}, {"0", "99999999999999999999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.last);
        env.ui.messages.clear();
        s->layout.scan_first = 63;
        s->layout.scan_last = 20000;
        s->settings = 0x326F;
        SettingsDialog d = settings_dialog_open(*s);
        // A ticked box before OK checks that a refused OK applies no switch either.
        settings_dialog_click(*s, d, check_bootable, true);
        settings_dialog_edit(d, kSettingsStartField, c.start);
        settings_dialog_edit(d, kSettingsLastField, c.last);
        // Cleared so the test can see the refusal re-enable reset when it restores the fields.
        d.reset_enabled = false;

        EXPECT_FALSE(settings_dialog_ok(*s, d));
        ASSERT_EQ(env.ui.messages.size(), 1u);
        expect_message(0, kInvalidRange, "Invalid selection", Icon::warning, Buttons::ok);
        EXPECT_TRUE(d.open);
        EXPECT_EQ(d.start_text, "63");
        EXPECT_EQ(d.last_text, "20000");
        // Restoring 63 to 20000 reselects Partition 1, as opening the dialog would.
        EXPECT_EQ(d.selected, 1);
        EXPECT_TRUE(d.reset_enabled);
        EXPECT_EQ(s->layout.scan_first, 63u);
        EXPECT_EQ(s->layout.scan_last, 20000u);
        EXPECT_EQ(s->settings.load(), 0x326Fu);
        EXPECT_FALSE(st.manual_range);
        EXPECT_FALSE(st.settings_used);
    }
}

TEST_F(ScanSettingsTest, OkAppliesRangeAndSwitches) {
    struct Case {
        const char* start;
        const char* last;
        uint32_t first, end;
        bool manual;
    };
    // Only the whole disk, 0 to 39999, counts as no manual range; one sector short at either end
    // is manual. Spaces around a number and thousands separators are accepted.
    const Case cases[] = {{"0", "39999", 0, kDiskEnd, false},
                          {"63", "20000", 63, 20000, true},
                          {" 39998 ", "39999", 39998, kDiskEnd, true},
                          {"0", "39998", 0, 39998, true},
                          // Separators as the editor's fields take them.
                          {"1,000", "20,000", 1000, 20000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.last);
        ScanSettingsState& state = fresh_state();
        // The high byte holds bits that are no switch of the dialog; OK must leave them as they
        // are.
        s->settings = 0xFF000000u | 0x326F;
        SettingsDialog d = settings_dialog_open(*s);
        settings_dialog_edit(d, kSettingsStartField, c.start);
        settings_dialog_edit(d, kSettingsLastField, c.last);
        // check_file_systems has no visible box, yet clicking it off still clears it on OK.
        settings_dialog_click(*s, d, check_file_systems, false);   // hidden, cleared
        settings_dialog_click(*s, d, check_bootable, true);
        // Leaving overlap ticked on OK is what sets overlap_just_set below.
        settings_dialog_click(*s, d, check_overlapping, true);

        EXPECT_TRUE(settings_dialog_ok(*s, d));
        EXPECT_TRUE(env.ui.messages.empty());
        EXPECT_FALSE(d.open);
        EXPECT_EQ(s->layout.scan_first, c.first);
        EXPECT_EQ(s->layout.scan_last, c.end);
        EXPECT_EQ(state.manual_range.load(), c.manual);
        EXPECT_TRUE(state.settings_used);
        EXPECT_TRUE(state.overlap_just_set);
        // Bits that are no switch of the dialog keep their values.
        EXPECT_EQ(s->settings.load(),
                  (0xFF000000u | 0x326F | check_bootable | check_overlapping) & ~uint32_t{check_file_systems});
        // OK also refreshes the indicator tips from the new settings word.
        EXPECT_EQ(d.indicators.rollback_tip, "Rollback - Enabled");
        EXPECT_EQ(d.indicators.auto_detect_tip, "Auto-detect lost partitions - Disabled");
    }
}

// With overlap unticked on OK, overlap_just_set stays clear, and the word holds only lost
// detection, so rollback reads as disabled.
TEST_F(ScanSettingsTest, OkWithOverlapUntickedLeavesOverlapJustSetClear) {
    s->settings = check_overlapping | check_lost_partitions;
    SettingsDialog d = settings_dialog_open(*s);
    settings_dialog_click(*s, d, check_overlapping, false);
    EXPECT_TRUE(settings_dialog_ok(*s, d));
    EXPECT_FALSE(st.overlap_just_set);
    EXPECT_EQ(s->settings.load(), uint32_t{check_lost_partitions});
    EXPECT_EQ(d.indicators.rollback_tip, "Rollback - Disabled");
}

// The question comes only when a manual range is set and the settings were not used in this run;
// Yes resets the range to the whole disk, clears manual_range and returns true.
TEST_F(ScanSettingsTest, ManualRangeQuestion) {
    struct Case {
        bool manual, used;
        std::optional<Answer> reply;
        bool asked, turned_off;
    };
    const Case cases[] = {{true, false, Answer::yes, true, true},
                          {true, false, Answer::no, true, false},
                          {true, true, std::nullopt, false, false},
                          {false, false, std::nullopt, false, false}};
    for (const Case& c : cases) {
        // Streams the two flags as the trace, for example "10" for manual and not used.
        SCOPED_TRACE(testing::Message() << c.manual << c.used);
        env.ui.messages.clear();
        ScanSettingsState& state = fresh_state();
        state.manual_range = c.manual;
        state.settings_used = c.used;
        s->layout.scan_first = 63;
        s->layout.scan_last = 20000;
        if (c.reply) env.ui.answer(*c.reply);

        EXPECT_EQ(manual_range_question(*s), c.turned_off);
        ASSERT_EQ(env.ui.messages.size(), c.asked ? 1u : 0u);
        if (c.asked)
            expect_message(0, "Manual Settings are enabled. Do you wish to turn them off?",
                           "Manual Settings", Icon::information, Buttons::yes_no);
        EXPECT_EQ(state.manual_range.load(), c.manual && !c.turned_off);
        EXPECT_EQ(s->layout.scan_first, c.turned_off ? 0u : 63u);
        EXPECT_EQ(s->layout.scan_last, c.turned_off ? kDiskEnd : 20000u);
    }
}

TEST_F(ScanSettingsTest, AnalysisOptionsOpeningNamesTheDrive) {
    DriveList& list = s->drives;
    // Only kind and text matter for the heading; other DriveEntry fields keep their defaults.
    auto entry = [](DriveKind kind, const char* text) {
        DriveEntry e;
        e.kind = kind;
        e.text = text;
        return e;
    };
    list.entries = {entry(DriveKind::header, "Logical Drives:"), entry(DriveKind::logical, "C: (System)"),
                    entry(DriveKind::header, "Removable Drives:"), entry(DriveKind::removable, "E: (USB)"),
                    entry(DriveKind::header, "Physical Drives:"),
                    entry(DriveKind::physical, "Disk 1 (19.53 MB)")};
    list.removable_position = 2;
    const std::pair<int, const char*> cases[] = {
        {1, "Logical Drive: C: "}, {3, "Removable Drive: E: "}, {5, "Physical Drive: Disk 1 "}};
    for (const auto& [position, heading] : cases) {
        // Cleared first so each case proves that opening the screen sets cancel_requested.
        s->main.cancel_requested = false;
        list.selected = position;
        const AnalysisOptionsView v = analysis_options_open(*s);
        EXPECT_EQ(v.heading, heading);
        EXPECT_EQ(v.background, "Select a scan type -");
        // Opening also copies the selected entry's full text into the progress display's drive
        // name.
        EXPECT_EQ(progress_texts(*s).drive_name, list.entries[static_cast<size_t>(position)].text);
        EXPECT_TRUE(s->main.cancel_requested);
    }
}

TEST_F(ScanSettingsTest, BootSectorAnalysisAsksOnlyForACustomRange) {
    // With the default whole-disk range nothing is asked and the choice is logged.
    ScanStartDecision d = analysis_options_click(*s, kAnalysisBootSector);
    EXPECT_TRUE(env.ui.messages.empty());
    EXPECT_EQ(d.next, AnalysisNext::start_diagnostics);
    EXPECT_EQ(d.scan_type, 0u);
    EXPECT_EQ(d.status_text, "Detecting drive parameters...");
    EXPECT_EQ(logged(), "\r\nBoot Sector Analysis Selected\r\n");

    const size_t before = log_text(*s).size();
    // A narrowed range together with a different previous scan type makes the boot-sector choice
    // ask first.
    s->layout.scan_first = 63;
    s->diag.scan_type = kScanTypeDriveDiagnostics;
    env.ui.answer(Answer::no);
    d = analysis_options_click(*s, kAnalysisBootSector);
    expect_message(0,
                   "Sector selection range is ignored for this scan type. Are you sure you want to "
                   "proceed?",
                   "Confirm", Icon::warning, Buttons::yes_no);
    // No keeps the screen open, writes no log line and leaves the previous scan type in place.
    EXPECT_EQ(d.next, AnalysisNext::stay);
    EXPECT_TRUE(d.status_text.empty());
    EXPECT_EQ(log_text(*s).size(), before);
    EXPECT_EQ(s->diag.scan_type, kScanTypeDriveDiagnostics);

    env.ui.answer(Answer::yes);
    d = analysis_options_click(*s, kAnalysisBootSector);
    EXPECT_EQ(d.next, AnalysisNext::start_diagnostics);
    EXPECT_EQ(s->diag.scan_type, kScanTypeBootSector);
    // Yes switches the scan type but leaves the narrowed range as it was.
    EXPECT_EQ(s->layout.scan_first, 63u) << "the range stays as it was";
}

// The overlap question is asked only when overlap is on, no_overlap_question is clear and overlap
// was not just set by OK; any reply but Yes turns overlap off, and a ticked box sets
// no_overlap_question. Every case still starts diagnostics.
TEST_F(ScanSettingsTest, DriveDiagnosticsOverlapQuestion) {
    struct Case {
        const char* what;
        uint32_t settings;
        bool just_set;
        std::optional<Reply> reply;
        uint32_t expected;
    };
    const uint32_t on = check_overlapping | check_lost_partitions, off = no_overlap_question;
    const Case cases[] = {
        {"Yes", on, false, Reply{Answer::yes, false}, on},
        {"No", on, false, Reply{Answer::no, false}, check_lost_partitions},
        {"closed", on, false, Reply{Answer::cancel, false}, check_lost_partitions},
        {"Yes, ticked", on, false, Reply{Answer::yes, true}, on | off},
        {"No, ticked", on, false, Reply{Answer::no, true}, check_lost_partitions | off},
        {"switched off", on | off, false, std::nullopt, on | off},
        {"just set", on, true, std::nullopt, on},
        {"overlap off", check_lost_partitions, false, std::nullopt, check_lost_partitions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.ui.messages.clear();
        // Measured before the click so only this click's log entries are compared.
        const size_t before = logged().size();
        s->settings = c.settings;
        ScanSettingsState& state = fresh_state();
        state.overlap_just_set = c.just_set;
        if (c.reply) env.ui.answer(c.reply->answer, c.reply->checked);

        const ScanStartDecision d = analysis_options_click(*s, kAnalysisDriveDiagnostics);
        EXPECT_EQ(s->settings.load(), c.expected);
        ASSERT_EQ(env.ui.messages.size(), c.reply ? 1u : 0u);
        if (c.reply) {
            expect_message(0, kOverlapQuestion, "Overlapping Partitions", Icon::warning, Buttons::yes_no);
            EXPECT_EQ(env.ui.messages[0].check_text, "Do not show this again");
            // No is the default answer, so closing the box counts like No and clears overlap.
            EXPECT_EQ(env.ui.messages[0].default_answer, Answer::no);
        }
        EXPECT_EQ(d.next, AnalysisNext::start_diagnostics);
        EXPECT_EQ(d.scan_type, 0x200u);
        EXPECT_EQ(d.status_text, "Detecting drive parameters...");
        EXPECT_EQ(s->diag.scan_type, 0x200u);
        EXPECT_EQ(logged().substr(before), "\r\nDrive Diagnostics Selected\r\n");
    }
}

TEST_F(ScanSettingsTest, LostDriveScanOffersToEnableDetection) {
    // Lost detection is off here, so the lost-drive scan must ask before it can run.
    s->settings = 0x1000;
    env.ui.answer(Answer::no);
    ScanStartDecision d = analysis_options_click(*s, kAnalysisLostDrive);
    ASSERT_EQ(env.ui.messages.size(), 2u);
    expect_message(0, "Detecting lost partitions has been disabled.\r\nWould you like to enable this function?",
                   "Manual Settings", Icon::information, Buttons::yes_no);
    // After No a second notice says the scan was cancelled, and the screen stays with the settings
    // unchanged.
    expect_message(1, "Lost partition detection is disabled. The scan has been cancelled.",
                   "Lost Drive Scan", Icon::none, Buttons::ok);
    EXPECT_EQ(d.next, AnalysisNext::stay);
    EXPECT_EQ(s->settings.load(), 0x1000u);

    env.ui.messages.clear();
    env.ui.answer(Answer::yes);
    d = analysis_options_click(*s, kAnalysisLostDrive);
    EXPECT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(d.next, AnalysisNext::lost_drive_scan);
    EXPECT_EQ(d.scan_type, 0x8000u);
    EXPECT_EQ(d.status_text, "Detecting drive parameters...");
    // Yes turns lost detection on in the session and goes to the lost-drive scan.
    EXPECT_EQ(s->settings.load(), 0x1000u | check_lost_partitions);

    env.ui.messages.clear();
    // With the bit now on, the scan starts without asking.
    d = analysis_options_click(*s, kAnalysisLostDrive);
    EXPECT_TRUE(env.ui.messages.empty());
    EXPECT_EQ(d.next, AnalysisNext::lost_drive_scan);
}

TEST_F(ScanSettingsTest, AnalysisOptionsCancelAndSettings) {
    s->main.cancel_requested = false;
    // The settings button leaves cancel_requested alone; only the cancel button sets it.
    EXPECT_EQ(analysis_options_click(*s, kAnalysisSettings).next, AnalysisNext::open_settings);
    EXPECT_FALSE(s->main.cancel_requested);
    EXPECT_EQ(analysis_options_click(*s, kAnalysisCancel).next, AnalysisNext::close);
    EXPECT_TRUE(s->main.cancel_requested);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(ScanSettingsTest, RescanQuestion) {
    struct Case {
        uint32_t settings;
        std::optional<Reply> reply;
        bool result;
        uint32_t expected;
    };
    const uint32_t off = no_rescan_question;
    // The return value is the answer being Yes; a ticked box sets no_rescan_question whatever the
    // answer; with that bit already set nothing is asked and the result is false.
    const Case cases[] = {{0, Reply{Answer::yes, false}, true, 0},
                          {0, Reply{Answer::no, true}, false, off},
                          {0, Reply{Answer::yes, true}, true, off},
                          {off, std::nullopt, false, off}};
    for (const Case& c : cases) {
        env.ui.messages.clear();
        s->settings = c.settings;
        if (c.reply) env.ui.answer(c.reply->answer, c.reply->checked);
        EXPECT_EQ(rescan_question(*s), c.result);
        EXPECT_EQ(s->settings.load(), c.expected);
        ASSERT_EQ(env.ui.messages.size(), c.reply ? 1u : 0u);
        if (c.reply)
            expect_message(0,
                           "A diagnostic scan may detect additional lost partitions. Would you like "
                           "to run a diagnostic scan now?",
                           "Confirm", Icon::information, Buttons::yes_no);
    }
}

TEST_F(ScanSettingsTest, DiagnosticsWizardChoiceAndStartupBox) {
    struct Case {
        int control;
        bool show;
        int choice;
    };
    // Health maps to 1 and lost to 2; cancel and any other control give 0. The startup box opens
    // as the inverse of no_wizard_at_startup and is written back inverted on finish.
    const Case cases[] = {{kWizardHealth, true, 1}, {kWizardLost, false, 2}, {kWizardCancel, false, 0},
                          {0, true, 0}};
    for (const Case& c : cases) {
        s->settings = c.show ? no_wizard_at_startup : 0u;
        DiagnosticsWizard w = diagnostics_wizard_open(*s);
        EXPECT_EQ(w.show_at_startup, !c.show);
        w.show_at_startup = c.show;
        EXPECT_EQ(diagnostics_wizard_finish(*s, w, c.control), c.choice);
        EXPECT_EQ(s->settings.load(), c.show ? 0u : uint32_t{no_wizard_at_startup});
    }

    env.ui.answer(Answer::yes);
    // The question names the drive by its text without the bracketed size, as "Disk 1".
    EXPECT_TRUE(wizard_lost_scan_question(*s, "Disk 1 (19.53 MB)"));
    expect_message(0,
                   "Disk 1 has been selected for lost partition analysis.\r\nWould you like to scan "
                   "the drive now?",
                   "Confirm", Icon::information, Buttons::yes_no);
}

}  // namespace
}  // namespace halvora
