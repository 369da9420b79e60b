#include <algorithm>

#include "diagnostics/results.h"
#include "report/print_layout.h"
#include "view/colours.h"
#include "view/view.h"
#include "support/test_env.h"

namespace halvora {
namespace {

// A printer whose default font is 50 units high and whose Arial of height h takes h + h / 5
// per line; every character is 10 units wide.
PrintMetrics fake_metrics() {
    PrintMetrics m;
    m.line_height = [](const PrintFont& f) { return f.height ? f.height + f.height / 5 : 50; };
    m.text_width = [](const PrintFont&, const std::string& t) { return static_cast<int>(t.size()) * 10; };
    return m;
}

const PrintGeometry kSheet{2000, 1000, 20, 30};

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

std::vector<std::string> texts_of(const PrintJob& job) {
    std::vector<std::string> out;
    for (const PrintPage& p : job.pages)
        for (const PrintText& t : p.texts) out.push_back(t.text);
    return out;
}

TEST(PrintLayoutText, LogListingKeepsTheMarginsAndBreaksAfterTheLineThatReachesTheFoot) {
    const PrintMetrics m = fake_metrics();
    const PrintJob job = print_layout_text(kPrintLogJob, numbered_lines(40), TextListing::event_log,
                                           kSheet, m);
    EXPECT_EQ(job.name, "Varnic Pro Listing");
    // First page: lines from 30 + 50 on, while a line's bottom stays within the printable
    // area, 1000 - 2 x 30: the last one stands at 880 (80 + 16 x 50).
    ASSERT_EQ(job.pages.size(), 3u);
    ASSERT_EQ(job.pages[0].texts.size(), 17u);
    EXPECT_EQ(job.pages[0].texts.front().y, 80);
    EXPECT_EQ(job.pages[0].texts.back().y, 880);
    // Later pages start one line below twice the top offset.
    EXPECT_EQ(job.pages[1].texts.front().y, 110);
    EXPECT_EQ(job.pages[1].texts.front().text, "line 17");
    EXPECT_EQ(job.pages[1].texts.size(), 16u);
    for (const PrintPage& p : job.pages)
        for (const PrintText& t : p.texts) {
            EXPECT_EQ(t.x, 20);
            EXPECT_EQ(t.clip_right, 2000 - 80) << "lines past the right edge are cut there";
            EXPECT_LE(t.y + 50, 1000 - 60) << t.text << " would be cut at the page's foot";
            EXPECT_EQ(t.font, PrintFont{});
        }
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(texts_of(job), expected) << "every line once, in order, without its line end";
}

TEST(PrintLayoutText, LinesAreSplitAtEveryKindOfLineEnd) {
    const PrintJob job = print_layout_text(kPrintLogJob, "a\r\nb\nc\rd\r\n\r\ne", TextListing::event_log,
                                           kSheet, fake_metrics());
    EXPECT_EQ(texts_of(job), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
}

TEST(PrintLayoutText, AnExactlyFullPageEndsTheJobWithoutAnEmptyPage) {
    const PrintJob job = print_layout_text(kPrintLogJob, numbered_lines(17), TextListing::event_log,
                                           kSheet, fake_metrics());
    EXPECT_EQ(job.pages.size(), 1u);
    const PrintJob empty = print_layout_text(kPrintLogJob, "", TextListing::event_log, kSheet,
                                             fake_metrics());
    ASSERT_EQ(empty.pages.size(), 1u) << "an empty log still prints one (blank) page";
    EXPECT_TRUE(empty.pages[0].texts.empty());
}

TEST(PrintLayoutText, PropertiesListingStartsAtTheTopOfEveryPage) {
    const PrintJob job = print_properties_job(numbered_lines(30))(kSheet, fake_metrics());
    EXPECT_EQ(job.name, kPrintPropertiesJob);
    // Lines from 30 while the next stays above 1000 - 60: 30 .. 880, eighteen a page.
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].texts.size(), 18u);
    EXPECT_EQ(job.pages[0].texts.front().y, 30);
    EXPECT_EQ(job.pages[1].texts.front().y, 30);
    EXPECT_EQ(job.pages[1].texts.front().text, "line 18");
}

TEST(PrintLayoutText, AgreementIsWrappedAtWordsAndLaterPagesStartLower) {
    std::string paragraph;
    for (int i = 0; i < 60; ++i) paragraph += i ? " abcd" : "abcd";
    const PrintJob job = print_layout_agreement("Halvora EULA", paragraph + "\r\n\r\n" + numbered_lines(40),
                                                kSheet, fake_metrics());
    EXPECT_EQ(job.name, "Halvora EULA");
    // Characters of (2000 - 40) / 170 = 11 units: Arial of 22, lines of 26, 1900 units across
    // (190 characters); a page ends before a line whose bottom plus 30 would pass 1000.
    const std::vector<std::string> texts = texts_of(job);
    ASSERT_EQ(texts.size(), 43u);
    EXPECT_EQ(texts[0].size(), 189u);
    EXPECT_EQ(texts[0] + " " + texts[1], paragraph);
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(job.pages[0].texts[0].font, (PrintFont{22, false, false}));
    EXPECT_EQ(job.pages[0].texts[0].clip_right, 1920);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].texts.size(), 36u);
    EXPECT_EQ(job.pages[0].texts.back().y, 30 + 35 * 26);
    EXPECT_EQ(job.pages[1].texts.front().y, 60);
}

TEST(PrintLayoutText, PropertiesTooWideForThePageAreMadeSmallerNotCut) {
    PrintMetrics m = fake_metrics();
    // Characters as wide as a fifth of the font's height; the default font's are 10.
    m.text_width = [](const PrintFont& f, const std::string& t) {
        return static_cast<int>(t.size()) * (f.height ? std::max(1, f.height / 5) : 10);
    };
    const std::string wide = "Drive Properties" + std::string(284, ' ') + "x\r\nFrom Sector\r\n";
    const PrintJob job = print_properties_job(wide)(kSheet, m);
    ASSERT_EQ(job.pages.size(), 1u);
    ASSERT_EQ(job.pages[0].texts.size(), 2u);
    for (const PrintText& t : job.pages[0].texts) {
        EXPECT_TRUE(t.font.fixed);
        EXPECT_LE(m.text_width(t.font, t.text), 2000 - 80 - 20) << "fits across the page";
    }
    EXPECT_EQ(job.pages[0].texts[1].y, 30 + m.line_height(job.pages[0].texts[0].font));
    const PrintJob narrow = print_properties_job("From Sector\r\n")(kSheet, m);
    EXPECT_EQ(narrow.pages[0].texts[0].font, PrintFont{}) << "a table that fits keeps the font";
}

TEST(PrintLayoutText, CopiesRepeatTheWholeJobEachFromANewPage) {
    const PrintJob job = print_layout_text(kPrintLogJob, numbered_lines(40), TextListing::event_log,
                                           kSheet, fake_metrics());
    const auto pages = print_job_sequence(job, 2);
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[3], &job.pages[0]);
    EXPECT_EQ(pages[3]->texts.front().text, "line 0");
    EXPECT_EQ(print_job_sequence(job, 0).size(), 3u) << "at least one copy";
}

DiagnosticResult result(int32_t code, uint64_t sector, uint32_t severity, std::string label = {}) {
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = severity;
    r.label = std::move(label);
    return r;
}

TEST(PrintLayoutResults, HeadlinesForEveryCase) {
    struct Case {
        DiagnosticResult r;
        bool repaired, failed;
        const char* headline;
    };
    DiagnosticResult lost = result(31, 2048, 4);
    lost.parameter4 = 14336;
    const Case cases[] = {
        {result(-1, kInformationSector, 1), false, false, "Information only message"},
        {result(36, 0, 1, "Physical Drive "), false, false,
         "PASS - Physical Drive - Diagnostic check 36 at sector 0"},
        {result(36, 0, 1), false, false, "PASS - - Diagnostic check 36 at sector 0"},
        {lost, true, false, "PASS - Deleted partition at sector 2048 has been RESTORED!"},
        {result(48, 63, 1, "Boot Sector of C: "), true, false,
         "PASS - Boot Sector of C: - Diagnostic check 48 at sector 63 has been REPAIRED!"},
        {lost, true, true, "FAIL - Deleted partition at sector 2048 recovery FAILED!"},
        {result(48, 63, 4, "Boot Sector of C: "), true, true,
         "FAIL - Boot Sector of C: - Repair of check 48 at sector 63 has FAILED!"},
        {result(4, 5000000000, 5), false, false,
         "FAIL - Terminal Error - Bad block detected at sector 5000000000"},
        {lost, false, false, "Deleted partition detected - Sector 2048 to 16384 - Click to Explore"},
        {result(12, 0, 2, "Partition Table "), false, false,
         "FAIL - Minor Error - Diagnostic check 12 at sector 0"},
        {result(12, 0, 3), false, false, "FAIL - Moderate Error - Diagnostic check 12 at sector 0"},
    };
    for (const Case& c : cases) {
        DiagnosticResult r = c.r;
        r.repaired = c.repaired;
        r.repair_failed = c.failed;
        EXPECT_EQ(print_result_headline(r), c.headline);
    }
}

TEST(PrintLayoutResults, DescriptionFallsBackToTheCatalogueThenToAFixedText) {
    DiagnosticResult r = result(12, 0, 2);
    EXPECT_EQ(print_result_description(r), "Further details about this error are unavailable");
    r.message = "The partition table is damaged.";
    EXPECT_EQ(print_result_description(r), "The partition table is damaged.");
    r.detail = "Entry 2 points past the end of the disk.";
    EXPECT_EQ(print_result_description(r), "Entry 2 points past the end of the disk.");
}

TEST(PrintLayoutResults, PagesCarryTheTitleAndNoLineRunsPastTheFoot) {
    // u = (2000 - 100) / 100 = 19; lines 22 high.
    const PrintMetrics m = fake_metrics();
    std::vector<DiagnosticResult> results;
    for (int i = 0; i < 60; ++i) {
        DiagnosticResult r = result(12, static_cast<uint64_t>(i), 2);
        // Every fourth description wraps over three lines of the 1900 - 8u = 1748 wide area.
        r.detail = i % 4 ? "short" : std::string(400, 'x');
        results.push_back(r);
    }
    // And one far longer than a page: it must continue, not run off.
    DiagnosticResult huge = result(12, 99, 3);
    for (int i = 0; i < 80; ++i) huge.detail += "word" + std::to_string(i) + std::string(150, 'y') + " ";
    results.push_back(huge);

    const PrintJob job = print_layout_results(results, "Disk 0 (8.00 MB) - N/A", kSheet, m);
    EXPECT_EQ(job.name, "Halvora Professional - Diagnostic Results");
    ASSERT_GT(job.pages.size(), 4u);
    const int u = print_report_unit(kSheet);
    EXPECT_EQ(u, 19);
    for (size_t p = 0; p < job.pages.size(); ++p) {
        const auto& texts = job.pages[p].texts;
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts[0].text, "Halvora Professional - Diagnostic Results");
        EXPECT_EQ(texts[0].font.height, 2 * u);
        EXPECT_EQ(texts[0].y, p == 0 ? 30 + u : 60) << "page " << p;
        EXPECT_EQ(texts[1].text, "Disk 0 (8.00 MB) - N/A");
        for (size_t i = 2; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].x, 20 + 4 * u);
            EXPECT_LE(texts[i].y + m.line_height(texts[i].font), 1000 - 60)
                << "page " << p << " line " << texts[i].text.substr(0, 20);
            EXPECT_LE(m.text_width(texts[i].font, texts[i].text), 2000 - 80 - 20 - 8 * u)
                << "wrapped within the text area";
        }
    }
    // Each result that fits on a page is kept whole: its headline and description together.
    for (const PrintPage& page : job.pages)
        for (size_t i = 2; i < page.texts.size(); ++i)
            if (page.texts[i].text.rfind("FAIL - Minor", 0) == 0) {
                ASSERT_LT(i + 1, page.texts.size()) << page.texts[i].text;
                EXPECT_NE(page.texts[i + 1].text.rfind("FAIL", 0), 0u);
            }
    // Nothing is lost: every headline appears once, in order.
    int headlines = 0;
    for (const std::string& t : texts_of(job)) headlines += t.rfind("FAIL - ", 0) == 0;
    EXPECT_EQ(headlines, 61);
}

TEST(PrintLayoutStatistics, TablePieAndLabelOnOnePage) {
    test::TestEnv env;
    auto s = env.session();
    s->main.selected_drive_text = "Disk 0 (8.00 MB)";
    s->partitions.resize(2);
    s->partitions[0].end = 16383;
    s->partitions[1].online = true;
    s->layout.online_count = 1;
    s->diag.stats.tests = 9;
    s->diag.stats.errors = 1;
    s->diag.stats.boot_sector_errors = 1;
    {
        std::lock_guard<std::mutex> hold(s->diag.results.lock);
        s->diag.results.items.push_back(result(-1, kInformationSector, 1));
        s->diag.results.items.push_back(result(48, 2048, 4, "Boot Sector of C: "));
    }
    // The page prints what the statistics tab computes.
    const StatisticsFigures t = view_statistics_figures(*s, s->partitions);
    ASSERT_EQ(t.rows.size(), 10u);
    EXPECT_EQ(t.rows[2].label, "Boot Sector Errors");
    EXPECT_EQ(t.rows[2].before_number, "1 (1)");
    EXPECT_EQ(t.rows[7].before_number, "1 (10)");
    EXPECT_EQ(t.rows[7].before_percent, "10.00%");
    EXPECT_FALSE(t.after);
    ASSERT_EQ(t.slices.size(), 1u);
    EXPECT_DOUBLE_EQ(t.slices[0].span_degrees, 36.0);

    s->repair_stats.repairs_performed = true;
    s->repair_stats.boot_sector_repairs = 1;
    s->repair_stats.online_after = 1;
    s->diag.results.items[1].repaired = true;
    const StatisticsFigures after = view_statistics_figures(*s, s->partitions);
    const auto after_texts = texts_of(print_layout_statistics(after, "Disk 0 (8.00 MB)", "x", kSheet, fake_metrics()));
    for (const char* want : {"Before", "After", "10 (10)", "100.00%"})
        EXPECT_NE(std::find(after_texts.begin(), after_texts.end(), want), after_texts.end()) << want;
    s->repair_stats = RepairStatistics{};
    s->diag.results.items[1].repaired = false;

    const PrintJob job = print_statistics_job(*s)(kSheet, fake_metrics());
    EXPECT_EQ(job.name, "Halvora Professional - Statistics");
    ASSERT_EQ(job.pages.size(), 1u);
    const auto texts = texts_of(job);
    for (const char* want : {"Halvora Professional - Statistics", "Disk 0 (8.00 MB) - N/A", "Before",
                             "Number", "%", "Bad Sectors", "Total Sectors", "Poor"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "After"), texts.end()) << "no repair yet";
    EXPECT_EQ(job.pages[0].boxes.at(0).fill_rgb, 0xC8C8FAu) << "the header band";
    // Eight grey rings, eight rings of the slice, its outline and the rim.
    EXPECT_EQ(job.pages[0].pies.size(), 18u);
    const ViewRgb grey = ramp_colour(Ramp::grey, 9);
    EXPECT_EQ(job.pages[0].pies[0].fill_rgb, uint32_t{grey.r} << 16 | uint32_t{grey.g} << 8 | grey.b);
}

// A4 at 600 dots per inch with quarter-inch margins, as the PDF printer reports it, and a
// printer whose characters are six tenths of their font's height wide; its default font is
// 10 points (83 dots).
const PrintGeometry kA4{4961, 7016, 150, 150, 600};

PrintMetrics proportional_metrics() {
    PrintMetrics m;
    m.line_height = [](const PrintFont& f) {
        const int h = f.height ? f.height : 83;
        return h + h / 5;
    };
    m.text_width = [](const PrintFont& f, const std::string& t) {
        return static_cast<int>(t.size()) * (f.height ? f.height : 83) * 6 / 10;
    };
    return m;
}

// Everything a long log line says, pieces joined again at the blank each broke at.
std::string joined(const std::vector<PrintText>& pieces) {
    std::string out;
    for (const PrintText& t : pieces) out += (out.empty() ? "" : " ") + t.text;
    return out;
}

TEST(PrintLegibility, ReportUnitAndLeastFontSize) {
    // 9 points at 600 dots per inch: 75 dots. The report's own unit, (4961 - 750) / 100 = 42
    // dots, would be 5 points.
    EXPECT_EQ(print_least_font_height(kA4), 75);
    EXPECT_EQ(print_report_unit(kA4), 75);
    EXPECT_EQ(print_least_font_height(PrintGeometry{2480, 3508, 50, 50, 300}), 38);
    EXPECT_EQ(print_report_unit(PrintGeometry{20000, 3508, 50, 50, 300}), 197) << "a wide sheet's own unit";
    EXPECT_EQ(print_least_font_height(kSheet), 1) << "no resolution, no least size";
}

// Every print job on A4: no text below 9 points (the default font is 10), none wider than the
// printable width from where it stands, none past the page's foot.
TEST(PrintLegibility, EveryJobIsLegibleAndNoLineRunsPastTheRightEdge) {
    const PrintMetrics m = proportional_metrics();
    const int least = print_least_font_height(kA4);
    const int right = 4961 - 4 * 150;

    const std::string result_line =
        "December 17, 14:05:09 - FAIL - Boot Sector of C: - Major Error - Diagnostic check 48 at "
        "sector 5000000000 - (Code 3A)";
    std::string log;
    for (int i = 0; i < 80; ++i) log += "December 17, 14:05:09 - Line " + std::to_string(i) + "\r\n";
    log += result_line + "\r\n";

    // A properties table of twelve columns of 20 characters is too wide even at the least size.
    auto cell = [](std::string t) {
        t.resize(20, ' ');
        return t;
    };
    std::string table = cell("Drive Properties");
    for (int c = 0; c < 12; ++c) table += cell("Partition " + std::to_string(c));
    table += "\r\n" + cell("From Sector");
    for (int c = 0; c < 12; ++c) table += cell(std::to_string(1000000 * c));
    table += "\r\n";

    std::string long_label;
    for (int i = 0; i < 9; ++i) long_label += "Partition ";
    DiagnosticResult headline_wide = result(48, 5000000000ull, 1, long_label);
    headline_wide.detail = std::string(300, 'd');
    std::vector<DiagnosticResult> results(40, result(12, 7, 2, "Partition Table "));
    results.push_back(headline_wide);

    std::string agreement;
    for (int i = 0; i < 400; ++i) agreement += "word ";

    test::TestEnv env;
    auto s = env.session();
    s->main.selected_drive_text = "Disk 0 (8.00 MB)";
    s->partitions.resize(1);
    const StatisticsFigures figures = view_statistics_figures(*s, s->partitions);

    const PrintJob jobs[] = {
        print_layout_text(kPrintLogJob, log, TextListing::event_log, kA4, m),
        print_properties_job(table)(kA4, m),
        print_layout_results(results, "Disk 0 (8.00 MB) - N/A", kA4, m),
        print_layout_agreement("Halvora EULA", agreement, kA4, m),
        print_layout_statistics(figures, "Disk 0 (8.00 MB)", "Disk 0 (8.00 MB) - N/A", kA4, m),
    };
    for (const PrintJob& job : jobs)
        for (const PrintPage& page : job.pages)
            for (const PrintText& t : page.texts) {
                EXPECT_TRUE(t.font.height == 0 || t.font.height >= least)
                    << job.name << ": " << t.text << " at " << t.font.height;
                EXPECT_LE(t.x + m.text_width(t.font, t.text), right) << job.name << ": " << t.text;
                if (t.clip_right) {
                    EXPECT_LE(t.x + m.text_width(t.font, t.text), t.clip_right) << t.text;
                }
                EXPECT_LE(t.y + m.line_height(t.font), 7016 - 300) << job.name << ": " << t.text;
            }

    // The log's result line is wrapped, not cut: its sector number is printed, the line after
    // the first stands four characters in.
    const std::vector<PrintText>& end = jobs[0].pages.back().texts;
    ASSERT_GE(end.size(), 2u);
    const std::vector<PrintText> pieces(end.end() - 2, end.end());
    EXPECT_EQ(joined(pieces), result_line);
    EXPECT_EQ(pieces[0].x, 150);
    EXPECT_EQ(pieces[1].x, 150 + m.text_width(PrintFont{}, "    "));
    EXPECT_NE(pieces[1].text.find("5000000000"), std::string::npos) << pieces[1].text;

    // The properties table went down to the least size, then into blocks of the columns that
    // fit across (4211 / 45 = 93 characters: the row names and four columns, the last without
    // its trailing blanks), each under the row names again; every cell is printed once.
    const std::vector<std::string> props = texts_of(jobs[1]);
    EXPECT_EQ(jobs[1].pages[0].texts[0].font, (PrintFont{least, false, true}));
    ASSERT_EQ(props.size(), 3u * 2 + 2);
    for (int b = 0; b < 3; ++b) {
        std::string names = "Drive Properties    ", sectors = "From Sector         ";
        for (int c = 4 * b; c < 4 * b + 4; ++c) {
            names += cell("Partition " + std::to_string(c));
            sectors += cell(std::to_string(1000000 * c));
        }
        while (names.back() == ' ') names.pop_back();
        while (sectors.back() == ' ') sectors.pop_back();
        EXPECT_EQ(props[3 * static_cast<size_t>(b)], names);
        EXPECT_EQ(props[3 * static_cast<size_t>(b) + 1], sectors);
        if (b < 2) {
            EXPECT_EQ(props[3 * static_cast<size_t>(b) + 2], "");
        }
    }
    for (const PrintText& t : jobs[1].pages[0].texts) EXPECT_EQ(t.x, 150);

    // The long headline keeps its sector, its continuations 2u further in.
    const std::vector<PrintText>& report = jobs[2].pages.back().texts;
    const auto first = std::find_if(report.begin(), report.end(), [](const PrintText& t) {
        return t.text.rfind("PASS - Partition", 0) == 0;
    });
    ASSERT_NE(first, report.end());
    std::vector<PrintText> headline{*first};
    for (auto t = first + 1; t != report.end() && t->x == first->x + 2 * 75; ++t) headline.push_back(*t);
    ASSERT_GE(headline.size(), 2u);
    EXPECT_EQ(joined(headline), "PASS - " + long_label + "- Diagnostic check 48 at sector 5000000000");
    EXPECT_EQ(headline.back().text.substr(headline.back().text.size() - 10), "5000000000");
}

// A listing line that fits is printed as it stands, blanks and all; one that does not keeps
// every character but the blank it breaks at, and blanks that would open a continuation.
TEST(PrintLegibility, WrappingKeepsTheColumnsOfLinesThatFit) {
    const PrintMetrics m = fake_metrics();  // 10 units a character, 1900 across: 190 characters
    const std::string fits = "   Start Sector     2048        End Sector";
    const std::string words = std::string(185, 'a') + "      b " + std::string(300, 'c');
    const PrintJob job = print_layout_text(kPrintLogJob, fits + "\r\n" + words + "\r\n",
                                           TextListing::event_log, kSheet, m);
    EXPECT_EQ(texts_of(job), (std::vector<std::string>{fits, std::string(185, 'a'), "b",
                                                       std::string(186, 'c'), std::string(114, 'c')}));
    EXPECT_EQ(job.pages[0].texts[1].x, 20);
    EXPECT_EQ(job.pages[0].texts[2].x, 60);
    EXPECT_EQ(job.pages[0].texts[3].x, 60);
    EXPECT_EQ(job.pages[0].texts[4].x, 60);
}

}  // namespace
}  // namespace halvora
