#pragma once
// Printed pages, laid out in the printer's device units without drawing anything: every print
// job of the program (the event log listing, the diagnostic report, the statistics page, the
// drive properties) becomes a list of pages of positioned texts, lines, boxes and pie slices,
// which one painter in the desktop program's print library puts on paper or into a PDF. The
// printer's geometry and its font measurements come in from the painter.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvora {

struct Session;

// What the printer reports of a sheet, in device units. Coordinates of the layout start at
// the printable area's top-left corner, as a printer's own drawing surface does.
struct PrintGeometry {
    int physical_width = 0;   // the whole sheet
    int physical_height = 0;
    int offset_x = 0;         // unprintable margin at the left
    int offset_y = 0;         // and at the top
    int resolution = 0;       // dots per inch; 0 when unknown, which sets no least font size
};

// No printed text is smaller than this, whatever the sheet's size makes of the pages' units.
constexpr int kPrintLeastPoints = 9;
// That size as a font height in the sheet's device units; 1 when the resolution is unknown.
int print_least_font_height(const PrintGeometry& g);

// height 0: the printer's default font at its own size; otherwise Arial of that cell height,
// or with `fixed` the default font's face at that height.
struct PrintFont {
    int height = 0;
    bool bold = false;
    bool fixed = false;
    bool operator==(const PrintFont&) const = default;
};

// Measurements of the painter's device.
struct PrintMetrics {
    // The line height: the font's height plus its external leading.
    std::function<int(const PrintFont&)> line_height;
    std::function<int(const PrintFont&, const std::string&)> text_width;
};

struct PrintText {
    int x = 0;
    int y = 0;              // top of the text line
    std::string text;       // Windows-1252 bytes
    PrintFont font;
    int clip_right = 0;     // text past this x is cut; 0: not cut
};

struct PrintLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint32_t rgb = 0;
};

struct PrintBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool filled = false;
    uint32_t fill_rgb = 0;
    bool framed = false;
    uint32_t frame_rgb = 0;
};

// A pie slice (a full disc for 360 degrees) in the square at (x, y), clockwise from
// twelve o'clock; the outline is drawn when asked for.
struct PrintPie {
    int x = 0, y = 0, diameter = 0;
    double start_degrees = 0;
    double span_degrees = 360;
    bool filled = true;
    uint32_t fill_rgb = 0;
    bool outlined = false;
    uint32_t outline_rgb = 0;
};

// Drawn in this order: boxes, pies, lines, texts.
struct PrintPage {
    std::vector<PrintBox> boxes;
    std::vector<PrintPie> pies;
    std::vector<PrintLine> lines;
    std::vector<PrintText> texts;
};

struct PrintJob {
    std::string name;   // the print job's name ("Varnic Pro Listing", ...)
    std::vector<PrintPage> pages;  // one copy
};

// The pages of a job for so many copies: every copy starts on a new page.
std::vector<const PrintPage*> print_job_sequence(const PrintJob& job, int copies);

// Job names.
constexpr const char* kPrintLogJob = "Varnic Pro Listing";
constexpr const char* kPrintResultsJob = "Halvora Professional - Diagnostic Results";
constexpr const char* kPrintStatisticsJob = "Halvora Professional - Statistics";
constexpr const char* kPrintPropertiesJob = "Halvora Drive Properties";

// A job laid out for a printer's geometry and measurements; the painter calls it once it knows
// the printer chosen.
using PrintJobBuilder = std::function<PrintJob(const PrintGeometry&, const PrintMetrics&)>;

// Plain text in the printer's default font, one text line per line of the text (CR LF, a CR or
// an LF ends one), continued on further pages. A line wider than the page is wrapped at its
// blanks (a word wider than the page by characters), its continuation lines indented by four
// characters, and kept on one page when it fits on one. The two plain listings differ only in
// their margins: the event log's first line stands one line below a top that is doubled on
// later pages; the drive properties start at the top of every page, in a smaller face of the
// same font when their widest line would not fit across the page, down to the least size, and
// beyond it in blocks of columns that fit, each block under the first column again.
enum class TextListing { event_log, drive_properties };
PrintJob print_layout_text(const std::string& name, const std::string& text, TextListing kind,
                           const PrintGeometry& g, const PrintMetrics& m);

// The licence agreement as its text box lays it out: each line of the text wrapped at words
// in Arial whose character is 1/170 of the printable width wide (not below the least size),
// from the left offset to the sheet's width less four offsets; later pages start at twice the
// top offset.
PrintJob print_layout_agreement(const std::string& name, const std::string& text,
                                const PrintGeometry& g, const PrintMetrics& m);

// u, the report pages' font height: (physical width - 5 x left offset) / 100, at least the
// least font size (that formula alone gives about 5 points on any sheet) and at least 1.
int print_report_unit(const PrintGeometry& g);

// The headline of a result on the printed diagnostic report.
struct DiagnosticResult;
std::string print_result_headline(const DiagnosticResult& r);
// Its description: the result's own text, else its catalogue message, else a fixed text.
std::string print_result_description(const DiagnosticResult& r);

// The diagnostic report of the given results: title, drive line, then each result's headline
// (wrapped, its continuation lines indented, when wider than the page), wrapped description
// and rule, continued on further pages.
PrintJob print_layout_results(const std::vector<DiagnosticResult>& results,
                              const std::string& drive_line, const PrintGeometry& g,
                              const PrintMetrics& m);

// The statistics page: the statistics tab's figures (view/view.h) as a table with Before and,
// after a repair, After columns, and the pie with its health label.
struct StatisticsFigures;
PrintJob print_layout_statistics(const StatisticsFigures& f, const std::string& drive_text,
                                 const std::string& drive_line, const PrintGeometry& g,
                                 const PrintMetrics& m);

// The drive line of the report pages: the drive box's text, " - " and the last-scan date.
std::string print_drive_line(const Session& s);

// The jobs of the main window's print menu and the event log, from the session as it stands.
PrintJobBuilder print_results_job(const Session& s);
PrintJobBuilder print_statistics_job(const Session& s);
// Nothing to print while logging is off.
PrintJobBuilder print_log_job(const Session& s);
// The text form of a drive's properties (DriveProperties::text).
PrintJobBuilder print_properties_job(const std::string& text);

}  // namespace halvora
