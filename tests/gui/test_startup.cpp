// What the desktop program shows before its main window: the licence agreement and the splash.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/eula.h"
#include "app/settings.h"
#include "app/splash.h"
#include "eula_dialog.h"
#include "qt_ui.h"
#include "splash_window.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;
namespace ht = halvora::test;
using test::on_modal;

// Finds the button named "c" plus the control number. The ASSERTs stop only this helper, not the
// calling test, and record a failure if the button is missing or disabled, so a test never clicks
// a dead control by mistake.
void click(QWidget* w, int control) {
    auto* b = w->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(control));
    ASSERT_NE(b, nullptr) << control;
    ASSERT_TRUE(b->isEnabled()) << control;
    b->click();
}

// One start of the program as far as the agreement: a fresh session over the stored settings.
struct Start {
    // Owned here so the test can still read the settings that startup_licence left in memory after
    // the call returns.
    std::unique_ptr<Session> s;
    // Set only by the timer callback, and only when the active modal widget is the one named
    // "eula_dialog".
    bool shown = false;
    // The return value of startup_licence: true when the program may go on past the agreement.
    bool went_on = false;
};

// Builds a new session and loads the stored settings, as a real start does. The answer is given by
// a zero-delay timer that queues a click on answer_control; if startup_licence opens the dialog
// modally, its event loop runs the timer.
Start start_once(TestEnv& env, int answer_control, const EulaHooks& hooks = {}) {
    Start st;
    st.s = env.session();
    settings_load(*st.s);
    // A window that comes up when it should not is closed, so that the test ends and fails.
    QTimer::singleShot(0, [&st, answer_control] {
        auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!w || w->objectName() != QLatin1String("eula_dialog")) return;
        st.shown = true;
        click(w, answer_control);
    });
    st.went_on = startup_licence(*st.s, hooks);
    // Runs the queued callback here when no dialog ran an event loop, so it fires while st still
    // exists and finds no agreement window.
    QApplication::processEvents();
    return st;
}

// Reads the settings file byte for byte; if the file is absent the result is an empty string.
// Tests compare two snapshots to show that nothing was written.
std::string stored_bytes(const TestEnv& env) {
    std::ifstream in(env.paths.config_dir + "/settings.bin", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A decline must clear the options only in memory, leave the stored file exactly as it was and
// keep the agreement pending.
TEST(Licence, DeclineClearsTheOptionsStoresNothingAndTheNextStartAsksAgain) {
    TestEnv env;
    // Options stored by the command line, which never asks for the agreement.
    {
        auto s = env.session();
        s->settings = no_wizard_at_startup | view_statistics | show_lost_drives;
        settings_save(*s);
    }
    // The snapshot taken before the start, compared after the decline.
    const std::string before = stored_bytes(env);

    Start first = start_once(env, kEulaDecline);
    EXPECT_TRUE(first.shown);
    EXPECT_FALSE(first.went_on);
    // All option bits are cleared in memory, including the three saved above.
    EXPECT_EQ(first.s->settings.load(), 0u);
    // The file still has the old bytes, so the cleared value was never saved.
    EXPECT_EQ(stored_bytes(env), before);

    // The second start reads the same unchanged file, which has no acceptance, so the dialog shows
    // again; accepting it lets startup go on.
    Start second = start_once(env, kEulaAccept);
    EXPECT_TRUE(second.shown);
    EXPECT_TRUE(second.went_on);
}

TEST(Licence, AcceptSetsTheBitAndTheAgreementIsNotShownAgain) {
    TestEnv env;
    Start first = start_once(env, kEulaAccept);
    ASSERT_TRUE(first.shown);
    ASSERT_TRUE(first.went_on);
    // From a fresh environment, accepting leaves only the acceptance bit set.
    EXPECT_EQ(first.s->settings.load(), kEulaAccepted);
    // Amending that value at startup gives the product defaults.
    EXPECT_EQ(settings_startup_amend(first.s->settings.load()), kSettingsProductDefaults);
    // The acceptance is written only by this explicit save; the second start below sees only what
    // is stored here.
    settings_save(*first.s);

    // The decline answer is never used: with the stored bit set the dialog does not appear, and
    // startup still goes on.
    Start second = start_once(env, kEulaDecline);
    EXPECT_FALSE(second.shown);
    EXPECT_TRUE(second.went_on);
    EXPECT_EQ(second.s->settings.load(), kEulaAccepted);
}

TEST(Licence, WindowShowsTheAgreementAndPrintWaitsForItsPath) {
    TestEnv env;
    auto s = env.session();
    {
        EulaWindow w(*s, EulaHooks{});
        // c1447 is the text control that holds the agreement.
        auto* text = w.findChild<QTextEdit*>(QStringLiteral("c1447"));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("GNU General Public License")));
        EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("WITHOUT ANY WARRANTY")));
        // The rich form: the words of the plain one, the title and the headings in bold, as the
        // saved RTF has them.
        QString plain = to_qt(eula_text());
        // The stored text uses CRLF line ends and the editor's plain text uses LF, so the line
        // ends are matched before comparing.
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        EXPECT_EQ(text->toPlainText(), plain);
        QStringList bold;
        // Walks the blocks and keeps each non-empty one whose first fragment is bold. Empty blocks
        // are skipped because they have no fragment to test.
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
            if (!b.text().isEmpty() && b.begin().fragment().charFormat().fontWeight() == QFont::Bold)
                bold << b.text();
        EXPECT_EQ(bold, (QStringList{QStringLiteral("HALVORA PROFESSIONAL - END USER LICENSE AGREEMENT"),
                                     QStringLiteral("1. WARNING: DISK REPAIR CAN LOSE DATA"),
                                     QStringLiteral("2. NO WARRANTY"), QStringLiteral("3. LICENCE"),
                                     QStringLiteral("4. ACCEPTANCE")}));
        EXPECT_EQ(w.windowTitle(), QStringLiteral("End User License Agreement"));
        // With EulaHooks left empty, control c1135 starts disabled.
        EXPECT_FALSE(w.findChild<QAbstractButton*>(QStringLiteral("c1135"))->isEnabled());
        w.show();
        // The resize comes after show, and processEvents lets the layout settle before the
        // geometries are read.
        w.resize(500, 300);
        QApplication::processEvents();
        // Worked layout for a 500×300 window. The text keeps a 2 px margin: 500 − 2·2 = 496 wide
        // and 270 high, ending at y 272. The buttons are 60×20 at y 275. Two sit on the left at x
        // 2 and 2+60+2 = 64, and two on the right at x 500−2−60 = 438 and 438−60−2 = 376.
        EXPECT_EQ(text->geometry(), QRect(2, 2, 496, 270));
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("c1119"))->geometry(), QRect(2, 275, 60, 20));
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("c1135"))->geometry(), QRect(64, 275, 60, 20));
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("c1424"))->geometry(), QRect(376, 275, 60, 20));
        EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("c1435"))->geometry(), QRect(438, 275, 60, 20));
    }
    std::string printed;
    QWidget* owner = nullptr;
    EulaHooks hooks;
    // The print hook records the owner it is given and the text, in place of real printing.
    hooks.print = [&](QWidget* o, const std::string& text) {
        owner = o;
        printed = text;
    };
    EulaWindow w(*s, hooks);
    click(&w, kEulaPrint);
    // Printing is done on behalf of the agreement window itself, with the plain agreement text.
    EXPECT_EQ(owner, &w);
    EXPECT_EQ(printed, eula_text());
}

TEST(Licence, SaveWritesTheRtfAndAsksBeforeReplacingAFile) {
    TestEnv env;
    auto s = env.session();
    // A file inside the test environment's own folder.
    const std::string path = env.file("licence.rtf");
    auto read = [&] {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    EulaWindow w(*s, EulaHooks{});

    // Queues the path that the next file dialog will return.
    env.ui.file_choices.push_back(path);
    click(&w, kEulaSave);
    // Exactly one save dialog was opened; its proposed name, title and extension are checked next.
    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    EXPECT_EQ(env.ui.file_dialogs[0].proposed_name, "Halvora_Professional_License.rtf");
    EXPECT_EQ(env.ui.file_dialogs[0].title, "Please select where to save file");
    EXPECT_EQ(env.ui.file_dialogs[0].default_extension, "rtf");
    EXPECT_EQ(read(), eula_rtf());
    // The written bytes begin with an RTF header, checked with rfind at position 0 as a prefix
    // test.
    EXPECT_EQ(read().rfind("{\\rtf1\\ansi", 0), 0u);
    ASSERT_FALSE(env.ui.messages.empty());
    EXPECT_EQ(env.ui.messages.back().text, "Licence file has been created successfully.");
    EXPECT_EQ(env.ui.messages.back().caption, "Licence file created");

    // A file already there is replaced only after a Yes.
    { std::ofstream(path, std::ios::binary) << "mine"; }
    env.ui.file_choices.push_back(path);
    // Queues "No" as the answer to the replace question that the existing file triggers.
    env.ui.answer(Answer::no);
    click(&w, kEulaSave);
    EXPECT_EQ(env.ui.messages.back().text, path + " already exists!\r\nDo you wish to overwrite the file?");
    EXPECT_EQ(env.ui.messages.back().caption, "File already exists");
    // After the "No" the user's file is left as it was.
    EXPECT_EQ(read(), "mine");
    env.ui.file_choices.push_back(path);
    env.ui.answer(Answer::yes);
    click(&w, kEulaSave);
    EXPECT_EQ(read(), eula_rtf());

    // A folder in the way is not a file it can write: refused before the replace question.
    env.ui.messages.clear();
    env.ui.file_choices.push_back(env.dir);
    click(&w, kEulaSave);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages.back().text,
              "The file " + env.dir + " is a folder.\r\nPlease select another location for the file.");
    EXPECT_EQ(env.ui.messages.back().caption, "File Error");

    // A missing folder cannot hold it.
    env.ui.file_choices.push_back(env.file("missing/licence.rtf"));
    click(&w, kEulaSave);
    EXPECT_EQ(env.ui.messages.back().text, "An error occured saving the file.");
    EXPECT_EQ(env.ui.messages.back().caption, "File Error");
}

TEST(Splash, ShowsBlinksAndClosesWithTheMainWindowsStart) {
    {
        // Keeps any value of HALVORA_NO_SPLASH from outside the test, restored below, so other
        // tests see the environment unchanged.
        const char* was = std::getenv("HALVORA_NO_SPLASH");
        const std::string kept = was ? was : "";
        unsetenv("HALVORA_NO_SPLASH");
        EXPECT_TRUE(splash_wanted({QStringLiteral("halvora-gui")}));
        // The --no-splash argument turns the splash off; so does the variable, set next.
        EXPECT_FALSE(splash_wanted({QStringLiteral("halvora-gui"), QStringLiteral("--no-splash")}));
        setenv("HALVORA_NO_SPLASH", "1", 1);
        EXPECT_FALSE(splash_wanted({QStringLiteral("halvora-gui")}));
        if (was) setenv("HALVORA_NO_SPLASH", kept.c_str(), 1);
        else unsetenv("HALVORA_NO_SPLASH");
    }
    std::unique_ptr<SplashWindow> splash = splash_start(0);
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->windowTitle(), QStringLiteral("Halvora Professional V4.1"));
    EXPECT_EQ(splash->size(), QSize(500, 230));
    // The splash starts with its line lit, and each tick switches it.
    EXPECT_TRUE(splash->line_shown());
    const QImage lit = splash->grab().toImage();
    splash->tick();
    EXPECT_FALSE(splash->line_shown());
    const QImage dark = splash->grab().toImage();
    // Only the line's place changes between the two faces.
    EXPECT_NE(lit.copy(35, 102, 200, 18), dark.copy(35, 102, 200, 18));
    EXPECT_EQ(lit.copy(0, 130, 500, 100), dark.copy(0, 130, 500, 100));
    // Destroying the window and then flushing events must remove it from the top-level widgets.
    splash.reset();
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), QStringLiteral("splash_window"));
}

// Pictures for people to look at (scripts/screenshots): the agreement and the splash.
// Help and the version are printed without a display: a terminal without X or Wayland, a
// script, a package check. The program itself, started with no display at all.
TEST(Startup, HelpAndVersionNeedNoDisplay) {
    // env -u removes the display variables, so the program cannot find X or Wayland and must
    // answer from its arguments alone.
    const std::vector<std::string> no_display = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                 "-u", "QT_QPA_PLATFORM", HALVORA_GUI_PATH};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = no_display;
        argv.insert(argv.end(), args.begin(), args.end());
        return ht::run_tool(argv);
    };
    const std::string usage_head =
        "usage: halvora-gui [--disk PATH]... [--volume PATH]... [--removable] [--no-probe]\n";
    // The third case puts --help after other options and a value, and the usage must still be
    // printed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--no-probe", "--disk", "x.img", "--help"}}) {
        SCOPED_TRACE(args.back());
        const ht::ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind(usage_head, 0), 0u) << r.output;
        for (const char* option : {"--disk PATH", "--volume PATH", "--removable", "--no-probe", "--config-dir DIR",
                                   "--temp-dir DIR", "--no-splash", "--help", "--version"})
            EXPECT_NE(r.output.find(option), std::string::npos) << option;
    }
    const ht::ToolRun version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("halvora-gui ", 0), 0u) << version.output;
    // The version output is exactly one line.
    EXPECT_EQ(std::count(version.output.begin(), version.output.end(), '\n'), 1) << version.output;
    // The value of an option is not read as one: this asks for a window, and there is no display.
    const ht::ToolRun window = run({"--no-probe", "--temp-dir", "--help"});
    // A non-zero status and no usage text show that the program tried to open a window instead.
    EXPECT_NE(window.status, 0) << window.output;
    EXPECT_EQ(window.output.find("usage:"), std::string::npos) << window.output;
}

// The DISABLED_ prefix makes gtest skip this test unless --gtest_also_run_disabled_tests is given.
TEST(Startup, DISABLED_Screenshots) {
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    // Fails at once when no output folder is given, instead of writing pictures to an unknown
    // place.
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    TestEnv env;
    auto s = env.session();
    {
        EulaWindow w(*s, EulaHooks{});
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromUtf8(folder) + "/licence-agreement.png");
    }
    std::unique_ptr<SplashWindow> splash = splash_start(0);
    splash->grab().save(QString::fromUtf8(folder) + "/splash.png");
}

}  // namespace
}  // namespace halvora::gui
