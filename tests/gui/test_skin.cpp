/*
 * Tests the skin registry: a shared table of kSkinEntries entries, each keyed by window and
 * control id. Each entry holds normal, pressed, disabled and hover images, and skin_draw picks one
 * by button state and the window's hover mark. It also checks SkinButton naming, labels and
 * tooltips, the images made for each button kind, and the SVG art in the ":/skin" resources. Every
 * test unregisters its windows at the end because the table outlives each test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSvgRenderer>
#include <QPainter>
#include <QWidget>
#include <memory>
#include <vector>

#include "skin.h"

namespace halvora::gui {
namespace {

// Four one-colour pixmaps in SkinImages order, so a sampled colour names the chosen image: red
// normal, green pressed, blue disabled, yellow hover.
SkinImages solid(QSize size = QSize(20, 10)) {
    auto fill = [&](QColor c) {
        QPixmap pm(size);
        pm.fill(c);
        return pm;
    };
    return {fill(Qt::red), fill(Qt::green), fill(Qt::blue), fill(Qt::yellow)};
}

// Paints onto a black 20x10 image and samples (5, 5). It returns an invalid colour when skin_draw
// reports that it found no entry to paint.
QColor drawn(QWidget* window, int control, bool pressed, bool disabled) {
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    const bool found = skin_draw(p, window, control, pressed, disabled);
    p.end();
    return found ? img.pixelColor(5, 5) : QColor();
}

TEST(Skin, RegisteringAPairAgainReplacesItsImagesInOneEntry) {
    QWidget window;
    skin_register(&window, 1004, solid());
    // Index of the pair's entry; -1 means it is not registered.
    const int at = skin_entry_index(&window, 1004);
    ASSERT_GE(at, 0);
    const int used = skin_entries_used();
    skin_hover(&window, 1004);
    EXPECT_TRUE(skin_hovered(&window, 1004));

    SkinImages other = solid();
    other.normal.fill(Qt::white);
    // Registering the same pair again must keep its index and the used count, clear its hover mark
    // and draw the new normal image.
    skin_register(&window, 1004, other);
    EXPECT_EQ(skin_entry_index(&window, 1004), at);
    EXPECT_EQ(skin_entries_used(), used);
    EXPECT_FALSE(skin_hovered(&window, 1004));
    EXPECT_EQ(drawn(&window, 1004, false, false), QColor(Qt::white));
    skin_unregister_window(&window);
}

TEST(Skin, ImageFollowsTheButtonState) {
    QWidget window;
    skin_register(&window, 7, solid());
    EXPECT_EQ(drawn(&window, 7, false, false), QColor(Qt::red));
    // Pressed wins over disabled, and disabled wins over hover.
    EXPECT_EQ(drawn(&window, 7, true, true), QColor(Qt::green));  // pressed wins
    EXPECT_EQ(drawn(&window, 7, false, true), QColor(Qt::blue));
    skin_hover(&window, 7);
    EXPECT_EQ(drawn(&window, 7, false, false), QColor(Qt::yellow));
    EXPECT_EQ(drawn(&window, 7, false, true), QColor(Qt::blue));
    // Id 8 was never registered, so nothing is drawn.
    EXPECT_FALSE(drawn(&window, 8, false, false).isValid());
    skin_unregister_window(&window);
    EXPECT_FALSE(drawn(&window, 7, false, false).isValid());
}

TEST(Skin, ClosedWindowsFreeEntriesThatTheNextWindowReusesFromTheFront) {
    auto first = std::make_unique<QWidget>();
    auto second = std::make_unique<QWidget>();
    for (int id : {1, 2, 3}) skin_register(first.get(), id, solid());
    for (int id : {1, 2}) skin_register(second.get(), id, solid());
    // Entries of the first window that a later window should reuse.
    const std::vector<int> freed = {skin_entry_index(first.get(), 1), skin_entry_index(first.get(), 2)};
    const int kept = skin_entry_index(second.get(), 1);

    skin_unregister_window(first.get());
    EXPECT_EQ(skin_entry_index(first.get(), 1), -1);
    EXPECT_EQ(skin_entry_index(second.get(), 1), kept);

    QWidget third;
    skin_register(&third, 10, solid());
    skin_register(&third, 11, solid());
    // The freed entries are taken from the front: the third window gets the first window's slots
    // for ids 1 and 2, in that order.
    EXPECT_EQ(skin_entry_index(&third, 10), freed[0]);
    EXPECT_EQ(skin_entry_index(&third, 11), freed[1]);

    // A window destroyed without unregistering leaves no entry behind that a new one could
    // mistake for its own.
    const int before = skin_entries_used();
    second.reset();
    // Destroying the widget frees both of its entries without skin_unregister_window.
    EXPECT_EQ(skin_entries_used(), before - 2);
    skin_unregister_window(&third);
}

TEST(Skin, OnlyTheFirstHundredEntriesArePaintedAndAFullTableRefuses) {
    QWidget window;
    // Earlier tests may leave entries, so the count of free entries is measured.
    const int free_entries = kSkinEntries - skin_entries_used();
    // One registration more than fits; the last must be refused.
    for (int id = 1; id <= free_entries + 1; ++id) skin_register(&window, id, solid());
    EXPECT_EQ(skin_entries_used(), kSkinEntries);
    EXPECT_EQ(skin_entry_index(&window, free_entries + 1), -1);

    int beyond = 0;
    // Finds an id whose entry lies at or past kSkinSearched, beyond the part of the table
    // skin_draw searches.
    for (int id = 1; id <= free_entries; ++id) {
        if (skin_entry_index(&window, id) >= kSkinSearched) {
            beyond = id;
            break;
        }
    }
    ASSERT_NE(beyond, 0);
    EXPECT_FALSE(drawn(&window, beyond, false, false).isValid());
    skin_unregister_window(&window);
}

TEST(Skin, MovingTheMouseBetweenButtonsChangesExactlyTwoMarks) {
    QWidget window;
    QWidget other;
    // "D" is passed to the constructor as is.
    SkinButton a(&window, 1004, &window, SkinKind::command, QSize(139, 45), QStringLiteral("D"));
    SkinButton b(&window, 1016, &window, SkinKind::command, QSize(139, 45));
    SkinButton c(&other, 1004, &other, SkinKind::dialog, QSize(75, 23));
    // This name is what child finds in the scan-dialog tests.
    EXPECT_EQ(a.objectName(), QStringLiteral("c1004"));
    // skin_hover returns how many marks changed: 1 to mark 1004, 2 to move the mark to 1016, 0 to
    // hover it again and 1 to clear it with id 0. Hover is kept per window, so the other window's
    // 1004 stays unmarked.
    EXPECT_EQ(skin_hover(&window, 1004), 1);
    EXPECT_EQ(skin_hover(&window, 1016), 2);
    EXPECT_TRUE(skin_hovered(&window, 1016));
    EXPECT_FALSE(skin_hovered(&window, 1004));
    EXPECT_FALSE(skin_hovered(&other, 1004));
    EXPECT_EQ(skin_hover(&window, 1016), 0);
    EXPECT_EQ(skin_hover(&window, 0), 1);
    skin_unregister_window(&window);
    skin_unregister_window(&other);
}

TEST(Skin, MainWindowLabelColoursAndPlace) {
    QWidget window;
    SkinButton button(&window, 1016, &window, SkinKind::command, QSize(139, 45));
    button.set_main_label(QStringLiteral("MMMM"));
    // Counts pixels of exactly the given colour and their smallest x and y. The 1000 start values
    // stay when no pixel matches.
    auto label_pixels = [&](QColor colour) {
        const QImage img = button.grab().toImage();
        int n = 0, left = 1000, top = 1000;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == colour) {
                    ++n;
                    left = std::min(left, x);
                    top = std::min(top, y);
                }
        return std::tuple(n, left, top);
    };
    // Enabled labels are drawn in (101, 101, 101), starting about x 52..55 and y 16..22.
    auto [n, left, top] = label_pixels(QColor(101, 101, 101));
    EXPECT_GT(n, 20);
    EXPECT_GE(left, 52);
    EXPECT_LE(left, 55);
    EXPECT_GE(top, 16);
    EXPECT_LE(top, 22);

    button.setEnabled(false);
    // A disabled button draws its label in (160, 160, 160).
    EXPECT_GT(std::get<0>(label_pixels(QColor(160, 160, 160))), 20);

    // The two-line label starts 9 pixels higher.
    button.setEnabled(true);
    button.set_main_label(QStringLiteral("MMMM"), QStringLiteral("MMMM"));
    EXPECT_EQ(std::get<2>(label_pixels(QColor(101, 101, 101))), top - 9);
    skin_unregister_window(&window);
}

TEST(Skin, TipsGoOnTheControl) {
    QWidget window;
    SkinButton button(&window, 1003, &window, SkinKind::toolbar, QSize(33, 27), QStringLiteral("left"));
    // The tip goes onto the button itself, and the window gets WA_AlwaysShowToolTips so tips also
    // show while the window is inactive.
    tip_add(&button, QStringLiteral("Drive scan options"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Drive scan options"));
    EXPECT_TRUE(window.testAttribute(Qt::WA_AlwaysShowToolTips));
    tip_set_text(&button, QStringLiteral("Cancel the scan"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Cancel the scan"));
    skin_unregister_window(&window);
}

TEST(Skin, ImagesOfEveryKindDifferByState) {
    for (SkinKind kind : {SkinKind::command, SkinKind::toolbar, SkinKind::title, SkinKind::bottom,
                          SkinKind::indicator, SkinKind::dialog}) {
        // Each kind must return images of the requested size whose pressed, disabled and hover
        // faces differ from normal.
        const SkinImages im = skin_images(kind, QSize(40, 24), QStringLiteral("close"));
        ASSERT_EQ(im.normal.size(), QSize(40, 24));
        const QImage n = im.normal.toImage();
        EXPECT_NE(n, im.pressed.toImage()) << static_cast<int>(kind);
        EXPECT_NE(n, im.disabled.toImage()) << static_cast<int>(kind);
        EXPECT_NE(n, im.hover.toImage()) << static_cast<int>(kind);
    }
}

// Every piece of art is a valid SVG that draws something, and every glyph the main window asks
// for is art of ours, not a letter drawn as a stand-in.
TEST(Skin, EveryButtonOfTheMainWindowHasArtThatDraws) {
    // At least 25 files. Each must parse as SVG and, drawn at 24x24 by its base name, have a pixel
    // with alpha above 128.
    const QStringList art = QDir(QStringLiteral(":/skin")).entryList();
    ASSERT_GE(art.size(), 25);
    for (const QString& file : art) {
        QSvgRenderer svg(QStringLiteral(":/skin/") + file);
        EXPECT_TRUE(svg.isValid()) << file.toStdString();
        const QImage drawn = skin_art(QFileInfo(file).baseName(), QSize(24, 24)).toImage();
        bool inked = false;
        for (int y = 0; y < drawn.height() && !inked; ++y)
            for (int x = 0; x < drawn.width() && !inked; ++x) inked = qAlpha(drawn.pixel(x, y)) > 128;
        EXPECT_TRUE(inked) << file.toStdString();
    }
    for (const char* glyph :
         {"close", "minimise", "maximise", "restore", "refresh", "properties", "wizard", "diagnose",
          "settings", "recovery", "editor", "rollback", "clear-scan", "help", "rollback-on",
          "rollback-off", "auto-detect-on", "auto-detect-off", "block-on", "block-off", "csv",
          "print", "options", "event-log", "left", "right", "up", "down", "on", "off"})
        EXPECT_TRUE(skin_art_exists(QString::fromLatin1(glyph))) << glyph;
    // Names are matched with case: "csv" exists but "CSV" does not.
    EXPECT_FALSE(skin_art_exists(QStringLiteral("CSV")));
}

// A lit and a dark lamp are told apart; a disabled face shows its art grey.
TEST(Skin, IndicatorLampsAndDisabledArt) {
    const SkinImages on = skin_images(SkinKind::indicator, QSize(60, 31), QStringLiteral("rollback-on"));
    const SkinImages off = skin_images(SkinKind::indicator, QSize(60, 31), QStringLiteral("rollback-off"));
    // Lit and dark lamps of the same size produce different normal images.
    EXPECT_NE(on.normal.toImage(), off.normal.toImage());
    const QImage disabled = on.disabled.toImage();
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x) {
            const QColor c = disabled.pixelColor(x, y);
            // Grey means the channels nearly agree: |r-g| + |g-b| may be at most 6 on each pixel.
            ASSERT_LE(std::abs(c.red() - c.green()) + std::abs(c.green() - c.blue()), 6) << x << "," << y;
        }
}

}  // namespace
}  // namespace halvora::gui
