/*
 * Runs the halvora command line as a child process and checks its PDF output by turning each PDF
 * back into text with pdftotext. Cli runs every command with its config and state folders under
 * one scratch folder, so the runs made through one Cli share a log file and settings. lines_of and
 * pdf_text reduce both the terminal output and the PDF text to trimmed, non-blank lines, so the
 * two can be compared line by line. Tests that need the PDF helper and pdftotext skip themselves
 * through NEEDS_PDF when either is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

namespace fs = std::filesystem;

struct Cli {
    std::string dir = scratch_dir();

    ToolRun run(std::vector<std::string> args) const {
        // --no-probe and the two folders come before the test's own arguments, so every run reads
        // and writes its config and state under dir.
        std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", dir + "/config",
                                         "--temp-dir", dir + "/state"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }
    std::string log_file() const { return dir + "/state/Halvora.log"; }
};

std::string file_text(const std::string& path) {
    auto b = read_file_bytes(path);
    return {b.begin(), b.end()};
}

// The lines of a text without their ends and trailing blanks, blank lines left out.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Trailing blanks go first, so a line made only of \r, blanks or form feeds ends up empty,
        // find_first_not_of returns npos, and the line is dropped; pdftotext marks page breaks
        // with \f.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\f'))
            line.pop_back();
        const size_t first = line.find_first_not_of(" \f");
        if (first != std::string::npos) out.push_back(line.substr(first));
    }
    return out;
}

std::string pdf_text(const std::string& pdf, const char* options = "-layout") {
    // "-" sends the text to standard output, and -layout keeps each row's columns on one line as
    // they sit on the page.
    return run_tool({"pdftotext", options, pdf, "-"}).output;
}

bool pdf_tools_here() {
    // The helper must sit beside the binary under test; a helper that is only in an installed
    // folder does not count here.
    const std::string twin = fs::path(HALVORA_CLI_PATH).parent_path() / "halvora-pdf";
    return fs::exists(twin) && run_tool({"pdftotext", "-v"}).status == 0;
}

#define NEEDS_PDF()                                                                      \
    if (!pdf_tools_here()) GTEST_SKIP() << "halvora-pdf (the desktop program's build) and " \
                                           "pdftotext are needed"

TEST(CommandLinePdf, LogShowPrintsTheListingAndLeavesTheLogFile) {
    NEEDS_PDF();
    Cli cli;
    // Three runs fill the log file, so the listing holds more than the current run's own lines.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cli.run({"settings", "show"}).status, 0);
    const std::string log = file_text(cli.log_file());
    const std::string pdf = cli.dir + "/log.pdf";
    auto shown = cli.run({"log", "show", "--pdf", pdf});
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown.output, "") << "nothing on the terminal, not even Qt's notes";
    // The log as it stands in this run: the file, then the run's blank stamped line and start.
    const auto printed = lines_of(pdf_text(pdf));
    const auto before = lines_of(log);
    ASSERT_EQ(printed.size(), before.size() + 2);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), printed.begin()));
    // " - Logging Started" is 18 characters long, so the substring is exactly the end of the last
    // line.
    EXPECT_EQ(printed.back().substr(printed.back().size() - 18), " - Logging Started");
    EXPECT_NE(run_tool({"pdfinfo", pdf}).output.find("Varnic Pro Listing"), std::string::npos);
    // Showing the log writes the PDF but leaves the log file on disk byte for byte as it was.
    EXPECT_EQ(file_text(cli.log_file()), log);
}

TEST(CommandLinePdf, ReplacingAsksAndAnUnwritablePathFails) {
    NEEDS_PDF();
    Cli cli;
    const std::string pdf = cli.dir + "/log.pdf";
    write_file_bytes(pdf, {'x'});
    // --no answers the replace prompt, and the answer is echoed after [y/N]; status 8 reports the
    // refusal, and the old single byte is kept.
    auto kept = cli.run({"--no", "log", "show", "--pdf", pdf});
    EXPECT_EQ(kept.status, 8);
    EXPECT_NE(kept.output.find("The file " + pdf + " already exists. Do you want to replace the "
                               "existing file? [y/N] no"),
              std::string::npos) << kept.output;
    EXPECT_EQ(file_text(pdf), "x");

    auto replaced = cli.run({"--yes", "log", "show", "--pdf", pdf});
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(file_text(pdf).substr(0, 5), "%PDF-");

    auto missing = cli.run({"log", "show", "--pdf", cli.dir + "/missing/log.pdf"});
    EXPECT_EQ(missing.status, 8);
    EXPECT_NE(missing.output.find("File Error: Unable to create output file."), std::string::npos)
        << missing.output;
    // A failed write must not create the missing parent folder.
    EXPECT_FALSE(fs::exists(cli.dir + "/missing"));
}

TEST(CommandLinePdf, ScanAndPropertiesPrintTheirReports) {
    NEEDS_PDF();
    Cli cli;
    const std::string image = cli.dir + "/disk.img";
    // 40960 sectors of 512 bytes are 20,971,520 bytes, or 20 MiB, which the report shows as 20.00
    // MB.
    make_sparse_file(image, 40960ull * 512);
    // Three primary partitions: a type-6 one formatted as FAT16 below, then a type-1 one and a
    // type-7 one that stay empty, with the last running to the disk's end.
    sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\nstart=32048, size=4096, type=1\n"
                        "start=36144, type=7\n");
    make_fs_at(image, 2048, 30000, "fat16", {"-i", "C0FFEE11"});

    const std::string report = cli.dir + "/report.pdf";
    auto scan = cli.run({"--disk", image, "scan", "0", "--pdf", report});
    // Status 4 is accepted as well, since the empty entries may give findings; only the report's
    // text is checked.
    EXPECT_EQ(scan.status == 0 || scan.status == 4, true) << scan.output;
    const auto lines = lines_of(pdf_text(report));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Halvora Professional - Diagnostic Results");
    // rfind from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(lines[1].rfind("Disk 0 (20.00 MB) - ", 0), 0u) << lines[1];
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "PASS - Partition Table - Diagnostic check 4 at sector 0"),
              lines.end());

    const std::string props = cli.dir + "/props.pdf";
    auto printed = cli.run({"--disk", image, "properties", "0", "--pdf", props});
    ASSERT_EQ(printed.status, 0) << printed.output;
    EXPECT_EQ(printed.output, "");
    auto shown = cli.run({"--disk", image, "properties", "0"});
    // Word for word: a PDF's text does not keep the blanks that line the columns up.
    auto words = [](const std::vector<std::string>& text) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : text) {
            std::istringstream in(line);
            out.emplace_back();
            for (std::string w; in >> w;) out.back().push_back(w);
        }
        return out;
    };
    auto expected = lines_of(shown.output);
    // The label and the device line: the printout is the table's text form.
    expected.erase(expected.begin());
    ASSERT_EQ(expected.back().rfind("Device: ", 0), 0u) << expected.back();
    expected.pop_back();
    // Five columns of 23 characters are too wide for A4 in the least font size (9 points): the
    // last column follows in a second block, under the row names again.
    std::vector<std::string> blocks;
    // For a row of 115 characters (five columns of 23), the first block takes characters 0 to 91.
    for (const std::string& line : expected) blocks.push_back(line.substr(0, 4 * 23));
    // The second block takes the 23-character row name plus characters 92 to 114.
    for (const std::string& line : expected) blocks.push_back(line.substr(0, 23) + line.substr(4 * 23));
    // Comparing word lists ignores how the blanks are spread between the columns.
    EXPECT_EQ(words(lines_of(pdf_text(props))), words(blocks));
}

TEST(CommandLine, LogDisableEmptiesTheLogAndEnableSaysItIsOn) {
    Cli cli;
    ASSERT_EQ(cli.run({"settings", "show"}).status, 0);
    ASSERT_FALSE(file_text(cli.log_file()).empty());
    auto disabled = cli.run({"log", "disable"});
    EXPECT_EQ(disabled.status, 0);
    EXPECT_EQ(disabled.output, "");
    EXPECT_EQ(file_text(cli.log_file()), "") << "written empty at exit while logging is off";

    auto enabled = cli.run({"log", "enable"});
    EXPECT_EQ(enabled.status, 0);
    // After a disable run, the next enable run still reports logging as already on.
    EXPECT_EQ(enabled.output, "halvora: logging is on already\n");
    const std::string log = file_text(cli.log_file());
    EXPECT_EQ(lines_of(log).size(), 2u) << log;  // the run's blank stamped line and its start
    EXPECT_NE(log.find(" - Logging Started\r\n"), std::string::npos);
}

}  // namespace

// Where halvora finds halvora-pdf: beside itself (the build tree) or, as installed, in
// ../libexec/halvora from its own folder; a halvora without it says where it looked.
TEST(CommandLinePdf, TheHelperIsFoundBesideOrInTheInstalledHelpersFolder) {
    NEEDS_PDF();
    const std::string twin = fs::path(HALVORA_CLI_PATH).parent_path() / "halvora-pdf";
    struct Layout {
        const char* name;
        const char* helper;  // where halvora-pdf goes, from the tree's root; "" for nowhere
    };
    const Layout layouts[] = {
        {"beside", "bin/halvora-pdf"},
        {"installed", "libexec/halvora/halvora-pdf"},
        {"missing", ""},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        Cli cli;
        const std::string tree = cli.dir + "/" + l.name;
        fs::create_directories(tree + "/bin");
        // The copy looks for its helper relative to its own folder, so each layout is tested apart
        // from the build folder.
        fs::copy_file(HALVORA_CLI_PATH, tree + "/bin/halvora");
        // *l.helper is false only for the empty string of the missing layout.
        if (*l.helper) {
            fs::create_directories(fs::path(tree + "/" + l.helper).parent_path());
            fs::copy_file(twin, tree + "/" + l.helper);
        }
        const std::string image = cli.dir + "/disk.img";
        make_sparse_file(image, 4096ull * 512);
        // The partition is never formatted; a partition table is enough for properties here.
        sfdisk_write(image, "label: dos\nstart=2048, type=6\n");
        const std::string pdf = cli.dir + "/props.pdf";
        const ToolRun r = run_tool({tree + "/bin/halvora", "--no-probe", "--config-dir", cli.dir + "/config",
                                    "--temp-dir", cli.dir + "/state", "--disk", image, "properties",
                                    "0", "--pdf", pdf});
        if (*l.helper) {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(file_text(pdf).substr(0, 5), "%PDF-");
        } else {
            EXPECT_EQ(r.status, 8);
            // The message lists the installed place as bin/../libexec without normalising the
            // path.
            EXPECT_EQ(r.output, "halvora: --pdf needs halvora-pdf (looked for " + tree + "/bin/halvora-pdf and " +
                                    tree + "/bin/../libexec/halvora/halvora-pdf); it is built and "
                                    "installed with the desktop program\n");
            EXPECT_FALSE(fs::exists(pdf));
        }
    }
}
