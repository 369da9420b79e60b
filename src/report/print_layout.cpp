#include "report/print_layout.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "app/session.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "view/colours.h"
#include "view/view.h"

namespace halvora {

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kTableLines = 0xB4B4B4;   // RGB 180,180,180
constexpr uint32_t kHeaderBand = 0xC8C8FA;   // RGB 200,200,250
constexpr uint32_t kPieOutline = 0x3C3C3C;   // RGB 60,60,60
constexpr int32_t kBadBlockCode = 4;
constexpr int32_t kDeletedPartitionCode = 31;

const char* const kReportSeverity[] = {"Information", "Minor Error", "Moderate Error",
                                       "Major Error", "Terminal Error"};

const char* report_severity_text(uint32_t severity) {
    return severity >= 1 && severity <= 5 ? kReportSeverity[severity - 1] : "";
}

// Splits at CR LF, a lone CR or a lone LF. The log always ends its lines with CR LF; a stray
// single line end must not swallow the first character of the line after it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// One line wrapped at its blanks: the first piece within `first_width`, the rest within
// `rest_width`. A word wider than its piece's width is broken by characters so that nothing runs
// past the edge. Blanks inside a piece are kept as they stand (a listing's columns, a line's
// indent); the blank a line breaks at, and blanks that would start a continuation, are dropped.
std::vector<std::string> wrap_line(const std::string& paragraph, int first_width, int rest_width,
                                   const PrintFont& font, const PrintMetrics& m) {
    if (paragraph.empty() || m.text_width(font, paragraph) <= first_width) return {paragraph};
    std::vector<std::string> out;
    auto width = [&] { return out.empty() ? first_width : rest_width; };
    std::string line;
    bool started = false;  // `line` holds a word, perhaps an empty one: a blank kept
    size_t at = 0;
    while (at < paragraph.size()) {
        const size_t space = paragraph.find(' ', at);
        std::string word = paragraph.substr(at, space == std::string::npos ? std::string::npos
                                                                             : space - at);
        at = space == std::string::npos ? paragraph.size() : space + 1;
        if (word.empty() && !started && !out.empty()) continue;
        std::string candidate = started ? line + " " + word : word;
        if (m.text_width(font, candidate) <= width()) {
            line = std::move(candidate);
            started = true;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
        line.clear();
        // A word on its own line that is still too wide is cut into pieces that fit.
        while (!word.empty() && m.text_width(font, word) > width()) {
            size_t fit = 1;
            while (fit < word.size() && m.text_width(font, word.substr(0, fit + 1)) <= width()) ++fit;
            out.push_back(word.substr(0, fit));
            word.erase(0, fit);
        }
        started = !word.empty();
        line = std::move(word);
    }
    if (!line.empty()) out.push_back(std::move(line));
    if (out.empty()) out.emplace_back();
    return out;
}

// Word wrap of every line of a text within a width.
std::vector<std::string> wrap(const std::string& text, int width, const PrintFont& font,
                              const PrintMetrics& m) {
    std::vector<std::string> out;
    for (const std::string& paragraph : split_lines(text)) {
        std::vector<std::string> lines = wrap_line(paragraph, width, width, font, m);
        out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    }
    return out;
}

// A line placed from `left` to `right`, wrapped when wider, its continuation lines `indent`
// further in: the texts at their x, cut at `right`; the caller gives each its y.
std::vector<PrintText> wrapped_texts(const std::string& line, int left, int right, int indent,
                                     const PrintFont& font, const PrintMetrics& m) {
    indent = std::clamp(indent, 0, std::max(0, (right - left) / 2));
    std::vector<PrintText> out;
    for (std::string& piece : wrap_line(line, right - left, right - left - indent, font, m)) {
        const int x = out.empty() ? left : left + indent;
        out.push_back(PrintText{x, 0, std::move(piece), font, right});
    }
    return out;
}

// A table too wide for the page even in the least font size, in blocks of its columns that
// fit, each block under the table's first column again, a blank line between blocks. A column
// starts where every line long enough has a blank before it and a character at it; a table
// with no such place is left as it is (and wrapped).
std::vector<std::string> table_blocks(const std::vector<std::string>& lines, int width,
                                      const PrintFont& font, const PrintMetrics& m) {
    size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    std::vector<size_t> starts;
    for (size_t k = 1; k < longest; ++k) {
        bool start = true;
        for (const std::string& line : lines)
            if (line.size() > k && (line[k - 1] != ' ' || line[k] == ' ')) start = false;
        if (start) starts.push_back(k);
    }
    if (starts.empty()) return lines;
    starts.push_back(longest);
    auto piece = [](const std::string& line, size_t from, size_t to) {
        return from < line.size() ? line.substr(from, to - from) : std::string();
    };
    auto block_line = [&](const std::string& line, size_t first, size_t end) {
        std::string out = piece(line, 0, starts[0]) + piece(line, starts[first], starts[end]);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    auto fits = [&](size_t first, size_t end) {
        for (const std::string& line : lines)
            if (m.text_width(font, block_line(line, first, end)) > width) return false;
        return true;
    };
    std::vector<std::string> out;
    for (size_t first = 0; first + 1 < starts.size();) {
        size_t end = first + 1;
        while (end + 1 < starts.size() && fits(first, end + 1)) ++end;
        if (!out.empty()) out.emplace_back();
        for (const std::string& line : lines) out.push_back(block_line(line, first, end));
        first = end;
    }
    return out;
}

PrintText centred(const std::string& text, const PrintFont& font, int left, int right, int y,
                  const PrintMetrics& m) {
    const int width = m.text_width(font, text);
    return PrintText{left + std::max(0, (right - left - width) / 2), y, text, font, 0};
}

struct ReportPager {
    const PrintGeometry& g;
    const PrintMetrics& m;
    std::string title;
    std::string drive_line;
    int u;
    int left, right;
    std::vector<PrintPage> pages;
    int y = 0;

    // A page with its title and drive line; y is where its first result goes.
    void start_page() {
        pages.emplace_back();
        y = pages.size() == 1 ? g.offset_y + u : 2 * g.offset_y;
        const PrintFont big{2 * u, false}, normal{u, false};
        pages.back().texts.push_back(centred(title, big, left, right, y, m));
        y += m.line_height(big);
        pages.back().texts.push_back(centred(drive_line, normal, left, right, y, m));
        y += m.line_height(normal) + u;
    }
    int bottom() const { return g.physical_height - 2 * g.offset_y; }
    int first_line_y() const { return 2 * g.offset_y + m.line_height({2 * u, false}) +
                                      m.line_height({u, false}) + u; }
};

}  // namespace

std::vector<const PrintPage*> print_job_sequence(const PrintJob& job, int copies) {
    std::vector<const PrintPage*> out;
    for (int c = 0; c < std::max(1, copies); ++c)
        for (const PrintPage& p : job.pages) out.push_back(&p);
    return out;
}

int print_least_font_height(const PrintGeometry& g) {
    if (g.resolution <= 0) return 1;
    return (g.resolution * kPrintLeastPoints + 71) / 72;
}

PrintJob print_layout_text(const std::string& name, const std::string& text, TextListing kind,
                           const PrintGeometry& g, const PrintMetrics& m) {
    PrintJob job{name, {}};
    PrintFont font{};
    int h = std::max(1, m.line_height(font));
    const int left = g.offset_x;
    const int right = g.physical_width - 4 * g.offset_x;
    const bool log = kind == TextListing::event_log;

    std::vector<std::string> lines = split_lines(text);
    if (!log) {
        // The table's columns are its meaning: it is made smaller rather than wrapped, as long
        // as it stays legible, and beyond that printed in blocks of columns.
        const int least = print_least_font_height(g);
        int widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, m.text_width(font, line));
        for (int tries = 0; tries < 8 && widest > right - left && right > left; ++tries) {
            const int current = font.height ? font.height : h;
            if (current <= least) break;
            const int smaller = static_cast<int>(int64_t{current} * (right - left) / widest);
            font = PrintFont{std::max(least, std::min(smaller, current - 1)), false, true};
            widest = 0;
            for (const std::string& line : lines) widest = std::max(widest, m.text_width(font, line));
        }
        if (widest > right - left) lines = table_blocks(lines, right - left, font, m);
        h = std::max(1, m.line_height(font));
    }
    const int indent = m.text_width(font, "    ");
    job.pages.emplace_back();
    // The foot of the printable area. A page ends before a line that would reach past it, not
    // after: a line drawn there first would be cut off by the edge of the printable area.
    const int foot = g.physical_height - 2 * g.offset_y;
    const int later_top = log ? 2 * g.offset_y + h : g.offset_y;
    int y = log ? g.offset_y + h : g.offset_y;
    for (const std::string& line : lines) {
        std::vector<PrintText> pieces = wrapped_texts(line, left, right, indent, font, m);
        // A wrapped line stays on one page when it fits on one.
        const int block = h * static_cast<int>(pieces.size());
        const bool fits_on_fresh = later_top + block <= foot;
        if (!job.pages.back().texts.empty() && (y + h > foot || (fits_on_fresh && y + block > foot))) {
            job.pages.emplace_back();
            y = later_top;
        }
        for (PrintText& piece : pieces) {
            if (y + h > foot && !job.pages.back().texts.empty()) {
                job.pages.emplace_back();
                y = later_top;
            }
            piece.y = y;
            job.pages.back().texts.push_back(std::move(piece));
            y += h;
        }
    }
    return job;
}

PrintJob print_layout_agreement(const std::string& name, const std::string& text,
                                const PrintGeometry& g, const PrintMetrics& m) {
    PrintJob job{name, {}};
    // Arial's cell is about twice as high as its average character is wide.
    const int char_width = std::max(1, (g.physical_width - 2 * g.offset_x) / 170);
    const PrintFont font{std::max(2 * char_width, print_least_font_height(g)), false, false};
    const int h = std::max(1, m.line_height(font));
    const int left = g.offset_x;
    const int right = g.physical_width - 4 * g.offset_x;
    job.pages.emplace_back();
    int y = g.offset_y;
    for (const std::string& line : wrap(text, right - left, font, m)) {
        // As the log: a page ends before a line that would pass its foot, never after.
        if (y + h + g.offset_y > g.physical_height && !job.pages.back().texts.empty()) {
            job.pages.emplace_back();
            y = 2 * g.offset_y;
        }
        job.pages.back().texts.push_back(PrintText{left, y, line, font, right});
        y += h;
    }
    return job;
}

int print_report_unit(const PrintGeometry& g) {
    return std::max({1, (g.physical_width - 5 * g.offset_x) / 100, print_least_font_height(g)});
}
std::string print_result_headline(const DiagnosticResult& r) {
    const auto sector = static_cast<int64_t>(r.sector);
    const char* label = r.label.c_str();
    if (r.check_code == -1) return "Information only message";
    if (r.repair_failed) {
        if (r.check_code == kDeletedPartitionCode)
            return text_format("FAIL - Deleted partition at sector %" PRId64 " recovery FAILED!", sector);
        return text_format("FAIL - %s- Repair of check %i at sector %" PRId64 " has FAILED!", label,
                           r.check_code, sector);
    }
    if (r.repaired) {
        if (r.check_code == kDeletedPartitionCode)
            return text_format("PASS - Deleted partition at sector %" PRId64 " has been RESTORED!", sector);
        return text_format("PASS - %s- Diagnostic check %i at sector %" PRId64 " has been REPAIRED!",
                           label, r.check_code, sector);
    }
    if (r.severity == severity_pass)
        return text_format("PASS - %s- Diagnostic check %i at sector %" PRId64, label, r.check_code,
                           sector);
    if (r.check_code == kBadBlockCode)
        return text_format("FAIL - %s - Bad block detected at sector %" PRId64,
                           report_severity_text(r.severity), sector);
    if (r.check_code == kDeletedPartitionCode)
        return text_format("Deleted partition detected - Sector %" PRId64 " to %" PRId64
                           " - Click to Explore",
                           sector, static_cast<int64_t>(r.sector + r.parameter4));
    return text_format("FAIL - %s - Diagnostic check %i at sector %" PRId64,
                       report_severity_text(r.severity), r.check_code, sector);
}

std::string print_result_description(const DiagnosticResult& r) {
    if (!r.detail.empty()) return r.detail;
    if (r.message && *r.message) return r.message;
    return "Further details about this error are unavailable";
}

PrintJob print_layout_results(const std::vector<DiagnosticResult>& results,
                              const std::string& drive_line, const PrintGeometry& g,
                              const PrintMetrics& m) {
    const int u = print_report_unit(g);
    ReportPager p{g, m, kPrintResultsJob, drive_line, u, g.offset_x,
                  g.physical_width - 4 * g.offset_x, {}, 0};
    p.start_page();
    const PrintFont font{u, false};
    const int h = std::max(1, m.line_height(font));
    const int left = p.left + 4 * u;
    const int right = std::max(left + 1, p.right - 4 * u);

    for (const DiagnosticResult& r : results) {
        const std::vector<PrintText> headline =
            wrapped_texts(print_result_headline(r), left, right, 2 * u, font, m);
        const std::vector<std::string> description =
            wrap(print_result_description(r), right - left, font, m);
        const int block = h * static_cast<int>(headline.size() + description.size()) + u / 2;
        // A result goes whole onto the next page when it does not fit here but fits there; one
        // taller than a page continues line by line, so no line is ever cut at a page's foot.
        const bool fits_on_fresh = p.first_line_y() + block <= p.bottom();
        if (p.y + h > p.bottom() || (fits_on_fresh && p.y + block > p.bottom())) p.start_page();

        for (PrintText line : headline) {
            if (p.y + h > p.bottom()) p.start_page();
            line.y = p.y;
            p.pages.back().texts.push_back(std::move(line));
            p.y += h;
        }
        for (const std::string& line : description) {
            if (p.y + h > p.bottom()) p.start_page();
            p.pages.back().texts.push_back(PrintText{left, p.y, line, font, right});
            p.y += h;
        }
        p.pages.back().lines.push_back(PrintLine{left, p.y, right, p.y, kBlack});
        p.y += u / 2;
    }
    return PrintJob{kPrintResultsJob, std::move(p.pages)};
}

namespace {

uint32_t ramp_rgb(Ramp ramp, int index) {
    const ViewRgb c = ramp_colour(ramp, index);
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

}  // namespace

PrintJob print_layout_statistics(const StatisticsFigures& f, const std::string& drive_text,
                                 const std::string& drive_line, const PrintGeometry& g,
                                 const PrintMetrics& m) {
    const int u = print_report_unit(g);
    ReportPager p{g, m, kPrintStatisticsJob, drive_line, u, g.offset_x,
                  g.physical_width - 4 * g.offset_x, {}, 0};
    p.start_page();
    PrintPage& page = p.pages.back();
    const PrintFont font{u, false};

    // The table takes three fifths of the text area, the pie the rest; a quarter of the table
    // is the label column and the value columns share what is left.
    const int table_left = p.left;
    const int table_width = (p.right - p.left) * 3 / 5;
    // The label column widens for labels that the larger of the page's units and the least
    // font size would otherwise cut, up to half the table.
    int widest_label = m.text_width(font, drive_text);
    for (const StatisticsRow& r : f.rows) widest_label = std::max(widest_label, m.text_width(font, r.label));
    const int label_width = std::min(table_width / 2, std::max(table_width / 4, widest_label + u / 2));
    const int columns = f.after ? 4 : 2;
    const int column_width = (table_width - label_width) / columns;
    const int table_right = table_left + label_width + columns * column_width;
    const int top = p.y;
    const int rows_top = top + 2 * u;
    const int bottom = rows_top + static_cast<int>(f.rows.size()) * u;

    page.boxes.push_back(PrintBox{table_left, top, table_right - table_left, u, true, kHeaderBand,
                                  false, 0});
    page.texts.push_back(PrintText{table_left + u / 4, top, drive_text, font, table_left + label_width});
    auto column_x = [&](int c) { return table_left + label_width + c * column_width; };
    const char* groups[] = {"Before", "After"};
    for (int group = 0; group < columns / 2; ++group) {
        page.texts.push_back(centred(groups[group], font, column_x(2 * group), column_x(2 * group + 2),
                                     top, m));
        page.texts.push_back(centred("Number", font, column_x(2 * group), column_x(2 * group + 1),
                                     top + u, m));
        page.texts.push_back(centred("%", font, column_x(2 * group + 1), column_x(2 * group + 2),
                                     top + u, m));
    }
    for (size_t i = 0; i < f.rows.size(); ++i) {
        const StatisticsRow& r = f.rows[i];
        const int y = rows_top + static_cast<int>(i) * u;
        page.texts.push_back(PrintText{table_left + u / 4, y, r.label, font, column_x(0)});
        const std::string* cells[] = {&r.before_number, &r.before_percent, &r.after_number,
                                      &r.after_percent};
        for (int c = 0; c < columns; ++c)
            page.texts.push_back(centred(*cells[c], font, column_x(c), column_x(c + 1), y, m));
    }
    for (int y = top + u; y <= bottom; y += u)
        page.lines.push_back(PrintLine{table_left, y, table_right, y, kTableLines});
    page.lines.push_back(PrintLine{table_left, top, table_right, top, kTableLines});
    for (int c = 0; c <= columns; ++c) {
        // The group headings span both of their columns, so the line between stops below them.
        const int from = c % 2 == 1 ? top + u : top;
        page.lines.push_back(PrintLine{column_x(c), from, column_x(c), bottom, kTableLines});
    }
    page.lines.push_back(PrintLine{table_left, top, table_left, bottom, kTableLines});

    // The pie, centred in the room right of the table, as wide as nine rows at most.
    const int room_left = table_right + u;
    const int diameter = std::max(8, std::min({9 * u, p.right - room_left, bottom - top}));
    const int cx = room_left + (p.right - room_left) / 2;
    const int cy = top + (bottom - top - u) / 2;
    const int px = cx - diameter / 2, py = cy - diameter / 2;
    auto rings = [&](Ramp ramp, double start, double span) {
        for (int k = 0; k < 8; ++k) {
            const int inset = k * diameter / 16;
            page.pies.push_back(PrintPie{px + inset, py + inset, diameter - 2 * inset, start, span,
                                         true, ramp_rgb(ramp, 9 - k), false, 0});
        }
    };
    rings(f.pie_ramp, 0, 360);
    for (const PieSlice& slice : f.slices) {
        rings(slice.ramp, slice.start_degrees, slice.span_degrees);
        page.pies.push_back(PrintPie{px, py, diameter, slice.start_degrees, slice.span_degrees,
                                     false, 0, true, kBlack});
    }
    page.pies.push_back(PrintPie{px, py, diameter, 0, 360, false, 0, true, kPieOutline});
    page.texts.push_back(centred(f.health, font, room_left, p.right, py + diameter + u / 2, m));
    return PrintJob{kPrintStatisticsJob, std::move(p.pages)};
}

std::string print_drive_line(const Session& s) {
    return s.main.selected_drive_text + " - " + s.layout.scan_date_text;
}

PrintJobBuilder print_results_job(const Session& s) {
    return [results = results_snapshot(s), line = print_drive_line(s)](const PrintGeometry& g,
                                                                      const PrintMetrics& m) {
        return print_layout_results(results, line, g, m);
    };
}

PrintJobBuilder print_statistics_job(const Session& s) {
    return [figures = view_statistics_figures(s, s.partitions), text = s.main.selected_drive_text,
            line = print_drive_line(s)](const PrintGeometry& g, const PrintMetrics& m) {
        return print_layout_statistics(figures, text, line, g, m);
    };
}

PrintJobBuilder print_log_job(const Session& s) {
    if (!log_is_on(s)) return {};
    return [text = log_text(s)](const PrintGeometry& g, const PrintMetrics& m) {
        return print_layout_text(kPrintLogJob, text, TextListing::event_log, g, m);
    };
}

PrintJobBuilder print_properties_job(const std::string& text) {
    return [text](const PrintGeometry& g, const PrintMetrics& m) {
        return print_layout_text(kPrintPropertiesJob, text, TextListing::drive_properties, g, m);
    };
}

}  // namespace halvora
