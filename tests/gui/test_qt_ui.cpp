/*
 * Tests QtUi, the desktop layer for message boxes and file dialogs, together with the conversion
 * between byte strings and QString. Boxes are answered by callbacks given to on_next_box, which
 * act on the real QMessageBox as it shows, while the static message and file hooks replace the box
 * or dialog entirely; the fixture clears both hooks after each test. Several tests call QtUi from
 * a std::thread and serve the GUI event loop with serve_until, checking that the question is
 * carried to the GUI thread and answered there while the worker blocks.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <thread>

#include "diagnostics/scan_settings.h"
#include "app/settings.h"
#include "gui/ui_test_support.h"
#include "qt_ui.h"
#include "support/test_env.h"
#include "text.h"

namespace halvora::gui {
namespace {

using test::on_next_box;
using test::serve_until;

// Leaves the static hooks as it found them: empty.
struct QtUiTest : ::testing::Test {
    QtUi ui;
    // The hooks are static, so a test that sets one would otherwise leave it for the next.
    void TearDown() override {
        QtUi::message_hook() = nullptr;
        QtUi::file_hook() = nullptr;
    }
};

TEST(Text, EveryByteComesBackUnchanged) {
    std::string all;
    // All 256 byte values, each of which must map to one QChar and come back unchanged.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const QString q = to_qt(all);
    ASSERT_EQ(q.size(), 256);
    EXPECT_EQ(from_qt(q), all);
    // The 0x80-0x9F block is the code page's, unassigned bytes keeping their C1 code points.
    EXPECT_EQ(q.at(0x80).unicode(), 0x20AC);
    EXPECT_EQ(q.at(0x81).unicode(), 0x0081);
    EXPECT_EQ(q.at(0x92).unicode(), 0x2019);
    EXPECT_EQ(q.at(0x9F).unicode(), 0x0178);
    EXPECT_EQ(q.at(0xE9).unicode(), 0x00E9);
}

TEST(Text, LineBreaksAndForeignCharacters) {
    // CRLF passes through to_qt unchanged.
    EXPECT_EQ(to_qt("Drive error\r\nRetry?"), QString::fromUtf8("Drive error\r\nRetry?"));
    // Characters in the code page come back as single bytes; the literal is split after \x80 so
    // the following 5 is not read as another hex digit.
    EXPECT_EQ(from_qt(QString::fromUtf8("Tressel\u2019s \u20AC5 caf\u00E9")),
              "Tressel\x92s \x80" "5 caf\xE9");
    // Neither a CJK character nor one beyond the basic plane exists in the code page.
    EXPECT_EQ(from_qt(QString::fromUtf8("a\u6F22b\U0001F600c")), "a?b?c");
}

TEST_F(QtUiTest, ABoxShowsTheExactMessage) {
    Message m{"The device is not ready.\r\nPlease verify the device and try again.", "Drive error",
              Icon::warning, Buttons::retry_cancel, {}, Answer::retry};
    QString text, title;
    QMessageBox::Icon icon{};
    QStringList names;
    QString default_name;
    on_next_box([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        // Names are recorded as objectName=text and sorted afterwards, so the box's own button
        // order is not relied on.
        for (QAbstractButton* b : box->buttons()) names << b->objectName() + "=" + b->text();
        default_name = box->defaultButton()->objectName();
        EXPECT_EQ(box->checkBox(), nullptr);
        box->findChild<QAbstractButton*>("c4")->click();
    });
    const Reply r = ui.ask(m);
    EXPECT_EQ(r.answer, Answer::retry);
    // The box shows CRLF as a single newline.
    EXPECT_EQ(text, "The device is not ready.\nPlease verify the device and try again.");
    EXPECT_EQ(title, "Drive error");
    EXPECT_EQ(icon, QMessageBox::Warning);
    names.sort();
    // The & marks the Retry mnemonic.
    EXPECT_EQ(names, QStringList({"c2=Cancel", "c4=&Retry"}));
    EXPECT_EQ(default_name, "c4");
}

TEST_F(QtUiTest, AFailuresPathAndReasonFollowTheText) {
    Message m{"Unable to create output file.", "File Error", Icon::warning, Buttons::ok, {}, Answer::ok};
    // The detail is UTF-8 bytes and reaches informativeText decoded as UTF-8, unlike the text's
    // code-page conversion.
    m.detail = "/tmp/missing/r\xC3\xA9sum\xC3\xA9.csv: No such file or directory";
    QString text, informative;
    on_next_box([&](QMessageBox* box) {
        text = box->text();
        informative = box->informativeText();
        box->accept();
    });
    ui.ask(m);
    EXPECT_EQ(text, "Unable to create output file.");
    EXPECT_EQ(informative, QString::fromUtf8("/tmp/missing/r\u00e9sum\u00e9.csv: No such file or directory"));
}

TEST_F(QtUiTest, ButtonsDefaultsAndWhatClosingAnswers) {
    // Each row: buttons, default answer, expected sorted button names, default button name, button
    // to click and its answer, and what closing the box answers.
    struct Case {
        Buttons buttons;
        Answer default_answer;
        QStringList names;       // sorted
        const char* default_name;
        const char* clicked;
        Answer clicked_answer;
        Answer closing;
    };
    // Closing answers cancel where there is a Cancel button, no for yes_no even with Yes as
    // default, and ok for a lone OK.
    const Case cases[] = {
        {Buttons::ok, Answer::ok, {"c1"}, "c1", "c1", Answer::ok, Answer::ok},
        {Buttons::ok_cancel, Answer::cancel, {"c1", "c2"}, "c2", "c1", Answer::ok, Answer::cancel},
        {Buttons::yes_no, Answer::no, {"c6", "c7"}, "c7", "c6", Answer::yes, Answer::no},
        {Buttons::yes_no, Answer::yes, {"c6", "c7"}, "c6", "c7", Answer::no, Answer::no},
        {Buttons::yes_no_cancel, Answer::yes, {"c2", "c6", "c7"}, "c6", "c7", Answer::no,
         Answer::cancel},
        {Buttons::retry_cancel, Answer::cancel, {"c2", "c4"}, "c2", "c4", Answer::retry,
         Answer::cancel},
    };
    for (const Case& c : cases) {
        const Message m{"Question?", "Confirm", Icon::question, c.buttons, {}, c.default_answer};
        QStringList names;
        QString default_name;
        on_next_box([&](QMessageBox* box) {
            for (QAbstractButton* b : box->buttons()) names << b->objectName();
            default_name = box->defaultButton()->objectName();
            box->findChild<QAbstractButton*>(c.clicked)->click();
        });
        EXPECT_EQ(ui.ask(m).answer, c.clicked_answer) << c.clicked;
        names.sort();
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(default_name, c.default_name);

        // reject closes the box without a button, as closing it does.
        on_next_box([](QMessageBox* box) { box->reject(); });
        EXPECT_EQ(ui.ask(m).answer, c.closing) << c.default_name;
    }
}

TEST_F(QtUiTest, TextIsNeverTakenForMarkup) {
    QString shown;
    on_next_box([&](QMessageBox* box) {
        // Plain text format keeps the tags and the < shown literally.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        shown = box->text();
        box->accept();
    });
    ui.ask({"<b>Time Left: < 1 Minute</b>", "Information", Icon::none, Buttons::ok, {}, Answer::ok});
    EXPECT_EQ(shown, "<b>Time Left: < 1 Minute</b>");
}

// The two small confirmations and the editor warning: YES 1, NO 2 (default), the check box
// 1098, tool tips "Yes" and "No", closing counts as NO and keeps the tick.
TEST_F(QtUiTest, ConfirmationWithCheckBox) {
    const Message m{"Detection of overlapping partitions is enabled. Would you like to retain this "
                    "function?",
                    "Overlapping Partitions", Icon::warning, Buttons::yes_no,
                    "Do not show this again", Answer::no};
    on_next_box([](QMessageBox* box) {
        auto* yes = box->findChild<QAbstractButton*>("c1");
        auto* no = box->findChild<QAbstractButton*>("c2");
        auto* check = box->findChild<QCheckBox*>("c1098");
        ASSERT_TRUE(yes && no && check);
        EXPECT_EQ(yes->text(), "YES");
        EXPECT_EQ(no->text(), "NO");
        EXPECT_EQ(yes->toolTip(), "Yes");
        EXPECT_EQ(no->toolTip(), "No");
        EXPECT_EQ(box->defaultButton(), no);
        EXPECT_EQ(check->text(), "Do not show this again");
        EXPECT_FALSE(check->isChecked());
        check->setChecked(true);
        yes->click();
    });
    Reply r = ui.ask(m);
    EXPECT_EQ(r.answer, Answer::yes);
    // The tick is reported alongside the answer.
    EXPECT_TRUE(r.checked);

    on_next_box([](QMessageBox* box) {
        box->findChild<QCheckBox*>("c1098")->setChecked(true);
        box->reject();
    });
    r = ui.ask(m);
    EXPECT_EQ(r.answer, Answer::no);
    EXPECT_TRUE(r.checked);

    on_next_box([](QMessageBox* box) { box->findChild<QAbstractButton*>("c2")->click(); });
    r = ui.ask(m);
    EXPECT_EQ(r.answer, Answer::no);
    // An unticked box reports checked false.
    EXPECT_FALSE(r.checked);
}

// Dialog 412 as core asks it, answered in the box.
TEST_F(QtUiTest, RescanQuestionThroughTheBox) {
    halvora::test::TestEnv env;
    Session s(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths, machine_probe({}, true));
    // Cleared settings leave no_rescan_question off, so the question is asked.
    s.settings = 0;
    QString caption;
    QMessageBox::Icon icon{};
    on_next_box([&](QMessageBox* box) {
        caption = box->windowTitle();
        icon = box->icon();
        box->findChild<QCheckBox*>("c1098")->setChecked(true);
        box->findChild<QAbstractButton*>("c1")->click();
    });
    // YES (c1) with the tick gives true and stores no_rescan_question in settings.
    EXPECT_TRUE(rescan_question(s));
    EXPECT_EQ(caption, "Confirm");
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_TRUE(s.settings & no_rescan_question);
}

TEST_F(QtUiTest, AWorkersQuestionIsAnsweredOnTheGuiThreadWhileTheWorkerWaits) {
    std::atomic<bool> worker_back{false};
    bool worker_back_while_asked = true;
    bool on_gui_thread = false;
    Message asked;
    QtUi::message_hook() = [&](const Message& m) {
        // Read inside the hook: the worker must not have returned yet, showing ask blocks until
        // the GUI thread answers.
        worker_back_while_asked = worker_back;
        on_gui_thread = QThread::currentThread() == QApplication::instance()->thread();
        asked = m;
        return Reply{Answer::yes, true};
    };
    Reply got;
    std::thread worker([&] {
        got = ui.ask({"Are you sure you want to CANCEL?", "Confirm", Icon::warning, Buttons::yes_no,
                      {}, Answer::no});
        worker_back = true;
    });
    // serve_until runs the GUI event loop on this thread, which is what delivers the worker's
    // question.
    EXPECT_TRUE(serve_until([&] { return worker_back.load(); }));
    worker.join();
    EXPECT_TRUE(on_gui_thread);
    EXPECT_FALSE(worker_back_while_asked);
    EXPECT_EQ(asked.text, "Are you sure you want to CANCEL?");
    EXPECT_EQ(asked.caption, "Confirm");
    EXPECT_EQ(got.answer, Answer::yes);
    EXPECT_TRUE(got.checked);
}

TEST_F(QtUiTest, AWorkersQuestionShowsARealBox) {
    std::atomic<bool> done{false};
    Answer got = Answer::ok;
    QWidget owner;
    ui.set_owner(&owner);
    QWidget* parent = nullptr;
    on_next_box([&](QMessageBox* box) {
        // The box is parented to the widget given to set_owner even when asked from a worker.
        parent = box->parentWidget();
        box->findChild<QAbstractButton*>("c6")->click();
    });
    std::thread worker([&] {
        got = ui.ask({"Repair now?", "Confirm", Icon::question, Buttons::yes_no, {}, Answer::no}).answer;
        done = true;
    });
    EXPECT_TRUE(serve_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(got, Answer::yes);
    EXPECT_EQ(parent, &owner);
}

// Once the application is quitting no box can come up: a waiting worker is let go with what
// closing the box would answer, and later ones do not wait at all.
TEST_F(QtUiTest, QuittingLetsWaitingWorkersGo) {
    std::atomic<bool> done{false};
    Reply got{Answer::yes, true};
    std::thread worker([&] {
        got = ui.ask({"Repair now?", "Confirm", Icon::question, Buttons::yes_no_cancel, {}, Answer::yes});
        done = true;
    });
    // No events are served: the question stays queued, as after the event loop has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    // stop_carrying releases the waiting worker with the closing answer, cancel for yes_no_cancel,
    // and no tick.
    ui.stop_carrying();
    worker.join();
    EXPECT_EQ(got.answer, Answer::cancel);
    EXPECT_FALSE(got.checked);

    std::optional<std::string> file = std::string("x");
    // After stopping, a file dialog returns no choice without waiting.
    std::thread later([&] { file = ui.save_file({"Save As", "Halvora.log", "log", "/tmp", {}, false}); });
    later.join();
    EXPECT_FALSE(file.has_value());
    // The abandoned question, served now, shows nothing.
    bool hooked = false;
    QtUi::message_hook() = [&](const Message&) {
        hooked = true;
        return Reply{};
    };
    QApplication::processEvents();
    EXPECT_FALSE(hooked);
}

TEST_F(QtUiTest, FileChoicesFromAWorker) {
    FileDialog seen;
    bool seen_save = false;
    // The hook stands in for the dialog; its folder/name result reaches the worker unchanged.
    QtUi::file_hook() = [&](const FileDialog& d, bool save) -> std::optional<std::string> {
        seen = d;
        seen_save = save;
        return d.initial_folder + "/" + d.proposed_name;
    };
    std::atomic<bool> done{false};
    std::optional<std::string> got;
    std::thread worker([&] {
        got = ui.save_file({"Save Diagnostic Report", "Report.csv", "csv", "/tmp/reports",
                            {{"CSV Files", "*.csv"}}, false});
        done = true;
    });
    EXPECT_TRUE(serve_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(seen_save);
    EXPECT_EQ(seen.title, "Save Diagnostic Report");
    EXPECT_EQ(got, "/tmp/reports/Report.csv");
}

TEST_F(QtUiTest, SaveDialogCarriesTitleNameFolderAndFilters) {
    halvora::test::TestEnv env;
    const QString folder = QString::fromStdString(env.dir);
    QString title, suffix;
    QStringList filters;
    // save_file blocks in a modal dialog, so a 10 ms timer polls the top-level widgets for it and
    // accepts it from inside.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QFileDialog*>(w);
            // Only a visible dialog named file_dialog counts; any other top-level widget is
            // skipped.
            if (!d || d->objectName() != "file_dialog" || !d->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            title = d->windowTitle();
            // The given ".log" suffix is set without its dot.
            suffix = d->defaultSuffix();
            filters = d->nameFilters();
            // Both sides are canonicalised so different spellings of the same folder compare
            // equal.
            EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(folder).canonicalPath());
            auto* name = d->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            // The proposed name is shown without the suffix, which the dialog adds on accept, as
            // the returned path shows.
            EXPECT_EQ(name->text(), "Halvora");
            static_cast<QDialog*>(d)->accept();
            return;
        }
    });
    timer->start();
    const auto got = ui.save_file({"Save Event Log As", "Halvora", ".log", env.dir,
                                   {{"Log Files", "*.log"}, {"Text Files", "*.txt;*.text"}}, false});
    EXPECT_EQ(title, "Save Event Log As");
    EXPECT_EQ(suffix, "log");
    // Semicolon-separated patterns become space-separated in the Qt filter string.
    EXPECT_EQ(filters, QStringList({"Log Files (*.log)", "Text Files (*.txt *.text)"}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, QDir(folder).filePath("Halvora.log").toStdString());
}

}  // namespace
}  // namespace halvora::gui
