/*
 * Checks the results list that sits between the recorded diagnostic results and the rows on
 * screen. It covers which results each filter admits, and how the view maps rows to result indices
 * and keeps that map current as results arrive, are sorted or are reset. It also covers how each
 * row is coloured, iconed, ticked and clicked. The fixture builds a session over a one-partition
 * disk, records results through record_result as a scan would, and reads them back either by index
 * or through results_snapshot. The filter is held in the session's settings word, so it is changed
 * with results_set_filter and read with results_filter. Row mapping needs results_view_refresh
 * first, and the tests call results_view_index with the results lock held.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/results_list.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Highest sector index, so the disk spans sectors 0 through 39999; the same value bounds both the
// layout and the single partition set up below.
constexpr uint32_t kDiskLast = 39999;

// A 40,000-sector disk whose list holds what a scan left, recorded the ordinary way.
struct ResultsListTest : ::testing::Test {
    TestEnv env;
    // Every test builds a new fixture, so each test gets its own TestEnv and session, and results
    // and settings never carry from one test to the next.
    std::unique_ptr<Session> s = env.session();
    // View state kept across calls; rows() refreshes it, and its rebuilds and scanned counters
    // show whether a refresh remapped from scratch or only looked at new results.
    ResultsView view;

    // Neither show_all_results nor show_lost_drives is set here, so every test starts under the
    // Show Errors filter (see FilterLivesInTheSettingsBits). results_reset runs after the layout
    // and settings are in place, so the list starts empty.
    void SetUp() override {
        s->layout.sector_limit = kDiskLast;
        PartitionRecord whole;
        whole.end = kDiskLast;
        s->partitions = {whole};
        s->settings = check_lost_partitions | check_overlapping;
        results_reset(*s);
    }

    // Records a result the way a scan does: the catalogue's failure message when the code is
    // listed, the value 7 passed only for code 31, and the text "Analysis complete." only for the
    // information code -1. p4 is passed through as given; the deleted-partition cases give it a
    // nonzero value.
    void add(int32_t code, uint64_t sector, uint32_t severity, uint64_t p4 = 0) {
        record_result(*s, code, sector, severity, catalogue_find(code) ? catalogue_find(code)->failure_message : nullptr,
                      0, 0, code == 31 ? 7 : 0, p4, code == -1 ? "Analysis complete." : "");
    }
    // Direct reference into the stored results with no lock taken; rows() calls it while holding
    // the results lock itself.
    DiagnosticResult& at(size_t i) { return s->diag.results.items[i]; }
    // A successful repair also drops the severity to pass, which is why a repaired result later
    // draws like a passed one while a failed repair keeps its original severity.
    void mark_repaired(size_t i, bool failed) {
        at(i).repaired = true;
        at(i).repair_failed = failed;
        if (!failed) at(i).severity = severity_pass;
    }
    // The status text is shared session state, so it is read under its own lock.
    std::string status() const {
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        return s->main.status_text;
    }
    // (code, sector) of each row, as the list shows them.
    std::vector<std::pair<int32_t, uint64_t>> rows() {
        // The refresh runs before the results lock is taken below; the row-to-index mapping is
        // then read under that lock, so the list cannot change between rows.
        results_view_refresh(*s, view);
        std::vector<std::pair<int32_t, uint64_t>> out;
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        for (size_t row = 0; row < view.rows.size(); ++row) {
            // Rows are taken only below view.rows.size(), where a real index is expected; -1 is
            // what a row past the end gives, as LostDrivesFilterWithoutDeletedPartitionsIsEmpty
            // shows.
            const int64_t i = results_view_index(*s, view, row);
            out.emplace_back(at(static_cast<size_t>(i)).check_code, at(static_cast<size_t>(i)).sector);
        }
        return out;
    }
    // Check codes of the whole list in its stored order, regardless of the filter; used to verify
    // sorting.
    std::vector<int32_t> codes() {
        std::vector<int32_t> out;
        for (const DiagnosticResult& r : results_snapshot(*s)) out.push_back(r.check_code);
        return out;
    }
};

using Rows = std::vector<std::pair<int32_t, uint64_t>>;
// The sector the information result is recorded at, used by the row expectations to find that
// line.
const uint64_t kInfo = kInformationSector;

// Seven results, one of each kind, read under each filter. Show Errors drops the pass and the
// deleted partition but keeps the repaired result even though its severity became pass. Show Lost
// Drives keeps only the deleted partition. The information line appears under all three filters,
// and rows stay in list order throughout.
TEST_F(ResultsListTest, EachFilterAdmitsItsResultsInListOrder) {
    add(36, 0, severity_pass);     // a pass
    add(5, 63, severity_minor);    // an error
    add(31, 30000, severity_minor, 4000);  // a deleted partition
    add(7, 63, severity_moderate);  // repaired below
    add(11, 63, severity_moderate);  // repair failed below
    add(4, 900, severity_major);   // a bad block
    add(-1, kInfo, severity_pass);  // information
    // Index 3 is the code-7 result and index 4 the code-11 result, counting from the first add.
    mark_repaired(3, false);
    mark_repaired(4, true);

    struct Case {
        ResultsFilter filter;
        Rows expected;
    } cases[] = {
        {ResultsFilter::errors, {{5, 63}, {7, 63}, {11, 63}, {4, 900}, {-1, kInfo}}},
        {ResultsFilter::all,
         {{36, 0}, {5, 63}, {31, 30000}, {7, 63}, {11, 63}, {4, 900}, {-1, kInfo}}},
        {ResultsFilter::lost_drives, {{31, 30000}, {-1, kInfo}}},
    };
    for (const Case& c : cases) {
        results_set_filter(*s, c.filter);
        EXPECT_EQ(results_filter(*s), c.filter);
        EXPECT_EQ(rows(), c.expected) << static_cast<int>(c.filter);
    }
}

// Show All wins when both filter bits are set. Choosing a filter clears the other filter bit and
// leaves unrelated bits such as scan_bad_sectors alone. Show Errors is the state with neither bit
// set.
TEST_F(ResultsListTest, FilterLivesInTheSettingsBits) {
    s->settings = show_all_results | show_lost_drives | scan_bad_sectors;
    EXPECT_EQ(results_filter(*s), ResultsFilter::all);
    results_set_filter(*s, ResultsFilter::lost_drives);
    EXPECT_EQ(s->settings.load(), show_lost_drives | scan_bad_sectors);
    results_set_filter(*s, ResultsFilter::errors);
    EXPECT_EQ(s->settings.load(), uint32_t{scan_bad_sectors});
}

// Under Show Lost Drives, with no code-31 result and no information line, nothing is admitted, and
// asking for row 0 gives -1 rather than an index.
TEST_F(ResultsListTest, LostDrivesFilterWithoutDeletedPartitionsIsEmpty) {
    add(5, 63, severity_minor);
    add(36, 0, severity_pass);
    results_set_filter(*s, ResultsFilter::lost_drives);
    EXPECT_TRUE(rows().empty());
    std::lock_guard<std::mutex> guard(s->diag.results.lock);
    // The index lookup is made with the results lock held, the same way rows() does it.
    EXPECT_EQ(results_view_index(*s, view, 0), -1);
}

// Under Show Errors the view keeps its mapping and, as results are appended, examines only those
// it has not yet seen.
TEST_F(ResultsListTest, GrowingListIsMappedOnlyOverItsNewResults) {
    results_set_filter(*s, ResultsFilter::errors);
    for (uint64_t i = 0; i < 250; ++i) add(4, 1000 + i, severity_major);
    // The refresh returns the number of rows now shown.
    EXPECT_EQ(results_view_refresh(*s, view), 250u);
    const uint64_t passes = view.rebuilds;
    for (uint64_t i = 0; i < 250; ++i) {
        add(4, 5000 + i, severity_major);
        add(36, 0 + i, severity_pass);  // filtered out
        // Each round adds one admitted result and one filtered-out one, so after round i there are
        // 250 + i + 1 rows: round 0 gives 251.
        EXPECT_EQ(results_view_refresh(*s, view), 251u + i);
    }
    // No round rebuilt the mapping from scratch.
    EXPECT_EQ(view.rebuilds, passes);
    // 750 is the first 250 results plus the 500 added in the loop, so each result was examined
    // exactly once.
    EXPECT_EQ(view.scanned, 750u);

    // A sort behind the list's back is noticed and the rows follow the new order.
    results_sort(*s, ResultsOrder::sector);
    const Rows after = rows();
    EXPECT_GT(view.rebuilds, passes);
    ASSERT_EQ(after.size(), 500u);
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end(),
                               [](auto& a, auto& b) { return a.second < b.second; }));

    // So is a new list as a scan starts, even one of the same length.
    results_reset(*s);
    // Odd i records an error and even i a pass, so 375 of the 750 are shown, and the first one
    // shown is i = 1 at sector 7001.
    for (uint64_t i = 0; i < 750; ++i) add(i % 2 ? 4 : 36, 7000 + i, i % 2 ? severity_major : severity_pass);
    EXPECT_EQ(rows().size(), 375u);
    EXPECT_EQ(rows().front(), (std::pair<int32_t, uint64_t>{4, 7001}));
}

// Each kind of result checked against its expected row colours, icon and tick box. The even and
// odd colours follow the row number's parity, and a selected row takes one highlight whatever its
// kind. The terminal code-1 result and the code-4 bad block share the bad-block icon, but only the
// former has a tick box. A failed repair draws the same colour on even and odd rows, and a
// successful repair gets the pass colours, the repaired icon and no tick box.
TEST_F(ResultsListTest, RowColoursIconsAndTickBoxes) {
    add(36, 0, severity_pass);          // 0
    add(5, 63, severity_minor);         // 1
    add(7, 63, severity_moderate);      // 2
    add(48, 63, severity_major);        // 3
    add(1, 0, severity_terminal);       // 4
    add(4, 900, severity_major);        // 5
    add(31, 30000, severity_minor, 10); // 6
    add(11, 63, severity_moderate);     // 7 failed repair
    add(29, 63, severity_moderate);     // 8 repaired
    add(-1, kInfo, severity_pass);      // 9
    mark_repaired(7, true);
    mark_repaired(8, false);

    struct Case {
        size_t index;
        uint32_t even, odd;
        ResultIcon icon;
        bool tick_box;
    } cases[] = {
        {0, rgb(205, 243, 205), rgb(230, 249, 230), ResultIcon::pass, false},
        {1, rgb(205, 205, 243), rgb(230, 230, 249), ResultIcon::minor, true},
        {2, rgb(205, 243, 243), rgb(230, 249, 249), ResultIcon::moderate, true},
        {3, rgb(243, 205, 205), rgb(249, 230, 230), ResultIcon::major, true},
        {4, rgb(243, 205, 205), rgb(249, 230, 230), ResultIcon::bad_block, true},
        {5, rgb(243, 205, 205), rgb(249, 230, 230), ResultIcon::bad_block, false},
        {6, rgb(249, 220, 164), rgb(255, 226, 170), ResultIcon::minor, true},
        {7, rgb(255, 173, 0), rgb(255, 173, 0), ResultIcon::repair_failed, true},
        {8, rgb(205, 243, 205), rgb(230, 249, 230), ResultIcon::repaired, false},
        {9, rgb(205, 243, 205), rgb(230, 249, 230), ResultIcon::pass, false},
    };
    for (const Case& c : cases) {
        const DiagnosticResult& r = at(c.index);
        EXPECT_EQ(results_row_colour(r, 0, false), c.even) << c.index;
        EXPECT_EQ(results_row_colour(r, 1, false), c.odd) << c.index;
        EXPECT_EQ(results_row_colour(r, c.index, true), rgb(237, 237, 180)) << c.index;
        EXPECT_EQ(results_icon(r), c.icon) << c.index;
        EXPECT_EQ(results_shows_tick_box(r), c.tick_box) << c.index;
    }
    // Under "Show Errors" the repaired result stays, green, with its detail lower when it failed.
    results_set_filter(*s, ResultsFilter::errors);
    const Rows shown = rows();
    // The repaired result (29, 63) stays under Show Errors even though its severity is now pass.
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::pair<int32_t, uint64_t>{29, 63}), shown.end());
    // 35 for the failed repair at index 7 against 20 for the successful one at index 8.
    EXPECT_EQ(results_detail_top(at(7)), 35);
    EXPECT_EQ(results_detail_top(at(8)), 20);
}

// Three deleted partitions: the untouched and the restored ones offer Explore, the one whose
// restore failed does not, and neither does an ordinary error. A running operation hides the link
// even on the untouched one.
TEST_F(ResultsListTest, ExploreLinkOnlyOnDeletedPartitionsWhileIdle) {
    add(31, 30000, severity_minor, 10);
    add(31, 31000, severity_minor, 10);
    add(31, 32000, severity_minor, 10);
    add(5, 63, severity_minor);
    mark_repaired(1, false);  // restored
    mark_repaired(2, true);   // failed
    EXPECT_TRUE(results_shows_explore(*s, at(0)));
    EXPECT_TRUE(results_shows_explore(*s, at(1)));
    EXPECT_FALSE(results_shows_explore(*s, at(2)));
    EXPECT_FALSE(results_shows_explore(*s, at(3)));
    s->main.operation_running = true;
    EXPECT_FALSE(results_shows_explore(*s, at(0)));
}

// Eight results of mixed codes, sectors and severities, checked under each of the five orders.
// Under the pass, fail, check and sector orders, the information result (-1) ends up last.
TEST_F(ResultsListTest, FiveSortOrders) {
    add(50, 0, severity_pass);
    add(-1, kInfo, severity_pass);
    add(5, 900, severity_minor);
    add(31, 30000, severity_minor, 10);
    add(1, 0, severity_terminal);
    add(36, 40, severity_pass);
    add(4, 100, severity_major);
    add(7, 63, severity_moderate);

    auto sectors = [&] {
        std::vector<uint64_t> out;
        for (const DiagnosticResult& r : results_snapshot(*s)) out.push_back(r.sector);
        return out;
    };
    auto severities = [&] {
        std::vector<uint32_t> out;
        for (const DiagnosticResult& r : results_snapshot(*s)) out.push_back(r.severity);
        return out;
    };

    results_sort(*s, ResultsOrder::pass);
    EXPECT_EQ(codes().back(), -1);
    auto sev = severities();
    // The information line is dropped before checking the order, since it goes last whatever its
    // severity.
    sev.pop_back();
    EXPECT_TRUE(std::is_sorted(sev.begin(), sev.end()));

    results_sort(*s, ResultsOrder::fail);
    EXPECT_EQ(codes().back(), -1);
    sev = severities();
    sev.pop_back();
    EXPECT_TRUE(std::is_sorted(sev.rbegin(), sev.rend()));
    // The terminal result leads under the fail order.
    EXPECT_EQ(sev.front(), uint32_t{severity_terminal});

    results_sort(*s, ResultsOrder::check);
    // Codes ascend, with -1 placed after all of them rather than first.
    EXPECT_EQ(codes(), (std::vector<int32_t>{1, 4, 5, 7, 31, 36, 50, -1}));

    results_sort(*s, ResultsOrder::partition);
    // The deleted-partition result (code 31) leads under the partition order.
    EXPECT_EQ(codes().front(), 31);

    // No-sector results last, after the test-completed line.
    results_sort(*s, ResultsOrder::sector);
    const auto c = codes();
    EXPECT_EQ(c[c.size() - 1], -1);
    EXPECT_EQ(c[c.size() - 2], 50);
    // Sectors ascend 0, 40, 63, 100, 900, 30000. Code 50 is then placed after them even though its
    // sector is 0, and the information line ends the list.
    EXPECT_EQ(sectors(), (std::vector<uint64_t>{0, 40, 63, 100, 900, 30000, 0, kInfo}));
    EXPECT_EQ(c.front(), 1);
}

// The error is already ticked once recorded (a tick-box click in ClickRegionsOfARow turns it off),
// while the bad block is not. That is why Deselect All is enabled before anything is chosen.
TEST_F(ResultsListTest, SelectAllTicksBadBlocksYetRecoveryIgnoresThem) {
    add(5, 63, severity_minor);
    add(4, 900, severity_major);
    add(36, 0, severity_pass);
    add(-1, kInfo, severity_pass);
    // Taken before Select All so it can be compared afterwards: ticking the bad block must not
    // change what counts as repairable.
    const int32_t repairable = count_repairable(*s);
    EXPECT_FALSE(at(1).selected);

    auto enabled = [&](int id) {
        for (const ResultsMenuItem& m : results_menu(*s))
            if (m.id == id) return m.enabled;
        return false;
    };
    EXPECT_TRUE(enabled(kMenuSelectAll));
    EXPECT_TRUE(enabled(kMenuDeselectAll));

    ASSERT_TRUE(results_menu_choose(*s, kMenuSelectAll));
    EXPECT_TRUE(at(0).selected);
    EXPECT_TRUE(at(1).selected);
    EXPECT_FALSE(at(2).selected);
    EXPECT_FALSE(at(3).selected);
    // Once anything is ticked, the status line counts the ticked errors, here the error and the
    // bad block.
    EXPECT_EQ(status(), "Selected for repair: Errors: 2");
    EXPECT_EQ(count_repairable(*s), repairable);
    // Select All greys out once every tickable result is ticked, and Deselect All once none is.
    EXPECT_FALSE(enabled(kMenuSelectAll));
    EXPECT_TRUE(enabled(kMenuDeselectAll));

    ASSERT_TRUE(results_menu_choose(*s, kMenuDeselectAll));
    EXPECT_FALSE(at(0).selected);
    EXPECT_FALSE(at(1).selected);
    // With nothing ticked, the status returns to the test, error and lost-drive counts; Tests is 3
    // of the 4 recorded results.
    EXPECT_EQ(status(), "Tests: 3 - Errors: 2 - Lost Drives: 0");
    EXPECT_FALSE(enabled(kMenuDeselectAll));
}

// With an empty list the menu still lists all eight entries, each disabled. The id-0 entry with
// empty text sits between the sorts and the selection items.
TEST_F(ResultsListTest, MenuTextsIdsAndSortsNeedResults) {
    const std::vector<ResultsMenuItem> empty = results_menu(*s);
    const std::vector<std::pair<int, std::string>> expected = {
        {32, "Sort By Diagnostic Pass"}, {1, "Sort By Diagnostic Fail"},
        {64, "Sort By Diagnostic Check"}, {2, "Sort By Partition"},
        {4, "Sort By Sector"}, {0, ""}, {8, "Select All"}, {16, "Deselect All"}};
    ASSERT_EQ(empty.size(), expected.size());
    for (size_t i = 0; i < empty.size(); ++i) {
        EXPECT_EQ(empty[i].id, expected[i].first);
        EXPECT_EQ(empty[i].text, expected[i].second);
        EXPECT_FALSE(empty[i].enabled) << empty[i].text;
    }
    add(36, 0, severity_pass);
    const std::vector<ResultsMenuItem> one = results_menu(*s);
    // A single result is enough to enable all five sorts.
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(one[i].enabled);
    EXPECT_FALSE(one[6].enabled);  // nothing above Pass to tick
    // An id that is not on the menu is refused with false.
    EXPECT_FALSE(results_menu_choose(*s, 99));
}

// Four rows shown under Show All in an 820-pixel-wide list. Each click passes a row, an x and y
// within it, the width, and whether the window takes the drive-map notice.
TEST_F(ResultsListTest, ClickRegionsOfARow) {
    results_set_filter(*s, ResultsFilter::all);
    add(5, 63, severity_minor);          // row 0
    add(31, 30000, severity_minor, 10);  // row 1
    add(50, 0, severity_pass);           // row 2
    add(4, 900, severity_major);         // row 3
    results_view_refresh(*s, view);
    const int width = 820;

    // The tick box toggles, rewrites the status line and highlights the sector.
    RowClickOutcome out = results_click(*s, view, 0, 48, 12, width, true);
    // (48, 12) falls in row 0's tick box. The click toggles the already-ticked error off, so the
    // status shows counts, and the row's sector 63 becomes the highlighted one.
    EXPECT_EQ(out.kind, RowClick::tick);
    EXPECT_FALSE(at(0).selected);
    EXPECT_EQ(status(), "Tests: 3 - Errors: 2 - Lost Drives: 1");
    EXPECT_EQ(s->main.highlighted_sector.load(), 63u);
    out = results_click(*s, view, 0, 41, 5, width, true);
    // (41, 5) is also in the tick box and ticks it again, so the status returns to the selection
    // count: 1, because the bad block is not ticked.
    EXPECT_TRUE(at(0).selected);
    EXPECT_EQ(status(), "Selected for repair: Errors: 1");

    // The Explore link: 60 pixels left of its end, which lies 30 before the right edge.
    out = results_click(*s, view, 1, width - 30 - 60, 10, width, true);
    // x = 820 − 30 − 60 = 730 is the link's first pixel and reports Explore with the row's sector;
    // one pixel left, at 729, is an ordinary notice click.
    EXPECT_EQ(out.kind, RowClick::explore);
    EXPECT_EQ(out.sector, 30000u);
    EXPECT_EQ(results_click(*s, view, 1, width - 30 - 61, 10, width, true).kind, RowClick::notice);
    // At x = 790, y = 20 the click also misses the link.
    EXPECT_EQ(results_click(*s, view, 1, width - 30, 20, width, true).kind, RowClick::notice);
    s->main.operation_running = true;
    // Even inside the link, a running operation turns the click into a notice.
    EXPECT_EQ(results_click(*s, view, 1, width - 40, 10, width, true).kind, RowClick::notice);
    s->main.operation_running = false;

    // A bad block shows no tick box, so that spot is an ordinary click.
    EXPECT_EQ(results_click(*s, view, 3, 48, 12, width, true).kind, RowClick::notice);
    // The click did not tick the bad block.
    EXPECT_FALSE(at(3).selected);

    // Elsewhere: the notice, unless the window refuses it or it was switched off.
    EXPECT_EQ(results_click(*s, view, 2, 300, 40, width, false).kind, RowClick::none);
    s->settings.fetch_or(no_drive_map_notice);
    // With no_drive_map_notice set, an ordinary click produces nothing.
    EXPECT_EQ(results_click(*s, view, 2, 300, 40, width, true).kind, RowClick::none);
    // Row 9 is past the four rows, so the outcome carries index -1.
    EXPECT_EQ(results_click(*s, view, 9, 300, 40, width, true).index, -1);

    // Selecting the test-completed row highlights no sector.
    ASSERT_TRUE(results_select_row(*s, view, 2));
    // Row 2 is the code-50 result; selecting it sets the highlight to 0xFFFFFFFF rather than its
    // recorded sector 0.
    EXPECT_EQ(s->main.highlighted_sector.load(), 0xFFFFFFFFu);
    ASSERT_TRUE(results_select_row(*s, view, 1));
    EXPECT_EQ(s->main.highlighted_sector.load(), 30000u);
    // There is no row 4 among four rows, so the selection fails.
    EXPECT_FALSE(results_select_row(*s, view, 4));
}

// The notice is an information box with an OK button and a do-not-show-again check. The first
// call, with no answer arranged, leaves the bit clear. Once the answer is OK with the box checked,
// the call sets no_drive_map_notice, which makes later ordinary clicks produce nothing.
TEST_F(ResultsListTest, DriveMapNoticeSwitchesItselfOff) {
    results_drive_map_notice(*s);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    const Message& m = env.ui.messages[0];
    EXPECT_EQ(m.text, "Select the Drive Map display to view drive sector locations.");
    EXPECT_EQ(m.check_text, "Do not show me this again");
    EXPECT_EQ(m.icon, Icon::information);
    EXPECT_EQ(m.buttons, Buttons::ok);
    EXPECT_FALSE(s->settings.load() & no_drive_map_notice);

    // Arranges the next message's answer: OK with the check box ticked.
    env.ui.answer(Answer::ok, true);
    results_drive_map_notice(*s);
    EXPECT_TRUE(s->settings.load() & no_drive_map_notice);
}

}  // namespace
}  // namespace halvora
