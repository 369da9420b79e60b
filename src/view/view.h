#pragma once
// The lower pane of the main window: the drive view (partitions side by side as panels), the
// drive map (the disk as a grid of blocks coloured by the worst result in each) and the
// statistics (counts before and after repair, the health pie). Each is computed here as a
// picture of plain values over the session's data; the desktop program only paints it. The
// hover texts and the drive view's clicks are decided here too.
//
// Coordinates are pixels of the drawing surface (Wd x Hd, its top left corner at 0, 0).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "structures/partition.h"
#include "view/colours.h"

namespace halvora {

struct Session;
struct DiagnosticResult;

// What the pane keeps between draws (all of it recomputed on every draw), for the hover
// texts, the clicks and the blinking of the block indicator.
struct ViewPane {
    int width = 0;                 // Wd
    int height = 0;                // Hd
    // Drive view.
    size_t panel_count = 0;
    int panel_width = 0;
    std::vector<size_t> panel_entries;  // partition-list entry of each panel, left to right
    // Drive map.
    std::vector<uint8_t> blocks;   // block summary: worst severity, 0x10 for several errors
    uint64_t sectors_per_block = 1;
    int rows = 1;
    int columns = 1;
    bool blink = false;            // the indicator shows on every other draw
    // Statistics.
    int pie_x = 0;                 // centre
    int pie_y = 0;
    int pie_radius = 0;
    double slice_degrees = 0;      // the error slice, clockwise from twelve o'clock
    int lost_slices = 0;           // slices of a lost-partition scan
    bool drawing = false;          // a draw in progress: a re-entrant one returns at once
};

// ---- shared geometry ----

constexpr int kViewHeaderBand = 15;
constexpr int kViewFrameTop = 17;
constexpr int kViewBottomStrip = 20;     // the legend's strip under the frame
constexpr int kMapCellWidth = 10;
constexpr int kMapCellHeight = 8;
constexpr int kMapGridX = 3;
constexpr int kMapGridY = 2;
constexpr int kPieMaxDiameter = 146;
constexpr int kStatRowTop = 28;
constexpr int kStatRowHeight = 16;
constexpr int kPieRings = 8;

// The drawing surface and the map grid for a client size and pane height: Wd = W - 176,
// Hd = P - 24, columns = (W - 182) / 10, rows = (P - 47) / 8, each at least 1.
void view_set_size(ViewPane& pane, int client_width, int pane_height);

// One framed swatch of a legend and its text. `solid` paints colour; otherwise the ramp's ten
// rows (or, for the map, the ramp's gradient); `empty` is a framed white swatch; `text_only`
// has no swatch.
struct ViewLegendItem {
    int x = 0;
    int y = 0;
    bool solid = false;
    bool empty = false;
    bool text_only = false;
    Ramp ramp = Ramp::pass;
    ViewRgb colour;
    std::string text;
};

// ---- drive view ----

struct ViewPanelPicture {
    size_t entry = 0;
    PixelRect rect;              // the panel's gradient
    Ramp ramp = Ramp::pass;
    std::string title;           // name and health suffix
    std::vector<std::string> lines;  // further lines, wrapped within the panel by the painter
    // The line of `lines` that is UTF-8 rather than Windows-1252 (a GUID partition's name,
    // which may hold characters that code page lacks), or -1.
    int utf8_line = -1;
    std::string explore_hint;    // "Click panel to Explore", or empty
    int hint_y = 0;              // where the single panel's hint stands (0: after the lines)
};

struct DriveViewPicture {
    bool no_drive = false;       // no partition list: the information icon and message
    std::string message;         // "Select a drive to display the Drive View"
    std::string caption;         // the drive caption, centred in the header band
    PixelRect header;
    PixelRect frame;
    std::vector<ViewPanelPicture> panels;
    bool extended = false;
    PixelRect extended_band;
    std::string extended_text;   // "Extended Partition"
    std::vector<ViewLegendItem> legend;
};

// The name of a partition by its type byte ("FAT 32", "Linux Native", "Non-Windows" ...).
const char* view_type_name(uint8_t type);
// Whether that name makes a partition non-Windows (Linux, MAC OS-X and Non-Windows names).
bool view_type_non_windows(uint8_t type);
// " (Excellent)" (or " (Disk is not formatted)" when not formatted) for Pass, " (Good)",
// " (Moderate)", " (Poor)"; nothing for no results or a terminal error.
const char* view_health_suffix(uint32_t worst, bool formatted);

// The panels of the partition list: entries 1 onward that span more than one sector and are
// not extended containers; entry 0 alone when there is no other.
std::vector<size_t> view_panel_entries(const PartitionList& parts);

// The drive view of the partition list `parts` (the session's, or the window's copy while a
// worker changes it). Fills pane.panel_*.
DriveViewPicture view_drive_picture(const Session& s, const PartitionList& parts, ViewPane& pane);

// The partition-list entry of the panel under x, or nothing.
std::optional<size_t> view_panel_at(const ViewPane& pane, int x);

// ---- drive map ----

// One byte per block of the map: what the painter draws in its cell.
enum MapCell : uint8_t {
    map_empty = 0,
    map_scanned = 1,       // part of the disk already scanned: the pass gradient
    map_deleted = 2,       // a deleted partition's area: the deleted-partition colour
    map_gradient = 0x10,   // | Ramp: rows 1 to 7 of the ramp
    map_solid = 0x20,      // | Ramp: the ramp's darkest colour (several errors in the block)
};

struct MapBracket {
    int block = 0;
    bool opening = true;
};

struct DriveMapPicture {
    int grid_x = kMapGridX;
    int grid_y = kMapGridY;
    int rows = 1;
    int columns = 1;
    uint64_t sectors_per_block = 1;
    std::vector<uint8_t> cells;     // rows x columns, row by row
    std::vector<MapBracket> brackets;
    int scan_block = -1;            // the blinking scan position (pass ramp), or -1
    int highlight_block = -1;       // the blinking highlighted result (highlight ramp), or -1
    std::vector<ViewLegendItem> legend;
};

// Sectors per block: entry 0's end - start, divided by the blocks, plus 1; at least 1.
uint64_t view_sectors_per_block(const PartitionList& parts, int blocks);

// The drive map. Touches each result once and each block once; fills pane.blocks and toggles
// the blink phase.
DriveMapPicture view_map_picture(const Session& s, const PartitionList& parts, ViewPane& pane);
// Tells a running data-area scan the map's block size, so that it asks for a redraw whenever
// its position enters another block.
void view_publish_block_size(Session& s, const ViewPane& pane);

// ---- statistics ----

struct StatisticsRow {
    std::string label;
    std::string before_number;
    std::string before_percent;
    std::string after_number;    // empty before a repair
    std::string after_percent;
};

struct PieSlice {
    double start_degrees = 0;    // clockwise from twelve o'clock
    double span_degrees = 0;
    Ramp ramp = Ramp::minor;
};

struct StatisticsPicture {
    std::string caption;
    PixelRect header;
    bool after = false;          // the "After" column is shown
    std::vector<StatisticsRow> rows;
    std::vector<int> column_x;   // label, Before Number, Before %, [After Number, After %], end
    int table_top = kViewHeaderBand + 2;
    int heading_height = 11;     // "Before"/"After" headings, then "Number"/"%" under them
    int pie_x = 0;               // centre
    int pie_y = 0;
    int pie_diameter = 0;
    Ramp pie_ramp = Ramp::grey;
    std::vector<PieSlice> slices;
    std::string health;          // the label under the pie
    PixelRect health_rect;
};

// The statistics without their pixels: what the tab shows and the printed statistics page
// prints.
struct StatisticsFigures {
    bool after = false;
    std::vector<StatisticsRow> rows;
    Ramp pie_ramp = Ramp::grey;
    std::vector<PieSlice> slices;
    std::string health;
    double slice_degrees = 0;    // the error slice's span (a diagnostic scan's pie)
    int lost_slices = 0;         // the pie's slices of a lost drive scan, lost or not
};

StatisticsFigures view_statistics_figures(const Session& s, const PartitionList& parts);

StatisticsPicture view_statistics_picture(const Session& s, const PartitionList& parts,
                                          ViewPane& pane);

// ---- hover ----

// The tracking tip over a point of the surface: shown with a text, or hidden. Nothing for
// "leave the tip as it is" (the statistics tip while a pop-up menu is open); the drive view's
// and the map's tips are hidden while a pop-up menu is open.
struct ViewTip {
    bool show = false;
    std::string text;
};

constexpr size_t kViewTipLimit = 16384;
constexpr size_t kViewTipMargin = 100;

std::optional<ViewTip> view_hover(const Session& s, const PartitionList& parts,
                                  const ViewPane& pane, ViewTab tab, int x, int y,
                                  bool popup_open);

// A result's line in a tip: "Minor Error - Partition Table - Diagnostic check 5 at sector 63",
// or "Deleted partition detected - Sector %I64i to %I64i" for a deleted partition.
std::string view_result_line(const DiagnosticResult& r);

// ---- clicks on the drive view ----

struct ViewHooks {
    // The partition explorer (dialog 409) at a start sector; the main window sets all three.
    std::function<void(uint64_t start_sector)> open_explorer;
    std::function<bool()> explorer_open;  // dialog 409 is open already
    // The Disk Editor (dialog 406) on a partition-list entry, after its warning.
    std::function<void(size_t entry)> open_editor;
};

// Whether a click at (x, y) of the surface goes to the drive view's panels: the Drive View
// tab, a partition list, inside the surface but not its bottom 20 pixels.
bool view_click_accepted(const ViewPane& pane, ViewTab tab, const PartitionList& parts, int x,
                         int y);

// "Explore Drive" on the entry (a left click, or the right-click menu's first item).
void view_explore(Session& s, const PartitionList& parts, size_t entry, const ViewHooks& h);

// Whether the right-click menu's "Open Editor" is available: no operation runs and the editor
// can be opened.
bool view_editor_available(const Session& s, const ViewHooks& h);

}  // namespace halvora
