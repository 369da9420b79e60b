/*
 * Decides which diagnostic results the main window's list shows and keeps a map from screen rows
 * to result indices. The map grows as results are appended and is rebuilt when stamps show that
 * the array moved. Each examined result carries its index plus one in view_slot. A refresh samples
 * those stamps through stamps_hold, and results_view_index checks each row it resolves, so a sort,
 * which reorders the array under the same lock, forces a full pass. The filter lives in the
 * session's settings word, and the other functions derive colour, icon, tick box and Explore link
 * from a result's fields.
 */
#include "app/results_list.h"

#include <algorithm>
#include <mutex>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"

namespace halvora {
namespace {

// Information lines use this check code; both the errors and the lost-drives filters admit them,
// and three of the sort orders put them last.
constexpr int32_t kInformationCode = -1;
constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBadSectorsCode = 50;

// How many results a refresh looks at to see whether the list moved under the map; the rows
// on screen are checked one by one as they are drawn.
constexpr size_t kStampSamples = 64;

bool is_information(const DiagnosticResult& r) { return r.check_code == kInformationCode; }

// Index plus one, so no stamp is ever 0: index 0 stamps 1, index 41 stamps 42.
uint32_t stamp_of(size_t index) { return static_cast<uint32_t>(index + 1); }

// Stamps every result from `from` to the end and appends the admitted indices to rows. When `from`
// is the scanned count, only newly appended results are touched: with scanned 100 and 103 items,
// indices 100 to 102 are stamped and scanned becomes 103.
void stamp_and_map(ResultItems& items, ResultsView& v, size_t from) {
    for (size_t i = from; i < items.size(); ++i) {
        DiagnosticResult& r = items[i];
        r.view_slot = stamp_of(i);
        if (results_filter_admits(v.filter, r)) v.rows.push_back(static_cast<uint32_t>(i));
    }
    v.scanned = items.size();
}

// A full pass under filter f, counted in rebuilds; the caller must already hold the results lock.
void rebuild_locked(ResultItems& items, ResultsView& v, ResultsFilter f) {
    v.filter = f;
    v.rows.clear();
    v.built = true;
    ++v.rebuilds;
    stamp_and_map(items, v, 0);
}

// True when the results already looked at still sit where the map saw them.
bool stamps_hold(const ResultItems& items, const ResultsView& v) {
    // Nothing has been examined yet, so nothing can have moved.
    if (v.scanned == 0) return true;
    // The list is now shorter than what was mapped, so it was replaced.
    if (items.size() < v.scanned) return false;
    // Samples about kStampSamples evenly spaced stamps. With 1000 scanned the step is 15, so
    // indices 0, 15, 30 up to 990 are checked; below 64 scanned the step is 1 and every stamp is
    // checked.
    const size_t step = std::max<size_t>(1, v.scanned / kStampSamples);
    for (size_t i = 0; i < v.scanned; i += step)
        if (items[i].view_slot != stamp_of(i)) return false;
    // The last examined result is checked as well, because the sampling step can skip it.
    return items[v.scanned - 1].view_slot == stamp_of(v.scanned - 1);
}

}  // namespace

// With neither filter bit set, the filter falls through to errors.
ResultsFilter results_filter(const Session& s) {
    const uint32_t bits = s.settings.load();
    if (bits & show_all_results) return ResultsFilter::all;
    if (bits & show_lost_drives) return ResultsFilter::lost_drives;
    return ResultsFilter::errors;
}

void results_set_filter(Session& s, ResultsFilter f) {
    // Both filter bits are cleared before at most one is set again, so this call never leaves both
    // set.
    uint32_t bits = s.settings.load() & ~(show_all_results | show_lost_drives);
    if (f == ResultsFilter::all) bits |= show_all_results;
    if (f == ResultsFilter::lost_drives) bits |= show_lost_drives;
    s.settings.store(bits);
}

// The errors filter admits any result that is not a pass, plus information lines and repaired
// results, but never a lost-partition result. Lost-partition results show only under lost_drives,
// together with information lines, or under all.
bool results_filter_admits(ResultsFilter f, const DiagnosticResult& r) {
    switch (f) {
        case ResultsFilter::all: return true;
        case ResultsFilter::lost_drives:
            return r.check_code == kLostPartitionCode || is_information(r);
        case ResultsFilter::errors:
            return r.check_code != kLostPartitionCode &&
                   (r.severity != severity_pass || is_information(r) || r.repaired);
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// Rebuilds on the first call, on a filter change or when the sampled stamps fail. Otherwise it
// examines only the results appended since the last pass, all under the results lock.
size_t results_view_refresh(Session& s, ResultsView& v) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    ResultItems& items = s.diag.results.items;
    const ResultsFilter f = results_filter(s);
    if (!v.built || f != v.filter || !stamps_hold(items, v))
        rebuild_locked(items, v, f);
    else
        stamp_and_map(items, v, v.scanned);
    return v.rows.size();
}

size_t results_view_rebuild(Session& s, ResultsView& v) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    rebuild_locked(s.diag.results.items, v, results_filter(s));
    return v.rows.size();
}

// A row is valid when its index is still in range, still stamped with itself and still admitted. A
// stale row triggers one full rebuild, and the row is then checked again, because after the
// rebuild it may map to another result or lie past the end.
int64_t results_view_index(Session& s, ResultsView& v, size_t row) {
    ResultItems& items = s.diag.results.items;
    auto valid = [&](size_t r) {
        if (r >= v.rows.size()) return false;
        const size_t i = v.rows[r];
        return i < items.size() && items[i].view_slot == stamp_of(i) &&
               results_filter_admits(v.filter, items[i]);
    };
    // A row beyond the map does not trigger a rebuild, so a click below the last row costs no pass
    // over the list.
    if (row < v.rows.size() && !valid(row)) rebuild_locked(items, v, results_filter(s));
    if (!valid(row)) return -1;
    return v.rows[row];
}

// The selected row comes first, then a failed repair, then lost partitions, then severity. Even
// and odd rows alternate between two shades of the chosen colour.
uint32_t results_row_colour(const DiagnosticResult& r, size_t row, bool selected_row) {
    if (selected_row) return rgb(237, 237, 180);
    if (r.repair_failed) return rgb(255, 173, 0);
    const bool even = row % 2 == 0;
    if (r.check_code == kLostPartitionCode) return even ? rgb(249, 220, 164) : rgb(255, 226, 170);
    switch (r.severity) {
        case severity_pass: return even ? rgb(205, 243, 205) : rgb(230, 249, 230);
        case severity_minor: return even ? rgb(205, 205, 243) : rgb(230, 230, 249);
        case severity_moderate: return even ? rgb(205, 243, 243) : rgb(230, 249, 249);
        // Every severity beyond moderate takes this pair.
        default: return even ? rgb(243, 205, 205) : rgb(249, 230, 230);
    }
}

ResultIcon results_icon(const DiagnosticResult& r) {
    // A repaired result shows the repaired icon unless its repair also failed.
    if (r.repaired) return r.repair_failed ? ResultIcon::repair_failed : ResultIcon::repaired;
    if (r.repair_failed) return ResultIcon::repair_failed;
    switch (r.severity) {
        case severity_pass: return ResultIcon::pass;
        case severity_minor: return ResultIcon::minor;
        case severity_moderate: return ResultIcon::moderate;
        case severity_major:
            // Only a major result with the bad-sector code gets the bad-block icon; any severity
            // past major always gets it.
            return r.check_code == kBadSectorCode ? ResultIcon::bad_block : ResultIcon::major;
        default: return ResultIcon::bad_block;
    }
}

bool results_shows_tick_box(const DiagnosticResult& r) {
    // Only results above pass whose check the catalogue does not mark unrepairable get a tick box.
    return r.severity != severity_pass && !catalogue_unrepairable(r.check_code);
}

bool results_shows_explore(const Session& s, const DiagnosticResult& r) {
    // Only lost-partition rows qualify, and none while an operation runs.
    if (r.check_code != kLostPartitionCode || s.main.operation_running.load()) return false;
    // The rows headed "RESTORED!" or "Deleted partition detected".
    const bool pass = r.severity == severity_pass;
    // A passing row qualifies only once repaired; a failing row qualifies only while its repair
    // has not failed.
    return (pass && r.repaired) || (!pass && !r.repair_failed);
}

DetailLayout results_detail_layout(const DiagnosticResult& r) {
    // Wrapped when there is detail text or no message; only a message without detail is centred on
    // one line.
    return !r.detail.empty() || !r.message ? DetailLayout::wrapped : DetailLayout::centred_line;
}

int results_detail_top(const DiagnosticResult& r) {
    // Moved down to 35 only for a failed repair, except on a pass that is also marked repaired.
    return r.repair_failed && !(r.severity == severity_pass && r.repaired) ? 35 : 20;
}

// Reorders items in place under the lock. Any ResultsView whose results moved then fails its stamp
// checks and is rebuilt at its next refresh or row lookup.
void results_sort(Session& s, ResultsOrder order) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    ResultItems& items = s.diag.results.items;
    // Information lines go last in three of the orders; the rest are ordered among themselves.
    auto info_last = [&]() {
        // Returns the end of the non-information block. std::partition is not stable, so the
        // earlier order within each block is not kept.
        return std::partition(items.begin(), items.end(),
                              [](const DiagnosticResult& r) { return !is_information(r); });
    };
    switch (order) {
        case ResultsOrder::pass: {
            auto end = info_last();
            // std::sort is not stable, so results of equal severity may come out in any order.
            std::sort(items.begin(), end, [](const DiagnosticResult& a, const DiagnosticResult& b) {
                return a.severity < b.severity;
            });
            break;
        }
        case ResultsOrder::fail: {
            auto end = info_last();
            std::sort(items.begin(), end, [](const DiagnosticResult& a, const DiagnosticResult& b) {
                return a.severity > b.severity;
            });
            break;
        }
        case ResultsOrder::check: {
            auto key = [](const DiagnosticResult& r) {
                // Information lines get the largest key, so they sort after every real check code.
                return is_information(r) ? INT64_MAX : int64_t{r.check_code};
            };
            std::sort(items.begin(), items.end(),
                      [&](const DiagnosticResult& a, const DiagnosticResult& b) { return key(a) < key(b); });
            break;
        }
        case ResultsOrder::partition:
            // Only moves lost-partition results to the front; nothing is sorted, and information
            // lines are not separated out.
            std::partition(items.begin(), items.end(),
                           [](const DiagnosticResult& r) { return r.check_code == kLostPartitionCode; });
            break;
        case ResultsOrder::sector: {
            auto end = info_last();
            // Results with the no-bad-sectors code go to the end of the non-information block, and
            // only the results before them are sorted by sector.
            auto completed = std::partition(items.begin(), end, [](const DiagnosticResult& r) {
                return r.check_code != kNoBadSectorsCode;
            });
            std::sort(items.begin(), completed, [](const DiagnosticResult& a, const DiagnosticResult& b) {
                return a.sector < b.sector;
            });
            break;
        }
    }
}

// Changes only results above pass, the same ones that can show a tick box by severity, then
// updates the status line after the lock is released.
void results_tick_all(Session& s, bool tick) {
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (DiagnosticResult& r : s.diag.results.items)
            if (r.severity > severity_pass) r.selected = tick;
    }
    update_selection_status(s);
}

std::vector<ResultsMenuItem> results_menu(const Session& s) {
    // Select All is enabled while some result above pass is unticked, and Deselect All while one
    // is ticked; the loop stops once both are known.
    bool any = false, unticked = false, ticked = false;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        const ResultItems& items = s.diag.results.items;
        // The sort entries are enabled whenever any result exists, even if every result is an
        // information line.
        any = !items.empty();
        for (const DiagnosticResult& r : items) {
            if (r.severity <= severity_pass) continue;
            (r.selected ? ticked : unticked) = true;
            if (ticked && unticked) break;
        }
    }
    // The entry with id 0 and no text is the separator and is always disabled.
    return {
        {static_cast<int>(ResultsOrder::pass), "Sort By Diagnostic Pass", any},
        {static_cast<int>(ResultsOrder::fail), "Sort By Diagnostic Fail", any},
        {static_cast<int>(ResultsOrder::check), "Sort By Diagnostic Check", any},
        {static_cast<int>(ResultsOrder::partition), "Sort By Partition", any},
        {static_cast<int>(ResultsOrder::sector), "Sort By Sector", any},
        {0, "", false},
        {kMenuSelectAll, "Select All", unticked},
        {kMenuDeselectAll, "Deselect All", ticked},
    };
}

// The menu ids are the ResultsOrder values cast to int. Any other id, including the separator's 0,
// returns false.
bool results_menu_choose(Session& s, int id) {
    switch (id) {
        case static_cast<int>(ResultsOrder::pass):
        case static_cast<int>(ResultsOrder::fail):
        case static_cast<int>(ResultsOrder::check):
        case static_cast<int>(ResultsOrder::partition):
        case static_cast<int>(ResultsOrder::sector):
            results_sort(s, static_cast<ResultsOrder>(id));
            return true;
        case kMenuSelectAll: results_tick_all(s, true); return true;
        case kMenuDeselectAll: results_tick_all(s, false); return true;
        default: return false;
    }
}

uint32_t results_highlight_sector(const DiagnosticResult& r) {
    // The no-bad-sectors result has no sector for the drive map to mark.
    if (r.check_code == kNoBadSectorsCode) return kNoHighlightedSector;
    // record_result keeps no result beyond the highest 32-bit sector, so the sector fits.
    return static_cast<uint32_t>(r.sector);
}

// Resolves the row under the lock, then tests the tick box, then the Explore link, and last the
// notice. The status line is rewritten only after the lock is released, and only when a tick
// changed.
RowClickOutcome results_click(Session& s, ResultsView& v, size_t row, int x, int y, int width,
                              bool notice_allowed) {
    RowClickOutcome out;
    bool toggled = false;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        const int64_t index = results_view_index(s, v, row);
        if (index < 0) return out;
        DiagnosticResult& r = s.diag.results.items[static_cast<size_t>(index)];
        out.index = index;
        // Both the tick box (x 41 to 55) and the link respond only in the band y 5 to 19 of the
        // row.
        const bool in_band = y >= 5 && y <= 19;
        // With width 800 the link ends at 770, and its clickable span is x 710 to 770.
        const int link_end = width - kResultsExploreGap;
        if (in_band && x >= 41 && x <= 55 && results_shows_tick_box(r)) {
            r.selected = !r.selected;
            s.main.highlighted_sector.store(results_highlight_sector(r));
            out.kind = RowClick::tick;
            toggled = true;
        } else if (in_band && results_shows_explore(s, r) && x >= link_end - kResultsExploreWidth &&
                   x <= link_end) {
            out.kind = RowClick::explore;
            out.sector = r.sector;
        } else if (notice_allowed && !(s.settings.load() & no_drive_map_notice)) {
            out.kind = RowClick::notice;
        }
    }
    if (toggled) update_selection_status(s);
    return out;
}

bool results_select_row(Session& s, ResultsView& v, size_t row) {
    // The lock is required because results_view_index may rebuild the map.
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    const int64_t index = results_view_index(s, v, row);
    if (index < 0) return false;
    s.main.highlighted_sector.store(
        results_highlight_sector(s.diag.results.items[static_cast<size_t>(index)]));
    return true;
}

Message results_notice_message() {
    Message m;
    m.text = "Select the Drive Map display to view drive sector locations.";
    m.caption = "Information";
    m.icon = Icon::information;
    m.buttons = Buttons::ok;
    m.check_text = "Do not show me this again";
    return m;
}

void results_drive_map_notice(Session& s) {
    const Reply reply = s.ui.ask(results_notice_message());
    // Ticking the box sets no_drive_map_notice in the settings word, and results_click checks that
    // bit before asking again.
    if (reply.checked) s.settings.fetch_or(no_drive_map_notice);
}

}  // namespace halvora
