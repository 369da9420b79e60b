// The licence agreement's rules and texts, and the help menu's and user guide's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "app/eula.h"
#include "app/help.h"
#include "app/settings.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// eula_needed looks only at the accepted bit. Accepting ORs that bit into the current word and
// keeps the other options. Declining zeroes the whole word, not just that bit.
TEST(Eula, AcceptMarksTheWordAndDeclineClearsEveryOption) {
    TestEnv env;
    auto s = env.session();
    EXPECT_TRUE(eula_needed(0));
    EXPECT_TRUE(eula_needed(0xFFFFFFBFu));
    EXPECT_FALSE(eula_needed(kEulaAccepted));
    s->settings = no_wizard_at_startup | view_statistics;
    eula_accept(*s);
    EXPECT_EQ(s->settings.load(), no_wizard_at_startup | view_statistics | kEulaAccepted);
    eula_decline(*s);
    EXPECT_EQ(s->settings.load(), 0u);
}

// Checks the plain text for its licence terms, its warning and its line endings. It then checks
// that the RTF holds the same text: a fixed header, balanced braces, and one paragraph per line.
TEST(Eula, TheTextCarriesTheLicenceAndTheWarningAndTheRtfIsTheSameText) {
    const std::string text = eula_text();
    EXPECT_NE(text.find("GNU General Public License"), std::string::npos);
    EXPECT_NE(text.find("either version 3 of the License, or (at your option) any later version"),
              std::string::npos);
    EXPECT_NE(text.find("DISK REPAIR CAN LOSE DATA"), std::string::npos);
    EXPECT_NE(text.find("WITHOUT WARRANTY"), std::string::npos);
    // CR LF lines only.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
    }

    const std::string rtf = eula_rtf();
    // rfind starting at position 0 can only match at 0, so this is a prefix test.
    ASSERT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        // A backslash skips the character after it, so escaped \{ and \} are not counted as
        // groups.
        if (rtf[i] == '\\') { ++i; continue; }
        if (rtf[i] == '{') ++depth;
        if (rtf[i] == '}') {
            // A closing brace with no open group fails at once, before depth goes negative.
            ASSERT_GT(depth--, 0) << i;
        }
    }
    EXPECT_EQ(depth, 0);
    // Every line of the text is a paragraph of the document.
    size_t lines = 1, pars = 0;
    // Lines are the CR LF count plus one; text "a\r\nb" has two lines and needs two \par marks.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    for (size_t at = rtf.find("\\par"); at != std::string::npos; at = rtf.find("\\par", at + 4))
        if (rtf.compare(at, 5, "\\pard") != 0) ++pars;
    EXPECT_EQ(pars, lines);
    EXPECT_NE(rtf.find("\\b HALVORA PROFESSIONAL - END USER LICENSE AGREEMENT\\b0"), std::string::npos);
}

TEST(Eula, WindowPlaceAndLayout) {
    struct Case { int w, h; EulaGeometry want; };
    // Window width 1280 gives a 600 x 750 window at x 315; the two smaller windows keep x and y at
    // 50 and get narrower, shorter windows.
    for (const Case& c : {Case{1280, 900, {50 + 265, 50, 600, 750}}, Case{700, 500, {50, 50, 550, 350}},
                          Case{750, 600, {50, 50, 600, 450}}}) {
        const EulaGeometry g = eula_window_rect(0, 0, c.w, c.h);
        EXPECT_EQ(g.x, c.want.x) << c.w;
        EXPECT_EQ(g.y, c.want.y) << c.w;
        EXPECT_EQ(g.w, c.want.w) << c.w;
        EXPECT_EQ(g.h, c.want.h) << c.w;
    }
    // The same 1280 x 900 area offset to (100, 20) moves the window by exactly that offset: 315 +
    // 100 and 50 + 20.
    const EulaGeometry moved = eula_window_rect(100, 20, 1280, 900);
    EXPECT_EQ(moved.x, 415);
    EXPECT_EQ(moved.y, 70);
}

// Item ids are 1, 16 and 32. Online and e-mail support each make one shell call and return true.
// The User Guide returns false and makes none. The mail subject is URL-encoded with %20.
TEST(Help, MenuAndSupportGoThroughTheShell) {
    TestEnv env;
    auto s = env.session();
    const auto items = help_menu_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, 1);
    EXPECT_STREQ(items[0].text, "User Guide");
    EXPECT_EQ(items[1].id, 16);
    EXPECT_STREQ(items[1].text, "Online Support");
    EXPECT_EQ(items[2].id, 32);
    EXPECT_STREQ(items[2].text, "E-Mail Support");

    EXPECT_TRUE(help_menu_choose(*s, kHelpOnlineSupport));
    EXPECT_TRUE(help_menu_choose(*s, kHelpEmailSupport));
    EXPECT_FALSE(help_menu_choose(*s, kHelpUserGuide));
    ASSERT_EQ(env.shell.calls.size(), 2u);
    EXPECT_EQ(env.shell.calls[0], "url " + help_support_url());
    EXPECT_EQ(env.shell.calls[1], "mail " + help_support_address() +
                                      "?subject=Halvora%20Professional%20support%20request");
}

TEST(Help, TopicsNameTheirPagesAndAnUnknownNameGivesTheContents) {
    std::set<std::string> names;
    for (const HelpTopic& t : help_topics()) {
        // insert().second is false for a repeated name, so every topic name must be unique.
        EXPECT_TRUE(names.insert(t.name).second) << t.name;
        // Comparing addresses requires help_topic to return a reference to the listed topic
        // itself, not a copy.
        EXPECT_EQ(&help_topic(t.name), &t);
    }
    for (const char* wanted : {"main-window", "drive-wizard", "analysis-options", "settings", "drive-status",
                               "repair-wizard", "rollback-wizard", "disk-editor", "explore", "properties",
                               "event-log", "boot-disk", "command-line"})
        EXPECT_TRUE(names.count(wanted)) << wanted;
    // An unknown name and an empty name both fall back to the contents page.
    EXPECT_STREQ(help_topic("no such topic").page, "index.html");
    EXPECT_STREQ(help_topic("").page, "index.html");
}

TEST(Help, TheGuideIsWrittenAfreshEachTimeIntoThePrivateFolder) {
    TestEnv env;
    auto s = env.session();
    // The second file's bytes hold a NUL, so its length is given explicitly; it also needs a
    // subfolder, which the writer must create.
    const std::vector<HelpFile> files = {{"index.html", "<html>contents</html>"},
                                         {"images/main-window.png", std::string("\x89PNG\0\1", 6)}};
    const std::string page = help_write_guide(*s, files);
    ASSERT_EQ(page, env.paths.temp_dir + "/HalvoraHelp/index.html");
    EXPECT_EQ(read_file(page), "<html>contents</html>");
    EXPECT_EQ(read_file(env.paths.temp_dir + "/HalvoraHelp/images/main-window.png"), files[1].bytes);
    // Changed by someone in between: the next opening writes it again.
    { std::ofstream(page, std::ios::binary) << "changed"; }
    // The guide is rewritten even though the folder and file already exist, restoring the changed
    // page.
    EXPECT_EQ(help_write_guide(*s, files), page);
    EXPECT_EQ(read_file(page), "<html>contents</html>");
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST(Help, AFolderThatCannotBeMadeSaysHelpCannotStart) {
    TestEnv env;
    auto s = env.session();
    // A file where the private folder should be.
    const std::string blocker = env.file("not-a-folder");
    { std::ofstream(blocker) << "x"; }
    // Pointing the temp folder at a plain file makes the private folder impossible to create.
    s->paths.temp_dir = blocker;
    // An empty path is the failure result, and it comes with exactly one warning box.
    EXPECT_EQ(help_write_guide(*s, {{"index.html", "x"}}), "");
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Unable to start help information.");
    EXPECT_EQ(env.ui.messages[0].caption, "Help System Error");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
}

}  // namespace
}  // namespace halvora
