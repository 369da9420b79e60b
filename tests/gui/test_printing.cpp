/*
 * Exercises the main window's event log commands and every print job end to end: the log dialog,
 * disabling and enabling logging, clearing and saving, and printing the log, the diagnostic
 * report, the statistics and the drive properties. Printing never reaches a printer: SetUp
 * installs print_dialog_hook so each print dialog becomes a call that counts itself and either
 * cancels, when pdf_target is empty, or sends output to the PDF named there with the chosen copy
 * count. The PDFs are read back with pdftotext through run and pdf_pages and compared line by line
 * with the layout and the log. Messages and file dialogs go to env.ui, which records them and
 * hands out queued answers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/log_menu.h"
#include "app/settings.h"
#include "diagnostics/results.h"
#include "event_log_dialog.h"
#include "main_window.h"
#include "print_dialog.h"
#include "qt_print.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "report/print_layout.h"
#include "structures/layout.h"
#include "structures/properties.h"
#include "support/images.h"
#include "support/test_env.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

namespace fs = std::filesystem;
using halvora::test::TestEnv;

// Prefix every log line carries in these tests; expected log texts are built from it.
const std::string kStamp = "March 7, 09:05:03 - ";

std::string slurp(const std::string& path) {
    // Binary mode keeps the \r\n line ends exactly as the log file holds them.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard output of a command (the PDF tools).
std::string run(const std::string& command) {
    // Reads the pipe until fread returns 0; a failed popen gives an empty string and the exit
    // status is ignored, so SetUp treats empty output as a missing tool.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// The pages of a PDF as pdftotext reads them, each a list of its non-blank lines.
std::vector<std::vector<std::string>> pdf_pages(const std::string& pdf) {
    const std::string text = run("pdftotext -layout '" + pdf + "' -");
    // Starts with one page so text before the first form feed lands on page one.
    std::vector<std::vector<std::string>> pages(1);
    std::string line;
    // Trims blanks at both ends of the pending line and keeps it only if something is left, then
    // starts a new line.
    auto flush = [&] {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) pages.back().push_back(line.substr(first));
        line.clear();
    };
    // Form feeds split pages and newlines split lines, so "  a \n\n b\fc\n\f" becomes
    // {{"a","b"},{"c"}}: the blank line is dropped and the empty page after the final form feed is
    // popped below.
    for (char c : text) {
        if (c == '\f') {
            flush();
            pages.emplace_back();
        } else if (c == '\n') {
            flush();
        } else {
            line += c;
        }
    }
    flush();
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

struct PrintingGui : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    QtUi qt_ui;
    std::unique_ptr<MainWindow> window;
    // An alias for the recorded message boxes, so tests can clear and inspect them directly.
    std::vector<Message>& boxes = env.ui.messages;
    std::string pdf_target;
    int copies = 1;
    int dialogs = 0;

    void SetUp() override {
        ASSERT_FALSE(run("command -v pdftotext").empty()) << "poppler-utils (scripts/setup) is needed";
        // Uses the FAT16 test image with the partition lines given here.
        s = test::fat16_disk_session(env, "start=32048, size=4096, type=1\nstart=36144, type=7\n");
        // Replaces every print dialog for the window built below; each call is counted in dialogs.
        print_dialog_hook() = [this](QPrinter& printer) {
            ++dialogs;
            if (pdf_target.empty()) return false;  // Cancel
            print_setup_pdf(printer, pdf_target);
            printer.setCopyCount(copies);
            return true;
        };
        window = std::make_unique<MainWindow>(*s, qt_ui);
        window->start();
    }
    // Chooses the last drive box item starting with "Disk 0 (" and checks that the session
    // recorded it; rfind at 0 acts as a starts-with test.
    void select_disk() {
        auto* box = window->findChild<QComboBox*>(QStringLiteral("c%1").arg(ctl_drive_box));
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).startsWith(QStringLiteral("Disk 0 ("))) box->setCurrentIndex(i);
        ASSERT_EQ(s->main.selected_drive_text.rfind("Disk 0 (", 0), 0u);
    }
    void TearDown() override {
        // The hook is shared and captures this, so it is cleared before the fixture is destroyed.
        print_dialog_hook() = nullptr;
    }
};

TEST_F(PrintingGui, ViewLogShowsTheLogAndCopyTakesItAllKeepingTheSelection) {
    log_append(*s, "Boot Sector Analysis Selected\r\n");
    const std::string text = log_text(*s);
    bool seen = false;
    // on_modal runs the callback while the named dialog is open modally; log_choice below returns
    // only after the dialog is closed.
    test::on_modal("event_log_dialog", [&](QDialog* d) {
        seen = true;
        EXPECT_TRUE(s->main.modal_open.load()) << "Diagnose waits for the dialog";
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Event Log"));
        auto* box = d->findChild<QTextEdit*>(QStringLiteral("c1017"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isReadOnly());
        // The box shows plain \n line ends while the log keeps \r\n.
        EXPECT_EQ(box->toPlainText().toStdString(),
                  kStamp + "Logging Started\n" + kStamp + "Boot Sector Analysis Selected\n");
        // The box is a copy: later lines do not appear in it.
        log_append(*s, "Diagnostics Started\r\n");
        EXPECT_EQ(box->toPlainText().count(QStringLiteral("\n")), 2);

        // At 600 by 400 the text box fills the width less a 2 pixel margin each side, with the
        // button row under it.
        d->resize(600, 400);
        QApplication::processEvents();
        EXPECT_EQ(box->geometry(), QRect(2, 2, 596, 370));
        const std::pair<int, QRect> buttons[] = {{1135, QRect(2, 375, 60, 20)},
                                                 {1119, QRect(64, 375, 60, 20)},
                                                 {1120, QRect(126, 375, 60, 20)},
                                                 {1, QRect(538, 375, 60, 20)}};
        for (const auto& [id, rect] : buttons) {
            auto* b = d->findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(b->geometry(), rect) << id;
        }
        EXPECT_TRUE(d->findChild<QPushButton*>(QStringLiteral("c1"))->isDefault());

        // A partial selection from 3 to 8 checks that Copy takes the whole log and leaves the
        // selection as it was.
        QTextCursor part = box->textCursor();
        part.setPosition(3);
        part.setPosition(8, QTextCursor::KeepAnchor);
        box->setTextCursor(part);
        // Cleared so the text found below can only come from the Copy button.
        QApplication::clipboard()->clear();
        d->findChild<QPushButton*>(QStringLiteral("c1120"))->click();
        // The log's text form, line ends as Save writes them, without the line logged since.
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                  kStamp + "Logging Started\r\n" + kStamp + "Boot Sector Analysis Selected\r\n");
        EXPECT_EQ(box->textCursor().selectionStart(), 3);
        EXPECT_EQ(box->textCursor().selectionEnd(), 8);
        d->findChild<QPushButton*>(QStringLiteral("c1"))->click();
    });
    window->log_choice(logm_view);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(s->main.modal_open.load());
    // The log from before viewing is still its prefix; viewing only added the line appended inside
    // the dialog.
    EXPECT_EQ(text, log_text(*s).substr(0, text.size()));
}

TEST_F(PrintingGui, DisableThenEnableLoggingWritesExactlyTheStartLines) {
    log_append(*s, "Boot Sector Analysis Selected\r\n");
    log_write_file(*s);
    const std::string written = slurp(log_file_path(*s));
    log_append(*s, "Diagnostics Started\r\n");  // in the file at once: kept through the disable

    window->log_choice(logm_disable);
    EXPECT_FALSE(log_is_on(*s));
    const auto off = log_menu_items(*s);
    // With logging off, each of the six items is greyed except Enable.
    ASSERT_EQ(off.size(), 6u);
    for (const MenuItem& item : off) EXPECT_EQ(item.greyed, item.id != logm_enable) << item.text;
    // Logged while off, so it must not appear in the log after re-enabling.
    log_append(*s, "User cancelled diagnostics\r\n");

    // A stale menu's View Log says that logging is off.
    window->log_choice(logm_view);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "No log information is current stored\r\nPlease select create log to turn on logging");
    EXPECT_EQ(boxes[0].caption, "Logging not enabled");
    EXPECT_EQ(boxes[0].icon, Icon::warning);

    window->log_choice(logm_enable);
    // After enabling, the log is the written file, the line appended before the disable, a stamped
    // empty line and "Logging Started"; the line logged while off is absent.
    EXPECT_EQ(log_text(*s), written + kStamp + "Diagnostics Started\r\n" + kStamp + "\r\n" + kStamp +
                                "Logging Started\r\n");
    // With logging on, only Enable is greyed.
    for (const MenuItem& item : log_menu_items(*s)) EXPECT_EQ(item.greyed, item.id == logm_enable);
    EXPECT_EQ(boxes.size(), 1u) << "neither command shows a message";
}

TEST_F(PrintingGui, ClearAsksAndSaveWritesWholeOrNothing) {
    log_write_file(*s);
    // No keeps both the log file and its text.
    env.ui.answer(Answer::no);
    window->log_choice(logm_clear);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to CLEAR the event log?");
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_TRUE(fs::exists(log_file_path(*s)));

    env.ui.answer(Answer::yes);
    window->log_choice(logm_clear);
    EXPECT_EQ(boxes.back().text, "Event log cleared successfully.");
    EXPECT_FALSE(fs::exists(log_file_path(*s)));
    EXPECT_EQ(log_text(*s), "");

    // Saving into a folder that does not exist leaves nothing behind.
    log_append(*s, "Diagnostics Started\r\n");
    // Queues the path the save dialog returns; its folder does not exist, so the write fails.
    env.ui.file_choices.push_back(env.file("missing/Event_log.txt"));
    window->log_choice(logm_save);
    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    EXPECT_EQ(env.ui.file_dialogs[0].proposed_name, "Event_log.txt");
    EXPECT_EQ(boxes.back().text, "Unable to create output file.");
    EXPECT_EQ(boxes.back().caption, "File Error");
    EXPECT_FALSE(fs::exists(env.file("missing")));
}

TEST_F(PrintingGui, FourPrintJobsMakePdfsWithEveryLineOnItsPage) {
    // The event log, long enough for several pages.
    for (int i = 0; i < 150; ++i) log_append(*s, "Line " + std::to_string(i) + " of the listing\r\n");
    pdf_target = env.file("log.pdf");
    window->log_choice(logm_print);
    ASSERT_TRUE(fs::exists(pdf_target));
    auto pages = pdf_pages(pdf_target);
    ASSERT_GE(pages.size(), 3u);
    {
        // Lays the same log out again on an identically set up printer to check that the PDF
        // breaks pages where the layout does.
        QPrinter printer(QPrinter::HighResolution);
        print_setup_pdf(printer, env.file("unused.pdf"));
        // print_log_job gives a callable that builds the pages from a page geometry and font
        // metrics.
        const PrintJob job = print_log_job(*s)(print_geometry(printer), print_metrics(printer));
        ASSERT_EQ(job.pages.size(), pages.size()) << "the PDF breaks its pages where the layout does";
        for (size_t p = 0; p < pages.size(); ++p) {
            std::vector<std::string> expected;
            for (const PrintText& t : job.pages[p].texts) expected.push_back(t.text);
            EXPECT_EQ(pages[p], expected) << "page " << p;
        }
    }
    // Every PDF line joined in order must equal the log's lines with \r and trailing blanks
    // stripped, as pdf_pages strips them.
    std::vector<std::string> all, expected;
    for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
    std::istringstream log(log_text(*s));
    for (std::string line; std::getline(log, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        expected.push_back(line);
    }
    EXPECT_EQ(all, expected) << "every line once, none cut off between pages";
    EXPECT_EQ(all.back(), kStamp + "Line 149 of the listing");
    // pdfinfo reports the document title the log job sets.
    EXPECT_EQ(run("pdfinfo '" + pdf_target + "' | grep ^Title").find("Varnic Pro Listing") !=
                  std::string::npos, true);

    // The diagnostic report of a selected drive, with enough results for two pages.
    select_disk();
    {
        std::lock_guard<std::mutex> hold(s->diag.results.lock);
        // 120 results with severity cycling 2, 3, 4, all with long details, fill more than one
        // page.
        for (int i = 0; i < 120; ++i) {
            DiagnosticResult r;
            r.check_code = 12;
            r.sector = static_cast<uint64_t>(i);
            r.severity = 2 + i % 3;
            r.label = "Partition Table ";
            r.detail = "Entry " + std::to_string(i) + " of the table, which is described here.";
            s->diag.results.items.push_back(r);
        }
    }
    pdf_target = env.file("report.pdf");
    window->print_choice(printm_results);
    pages = pdf_pages(pdf_target);
    ASSERT_GE(pages.size(), 2u);
    int headlines = 0;
    for (const auto& page : pages) {
        ASSERT_GE(page.size(), 3u);
        EXPECT_EQ(page[0], "Halvora Professional - Diagnostic Results");
        EXPECT_EQ(page[1], s->main.selected_drive_text + " - N/A");
        // A headline is never the last line of a page: its description stands with it.
        EXPECT_EQ(page.back().rfind("FAIL", 0), std::string::npos) << page.back();
        // Each result gives exactly one "FAIL - " headline, so 120 headlines show that none was
        // lost or repeated.
        for (const std::string& line : page) headlines += line.rfind("FAIL - ", 0) == 0;
    }
    EXPECT_EQ(headlines, 120);
    // The first result has severity 2 and sector 0, giving this headline followed by its detail
    // line.
    EXPECT_EQ(pages[0][2], "FAIL - Minor Error - Diagnostic check 12 at sector 0");
    EXPECT_EQ(pages[0][3], "Entry 0 of the table, which is described here.");

    // Statistics: one page per copy.
    copies = 2;
    pdf_target = env.file("statistics.pdf");
    window->print_choice(printm_statistics);
    pages = pdf_pages(pdf_target);
    ASSERT_EQ(pages.size(), 2u) << "two copies, each a page";
    EXPECT_EQ(pages[0], pages[1]);
    EXPECT_EQ(pages[0][0], "Halvora Professional - Statistics");
    const std::string joined = [&] {
        std::string j;
        for (const auto& l : pages[0]) j += l + "\n";
        return j;
    }();
    for (const char* want : {"Before", "Number", "Bad Sectors", "Partition Errors", "Total Sectors",
                             "100.00%"})
        EXPECT_NE(joined.find(want), std::string::npos) << want;

    // Drive properties of the three-partition disk, as the Drive Properties window prints them.
    copies = 1;
    // The layout is built first; drive_properties_build then fills p.text with the rows that the
    // printout must match.
    ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
    DriveProperties p;
    ASSERT_TRUE(drive_properties_build(*s, p));
    pdf_target = env.file("properties.pdf");
    ASSERT_TRUE(print_drive_properties(window.get(), *s, p));
    pages = pdf_pages(pdf_target);
    ASSERT_EQ(pages.size(), 1u);
    // Five columns of 23 characters are too wide for A4 in the least font size (9 points): the
    // last column follows in a second block, under the row names again.
    ASSERT_EQ(pages[0].size(), 22u);
    // Word for word, nothing cut at the right edge (a PDF's text does not keep the blanks).
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    std::istringstream form(p.text);
    // For each of the 11 rows, the first block holds the first four 23-character columns,
    // characters 0 to 91, and the second block repeats the row name, characters 0 to 22, then the
    // rest from character 92.
    for (size_t i = 0; i < 11; ++i) {
        std::string line;
        std::getline(form, line);
        ASSERT_GT(line.size(), 4u * 23) << line;
        EXPECT_EQ(words(pages[0][i]), words(line.substr(0, 4 * 23))) << line;
        EXPECT_EQ(words(pages[0][11 + i]), words(line.substr(0, 23) + line.substr(4 * 23))) << line;
    }
    // None of the four jobs showed a message.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PrintingGui, CancelPrintsNothingAndAnUnwritablePdfIsReported) {
    pdf_target.clear();
    window->log_choice(logm_print);
    // The dialog was shown once and, cancelled, wrote nothing and showed no message.
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxes.empty());

    // A PDF in a folder that does not exist is reported as a File Error and the folder is not
    // created.
    pdf_target = env.file("missing/log.pdf");
    window->log_choice(logm_print);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to create output file.");
    EXPECT_EQ(boxes[0].caption, "File Error");
    EXPECT_FALSE(fs::exists(env.file("missing")));

    log_disable(*s);
    boxes.clear();
    window->log_choice(logm_print);
    // The dialog count stays at 2, so no print dialog opened while logging was off.
    EXPECT_EQ(dialogs, 2) << "Print Log does nothing while logging is off";
}

// The window's print to a PDF file and its saved log follow the rule of every file the person
// names: the attached disk, a link to it or a folder is refused in a box, and nothing changes.
TEST_F(PrintingGui, NoPdfOrSavedLogLandsOnADriveOrAFolder) {
    const std::string image = env.file("disk.img");
    const std::vector<uint8_t> disk = halvora::test::read_file_bytes(image);
    // A link named like a PDF points at the disk image, and an empty folder is another target to
    // refuse.
    fs::create_symlink(image, env.file("disk.pdf"));
    fs::create_directory(env.file("folder"));
    const std::string drive = " is a drive. Saving the file there would overwrite the drive.\r\n"
                              "Please select another location for the file.";
    // Each refusal reads "The file " plus the target plus the text paired with it here.
    const std::pair<std::string, std::string> targets[] = {
        {image, drive},
        {env.file("disk.pdf"), drive},
        {env.file("folder"), " is a folder.\r\nPlease select another location for the file."},
    };
    for (const auto& [target, text] : targets) {
        SCOPED_TRACE(target);
        // Every target is tried both as a printed PDF and as a saved log.
        for (bool print : {true, false}) {
            boxes.clear();
            if (print) {
                pdf_target = target;
                window->log_choice(logm_print);
            } else {
                env.ui.file_choices.push_back(target);
                window->log_choice(logm_save);
            }
            ASSERT_EQ(boxes.size(), 1u) << "the refusal, and no question";
            EXPECT_EQ(boxes[0].text, "The file " + target + text);
            EXPECT_EQ(boxes[0].caption, "File Error");
            EXPECT_EQ(boxes[0].icon, Icon::warning);
        }
    }
    // The image bytes are unchanged, the link is still a link and the folder is still empty.
    EXPECT_TRUE(halvora::test::read_file_bytes(image) == disk);
    EXPECT_TRUE(fs::is_symlink(env.file("disk.pdf")));
    EXPECT_TRUE(fs::is_empty(env.file("folder")));
}

TEST_F(PrintingGui, ThePrintDialogOffersAPdfWithNoPrinterAndOneCopy) {
    // Without the hook the real QPrintDialog opens, so its options can be inspected.
    print_dialog_hook() = nullptr;
    bool seen = false;
    test::on_modal("print_dialog", [&](QDialog* d) {
        seen = true;
        bool pdf = false;
        for (QComboBox* box : d->findChildren<QComboBox*>())
            for (int i = 0; i < box->count(); ++i) pdf |= box->itemText(i).contains(QStringLiteral("PDF"));
        EXPECT_TRUE(pdf) << "Print to File (PDF) is offered";
        auto* pd = qobject_cast<QPrintDialog*>(d);
        ASSERT_NE(pd, nullptr);
        EXPECT_FALSE(pd->testOption(QAbstractPrintDialog::PrintPageRange));
        EXPECT_FALSE(pd->testOption(QAbstractPrintDialog::PrintSelection));
        EXPECT_FALSE(pd->testOption(QAbstractPrintDialog::PrintCurrentPage));
        EXPECT_EQ(pd->printer()->copyCount(), 1);
        d->reject();
    });
    // A rejected dialog makes print_results return false.
    EXPECT_FALSE(print_results(window.get(), *s));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(boxes.empty()) << "a cancelled dialog prints nothing and says nothing";
}

// The DISABLED_ prefix keeps gtest from running this test unless disabled tests are asked for; it
// writes PNG images of the dialogs and print jobs into HALVORA_SHOTS_DIR.
TEST_F(PrintingGui, DISABLED_Screenshots) {
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    const std::string out = folder.toStdString();
    for (int i = 0; i < 30; ++i) log_append(*s, "Line " + std::to_string(i) + " of the listing\r\n");
    test::on_modal("event_log_dialog", [&](QDialog* d) {
        QApplication::processEvents();
        d->grab().save(QString::fromStdString(out + "/event-log-dialog.png"));
        d->accept();
    });
    window->log_choice(logm_view);

    select_disk();
    {
        std::lock_guard<std::mutex> hold(s->diag.results.lock);
        for (int i = 0; i < 90; ++i) {
            DiagnosticResult r;
            r.check_code = i % 2 ? 12 : 36;
            r.sector = static_cast<uint64_t>(i);
            r.severity = i % 2 ? 3 : 1;
            r.label = "Partition Table ";
            r.detail = "Entry " + std::to_string(i) + " of the table.";
            s->diag.results.items.push_back(r);
        }
    }
    s->diag.stats.tests = 45;
    s->diag.stats.errors = 45;
    s->diag.stats.partition_errors = 45;
    const auto stand_in = print_dialog_hook();
    print_dialog_hook() = nullptr;
    test::on_modal("print_dialog", [&](QDialog* d) {
        QApplication::processEvents();
        d->grab().save(QString::fromStdString(out + "/print-dialog.png"));
        d->reject();
    });
    window->print_choice(printm_results);
    print_dialog_hook() = stand_in;

    const std::pair<const char*, std::function<void()>> jobs[] = {
        {"print-log", [&] { window->log_choice(logm_print); }},
        {"print-report", [&] { window->print_choice(printm_results); }},
        {"print-statistics", [&] { window->print_choice(printm_statistics); }},
    };
    for (const auto& [name, act] : jobs) {
        pdf_target = out + "/" + name + ".pdf";
        act();
        // pdftoppm renders each PDF at 60 dots per inch to PNG files named after the job.
        run("pdftoppm -r 60 -png '" + pdf_target + "' '" + out + "/" + name + "'");
    }
    ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
    DriveProperties p;
    ASSERT_TRUE(drive_properties_build(*s, p));
    pdf_target = out + "/print-properties.pdf";
    print_drive_properties(window.get(), *s, p);
    run("pdftoppm -r 60 -png '" + pdf_target + "' '" + out + "/print-properties'");
}

}  // namespace
}  // namespace halvora::gui
