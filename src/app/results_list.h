#pragma once
// The results list of the main window: which results a filter shows, the rows on screen mapped
// to results without copying the list, how a row is coloured and marked, the sorts, ticking
// all, and what a click on a row does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace halvora {

struct Session;
struct DiagnosticResult;

enum class ResultsFilter { errors, all, lost_drives };

// The filter held in the settings word: "Show All" wins over "Show Lost Drives".
ResultsFilter results_filter(const Session& s);
// Sets the filter's bit and clears the other (none for "Show Errors"). The list follows at its
// next refresh.
void results_set_filter(Session& s, ResultsFilter f);
bool results_filter_admits(ResultsFilter f, const DiagnosticResult& r);

// Row k shows result rows[k]. Built once over the list and then extended over the results
// appended since, so a scan that adds results one by one costs only the new ones. Each result
// it has looked at carries its own index + 1 in its view slot, which shows whether the list was
// sorted or replaced behind its back.
struct ResultsView {
    ResultsFilter filter = ResultsFilter::errors;
    std::vector<uint32_t> rows;
    size_t scanned = 0;      // results looked at so far
    bool built = false;
    uint64_t rebuilds = 0;   // full passes over the list; the tests and the benchmark read it
};

// Brings the row map up to date with the list and the settings filter; returns the row count.
size_t results_view_refresh(Session& s, ResultsView& v);
// Forgets the map and builds it again over the whole list.
size_t results_view_rebuild(Session& s, ResultsView& v);
// The result index shown in a row, checked against the list: a row whose result moved is
// mapped again first. -1 when the row lies beyond the admitted results. Call with the list's
// lock held.
int64_t results_view_index(Session& s, ResultsView& v, size_t row);

// Colours as 0xRRGGBB.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
uint32_t results_row_colour(const DiagnosticResult& r, size_t row, bool selected_row);
constexpr uint32_t kResultsSeparatorTop = rgb(255, 255, 255);
constexpr uint32_t kResultsSeparatorBottom = rgb(80, 80, 80);
constexpr uint32_t kResultsSeparatorHeadline = rgb(200, 200, 200);
constexpr uint32_t kResultsLinkColour = rgb(0, 0, 200);

enum class ResultIcon { pass, minor, moderate, major, bad_block, repaired, repair_failed };
ResultIcon results_icon(const DiagnosticResult& r);
bool results_shows_tick_box(const DiagnosticResult& r);
// The "Explore" link: on deleted-partition rows while no operation runs.
bool results_shows_explore(const Session& s, const DiagnosticResult& r);
// How the text under the headline is laid out.
enum class DetailLayout { wrapped, centred_line };
DetailLayout results_detail_layout(const DiagnosticResult& r);
int results_detail_top(const DiagnosticResult& r);  // 20, or 35 under a failed repair

constexpr int kResultsRowHeight = 60;
constexpr int kResultsColumnInset = 180;  // the column is the client width less this
constexpr int kResultsExploreGap = 30;    // the link ends this far before the row's right end
constexpr int kResultsExploreWidth = 60;  // clickable width left of the link's end
constexpr int kResultsExploreUnderline = 50;
constexpr const char* kExploreText = "Explore";

// The menu ids double as the sort orders.
enum class ResultsOrder { fail = 1, partition = 2, sector = 4, pass = 32, check = 64 };
// Reorders the result array itself, under its lock.
void results_sort(Session& s, ResultsOrder order);
// Ticks or unticks every result above Pass, then rewrites the status line.
void results_tick_all(Session& s, bool tick);

constexpr int kMenuSelectAll = 8;
constexpr int kMenuDeselectAll = 16;
struct ResultsMenuItem {
    int id = 0;              // 0 for the separator
    std::string text;
    bool enabled = false;
};
std::vector<ResultsMenuItem> results_menu(const Session& s);
// Runs a menu choice; false for an id the menu does not have.
bool results_menu_choose(Session& s, int id);

// The highlighted sector a result gives the drive map: its sector, or -1 for check 50.
uint32_t results_highlight_sector(const DiagnosticResult& r);

enum class RowClick { none, tick, explore, notice };
struct RowClickOutcome {
    RowClick kind = RowClick::none;
    int64_t index = -1;     // the result clicked
    uint64_t sector = 0;    // where to explore
};
// A click at (x, y) inside a row of the given column width. A click on the tick box toggles the
// result, rewrites the status line and sets the highlighted sector; the Explore link asks for
// the explorer; any other click asks for the drive-map notice when the window allows it
// (notice_allowed: not on the Drive Map tab, no modal dialog) and the notice is not switched
// off.
RowClickOutcome results_click(Session& s, ResultsView& v, size_t row, int x, int y, int width,
                              bool notice_allowed);
// The row became the selected one: sets the highlighted sector from its result. False when the
// row has no result.
bool results_select_row(Session& s, ResultsView& v, size_t row);

// The drive-map notice (dialog 231); leaving it with the box ticked switches it off.
Message results_notice_message();
constexpr const char* kNoticeTip = "OK";
void results_drive_map_notice(Session& s);

}  // namespace halvora
