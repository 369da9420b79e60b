/*
 * Tests the results list widget as a user meets it. The fixture records five results into a
 * session that has one whole-disk partition, then builds, sizes and shows the list so it can be
 * painted. Each test drives the list through filters, mouse clicks, a context menu or a background
 * writer. It then checks row counts, pixel colours at fixed viewport points, emitted signals, the
 * shared status line, settings bits and the recorded results.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/results_list.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "results_list.h"
#include "support/test_env.h"

namespace halvora::gui {
namespace {

using halvora::test::TestEnv;

// Splits a packed 24-bit value with red in the top byte, green in the middle and blue in the low
// byte; for example 0x102030 gives (16, 32, 48).
QColor colour(uint32_t rgb) {
    return QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// The list is created in SetUp only after the results are recorded, so its first build already
// sees all five of them.
struct ResultsListGui : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();
    std::unique_ptr<ResultsList> list;

    void SetUp() override {
        // The sector limit matches the single partition's end, so every sector used below falls
        // inside the one partition.
        s->layout.sector_limit = 39999;
        PartitionRecord whole;
        whole.end = 39999;
        s->partitions = {whole};
        // show_all_results is left clear here, so the list starts in its default filter, which
        // shows three of the five rows.
        s->settings = check_lost_partitions | check_overlapping;
        // Clears any results left in the session so that the five below are the only ones present.
        results_reset(*s);
        record_result(*s, 5, 63, 2, catalogue_find(5)->failure_message, 0, 0, 0, 0);
        record_result(*s, 36, 0, 1, catalogue_find(36)->pass_message, 0, 0, 0, 0);
        record_result(*s, 31, 30000, 2, nullptr, 0, 0, 7, 4000, "A lost volume");
        record_result(*s, 4, 900, 4, nullptr, 0, 0, 0, 0);
        record_result(*s, -1, kInformationSector, 1, "Analysis complete.", 0, 0, 0, 0);
        // The nullptr argument leaves the list with no parent, so it is shown as its own top-level
        // window.
        list = std::make_unique<ResultsList>(*s, nullptr);
        list->resize(1000, 400);
        list->show();
        // Lets the show and resize events run before any test reads rows or grabs pixels.
        QApplication::processEvents();
    }
    // Takes status_lock before reading, so the returned copy is never read while another thread
    // writes the text.
    std::string status() const {
        std::lock_guard<std::mutex> guard(s->main.status_lock);
        return s->main.status_text;
    }
    // The grab covers the viewport only, so every coordinate in these tests is relative to the
    // viewport and not the frame.
    QImage shot() { return list->viewport()->grab().toImage(); }
};

TEST_F(ResultsListGui, RowCountFollowsTheFilter) {
    EXPECT_EQ(list->objectName(), QStringLiteral("c1013"));
    EXPECT_EQ(list->row_count(), 3);  // error, bad block, information
    list->set_filter(ResultsFilter::all);
    EXPECT_EQ(list->row_count(), 5);
    // The chosen filter is also kept in the shared settings, not only inside the widget.
    EXPECT_TRUE(s->settings.load() & show_all_results);
    list->set_filter(ResultsFilter::lost_drives);
    EXPECT_EQ(list->row_count(), 2);

    // Results arriving during a scan lengthen the list at the next refresh.
    record_result(*s, 31, 35000, 2, nullptr, 0, 0, 7, 100, "Another");
    // row_count keeps the value from the last build, so the new result stays invisible until
    // refresh is called.
    EXPECT_EQ(list->row_count(), 2);
    list->refresh();
    EXPECT_EQ(list->row_count(), 3);
}

// The offsets 0, 60 and 120 used below place each row 60 pixels below the one before it.
TEST_F(ResultsListGui, RowsAreDrawnInTheirColours) {
    list->set_filter(ResultsFilter::all);
    const QImage img = shot();
    // Left of the headline, under the icon: the row's own background.
    EXPECT_EQ(img.pixelColor(35, 45), colour(rgb(205, 205, 243)));        // row 0, minor, even
    EXPECT_EQ(img.pixelColor(35, 60 + 45), colour(rgb(230, 249, 230)));   // row 1, pass, odd
    EXPECT_EQ(img.pixelColor(35, 120 + 45), colour(rgb(249, 220, 164)));  // row 2, deleted, even
    // The separator lines.
    EXPECT_EQ(img.pixelColor(35, 1), QColor(Qt::white));
    // y 59 is the last pixel of row 0, where the dark separator line is drawn.
    EXPECT_EQ(img.pixelColor(35, 59), QColor(80, 80, 80));
    EXPECT_EQ(img.pixelColor(400, 19), QColor(200, 200, 200));
    EXPECT_EQ(img.pixelColor(400, 20), QColor(200, 200, 200));
    // The Explore link's underline ends 30 pixels before the right end of the column.
    const int end = list->column_width() - 30;
    // The underline runs at y 138, which is 18 pixels into row 2, and covers at least the span
    // from end-49 to end-10.
    EXPECT_EQ(img.pixelColor(end - 10, 120 + 18), QColor(0, 0, 200));
    EXPECT_EQ(img.pixelColor(end - 49, 120 + 18), QColor(0, 0, 200));
    EXPECT_NE(img.pixelColor(end + 1, 120 + 18), QColor(0, 0, 200));
    // The tick box of the selected error is drawn; the bad block has none.
    EXPECT_NE(img.pixelColor(40, 4), colour(rgb(205, 205, 243)));
    // Row 3 spans y 180 to 239, and here its background shows through because no tick box is drawn
    // for it.
    EXPECT_EQ(img.pixelColor(47, 180 + 11), colour(rgb(249, 230, 230)));

    // A click selects the row, which takes the selection colour and highlights its sector.
    QSignalSpy highlighted(list.get(), &ResultsList::highlighted_changed);
    // Setting the flag first keeps the drive map notice out of this click, so the click only
    // selects the row.
    s->settings.fetch_or(no_drive_map_notice);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(300, 60 + 40));
    EXPECT_EQ(list->current_row(), 1);
    EXPECT_EQ(highlighted.count(), 1);
    // Row 1 is the pass result recorded at sector 0, so selecting it highlights sector 0.
    EXPECT_EQ(s->main.highlighted_sector.load(), 0u);
    EXPECT_EQ(shot().pixelColor(35, 60 + 45), QColor(237, 237, 180));

    // While an operation runs the link is not drawn.
    s->main.operation_running = true;
    list->refresh();
    EXPECT_NE(shot().pixelColor(end - 10, 120 + 18), QColor(0, 0, 200));
}

TEST_F(ResultsListGui, TickBoxClickTogglesAndRewritesTheStatusLine) {
    QSignalSpy ticks(list.get(), &ResultsList::ticks_changed);
    // The colour of the ticked box is captured first, so the second click can be checked to
    // restore it exactly.
    const QColor ticked = shot().pixelColor(47, 12);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(48, 12));
    EXPECT_EQ(ticks.count(), 1);
    // Index 0 of the snapshot is the first result recorded in SetUp, the check 5 failure.
    EXPECT_FALSE(results_snapshot(*s)[0].selected);
    EXPECT_EQ(status(), "Tests: 3 - Errors: 2 - Lost Drives: 1");
    EXPECT_NE(shot().pixelColor(47, 12), ticked);
    // A click on the tick box never raises the drive map notice.
    EXPECT_TRUE(env.ui.messages.empty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(48, 12));
    EXPECT_TRUE(results_snapshot(*s)[0].selected);
    EXPECT_EQ(status(), "Selected for repair: Errors: 1");
    EXPECT_EQ(shot().pixelColor(47, 12), ticked);
}

TEST_F(ResultsListGui, OtherClicksOfferTheDriveMapNoticeWhenTheWindowAllows) {
    bool allowed = false;
    // The notice is shown only when this callback returns true at the moment of the click.
    list->notice_allowed = [&] { return allowed; };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(300, 40));
    QApplication::processEvents();
    EXPECT_TRUE(env.ui.messages.empty());

    allowed = true;
    // Queues an OK answer for the next message box, so the notice does not wait for a user.
    env.ui.answer(Answer::ok, true);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(300, 40));
    QApplication::processEvents();
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Select the Drive Map display to view drive sector locations.");
    // Showing the notice once sets this flag, which is why the click below produces no second
    // message.
    EXPECT_TRUE(s->settings.load() & no_drive_map_notice);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(300, 100));
    QApplication::processEvents();
    EXPECT_EQ(env.ui.messages.size(), 1u);
}

TEST_F(ResultsListGui, ExploreLinkAsksForTheExplorer) {
    list->set_filter(ResultsFilter::lost_drives);
    QSignalSpy explore(list.get(), &ResultsList::explore_requested);
    const int end = list->column_width() - 30;
    // In the lost_drives filter row 0 is the lost volume, and this point lies on its Explore link.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(end - 20, 10));
    ASSERT_EQ(explore.count(), 1);
    EXPECT_EQ(explore.at(0).at(0).toULongLong(), 30000u);
}

TEST_F(ResultsListGui, MenuSelectAllTicksAndSortsReorderTheList) {
    list->set_filter(ResultsFilter::all);
    QSignalSpy ticks(list.get(), &ResultsList::ticks_changed);
    // The single-shot timer is queued before the context menu event is sent, so it can fire only
    // while an event loop runs with the popup open. If the named action is enabled the timer
    // activates it; otherwise it closes the menu. The function returns whether the action was
    // enabled.
    auto choose = [&](const QString& text) {
        bool was_enabled = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == text) {
                    was_enabled = a->isEnabled();
                    if (was_enabled) {
                        // As a person would: the mouse on the item, then Enter.
                        menu->setActiveAction(a);
                        QTest::keyClick(menu, Qt::Key_Return);
                        return;
                    }
                }
            menu->close();
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), list->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(list->viewport(), &e);
        return was_enabled;
    };
    EXPECT_TRUE(choose(QStringLiteral("Select All")));
    EXPECT_EQ(ticks.count(), 1);
    EXPECT_TRUE(results_snapshot(*s)[3].selected);  // the bad block
    EXPECT_EQ(status(), "Selected for repair: Errors: 2 - Lost Drives: 1");
    // Every row is already ticked, so Select All is now disabled and choose returns false.
    EXPECT_FALSE(choose(QStringLiteral("Select All")));

    EXPECT_TRUE(choose(QStringLiteral("Sort By Diagnostic Check")));
    const auto sorted = results_snapshot(*s);
    // After this sort the bad block, check 4, comes first and the information result, check -1,
    // comes last.
    EXPECT_EQ(sorted.front().check_code, 4);
    EXPECT_EQ(sorted.back().check_code, -1);
    // Row 0 now shows the bad block.
    EXPECT_EQ(shot().pixelColor(35, 45), colour(rgb(243, 205, 205)));
}

TEST_F(ResultsListGui, FollowsAListThatAWorkerFillsWhileItDraws) {
    std::atomic<bool> done{false};
    // Appends 5000 bad blocks on another thread while the GUI thread keeps rebuilding and painting
    // the list.
    std::thread worker([&] {
        for (uint64_t i = 0; i < 5000; ++i) record_result(*s, 4, 1000 + i, 4, nullptr, 0, 0, 0, 0);
        done = true;
    });
    QImage screen(list->viewport()->size(), QImage::Format_RGB32);
    while (!done) {
        list->refresh();
        // A value past the maximum is clamped to the end of the range, so the view stays at the
        // bottom of the growing list.
        list->verticalScrollBar()->setValue(list->row_count());
        list->viewport()->render(&screen);
    }
    worker.join();
    list->refresh();
    // The three rows of the default filter plus the 5000 new bad blocks, which that filter also
    // shows.
    EXPECT_EQ(list->row_count(), 3 + 5000);
    // Across all the refreshes made in the loop, the view is expected to have been rebuilt exactly
    // once.
    EXPECT_EQ(list->view().rebuilds, 1u);
    // The last row shows the last bad block.
    list->verticalScrollBar()->setValue(list->row_count());
    const int last = list->row_count() - 1;
    const QImage img = shot();
    const int y = list->row_origin(last).y();
    // Bad block rows alternate their background by row parity, so the expected colour follows from
    // the parity of the last index.
    EXPECT_EQ(img.pixelColor(35, y + 45), colour(last % 2 ? rgb(249, 230, 230) : rgb(243, 205, 205)));
}

}  // namespace
}  // namespace halvora::gui
