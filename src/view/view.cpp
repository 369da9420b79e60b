/*
 * Turns the partition list, layout, scan progress and diagnostic results into toolkit-free
 * pictures for three tabs: drive view panels, a block drive map and statistics with a pie. It also
 * answers hover tips for those tabs. The picture builders write geometry back into the ViewPane:
 * panel entries and width, grid blocks and sectors per block, pie centre, radius and slice data.
 * The tip functions read those fields, so each tab's picture must be built at the current size
 * before its tips are asked. view_set_size gives the pane its size first, and every pass over the
 * results holds s.diag.results.lock.
 */
#include "view/view.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <mutex>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"

namespace halvora {

namespace {

// Results with this code are left out of severities, panels, the map and tips.
constexpr int32_t kInformationCode = -1;
constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;

constexpr const char* kSelectDriveMessage = "Select a drive to display the Drive View";
constexpr const char* kExploreHint = "Click panel to Explore";

// Both 0 and 0xFF count as no letter, so neither is ever printed as a drive.
bool has_letter(const PartitionRecord& r) { return r.drive_letter != 0 && r.drive_letter != 0xFF; }

// A volume whose only entry has no valid boot sector: the disk is not formatted.
bool unformatted(const PartitionList& parts) { return parts.size() == 1 && !parts[0].online; }

bool lost_scan(const Session& s) { return s.diag.scan_type == kScanTypeLostDrive; }

const char* fs_name_of_kind(uint8_t kind) {
    switch (kind) {
        case fs_fat12: return "FAT 12";
        case fs_fat16: return "FAT 16";
        case fs_fat32: return "FAT 32";
        case fs_ntfs: return "NTFS";
        default: return "Unknown FS";
    }
}

// The start is held to the end, so a record with end below start shows 0 rather than a wrapped
// size. Start 2048 and end 4096 give 2048 × 512 = 1,048,576 bytes.
std::string size_text_of(const PartitionRecord& r) {
    return format_byte_size((uint64_t{r.end} - std::min<uint64_t>(r.start, r.end)) * 512);
}

std::string sector_range_text(const PartitionRecord& r) {
    return text_format("Sector %" PRIu64 " to %" PRIu64, static_cast<uint64_t>(r.start),
                       static_cast<uint64_t>(r.end));
}

std::string volume_label(const Session& s, const PartitionRecord& r) {
    if (!has_letter(r)) return {};
    const MachineVolume* v = machine_volume(s.machine, static_cast<char>(r.drive_letter));
    return v ? v->label : std::string();
}

const MachineVolume* mounted_volume(const Session& s, const PartitionRecord& r) {
    if (!has_letter(r)) return nullptr;
    const MachineVolume* v = machine_volume(s.machine, static_cast<char>(r.drive_letter));
    return v && !v->mounted_on.empty() ? v : nullptr;
}

// The worst severity of the results (information lines left out), 0 for none.
uint32_t worst_severity(const Session& s) {
    uint32_t worst = 0;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items)
        if (r.check_code != kInformationCode) worst = std::max(worst, r.severity);
    return worst;
}

// Both ends are inclusive, matching records whose end is their last sector.
bool sector_in(uint64_t sector, const PartitionRecord& r) {
    return sector >= r.start && sector <= r.end;
}

// Adds lines to a tip while it keeps 100 bytes short of the tool tip's limit.
struct TipLines {
    std::string text;
    bool full = false;
    // Once a line does not fit, full stays set and every later line is dropped, even a shorter
    // one, so the lines kept are always a prefix in result order.
    void add(const std::string& line) {
        if (full) return;
        // The separating newline counts toward the limit, except before the first line.
        const size_t grown = text.size() + (text.empty() ? 0 : 1) + line.size();
        if (grown > kViewTipLimit - kViewTipMargin) {
            full = true;
            return;
        }
        if (!text.empty()) text += '\n';
        text += line;
    }
};

// The lines of the errors whose sector lies in [first, last].
TipLines error_lines(const Session& s, uint64_t first, uint64_t last) {
    TipLines tip;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items) {
        // Only results above pass whose sector lies in the inclusive range become lines.
        if (r.check_code == kInformationCode || r.severity <= severity_pass) continue;
        if (r.sector < first || r.sector > last) continue;
        tip.add(view_result_line(r));
        // The loop stops at the first line that no longer fits.
        if (tip.full) break;
    }
    return tip;
}

std::string percent_text(uint64_t n, uint64_t d) {
    // The division is done in integers before formatting, so the text always ends in ".00%": 1 of
    // 3 gives "33.00%". A zero denominator gives "0.00%".
    const uint64_t q = d == 0 ? 0 : n * 100 / d;
    return text_format("%0.2f%%", static_cast<double>(q));
}

std::string pair_text(uint64_t a, uint64_t b) {
    return text_format("%" PRIu64 " (%" PRIu64 ")", a, b);
}

std::string number_text(uint64_t n) { return text_format("%" PRIu64, n); }

}  // namespace

// ---- geometry ----

void view_set_size(ViewPane& pane, int client_width, int pane_height) {
    // Fixed margins are taken off the client area, and every field is held to at least 1 so later
    // divisions never see zero.
    pane.width = std::max(1, client_width - 176);
    pane.height = std::max(1, pane_height - 24);
    pane.columns = std::max(1, (client_width - 182) / kMapCellWidth);
    pane.rows = std::max(1, (pane_height - 47) / kMapCellHeight);
}

// ---- drive view ----

const char* view_type_name(uint8_t type) {
    // Maps an MBR type byte to the name a panel title shows; any byte not listed is "Non-Windows".
    switch (type) {
        case 0x01: case 0x8D: case 0xD1: return "FAT 12";
        case 0x04: case 0x06: case 0x0E: case 0x86: case 0x90: case 0x92: case 0x9B: case 0xB6:
        case 0xF2: return "FAT 16";
        case 0x07: case 0x27: case 0x87: case 0xB7: case 0xC7: return "NTFS";
        case 0x0B: case 0x0C: case 0x1B: case 0x1C: case 0x1E: case 0x8B: case 0x8C: case 0x97:
        case 0x98: case 0xBC: case 0xCB: case 0xD0: return "FAT 32";
        case 0x80: case 0x81: return "Linux";
        case 0x82: return "Linux Swap";
        case 0x83: return "Linux Native";
        case 0xA8: return "MAC OS-X";
        case 0xAB: return "MAC OS-X Boot";
        case 0xAF: return "MAC OS-X HFS";
        default: return "Non-Windows";
    }
}

bool view_type_non_windows(uint8_t type) {
    const std::string name = view_type_name(type);
    // Decided by name, so every type not listed above, as well as the Linux and MAC OS-X ones,
    // counts as non-Windows.
    return name.rfind("Linux", 0) == 0 || name.rfind("MAC OS-X", 0) == 0 || name == "Non-Windows";
}

// formatted matters only at pass. Severities outside the four named, terminal among them, add
// nothing.
const char* view_health_suffix(uint32_t worst, bool formatted) {
    switch (worst) {
        case severity_pass: return formatted ? " (Excellent)" : " (Disk is not formatted)";
        case severity_minor: return " (Good)";
        case severity_moderate: return " (Moderate)";
        case severity_major: return " (Poor)";
        default: return "";
    }
}

// A partition needs a span of at least two sectors (end > start + 1) and must not be a container.
// Record 0 is used only when nothing qualifies: start 100 with end 101 is skipped.
std::vector<size_t> view_panel_entries(const PartitionList& parts) {
    std::vector<size_t> out;
    for (size_t i = 1; i < parts.size(); ++i)
        if (parts[i].end > parts[i].start + 1 && !parts[i].is_extended) out.push_back(i);
    if (out.empty() && !parts.empty()) out.push_back(0);
    return out;
}

DriveViewPicture view_drive_picture(const Session& s, const PartitionList& parts, ViewPane& pane) {
    DriveViewPicture p;
    // The pane's panel fields are cleared first, so with no list view_panel_at finds no panel.
    pane.panel_entries.clear();
    pane.panel_count = 0;
    pane.panel_width = 0;
    const int wd = pane.width, hd = pane.height;
    if (parts.empty()) {
        p.no_drive = true;
        p.message = kSelectDriveMessage;
        return p;
    }
    p.caption = s.drives.caption;
    p.header = {0, 0, wd, kViewHeaderBand};
    p.frame = {0, kViewFrameTop, wd, std::max(1, hd - kViewBottomStrip - kViewFrameTop)};

    const std::vector<size_t> entries = view_panel_entries(parts);
    // One panel covering the device, either because the list holds only record 0 or because no
    // partition qualified.
    const bool single = parts.size() == 1 || (entries.size() == 1 && entries[0] == 0);
    pane.panel_entries = entries;
    pane.panel_count = entries.size();
    // Integer division: 1000 pixels over 3 panels gives 333 each, and the last panel absorbs the 1
    // left over.
    pane.panel_width = wd / static_cast<int>(entries.size());
    const int top = kViewFrameTop + 1, bottom = hd - kViewBottomStrip;
    const int panel_h = std::max(1, bottom - top);

    // The worst severity of all results, and of those within each panel, in one pass.
    uint32_t worst_all = 0;
    // Results outside every panel still raise worst_all; a result inside two records' ranges
    // raises both.
    std::vector<uint32_t> worst_in(entries.size(), 0);
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (const DiagnosticResult& r : s.diag.results.items) {
            if (r.check_code == kInformationCode) continue;
            worst_all = std::max(worst_all, r.severity);
            for (size_t k = 0; k < entries.size(); ++k)
                if (sector_in(r.sector, parts[entries[k]]))
                    worst_in[k] = std::max(worst_in[k], r.severity);
        }
    }

    if (single) {
        const PartitionRecord& e = parts[entries[0]];
        ViewPanelPicture panel;
        panel.entry = entries[0];
        panel.rect = {0, top, wd, panel_h};
        // In single mode a non-Windows record is drawn as corrupt, since only online and lost are
        // told apart here.
        panel.ramp = e.online ? Ramp::pass : e.lost ? Ramp::lost : Ramp::major;
        // The title comes from the examined fs_kind rather than the type byte, and the health from
        // all results.
        panel.title = std::string(fs_name_of_kind(e.fs_kind)) + view_health_suffix(worst_all, e.online);
        if (has_letter(e)) panel.lines.push_back(text_format("Drive %c:", e.drive_letter));
        panel.lines.push_back(size_text_of(e));
        panel.lines.push_back(sector_range_text(e));
        panel.explore_hint = kExploreHint;
        panel.hint_y = top + panel_h - 65;
        p.panels.push_back(std::move(panel));
    } else {
        for (size_t k = 0; k < entries.size(); ++k) {
            const PartitionRecord& e = parts[entries[k]];
            // Judged from the type byte, so a record typed as Linux counts as non-Windows whatever
            // its volume holds.
            const bool non_windows = view_type_non_windows(e.type);
            ViewPanelPicture panel;
            panel.entry = entries[k];
            // The last panel takes the pixels the division leaves over.
            const int x = static_cast<int>(k) * pane.panel_width;
            const int w = k + 1 == entries.size() ? wd - x : pane.panel_width;
            panel.rect = {x, top, w, panel_h};
            // Online wins over everything, then non-Windows, then lost; whatever is left is drawn
            // as corrupt.
            if (e.online) panel.ramp = Ramp::pass;
            else if (non_windows) panel.ramp = Ramp::minor;
            else if (e.lost) panel.ramp = Ramp::lost;
            else panel.ramp = Ramp::major;
            std::string suffix;
            // An offline non-Windows panel gets no suffix at all.
            if (e.online) suffix = view_health_suffix(worst_in[k], true);
            else if (e.lost) suffix = " (Lost/Deleted)";
            else if (!non_windows) suffix = " (Corrupt)";
            panel.title = std::string(view_type_name(e.type)) + suffix;
            if (has_letter(e))
                panel.lines.push_back(text_format(e.active ? "Drive %c: (Active)" : "Drive %c:",
                                                  e.drive_letter));
            const std::string label = volume_label(s, e);
            if (!label.empty()) panel.lines.push_back(label);
            // A GUID partition carries its own name and type, which the type byte cannot tell.
            if (e.gpt_entry && !e.name_utf8.empty()) {
                // utf8_line tells the painter which line is UTF-8 rather than Windows-1252.
                panel.utf8_line = static_cast<int>(panel.lines.size());
                panel.lines.push_back(e.name_utf8);
            } else if (e.gpt_entry) {
                panel.lines.push_back(e.name);
            }
            panel.lines.push_back(size_text_of(e));
            panel.lines.push_back(sector_range_text(e));
            if (!non_windows) panel.explore_hint = kExploreHint;
            p.panels.push_back(std::move(panel));
        }
        // The band under the panels that lie in the extended partition: the range the layout
        // read, or the containers the list holds.
        uint64_t lo = UINT64_MAX, hi = 0;
        // With no range read, lo stays at UINT64_MAX and hi at 0 unless a container widens them.
        if (!s.layout.extended_range_empty) {
            lo = s.layout.extended_low;
            hi = s.layout.extended_high;
        }
        for (size_t i = 1; i < parts.size(); ++i) {
            if (!parts[i].is_extended) continue;
            lo = std::min<uint64_t>(lo, parts[i].start);
            hi = std::max<uint64_t>(hi, parts[i].end);
        }
        int first = -1, last = -1;
        for (size_t k = 0; k < entries.size(); ++k) {
            const PartitionRecord& e = parts[entries[k]];
            // A panel lies in the extended area when flagged in_extended or when its start falls
            // within [lo, hi].
            if (!e.in_extended && (e.start < lo || e.start > hi)) continue;
            if (first < 0) first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
        if (first >= 0) {
            p.extended = true;
            p.extended_text = "Extended Partition";
            const PixelRect& a = p.panels[static_cast<size_t>(first)].rect;
            const PixelRect& z = p.panels[static_cast<size_t>(last)].rect;
            // The band runs from the first such panel's left edge to the last one's right edge, so
            // any panel between them lies under it too.
            p.extended_band = {a.x, bottom - 16, z.x + z.w - a.x, 16};
        }
    }

    const int legend_y = hd - kViewBottomStrip + 5;
    const struct {
        const char* text;
        Ramp ramp;
        bool solid;
    } legend[] = {{"Online", Ramp::pass, false},
                  {"Lost", Ramp::lost, false},
                  {"Corrupted", Ramp::major, false},
                  {"Extended", Ramp::pass, true},
                  {"Non-Windows", Ramp::minor, false}};
    for (int i = 0; i < 5; ++i) {
        ViewLegendItem item;
        // Five items spread evenly: with wd = 500 they stand at x 5, 105, 205, 305 and 405.
        item.x = i == 0 ? 5 : 5 + i * wd / 5;
        item.y = legend_y;
        item.ramp = legend[i].ramp;
        item.solid = legend[i].solid;
        // Every item carries the extended colour, but only the Extended item is marked solid.
        item.colour = view_colour::extended;
        item.text = legend[i].text;
        p.legend.push_back(item);
    }
    return p;
}

std::optional<size_t> view_panel_at(const ViewPane& pane, int x) {
    if (pane.panel_entries.empty() || pane.panel_width <= 0 || x < 0 || x >= pane.width)
        return std::nullopt;
    // Clamped to the last panel so the remainder pixels at the right edge belong to it: width 1000
    // over 3 panels at x = 999 gives 3, clamped to 2.
    const auto k = std::min(static_cast<size_t>(x / pane.panel_width), pane.panel_entries.size() - 1);
    return pane.panel_entries[k];
}

// ---- drive map ----

uint64_t view_sectors_per_block(const PartitionList& parts, int blocks) {
    // The +1 makes blocks × sectors per block exceed the disk. 1,000,000 sectors over 5,000 blocks
    // give 201, and the last sector falls in block 4975.
    if (parts.empty() || blocks <= 0) return 1;
    const uint64_t disk = parts[0].end - std::min(parts[0].start, parts[0].end);
    return std::max<uint64_t>(1, disk / static_cast<uint64_t>(blocks) + 1);
}

DriveMapPicture view_map_picture(const Session& s, const PartitionList& parts, ViewPane& pane) {
    DriveMapPicture m;
    m.rows = pane.rows;
    m.columns = pane.columns;
    const auto blocks = static_cast<size_t>(pane.rows) * static_cast<size_t>(pane.columns);
    const uint64_t spb = view_sectors_per_block(parts, static_cast<int>(blocks));
    // Kept in the pane too, for map_tip and view_publish_block_size.
    m.sectors_per_block = pane.sectors_per_block = spb;
    pane.blocks.assign(blocks, 0);
    m.cells.assign(blocks, map_empty);
    auto block_of = [spb](uint64_t sector) { return sector / spb; };

    // The part of the disk a sector scan has passed.
    const uint64_t current = s.scan.data.current_sector.load();
    const uint64_t first = s.layout.scan_first;
    // Marks from scan_first's block to the block of current - 1, held to the last block.
    if (current > first && !parts.empty()) {
        const uint64_t to = std::min<uint64_t>(block_of(current - 1), blocks - 1);
        for (uint64_t b = block_of(first); b <= to; ++b) m.cells[b] = map_scanned;
    }
    // Lost partitions are painted after the scanned area, so they overwrite it.
    for (size_t i = 1; i < parts.size(); ++i) {
        if (!parts[i].lost) continue;
        const uint64_t to = std::min<uint64_t>(block_of(parts[i].end), blocks - 1);
        for (uint64_t b = block_of(parts[i].start); b <= to; ++b) m.cells[b] = map_deleted;
    }
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (const DiagnosticResult& r : s.diag.results.items) {
            // Lost-partition results are left out here because those partitions are already
            // painted as deleted areas.
            if (r.check_code == kInformationCode || r.check_code == kLostPartitionCode) continue;
            const uint64_t b = block_of(r.sector);
            if (b >= blocks) continue;
            // The low nibble holds the block's worst severity and 0x10 marks more than one error.
            uint8_t& summary = pane.blocks[b];
            const auto severity = static_cast<uint8_t>(std::min<uint32_t>(r.severity, 0x0F));
            // Once a block holds a severity above pass, every further result sets 0x10 and keeps
            // the larger severity. Otherwise the new severity replaces the old: 2 then 4 gives
            // 0x14.
            if ((summary & 0x0F) > severity_pass)
                summary = static_cast<uint8_t>(std::max<uint8_t>(summary & 0x0F, severity) | 0x10);
            else
                summary = severity;
        }
    }
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t summary = pane.blocks[b];
        // A block with no result keeps its scanned, deleted or empty cell.
        if ((summary & 0x0F) == 0) continue;
        const auto ramp = static_cast<uint8_t>(ramp_of_severity(summary & 0x0F));
        // The cell is the solid or gradient flag ORed with the ramp number.
        m.cells[b] = static_cast<uint8_t>((summary & 0x10 ? map_solid : map_gradient) | ramp);
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const PartitionRecord& r = parts[i];
        // Brackets mark each panel partition's first and last blocks; a bracket beyond the grid is
        // dropped.
        if (r.is_extended || r.end <= r.start + 1) continue;
        const uint64_t a = block_of(r.start), z = block_of(r.end);
        if (a < blocks) m.brackets.push_back({static_cast<int>(a), true});
        if (z < blocks) m.brackets.push_back({static_cast<int>(z), false});
    }

    // The block indicator blinks: it shows on every other draw.
    pane.blink = !pane.blink;
    if (pane.blink && (s.settings.load() & block_indicator_off) == 0) {
        const bool held = s.main.worker_hold.load() || s.main.cancel_requested.load();
        const bool running = s.main.operation_running.load();
        // The scan block is marked only while a scan runs and is neither held nor cancelling.
        if (running && s.main.operation_kind.load() == op_scan && !held) {
            const uint64_t b = block_of(current);
            if (b < blocks) m.scan_block = static_cast<int>(b);
        }
        const uint32_t h = s.main.highlighted_sector.load();
        // The highlight needs a highlighted sector and at least one result, and is hidden while a
        // running operation is held.
        if (h != kNoHighlightedSector && results_count(s) > 0 && (!running || !held)) {
            const uint64_t b = block_of(h);
            if (b < blocks) m.highlight_block = static_cast<int>(b);
        }
    }

    const int wd = pane.width;
    // The legend row sits 5 pixels below the grid.
    const int y = m.grid_y + m.rows * kMapCellHeight + 5;
    auto item = [&](int x, Ramp ramp, const char* text) {
        ViewLegendItem it;
        it.x = x;
        it.y = y;
        it.ramp = ramp;
        it.text = text;
        m.legend.push_back(it);
    };
    item(10, Ramp::pass, "Passed Test");
    item(wd / 7 + 5, Ramp::minor, "Minor Error");
    item(2 * wd / 7 - 10, Ramp::moderate, "Moderate Error");
    item(3 * wd / 7 - 5, Ramp::major, "Major Error");
    item(4 * wd / 7 - 20, Ramp::lost, "Lost Partition");
    // The lost item is drawn as a solid swatch in the deleted-area colour.
    m.legend.back().solid = true;
    m.legend.back().colour = view_colour::deleted_area;
    item(5 * wd / 7 - 23, Ramp::pass, "Solid - Multiple Errors");
    m.legend.back().text_only = true;
    // The last one stands at the right end: the painter aligns it to the right edge.
    item(wd, Ramp::pass, "");
    m.legend.back().empty = true;
    // For example 201 gives "201 Sectors" and 1 gives "1 Sector".
    m.legend.back().text = text_format(spb == 1 ? "%" PRIu64 " Sector" : "%" PRIu64 " Sectors", spb);
    return m;
}

// Call this after view_map_picture, which sets sectors_per_block.
void view_publish_block_size(Session& s, const ViewPane& pane) {
    s.scan.data.view_block_sectors.store(pane.sectors_per_block);
}

// ---- statistics ----

StatisticsFigures view_statistics_figures(const Session& s, const PartitionList& parts) {
    StatisticsFigures p;

    const ScanStatistics& st = s.diag.stats;
    const uint64_t bad = st.bad_sectors.load();
    const uint64_t part_err = st.partition_errors.load(), boot_err = st.boot_sector_errors.load();
    const uint64_t lost = st.lost_drives.load();
    const uint64_t online = s.layout.online_count, corrupt = s.layout.corrupt_count;
    const uint64_t passed = st.tests.load(), failed = st.errors.load();
    // The device's last sector number serves as its total.
    const uint64_t total = parts.empty() ? 0 : parts[0].end;

    // One pass over the results for the repairs, the error slice and the health label. A
    // result marked repaired had a repair attempted; repair_failed says it did not take.
    uint64_t attempted = 0, repair_failed = 0, repaired_errors = 0, open_errors = 0;
    uint32_t worst = 0, worst_open = 0;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (const DiagnosticResult& r : s.diag.results.items) {
            if (r.check_code == kInformationCode) continue;
            worst = std::max(worst, r.severity);
            // A repair that was attempted but failed does not count as mended.
            const bool mended = r.repaired && !r.repair_failed;
            if (r.repaired) ++attempted;
            if (r.repaired && r.repair_failed) ++repair_failed;
            if (mended && r.check_code != kLostPartitionCode) ++repaired_errors;
            // Open errors are the ones above pass that were not mended, lost partitions excluded.
            // worst_open picks the pie slice's ramp.
            if (r.severity > severity_pass && r.check_code != kLostPartitionCode && !mended) {
                ++open_errors;
                worst_open = std::max(worst_open, r.severity);
            }
        }
    }
    const RepairStatistics& rs = s.repair_stats;
    p.after = rs.repairs_performed || attempted > 0;
    // repair_failed counts only attempted results, so this never goes below zero.
    const uint64_t repaired = attempted - repair_failed;

    const uint64_t errors_total = part_err + boot_err;
    const uint64_t partitions_total = online + corrupt + lost;
    const uint64_t tests_total = passed + failed;
    std::string bad_percent = percent_text(bad, total);
    // Whenever the integer percent rounds to 0 but bad sectors exist: 5 of 1,000,000 shows "<
    // 0.01%".
    if (bad > 0 && total > 0 && bad * 100 / total == 0) bad_percent = "< 0.01%";
    // The row order is fixed; the after list below is matched to it by index.
    p.rows = {
        {"Bad Sectors", number_text(bad), bad_percent, {}, {}},
        {"Partition Errors", pair_text(part_err, errors_total), percent_text(part_err, errors_total), {}, {}},
        {"Boot Sector Errors", pair_text(boot_err, errors_total), percent_text(boot_err, errors_total), {}, {}},
        {"Lost Partitions", number_text(lost), percent_text(lost, partitions_total), {}, {}},
        {"Online Partitions", number_text(online), percent_text(online, partitions_total), {}, {}},
        {"Corrupt Partitions", number_text(corrupt), percent_text(corrupt, partitions_total), {}, {}},
        {"Successful Tests", pair_text(passed, tests_total), percent_text(passed, tests_total), {}, {}},
        {"Failed Tests", pair_text(failed, tests_total),
         tests_total == 0 ? percent_text(0, 0)
                          : text_format("%0.2f%%", static_cast<double>(100 - passed * 100 / tests_total)),
         {}, {}},
        {"Repairs Performed", "0", "0.00%", {}, {}},
        {"Total Sectors", number_text(total), "100.00%", {}, {}},
    };
    if (p.after) {
        auto whole = [](uint64_t n, uint64_t d) {
            return text_format("%" PRIu64 ".00%%", d == 0 ? 0 : n * 100 / d);
        };
        // Takes off a repair count, floored at 0; a count of zero or less leaves n unchanged.
        auto reduce = [](uint64_t n, int32_t by) {
            return by <= 0 ? n : n - std::min<uint64_t>(n, static_cast<uint64_t>(by));
        };
        const uint64_t part_left = reduce(part_err, rs.partition_table_repairs);
        const uint64_t boot_left = reduce(boot_err, rs.boot_sector_repairs);
        const uint64_t left_total = part_left + boot_left;
        auto left_text = [&](uint64_t left) {
            // Shown as a pair with the original error total only while some errors remain.
            return left_total > 0 ? pair_text(left, errors_total) : number_text(left);
        };
        // Negative counts from the repair statistics are treated as 0.
        const auto lost_after = static_cast<uint64_t>(std::max(0, rs.lost_after));
        const auto online_after = static_cast<uint64_t>(std::max(0, rs.online_after));
        const auto corrupt_after = static_cast<uint64_t>(std::max(0, rs.corrupt_after));
        const uint64_t parts_after = lost_after + online_after + corrupt_after;
        // A repaired error counts as a test that now passes.
        const uint64_t passed_after = passed + repaired_errors;
        const uint64_t failed_after = failed - std::min(failed, repaired_errors);
        const uint64_t tests_after = passed_after + failed_after;
        // Bad sectors and total sectors have no after figures, so they repeat their before values.
        const std::vector<std::pair<std::string, std::string>> after = {
            {p.rows[0].before_number, p.rows[0].before_percent},
            {left_text(part_left), whole(part_left, left_total)},
            {left_text(boot_left), whole(boot_left, left_total)},
            {number_text(lost_after), whole(lost_after, parts_after)},
            {number_text(online_after), whole(online_after, parts_after)},
            {number_text(corrupt_after), whole(corrupt_after, parts_after)},
            {pair_text(passed_after, tests_after), whole(passed_after, tests_after)},
            {pair_text(failed_after, tests_after),
             tests_after == 0 ? whole(0, 0)
                              : text_format("%" PRIu64 ".00%%", 100 - passed_after * 100 / tests_after)},
            {number_text(repaired), whole(repaired, attempted)},
            {p.rows[9].before_number, p.rows[9].before_percent},
        };
        for (size_t i = 0; i < p.rows.size(); ++i) {
            p.rows[i].after_number = after[i].first;
            p.rows[i].after_percent = after[i].second;
        }
    }

    const bool not_formatted = unformatted(parts);
    const bool lost_analysis = lost_scan(s);
    // An unformatted disk is drawn all corrupt, a lost-drive analysis green with lost slices, and
    // anything else grey with an error slice.
    if (not_formatted) {
        p.pie_ramp = Ramp::major;
    } else if (lost_analysis) {
        p.pie_ramp = Ramp::pass;
        if (parts.size() > 1) {
            // One equal slice per record after record 0, with only lost ones drawn. Four
            // partitions give 90° each, so a lost third record covers 180° to 270°.
            const double step = 360.0 / static_cast<double>(parts.size() - 1);
            p.lost_slices = static_cast<int>(parts.size() - 1);
            for (size_t i = 1; i < parts.size(); ++i)
                if (parts[i].lost)
                    p.slices.push_back({static_cast<double>(i - 1) * step, step, Ramp::lost});
        }
    } else {
        p.pie_ramp = Ramp::grey;
        if (tests_total > 0 && open_errors > 0) {
            // Open errors over tests, capped at a full circle: 1 open error in 4 tests gives 90°.
            const double span = std::min(360.0, 360.0 * static_cast<double>(open_errors) /
                                                    static_cast<double>(tests_total));
            p.slice_degrees = span;
            p.slices.push_back({0.0, span, ramp_of_severity(worst_open)});
        }
    }

    bool any_deleted = false;
    for (size_t i = 1; i < parts.size(); ++i) any_deleted = any_deleted || parts[i].lost;
    // Lost partitions found by a lost-drive analysis override the severity label.
    if (lost_analysis && any_deleted) p.health = "Lost Partitions Detected";
    else if (worst == severity_pass) p.health = not_formatted ? "Disk is not formatted" : "Excellent";
    else if (worst == severity_minor) p.health = "Good";
    else if (worst == severity_moderate) p.health = "Moderate";
    // A terminal error stopped the analysis on a drive that failed it: as poor as it gets.
    else if (worst == severity_major || worst == severity_terminal) p.health = "Poor";
    else p.health = "Unknown";
    return p;
}

StatisticsPicture view_statistics_picture(const Session& s, const PartitionList& parts,
                                          ViewPane& pane) {
    StatisticsFigures f = view_statistics_figures(s, parts);
    StatisticsPicture p;
    const int wd = pane.width, hd = pane.height;
    p.caption = s.drives.caption;
    p.header = {0, 0, wd, kViewHeaderBand};
    p.after = f.after;
    p.rows = std::move(f.rows);
    p.pie_ramp = f.pie_ramp;
    p.slices = std::move(f.slices);
    p.health = std::move(f.health);

    // Label column, then Number and % of each of Before and After.
    p.column_x = {4, 124, 194, 254};
    if (p.after) {
        p.column_x.push_back(324);
        p.column_x.push_back(384);
    }
    const int table_right = p.column_x.back();

    // The pie in the space right of the table, at most 146 across.
    const int space_x = table_right + 10;
    const int space_w = std::max(0, wd - space_x - 10);
    const int space_top = kViewHeaderBand + 6;
    const int label_h = 16;
    const int space_h = std::max(0, hd - space_top - label_h - 4);
    // The pie is as large as the space right of the table allows, up to kPieMaxDiameter, and
    // centred in it.
    const int diameter = std::max(0, std::min({kPieMaxDiameter, space_w, space_h}));
    p.pie_diameter = diameter;
    p.pie_x = space_x + space_w / 2;
    p.pie_y = space_top + space_h / 2;
    // statistics_tip hit-tests the pointer against this centre and radius.
    pane.pie_x = p.pie_x;
    pane.pie_y = p.pie_y;
    pane.pie_radius = diameter / 2;
    pane.slice_degrees = f.slice_degrees;
    pane.lost_slices = f.lost_slices;

    // The health label is 200 pixels wide, centred on the pie, 3 pixels below it.
    p.health_rect = {p.pie_x - 100, p.pie_y + diameter / 2 + 3, 200, label_h};
    return p;
}

// ---- hover ----

std::string view_result_line(const DiagnosticResult& r) {
    const auto sector = static_cast<int64_t>(r.sector);
    // A deleted partition's range is taken as sector through sector + parameter4.
    if (r.check_code == kLostPartitionCode)
        return text_format("Deleted partition detected - Sector %" PRId64 " to %" PRId64, sector,
                           static_cast<int64_t>(r.sector + r.parameter4));
    const std::string head = severity_name(r.severity);
    if (r.check_code == kBadSectorCode)
        return r.label.empty()
                   ? head + text_format(" - Bad block detected at sector %" PRId64, sector)
                   : head + text_format(" - %s- Bad block detected at sector %" PRId64,
                                        r.label.c_str(), sector);
    return r.label.empty()
               ? head + text_format(" - Diagnostic check %i at sector %" PRId64, r.check_code, sector)
               : head + text_format(" - %s- Diagnostic check %i at sector %" PRId64,
                                    r.label.c_str(), r.check_code, sector);
}

namespace {

ViewTip shown(std::string text) {
    // A tip with no text shows "No Information Available".
    if (text.empty()) text = "No Information Available";
    return {true, std::move(text)};
}

std::string free_space_text(const std::string& mount_point) {
    struct statvfs v {};
    // A failed statvfs shows a size of 0. f_bavail × f_frsize counts the space open to
    // unprivileged users.
    if (::statvfs(mount_point.c_str(), &v) != 0) return format_byte_size(0);
    return format_byte_size(static_cast<uint64_t>(v.f_bavail) * v.f_frsize);
}

// The selector's text and what the results say of the drive's health.
std::string health_tip(const Session& s, const PartitionList& parts) {
    const uint32_t worst = worst_severity(s);
    // Any worst severity other than pass, errors included, reads as unknown; the error lines
    // themselves are shown before this.
    const char* tail = worst != severity_pass       ? " Health status is unknown"
                       : unformatted(parts)         ? " Disk is not formatted"
                                                    : " Health status is excellent";
    return s.main.selected_drive_text + tail;
}

std::optional<ViewTip> drive_view_tip(const Session& s, const PartitionList& parts,
                                      const ViewPane& pane, int x, int y) {
    // Outside the panel band, between the frame top and the bottom strip, the tip is a default
    // ViewTip.
    if (parts.empty() || y < kViewFrameTop || y >= pane.height - kViewBottomStrip) return ViewTip{};
    const std::optional<size_t> entry = view_panel_at(pane, x);
    if (!entry) return ViewTip{};
    const PartitionRecord& e = parts[*entry];
    const bool single = pane.panel_entries.size() == 1 && *entry == 0;
    // The single panel covers the whole device, so all results are listed.
    TipLines lines = single ? error_lines(s, 0, UINT64_MAX) : error_lines(s, e.start, e.end);
    if (!lines.text.empty()) return shown(lines.text);
    if (single) return shown(health_tip(s, parts));
    // A lettered volume that is mounted shows its free space, read live from its mount point.
    if (const MachineVolume* v = mounted_volume(s, e)) {
        const std::string free = free_space_text(v->mounted_on);
        return shown(v->label.empty()
                         ? text_format("%c:\\ (%s) Online Partition", e.drive_letter, free.c_str())
                         : text_format("%c:\\ %s (%s) Online Partition", e.drive_letter,
                                       v->label.c_str(), free.c_str()));
    }
    if (e.online) return shown("Unknown Drive");
    if (view_type_non_windows(e.type)) return shown("Non-Windows Partition");
    if (e.lost)
        return shown(text_format("Deleted partition detected - Sector %" PRId64 " to %" PRId64,
                                 static_cast<int64_t>(e.start), static_cast<int64_t>(e.end)));
    // Record 0 reaches here only as the single fallback panel's entry.
    return shown(*entry == 0 ? "Corrupt Drive" : "Corrupt Partition");
}

std::optional<ViewTip> map_tip(const Session& s, const PartitionList& parts, const ViewPane& pane,
                               int x, int y) {
    if (parts.empty() || x < kMapGridX || y < kMapGridY) return ViewTip{};
    // The cell under the pointer; positions left of or above the grid were rejected just before.
    const int column = (x - kMapGridX) / kMapCellWidth, row = (y - kMapGridY) / kMapCellHeight;
    if (column >= pane.columns || row >= pane.rows) return ViewTip{};
    const uint64_t block = static_cast<uint64_t>(row) * static_cast<uint64_t>(pane.columns) +
                           static_cast<uint64_t>(column);
    const uint64_t first = block * pane.sectors_per_block;
    // Blocks that start past the device's last sector have no tip text.
    if (first > parts[0].end) return ViewTip{};
    const uint64_t last = first + pane.sectors_per_block - 1;
    TipLines lines = error_lines(s, first, last);
    if (!lines.text.empty()) return shown(lines.text);
    std::string where;
    if (parts.size() == 1) {
        where = s.main.selected_drive_text;
    } else {
        for (size_t i = 1; i < parts.size(); ++i) {
            const PartitionRecord& r = parts[i];
            // The first partition, containers excluded, that holds the block's first sector names
            // it.
            if (r.is_extended || !sector_in(first, r)) continue;
            where = r.name;
            if (has_letter(r)) where += text_format(" - %c: -", r.drive_letter);
            break;
        }
    }
    const std::string sector = text_format("Sector %" PRIu64, first);
    return shown(where.empty() ? sector : where + " " + sector);
}

std::optional<ViewTip> statistics_tip(const Session& s, const PartitionList& parts,
                                      const ViewPane& pane, int x, int y, bool popup_open) {
    // With the pop-up open on the statistics tab, nothing is returned.
    if (popup_open) return std::nullopt;
    const double dx = x - pane.pie_x, dy = y - pane.pie_y;
    if (pane.pie_radius <= 0 || dx * dx + dy * dy > double(pane.pie_radius) * pane.pie_radius)
        return ViewTip{};
    // Clockwise from twelve o'clock, as the slices are drawn.
    double angle = std::atan2(dx, -dy) * 180.0 / M_PI;
    // atan2 gives −180..180; negative angles are moved into 0..360.
    if (angle < 0) angle += 360.0;
    if (pane.lost_slices > 0) {
        const double step = 360.0 / pane.lost_slices;
        // The angle picks the slice, held to the last one, and +1 maps it to its record. With 4
        // slices, 200° gives slice 2, which is record 3.
        const auto entry = static_cast<size_t>(std::min<double>(angle / step, pane.lost_slices - 1)) + 1;
        if (entry < parts.size() && parts[entry].lost) {
            const PartitionRecord& r = parts[entry];
            std::string text = "Deleted partition detected - " +
                               format_size(static_cast<int64_t>(r.end) - static_cast<int64_t>(r.start));
            const std::string name = view_type_name(r.type);
            if (name == "FAT 12" || name == "FAT 16" || name == "NTFS" || name == "FAT 32")
                text += " (" + name + ")";
            return shown(text);
        }
        // A slice whose record is not lost shows the health text.
        return shown(health_tip(s, parts));
    }
    const bool errors = worst_severity(s) > severity_pass;
    // Errors are listed inside the error slice, or anywhere on an unformatted disk that has
    // errors.
    if (angle < pane.slice_degrees || (unformatted(parts) && errors))
        return shown(error_lines(s, 0, UINT64_MAX).text);
    return shown(health_tip(s, parts));
}

}  // namespace

std::optional<ViewTip> view_hover(const Session& s, const PartitionList& parts,
                                  const ViewPane& pane, ViewTab tab, int x, int y,
                                  bool popup_open) {
    if (x < 0 || y < 0 || x >= pane.width || y >= pane.height) {
        // Outside the pane nothing is returned with the statistics pop-up open; otherwise the
        // result is a default ViewTip.
        if (tab == ViewTab::statistics && popup_open) return std::nullopt;
        return ViewTip{};
    }
    // A pop-up menu opens where the mouse is, and the tip would lie over its items.
    if (popup_open && tab != ViewTab::statistics) return ViewTip{};
    switch (tab) {
        case ViewTab::drive_view: return drive_view_tip(s, parts, pane, x, y);
        case ViewTab::drive_map: return map_tip(s, parts, pane, x, y);
        case ViewTab::statistics: return statistics_tip(s, parts, pane, x, y, popup_open);
    }
    return ViewTip{};
}

}  // namespace halvora
