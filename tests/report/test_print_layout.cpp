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

}  // namespace
}  // namespace halvora
