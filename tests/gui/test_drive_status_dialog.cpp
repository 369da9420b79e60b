/*
 * Tests the Drive Status summary dialog. Each test fills a DriveStatus record, or the session's
 * results, and hands test::on_modal an action for the dialog named "drive_status". It then runs
 * the dialog with drive_status_run or drive_status_show and checks what came back and what changed
 * in the session. The action finds the labels, result rows, picture and auto-detect box by object
 * name, then ends the dialog by OK, Return, Escape or the close box. drive_status_run only reports
 * OK and the box's state, while drive_status_show builds the summary from the session's results
 * and applies the outcome itself.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "drive_status_dialog.h"
#include "support/test_env.h"
#include "ui_test_support.h"

namespace halvora::gui {
namespace {

using ::halvora::test::TestEnv;

// Looks a child up by object name and records a test failure when it is missing, returning null so
// callers can guard with ASSERT_NE or an if.
template <class T>
T* child(QWidget* w, const QString& name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name.toStdString();
    return c;
}
// Controls are named "c" followed by their number, so control 1013 is looked up as "c1013".
template <class T>
T* child(QWidget* w, int control) {
    return child<T>(w, QStringLiteral("c%1").arg(control));
}
// Gives an empty text when the label is missing; child has already recorded the failure.
QString text_of(QWidget* w, const QString& name) {
    auto* l = child<QLabel>(w, name);
    return l ? l->text() : QString();
}
// Returns the summary's result rows from list control 1013, in list order, or an empty list when
// the list is missing.
QStringList rows_of(QWidget* w) {
    QStringList out;
    if (auto* list = child<QListWidget>(w, 1013))
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Passes act to test::on_modal under the name "drive_status"; each test relies on act running
// while the dialog is up, before the run call that follows returns.
void on_status(std::function<void(QDialog*)> act) { test::on_modal("drive_status", std::move(act)); }

// Sets initial_severity equal to severity and uses a fixed label; the check code and sector are
// what the rows show, as code 4 at sector 1280 reads "FAIL - Bad block detected at sector 1280".
DiagnosticResult result(int32_t code, uint64_t sector, uint32_t severity) {
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = severity;
    r.initial_severity = severity;
    r.label = "Disk Data Area ";
    return r;
}

// Counts the pixels of a picture near the given colour.
int pixels_near(const QPixmap& pm, QColor c) {
    const QImage img = pm.toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // A pixel counts when it is nearly opaque (alpha above 200) and each channel lies
            // within 39 of the target, so shaded edges count too: (190, 70, 60) is near (207, 55,
            // 55).
            if (p.alpha() > 200 && std::abs(p.red() - c.red()) < 40 &&
                std::abs(p.green() - c.green()) < 40 && std::abs(p.blue() - c.blue()) < 40)
                ++n;
        }
    return n;
}

TEST(DriveStatusDialog, ShowsTheSummaryAndReportsOk) {
    TestEnv env;
    auto s = env.session();
    DriveStatus st;
    st.heading = "Drive Diagnostics - ";
    st.drive_name = "Disk 1 ";
    st.health_line = "Drive Status is Poor";
    st.health_colour = {207, 55, 55};
    st.picture = HealthPicture::poor;
    st.counts_line = "Errors: 1 - Lost Drives: 0 - Unrecoverable Errors: 1";
    st.rows = {{"FAIL - Bad block detected at sector 1280", 0, 4, 1280},
               {"FAIL - Moderate Error - Partition Table - Diagnostic check 29 at sector 63", 1, 29, 63}};
    st.auto_detect_shown = false;
    st.auto_detect_ticked = true;
    // Read before the run, so the test can show afterwards that the dialog left the settings as
    // they stood.
    const uint32_t settings = s->settings.load();

    on_status([&](QDialog* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Drive Status"));
        EXPECT_EQ(text_of(w, QStringLiteral("heading")), QStringLiteral("Drive Diagnostics - "));
        EXPECT_EQ(text_of(w, QStringLiteral("drive_name")), QStringLiteral("Disk 1 "));
        auto* health = child<QLabel>(w, QStringLiteral("health_line"));
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->text(), QStringLiteral("Drive Status is Poor"));
        EXPECT_EQ(health->palette().color(QPalette::WindowText), QColor(207, 55, 55));
        EXPECT_EQ(text_of(w, QStringLiteral("c1131")),
                  QStringLiteral("Errors: 1 - Lost Drives: 0 - Unrecoverable Errors: 1"));
        EXPECT_EQ(rows_of(w), (QStringList{"FAIL - Bad block detected at sector 1280",
                                           "FAIL - Moderate Error - Partition Table - Diagnostic "
                                           "check 29 at sector 63"}));
        auto* picture = child<QLabel>(w, 1196);
        ASSERT_NE(picture, nullptr);
        // More than 100 pixels near the health colour show that the poor picture is drawn in that
        // red.
        EXPECT_GT(pixels_near(picture->pixmap(), QColor(207, 55, 55)), 100);
        auto* box = child<QCheckBox>(w, 1016);
        ASSERT_NE(box, nullptr);
        // auto_detect_shown being false keeps the box hidden even though auto_detect_ticked is
        // true.
        EXPECT_FALSE(box->isVisibleTo(w));
        auto* ok = child<QAbstractButton>(w, 1);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->toolTip(), QStringLiteral("OK"));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // With a null parent, the call returns once the action has clicked OK.
    const DriveStatusClosed closed = drive_status_run(*s, nullptr, st);
    EXPECT_TRUE(closed.ok);
    EXPECT_TRUE(closed.auto_detect_ticked) << "a hidden box keeps the flag as it stood";
    // The caller applies the record; the window itself changes nothing.
    EXPECT_EQ(s->settings.load(), settings);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST(DriveStatusDialog, LostPartitionsWithTheAutoDetectBoxClosedByTheCloseBox) {
    TestEnv env;
    auto s = env.session();
    DriveStatus st;
    st.heading = "Lost Partition Analysis - ";
    st.drive_name = "C:\\ ";
    st.health_line = "Lost Partitions Detected";
    st.picture = HealthPicture::lost_partitions;
    st.counts_line = "1 lost partition has been detected.";
    st.rows = {{"Deleted partition detected - FAT 32 - 4.00 MB - Click to Explore", 0, 31, 2048}};
    st.auto_detect_shown = true;
    st.auto_detect_ticked = false;

    on_status([&](QDialog* w) {
        auto* health = child<QLabel>(w, QStringLiteral("health_line"));
        ASSERT_NE(health, nullptr);
        EXPECT_EQ(health->text(), QStringLiteral("Lost Partitions Detected"));
        // The record sets no health_colour, yet the line is expected in amber for the
        // lost-partition summary.
        EXPECT_EQ(health->palette().color(QPalette::WindowText), QColor(235, 179, 12));
        auto* box = child<QCheckBox>(w, 1016);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisibleTo(w));
        EXPECT_EQ(box->text(), QStringLiteral("Always Detect Lost Partitions Automatically"));
        EXPECT_FALSE(box->isChecked());
        // This ticks the box, which started unticked, so closed.auto_detect_ticked comes back true
        // even though the close box, not OK, ends the dialog.
        QTest::mouseClick(box, Qt::LeftButton);
        // A click on the lost partition's row opens nothing yet, and keeps the summary up.
        auto* list = child<QListWidget>(w, 1013);
        ASSERT_NE(list, nullptr);
        list->setCurrentRow(0);
        EXPECT_TRUE(w->isVisible());
        w->close();
    });
    const DriveStatusClosed closed = drive_status_run(*s, nullptr, st);
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(closed.auto_detect_ticked);
}

TEST(DriveStatusDialog, NoVerdictShowsTheCountsInItsPlace) {
    TestEnv env;
    auto s = env.session();
    DriveStatus st;
    st.heading = "System Area Analysis - ";
    st.counts_line = "Errors: 1 - Lost Drives: 0 - Unrecoverable Errors: 1";
    st.picture = HealthPicture::none;
    on_status([&](QDialog* w) {
        // With no health line and HealthPicture::none, the counts line takes the health line's
        // place, and no red is drawn.
        EXPECT_EQ(text_of(w, QStringLiteral("health_line")), QString::fromLatin1(st.counts_line.c_str()));
        auto* picture = child<QLabel>(w, 1196);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(pixels_near(picture->pixmap(), QColor(207, 55, 55)), 0);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    // Escape ends the dialog as not OK.
    EXPECT_FALSE(drive_status_run(*s, nullptr, st).ok);
}

TEST(DriveStatusDialog, ShowFromTheMainWindowAppliesOkAndTheBox) {
    TestEnv env;
    auto s = env.session();
    // drive_status_show reads the selected drive text, the formatted flag and the results, the
    // results under their lock.
    s->main.selected_drive_text = "Disk 1 (8.00 GB)";
    s->diag.disk_formatted = true;
    {
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        // Two check-4 results at severity 4 give the "Poor" verdict and one row each.
        s->diag.results.items = {result(4, 1280, 4), result(4, 4096, 4)};
    }
    on_status([&](QDialog* w) {
        EXPECT_EQ(text_of(w, QStringLiteral("health_line")), QStringLiteral("Drive Status is Poor"));
        EXPECT_EQ(rows_of(w), (QStringList{"FAIL - Bad block detected at sector 1280",
                                           "FAIL - Bad block detected at sector 4096"}));
        // Return presses OK; after it, drive_status_show gives the physical-damage advice as one
        // message.
        QTest::keyClick(w, Qt::Key_Return);
    });
    drive_status_show(*s, nullptr, false);
    EXPECT_EQ(env.ui.texts(), std::vector<std::string>{
                                  "The drive has physical damage and cannot be repaired. The files "
                                  "should be saved to an alternative drive and the drive replaced ASAP."});

    // After a lost-partition analysis the ticked box sets the flag, even when closed by the box.
    env.ui.messages.clear();
    // Clearing the settings means the auto_detect_lost bit checked below can only come from the
    // ticked box.
    s->settings = 0;
    {
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        // A single check-31 result at sector 2048 gives the lost-partition heading checked below.
        DiagnosticResult lost = result(31, 2048, 2);
        lost.parameter3 = 11;
        lost.parameter4 = 8192;
        s->diag.results.items = {lost};
    }
    on_status([&](QDialog* w) {
        EXPECT_EQ(text_of(w, QStringLiteral("heading")), QStringLiteral("Lost Partition Analysis - "));
        if (auto* box = child<QCheckBox>(w, 1016)) box->setChecked(true);
        w->close();
    });
    // The ticked box sets auto_detect_lost although the close box ends the dialog, and no advice
    // message follows.
    drive_status_show(*s, nullptr, true);
    EXPECT_NE(s->settings.load() & auto_detect_lost, 0u);
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST(DriveStatusDialog, PicturesDiffer) {
    const HealthPicture all[] = {HealthPicture::lost_partitions, HealthPicture::excellent,
                                 HealthPicture::good, HealthPicture::moderate, HealthPicture::poor};
    std::vector<QImage> images;
    // Each picture, drawn 64 pixels wide, is compared with every one drawn before it, so any two
    // equal pictures fail.
    for (HealthPicture p : all) {
        const QImage img = drive_status_picture(p, 64).toImage();
        for (const QImage& other : images) EXPECT_NE(img, other);
        images.push_back(img);
    }
    // The none picture draws no near-white pixels at all.
    EXPECT_EQ(pixels_near(drive_status_picture(HealthPicture::none, 64), QColor(255, 255, 255)), 0);
}

}  // namespace
}  // namespace halvora::gui
