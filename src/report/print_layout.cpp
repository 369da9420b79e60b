#include "report/print_layout.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>

#include "app/session.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "report/event_log.h"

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

// Word wrap within a width; a word wider than the width is broken by characters so that
// nothing runs past the edge.
std::vector<std::string> wrap(const std::string& text, int width, const PrintFont& font,
                              const PrintMetrics& m) {
    std::vector<std::string> out;
    for (const std::string& paragraph : split_lines(text)) {
        std::string line;
        size_t at = 0;
        if (paragraph.empty()) out.emplace_back();
        while (at < paragraph.size()) {
            size_t space = paragraph.find(' ', at);
            std::string word = paragraph.substr(at, space == std::string::npos ? std::string::npos
                                                                                 : space - at);
            at = space == std::string::npos ? paragraph.size() : space + 1;
            std::string candidate = line.empty() ? word : line + " " + word;
            if (m.text_width(font, candidate) <= width) {
                line = std::move(candidate);
                continue;
            }
            if (!line.empty()) out.push_back(std::move(line));
            line.clear();
            // A word on its own line that is still too wide is cut into pieces that fit.
            while (!word.empty() && m.text_width(font, word) > width) {
                size_t fit = 1;
                while (fit < word.size() && m.text_width(font, word.substr(0, fit + 1)) <= width)
                    ++fit;
                out.push_back(word.substr(0, fit));
                word.erase(0, fit);
            }
            line = std::move(word);
        }
        if (!line.empty()) out.push_back(std::move(line));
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

PrintJob print_layout_text(const std::string& name, const std::string& text, TextListing kind,
                           const PrintGeometry& g, const PrintMetrics& m) {
    PrintJob job{name, {}};
    PrintFont font{};
    int h = std::max(1, m.line_height(font));
    const int left = g.offset_x;
    const int right = g.physical_width - 4 * g.offset_x;
    const bool log = kind == TextListing::event_log;

    const std::vector<std::string> lines = split_lines(text);
    if (!log) {
        // The table's columns are its meaning: it is made smaller rather than cut.
        int widest = 0;
        for (const std::string& line : lines) widest = std::max(widest, m.text_width(font, line));
        for (int tries = 0; tries < 8 && widest > right - left && right > left; ++tries) {
            const int smaller = static_cast<int>(int64_t{font.height ? font.height : h} * (right - left) / widest);
            font = PrintFont{std::max(1, std::min(smaller, (font.height ? font.height : h) - 1)), false, true};
            widest = 0;
            for (const std::string& line : lines) widest = std::max(widest, m.text_width(font, line));
        }
        h = std::max(1, m.line_height(font));
    }
    job.pages.emplace_back();
    // The foot of the printable area. A page ends before a line that would reach past it, not
    // after: a line drawn there first would be cut off by the edge of the printable area.
    const int foot = g.physical_height - 2 * g.offset_y;
    int y = log ? g.offset_y + h : g.offset_y;
    for (const std::string& line : lines) {
        if (y + h > foot && !job.pages.back().texts.empty()) {
            job.pages.emplace_back();
            y = log ? 2 * g.offset_y + h : g.offset_y;
        }
        job.pages.back().texts.push_back(PrintText{left, y, line, font, right});
        y += h;
    }
    return job;
}

PrintJob print_layout_agreement(const std::string& name, const std::string& text,
                                const PrintGeometry& g, const PrintMetrics& m) {
    PrintJob job{name, {}};
    // Arial's cell is about twice as high as its average character is wide.
    const int char_width = std::max(1, (g.physical_width - 2 * g.offset_x) / 170);
    const PrintFont font{2 * char_width, false, false};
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
    return std::max(1, (g.physical_width - 5 * g.offset_x) / 100);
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
        const std::vector<std::string> description =
            wrap(print_result_description(r), right - left, font, m);
        const int block = h * static_cast<int>(1 + description.size()) + u / 2;
        // A result goes whole onto the next page when it does not fit here but fits there; one
        // taller than a page continues line by line, so no line is ever cut at a page's foot.
        const bool fits_on_fresh = p.first_line_y() + block <= p.bottom();
        if (p.y + h > p.bottom() || (fits_on_fresh && p.y + block > p.bottom())) p.start_page();

        p.pages.back().texts.push_back(PrintText{left, p.y, print_result_headline(r), font, right});
        p.y += h;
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

uint32_t statistics_ramp_colour(int ramp, int index) {
    index = std::clamp(index, 0, 9);
    const uint32_t H = 249 - 6 * index, L = 230 - 25 * index;
    auto rgb = [](uint32_t r, uint32_t gr, uint32_t b) { return r << 16 | gr << 8 | b; };
    switch (ramp) {
        case ramp_pass: return rgb(L, H, L);
        case ramp_minor: return rgb(L, L, H);
        case ramp_moderate: return rgb(L, H, H);
        case ramp_major: return rgb(H, L, L);
        case ramp_lost: return rgb(255 - 6 * index, 226 - 6 * index, 170 - 6 * index);
        default: return rgb(H, H, H);
    }
}

namespace {

std::string percent_text(int64_t part, int64_t whole) {
    return text_format("%0.2f%%", whole > 0 ? static_cast<double>(part * 100 / whole) : 0.0);
}

std::string pair_text(int64_t a, int64_t b) {
    return text_format("%" PRId64 " (%" PRId64 ")", a, b);
}

// "%i (%i)" with the count before repair while some remain, else the count alone.
std::string after_text(int64_t after, int64_t before) {
    return after > 0 ? pair_text(after, before) : text_format("%" PRId64, after);
}

}  // namespace

StatisticsTable statistics_table(const Session& s) {
    StatisticsTable t;
    t.drive_text = s.main.selected_drive_text;
    const int64_t bad = s.diag.stats.bad_sectors.load();
    const int64_t pe = s.diag.stats.partition_errors.load();
    const int64_t be = s.diag.stats.boot_sector_errors.load();
    const int64_t passed = s.diag.stats.tests.load();
    const int64_t failed = s.diag.stats.errors.load();
    const int64_t lost = s.diag.stats.lost_drives.load();
    const int64_t online = s.layout.online_count;
    const int64_t corrupt = s.layout.corrupt_count;
    const int64_t partitions = online + corrupt + lost;
    const int64_t total = s.partitions.empty() ? 0 : static_cast<int64_t>(s.partitions[0].end);
    const int64_t tests = passed + failed;

    std::string bad_percent;
    if (bad > 0 && total > 0 && bad * 100 / total == 0) bad_percent = "< 0.01%";
    else bad_percent = percent_text(bad, total);
    const std::string failed_percent =
        tests > 0 ? text_format("%0.2f%%", static_cast<double>(100 - passed * 100 / tests)) : "0.00%";
    t.rows = {
        {"Bad Sectors", text_format("%" PRId64, bad), bad_percent, {}, {}},
        {"Partition Errors", pair_text(pe, pe + be), percent_text(pe, pe + be), {}, {}},
        {"Boot Sector Errors", pair_text(be, pe + be), percent_text(be, pe + be), {}, {}},
        {"Lost Partitions", text_format("%" PRId64, lost), percent_text(lost, partitions), {}, {}},
        {"Online Partitions", text_format("%" PRId64, online), percent_text(online, partitions), {}, {}},
        {"Corrupt Partitions", text_format("%" PRId64, corrupt), percent_text(corrupt, partitions), {}, {}},
        {"Successful Tests", pair_text(passed, tests), percent_text(passed, tests), {}, {}},
        {"Failed Tests", pair_text(failed, tests), failed_percent, {}, {}},
        {"Repairs Performed", "0", "0.00%", {}, {}},
        {"Total Sectors", text_format("%" PRId64, total), "100.00%", {}, {}},
    };

    const RepairStatistics& rs = s.repair_stats;
    t.has_after = rs.repairs_performed;
    if (t.has_after) {
        const int64_t pe_after = std::max<int64_t>(0, pe - rs.partition_table_repairs);
        const int64_t be_after = std::max<int64_t>(0, be - rs.boot_sector_repairs);
        const int64_t attempted = int64_t{rs.boot_sector_repairs} + rs.partition_table_repairs +
                                  rs.restored_partitions;
        const int64_t repairs = std::max<int64_t>(0, attempted - rs.not_fixed);
        const int64_t failed_after = std::max<int64_t>(0, failed - repairs);
        const int64_t passed_after = passed + (failed - failed_after);
        const int64_t parts_after = int64_t{rs.online_after} + rs.corrupt_after + rs.lost_after;
        auto set = [&](size_t row, std::string number, std::string percent) {
            t.rows[row].after_number = std::move(number);
            t.rows[row].after_percent = std::move(percent);
        };
        set(0, t.rows[0].before_number, t.rows[0].before_percent);
        set(1, after_text(pe_after, pe), percent_text(pe_after, pe_after + be_after));
        set(2, after_text(be_after, be), percent_text(be_after, pe_after + be_after));
        set(3, text_format("%i", rs.lost_after), percent_text(rs.lost_after, parts_after));
        set(4, text_format("%i", rs.online_after), percent_text(rs.online_after, parts_after));
        set(5, text_format("%i", rs.corrupt_after), percent_text(rs.corrupt_after, parts_after));
        set(6, pair_text(passed_after, tests), percent_text(passed_after, tests));
        set(7, pair_text(failed_after, tests),
            tests > 0 ? text_format("%0.2f%%", static_cast<double>(100 - passed_after * 100 / tests))
                      : "0.00%");
        set(8, text_format("%" PRId64, repairs), percent_text(repairs, failed));
        set(9, t.rows[9].before_number, "100.00%");
    }

    const std::vector<DiagnosticResult> results = results_snapshot(s);
    const bool lost_scan = (s.diag.scan_type & kScanTypeLostDrive) != 0;
    const bool unformatted = s.partitions.size() == 1 && !s.partitions[0].online;
    uint32_t worst = 0;
    int64_t open_errors = 0;
    for (const DiagnosticResult& r : results) {
        if (r.check_code == -1) continue;
        worst = std::max(worst, r.severity);
        if (r.severity > severity_pass && r.check_code != kDeletedPartitionCode &&
            !(r.repaired && !r.repair_failed))
            ++open_errors;
    }
    bool deleted = false;
    for (size_t i = 1; i < s.partitions.size(); ++i) deleted |= s.partitions[i].lost;

    if (unformatted) t.base_ramp = ramp_major;
    else if (lost_scan) t.base_ramp = ramp_pass;
    if (!unformatted && lost_scan && s.partitions.size() > 1) {
        const double span = 360.0 / static_cast<double>(s.partitions.size() - 1);
        for (size_t i = 1; i < s.partitions.size(); ++i)
            if (s.partitions[i].lost)
                t.slices.push_back({span * static_cast<double>(i - 1), span, ramp_lost});
    } else if (!unformatted && !lost_scan && tests > 0 && open_errors > 0) {
        const int ramp = worst <= severity_minor ? ramp_minor
                         : worst == severity_moderate ? ramp_moderate : ramp_major;
        t.slices.push_back({0, std::min(360.0, 360.0 * static_cast<double>(open_errors) /
                                                   static_cast<double>(tests)), ramp});
    }

    if (lost_scan && deleted) t.health_label = "Lost Partitions Detected";
    else if (worst == severity_pass) t.health_label = unformatted ? "Disk is not formatted" : "Excellent";
    else if (worst == severity_minor) t.health_label = "Good";
    else if (worst == severity_moderate) t.health_label = "Moderate";
    else if (worst >= severity_major) t.health_label = "Poor";
    else t.health_label = "Unknown";
    return t;
}

PrintJob print_layout_statistics(const StatisticsTable& t, const std::string& drive_line,
                                 const PrintGeometry& g, const PrintMetrics& m) {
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
    const int label_width = table_width / 4;
    const int columns = t.has_after ? 4 : 2;
    const int column_width = (table_width - label_width) / columns;
    const int table_right = table_left + label_width + columns * column_width;
    const int top = p.y;
    const int rows_top = top + 2 * u;
    const int bottom = rows_top + static_cast<int>(t.rows.size()) * u;

    page.boxes.push_back(PrintBox{table_left, top, table_right - table_left, u, true, kHeaderBand,
                                  false, 0});
    page.texts.push_back(PrintText{table_left + u / 4, top, t.drive_text, font, table_left + label_width});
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
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const StatisticsTableRow& r = t.rows[i];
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
    auto rings = [&](int ramp, double start, double span) {
        for (int k = 0; k < 8; ++k) {
            const int inset = k * diameter / 16;
            page.pies.push_back(PrintPie{px + inset, py + inset, diameter - 2 * inset, start, span,
                                         true, statistics_ramp_colour(ramp, 9 - k), false, 0});
        }
    };
    rings(t.base_ramp, 0, 360);
    for (const StatisticsSlice& slice : t.slices) {
        rings(slice.ramp, slice.start_degrees, slice.span_degrees);
        page.pies.push_back(PrintPie{px, py, diameter, slice.start_degrees, slice.span_degrees,
                                     false, 0, true, kBlack});
    }
    page.pies.push_back(PrintPie{px, py, diameter, 0, 360, false, 0, true, kPieOutline});
    page.texts.push_back(centred(t.health_label, font, room_left, p.right, py + diameter + u / 2, m));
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
    return [table = statistics_table(s), line = print_drive_line(s)](const PrintGeometry& g,
                                                                    const PrintMetrics& m) {
        return print_layout_statistics(table, line, g, m);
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
