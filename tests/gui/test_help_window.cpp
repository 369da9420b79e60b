// The help menu of every Help button, and the user guide's one window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "analysis_options_dialog.h"
#include "app/help.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "desktop_shell.h"
#include "diagnostics/drive_status.h"
#include "drive_status_dialog.h"
#include "help_window.h"
#include "main_window.h"
#include "qt_ui.h"
#include "settings_dialog.h"
#include "support/test_env.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;

// Chooses `item` of the help menu as soon as it pops up; records what the menu offered.
void choose_from_help_menu(const QString& item, QStringList* offered = nullptr) {
    // The timer deletes itself once it finds the menu. It has to be armed before the Help button
    // is pressed, because the menu's own event loop holds the click until an entry is taken.
    // Polling every 10 ms lets it catch the popup from inside that loop. If no popup named
    // help_menu ever shows, the timer keeps polling.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, item, offered] {
        // Only the active popup named help_menu counts; any other popup is ignored and the poll
        // tries again on the next tick.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->objectName() != QLatin1String("help_menu")) return;
        timer->stop();
        timer->deleteLater();
        // Every action's text is recorded in menu order, so `offered` holds the whole menu. Each
        // action whose text equals `item` is made active, so with duplicates the last one wins,
        // and Return then triggers it.
        for (QAction* a : menu->actions()) {
            if (offered) offered->push_back(a->text());
            if (a->text() == item) menu->setActiveAction(a);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    timer->start();
}

// Buttons are found by object name, "c" plus the control id: 1101 looks for "c1101". Because this
// helper returns void, a failed ASSERT here only leaves the helper, and the calling test goes on.
void press_help(QWidget* window, int control) {
    auto* b = window->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(control));
    ASSERT_NE(b, nullptr) << control;
    ASSERT_TRUE(b->isEnabled()) << control;
    b->click();
}

// Only visible top-level guide windows are counted, so a guide that was closed or hidden does not
// add to the total.
int help_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<HelpWindow*>(w) && w->isVisible() ? 1 : 0;
    return n;
}

// Each test gets a fresh environment and session. `s` is built from `env`, so `env` must stay
// declared first.
struct HelpGui : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();
    // A guide left open would still be the shared help_window() for the next test. It is closed,
    // and its events are processed, so the next test starts with none.
    void TearDown() override {
        if (HelpWindow* w = help_window()) {
            w->close();
            QApplication::processEvents();
        }
    }
};

TEST_F(HelpGui, TheGuideOpensOnceAtTheTopicOfTheDialogWhoseHelpWasPressed) {
    // The guide writes its pages under temp_dir/HalvoraHelp. This test overwrites scans.html there
    // to show that the next opening writes it again.
    const std::string page = env.paths.temp_dir + "/HalvoraHelp/scans.html";
    // From a modal dialog, as the program runs them: the guide is usable beside it and stays
    // open when it closes.
    QStringList offered;
    bool usable = false;
    // The checks run inside the callback, while the settings dialog is still modal. The help menu
    // is armed before Help is pressed, as the press blocks in the menu.
    test::on_modal("settings_dialog", [&](QDialog* settings) {
        choose_from_help_menu(QStringLiteral("User Guide"), &offered);
        press_help(settings, 1101);
        // Qt blocks input to every window outside the modal dialog and the windows it owns.
        usable = help_window() && help_window()->parentWidget() == settings;
        settings->reject();
    });
    settings_dialog_run(*s, nullptr);
    // The menu offers exactly these three entries, in this order.
    EXPECT_EQ(offered, (QStringList{"User Guide", "Online Support", "E-Mail Support"}));
    EXPECT_TRUE(usable);
    HelpWindow* guide = help_window();
    ASSERT_NE(guide, nullptr);
    // Once the modal dialog is gone, the guide has no parent, so it outlives the dialog that
    // opened it.
    EXPECT_EQ(guide->parentWidget(), nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->windowTitle(), QStringLiteral("Halvora Professional User Guide"));
    // shown() gives the page and the anchor of the dialog's topic.
    EXPECT_EQ(guide->shown(), QStringLiteral("scans.html#settings"));
    EXPECT_TRUE(guide->findChild<QTextBrowser*>(QStringLiteral("help_page"))->toPlainText().contains(
        QStringLiteral("Auto Settings")));
    // The guide stays when the dialog that asked for it has gone.
    ASSERT_TRUE(std::filesystem::exists(page));
    { std::ofstream(page, std::ios::binary | std::ios::trunc) << "changed"; }

    {
        // The window lives only inside this block, so the checks below run after it is destroyed.
        AnalysisOptionsWindow options(*s, nullptr);
        options.show();
        choose_from_help_menu(QStringLiteral("User Guide"));
        press_help(&options, 1171);
    }
    // There is still one visible guide and it is the same object: a second Help press reuses the
    // window instead of opening another.
    EXPECT_EQ(help_windows(), 1);
    EXPECT_EQ(help_window(), guide);
    EXPECT_EQ(guide->shown(), QStringLiteral("scans.html#analysis-options"));
    // Written afresh for this opening.
    std::ifstream in(page);
    std::string first_line;
    std::getline(in, first_line);
    // rfind with position 0 tests whether the file starts with "<html>". The file was just
    // truncated to "changed", so this passes only if the page was written again.
    EXPECT_EQ(first_line.rfind("<html>", 0), 0u);

    {
        DriveStatus status;
        DriveStatusWindow summary(*s, status, nullptr);
        summary.show();
        choose_from_help_menu(QStringLiteral("User Guide"));
        // Control 1101, the same id as in the settings dialog, leads here to a different topic, so
        // the topic follows the dialog and not the id.
        press_help(&summary, 1101);
    }
    EXPECT_EQ(help_windows(), 1);
    EXPECT_EQ(guide->shown(), QStringLiteral("results.html#drive-status"));

    // The contents pane names every topic and leads to it.
    auto* contents = guide->findChild<QListWidget*>(QStringLiteral("help_contents"));
    ASSERT_NE(contents, nullptr);
    // One contents entry per help topic, and the current entry follows the topic last shown.
    EXPECT_EQ(contents->count(), static_cast<int>(help_topics().size()));
    EXPECT_EQ(contents->currentItem()->text(), QStringLiteral("Drive Status and the results"));
    guide->show_topic("disk-editor");
    // show_topic takes a topic name, not a page; this topic's page has no anchor.
    EXPECT_EQ(guide->shown(), QStringLiteral("editor.html"));
    // No message was raised at any step of the test.
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(HelpGui, EveryTopicHasItsPageAndItsPlaceInThePage) {
    // The guide is opened directly at the contents, without a dialog or a menu.
    HelpWindow* guide = open_help(*s, "contents");
    ASSERT_NE(guide, nullptr);
    auto* browser = guide->findChild<QTextBrowser*>(QStringLiteral("help_page"));
    for (const HelpTopic& t : help_topics()) {
        guide->show_topic(t.name);
        const QString page = QString::fromLatin1(t.page);
        EXPECT_EQ(guide->shown(), page) << t.name;
        EXPECT_FALSE(browser->toPlainText().isEmpty()) << t.name;
        // Only pages with '#' carry an anchor. "scans.html#settings" has '#' at index 10, so
        // mid(11) is "settings", which must appear as name="settings" in the rendered document.
        const qsizetype hash = page.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            EXPECT_TRUE(browser->document()->toHtml().contains(QStringLiteral("name=\"%1\"").arg(page.mid(hash + 1))))
                << t.name;
        }
    }
    // Every picture the pages show was written beside them.
    for (const auto& entry : std::filesystem::directory_iterator(env.paths.temp_dir + "/HalvoraHelp")) {
        if (entry.path().extension() != ".html") continue;
        std::ifstream in(entry.path());
        const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each src=" attribute is read. The image name runs from 5 characters past the match up to
        // the next quote; src="a.png" found at p gives substr(p + 5, 5), "a.png". The search
        // resumes past the prefix.
        for (size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at + 5)) {
            const std::string image = html.substr(at + 5, html.find('"', at + 5) - at - 5);
            EXPECT_TRUE(std::filesystem::exists(env.paths.temp_dir + "/HalvoraHelp/" + image))
                << entry.path() << " shows " << image;
        }
    }
}

TEST_F(HelpGui, SupportChoicesGoThroughTheShell) {
    DriveStatus status;
    DriveStatusWindow summary(*s, status, nullptr);
    summary.show();
    // Each choice is armed just before its own press, since each press pops one menu and takes one
    // choice.
    choose_from_help_menu(QStringLiteral("E-Mail Support"));
    press_help(&summary, 1101);
    choose_from_help_menu(QStringLiteral("Online Support"));
    press_help(&summary, 1101);
    // env.shell records requests instead of launching anything: mail first, then url, in pressing
    // order.
    ASSERT_EQ(env.shell.calls.size(), 2u);
    EXPECT_EQ(env.shell.calls[0],
              "mail " + help_support_address() + "?subject=Halvora%20Professional%20support%20request");
    EXPECT_EQ(env.shell.calls[1], "url " + help_support_url());
    // Neither support entry opens the guide.
    EXPECT_EQ(help_window(), nullptr);
}

TEST_F(HelpGui, TheMainWindowsHelpOpensTheContents) {
    // The settings are put in place before the window is built and started.
    s->settings = settings_startup_amend(kSettingsProductDefaults) | no_wizard_at_startup;
    QtUi qt_ui;
    MainWindow window(*s, qt_ui);
    window.start();
    choose_from_help_menu(QStringLiteral("User Guide"));
    // The main window's Help is reached by its named control id, and its guide opens at
    // index.html.
    press_help(&window, ctl_help);
    ASSERT_NE(help_window(), nullptr);
    EXPECT_EQ(help_window()->shown(), QStringLiteral("index.html"));
}

// Pictures for people to look at (scripts/screenshots): the guide at a topic.
TEST_F(HelpGui, DISABLED_Screenshots) {
    // The DISABLED_ prefix keeps gtest from running this unless asked. The folder comes from
    // HALVORA_SHOTS_DIR.
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    HelpWindow* guide = open_help(*s, "analysis-options");
    ASSERT_NE(guide, nullptr);
    // Pending events are processed so the window is laid out and painted before it is grabbed.
    QApplication::processEvents();
    guide->grab().save(QString::fromUtf8(folder) + "/user-guide.png");
    guide->show_topic("contents");
    QApplication::processEvents();
    guide->grab().save(QString::fromUtf8(folder) + "/user-guide-contents.png");
}

}  // namespace
}  // namespace halvora::gui

namespace halvora::gui {
namespace {

// Online and E-Mail Support go to the desktop through Qt; where nothing can open the address,
// the person is told so in a box whose text (the address) can be selected and copied.
TEST(HelpSupport, SupportOpensThroughTheDesktopOrSaysSoWithTheAddress) {
    // This test builds its own Session with the Qt UI and a DesktopShell, so support requests go
    // through QDesktopServices rather than a recorder.
    TestEnv env;
    QtUi ui;
    DesktopShell shell;
    Session s(Seams{&ui, &env.clock, &env.random, &shell}, env.paths, machine_probe({}, true));

    // A desktop that opens web and mail addresses: they reach it, and nothing is said.
    QTextBrowser web, mail;
    // Each handler routes URLs of its scheme to that browser's setSource slot, so the opened URL
    // can be read back from source().
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &web, "setSource");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "setSource");
    bool box_seen = false;
    // Any message box would set box_seen. The hook answers with a default Reply, so nothing waits
    // for a person.
    QtUi::message_hook() = [&](const Message&) {
        box_seen = true;
        return Reply{};
    };
    choose_from_help_menu(QStringLiteral("Online Support"));
    help_menu(s, nullptr, QPoint(10, 10), "");
    choose_from_help_menu(QStringLiteral("E-Mail Support"));
    help_menu(s, nullptr, QPoint(10, 10), "");
    // The handlers and the hook must be gone before the PATH part below, or the handlers would
    // still take the URLs and no box would appear.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QtUi::message_hook() = nullptr;
    EXPECT_FALSE(box_seen);
    EXPECT_EQ(web.source(), QUrl(QString::fromStdString(help_support_url())));
    EXPECT_EQ(mail.source(), QUrl(QStringLiteral("mailto:") + QString::fromStdString(help_support_mail())));

    // No browser, no e-mail program, no opener on the PATH.
    const QByteArray path = qgetenv("PATH");
    // With PATH holding only the test's own directory, no external opener can be found, so opening
    // fails and a box is shown.
    qputenv("PATH", QByteArray::fromStdString(env.dir));
    std::vector<std::pair<QString, QString>> boxes;  // caption, text
    std::vector<bool> selectable;
    for (const char* item : {"Online Support", "E-Mail Support"}) {
        // Set up before each choice: it records the caption, the text and whether the mouse can
        // select it, then closes the box with OK, or with its first button if there is no OK.
        test::on_next_box([&](QMessageBox* box) {
            boxes.emplace_back(box->windowTitle(), box->text());
            selectable.push_back((box->textInteractionFlags() & Qt::TextSelectableByMouse) != 0);
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->buttons().front()->click();
        });
        choose_from_help_menu(QString::fromLatin1(item));
        help_menu(s, nullptr, QPoint(10, 10), "");
    }
    // PATH is restored before any ASSERT can leave the test, so later tests see the real
    // environment.
    qputenv("PATH", path);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("Online Support"));
    EXPECT_EQ(boxes[0].second, QStringLiteral("Unable to start a web browser. The online support page is at:\n") +
                                   QString::fromStdString(help_support_url()));
    EXPECT_EQ(boxes[1].first, QStringLiteral("E-Mail Support"));
    EXPECT_EQ(boxes[1].second, QStringLiteral("Unable to start an e-mail program. Please send your request, with the "
                                              "subject \"Halvora Professional support request\", to:\n") +
                                   QString::fromStdString(help_support_address()));
    // Both boxes let the address be selected with the mouse.
    EXPECT_EQ(selectable, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace halvora::gui
