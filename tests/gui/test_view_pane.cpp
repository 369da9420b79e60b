// The view pane paints what core computes: a few pixels of each mode checked against the
// colour table, the click path, and the pictures scripts/screenshots takes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "disk/drive_list.h"
#include "drive_status_dialog.h"
#include "main_window.h"
#include "progress_window.h"
#include "qt_ui.h"
#include "repair/repair_engine.h"
#include "repair/rollback_file.h"
#include "report/event_log.h"
#include "structures/layout.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"
#include "view/view.h"
#include "view_pane.h"

namespace halvora::gui {
namespace {

using test::when_shown;

using test::serve_until;
namespace ht = halvora::test;

// Turns a view colour into the QRgb that QImage::pixel returns, so pixels compare directly.
QRgb rgb(const ViewRgb& c) { return qRgb(c.r, c.g, c.b); }
// Colour i of ramp r, as core computes it.
QRgb ramp(Ramp r, int i) { return rgb(ramp_colour(r, i)); }

// A FAT32 primary, and an extended partition holding an NTFS and a FAT16 logical one.
std::string three_partitions(const ht::TestEnv& env) {
    // The image is 104448 sectors (51 MiB). The FAT32 primary is sectors 2048–70047. The extended
    // partition has no size, so it runs from 70048 to the end (34400 sectors). The NTFS logical
    // one starts at 72096 (70048+2048) and ends at 88479. The FAT16 one starts at 90528
    // (88480+2048) and ends at 102527.
    const std::string image = env.file("disk.img");
    ht::make_sparse_file(image, 104448ull * 512);
    // The MBR type ids are 0x0C for FAT32 LBA, 0x05 for extended, 0x07 for NTFS and 0x06 for
    // FAT16.
    ht::sfdisk_write(image, "label: dos\nstart=2048, size=68000, type=c\nstart=70048, type=5\n"
                            "start=72096, size=16384, type=7\nstart=90528, size=12000, type=6\n");
    ht::make_fs_at(image, 2048, 68000, "fat32", {"-s", "1"});
    ht::make_fs_at(image, 72096, 16384, "ntfs");
    ht::make_fs_at(image, 90528, 12000, "fat16", {"-s", "1"});
    return image;
}

// Takes the results lock while appending, as other readers of the list use it. Severity and
// initial severity start equal.
void add_result(Session& s, int32_t code, uint64_t sector, uint32_t severity) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = r.initial_severity = severity;
    s.diag.results.items.push_back(r);
}

// Each test owns its environment, session, window state and pane. open() builds the pane, which
// refers to the session and window state.
struct ViewPaneTest : ::testing::Test {
    ht::TestEnv env;
    std::unique_ptr<Session> s;
    MainWindowState w;
    std::unique_ptr<ViewPaneWidget> pane;

    void open(const std::string& image) {
        // One drive over the image file; the two booleans are passed as false.
        s = env.session({{image, false, false}});
        s->settings = kSettingsStartupOr;
        ASSERT_TRUE(drive_list_build(*s));
        // Picks the entry whose text starts with "Disk 0"; rfind at position 0 is a prefix test.
        for (size_t i = 0; i < s->drives.entries.size(); ++i)
            if (s->drives.entries[i].text.rfind("Disk 0", 0) == 0) s->drives.selected = static_cast<int>(i);
        drive_caption_update(s->drives);
        s->main.selected_drive_text = s->drives.entries[static_cast<size_t>(s->drives.selected)].text;
        // The drive state is reset before the layout is built, the same order a drive change
        // follows.
        drive_state_reset(*s);
        ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
        s->main.highlighted_sector = 0xFFFFFFFFu;  // as a drive change leaves it
        pane = std::make_unique<ViewPaneWidget>(*s, w, nullptr);
        // A 1000×220 surface; the panel, cell and pie sizes below come from it.
        pane->set_client_size(1000, 220);
    }
};

TEST_F(ViewPaneTest, DriveViewPaintsPanelsBandAndHeader) {
    open(three_partitions(env));
    w.tab = ViewTab::drive_view;
    const QImage img = pane->draw_surface();
    const ViewPane& p = pane->pane();
    ASSERT_EQ(img.width(), p.width);
    ASSERT_EQ(img.height(), p.height);
    // The header band reaches the top right corner.
    EXPECT_EQ(img.pixel(p.width - 3, 3), rgb(view_colour::header_band));
    // Each panel's gradient: lightest at the top, darkest at the bottom (right edge, clear of text).
    const int top = kViewFrameTop + 1, bottom = p.height - kViewBottomStrip - 1;
    EXPECT_EQ(img.pixel(p.panel_width - 3, top), ramp(Ramp::pass, 0));
    EXPECT_EQ(img.pixel(p.panel_width - 3, bottom - 5), ramp(Ramp::pass, 9));
    // The extended band under the two logical partitions, not under the first.
    EXPECT_EQ(img.pixel(p.panel_width + 3, bottom - 5), rgb(view_colour::extended));
    EXPECT_EQ(img.pixel(2 * p.panel_width + 3, bottom - 5), rgb(view_colour::extended));
    // The separators between panels and the frame are black.
    EXPECT_EQ(img.pixel(p.panel_width, top + 5), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(0, kViewFrameTop), qRgb(0, 0, 0));
}

TEST_F(ViewPaneTest, DriveMapPaintsCellsFromTheBlockSummary) {
    open(three_partitions(env));
    w.tab = ViewTab::drive_map;
    // The sectors per block depend on the partitions and on the number of cells, rows × columns. A
    // result at k·spb therefore lands in cell k.
    const uint64_t spb = view_sectors_per_block(s->partitions, pane->pane().rows * pane->pane().columns);
    add_result(*s, 10, 1 * spb, severity_pass);
    add_result(*s, 36, 2 * spb, severity_moderate);
    add_result(*s, 5, 3 * spb, severity_minor);
    // A second result in block 3 makes that cell solid, coloured from the most severe one.
    add_result(*s, 12, 3 * spb + 1, severity_pass);
    add_result(*s, 2, 4 * spb, severity_terminal);
    const QImage img = pane->draw_surface();
    auto cell = [&](int block, int dx, int dy) {
        // The pixel at (dx, dy) inside cell block of the first row.
        return img.pixel(kMapGridX + block * kMapCellWidth + dx, kMapGridY + dy);
    };
    EXPECT_EQ(cell(0, 5, 4), qRgb(255, 255, 255));           // empty
    // A cell with one result uses ramp rows 1 to 7, matching its pixel rows 1 to 7.
    EXPECT_EQ(cell(1, 5, 1), ramp(Ramp::pass, 1));           // rows 1 to 7 of the ramp
    EXPECT_EQ(cell(1, 5, 7), ramp(Ramp::pass, 7));
    EXPECT_EQ(cell(2, 5, 4), ramp(Ramp::moderate, 4));
    EXPECT_EQ(cell(3, 5, 1), ramp(Ramp::minor, 9));          // solid: several results
    EXPECT_EQ(cell(3, 5, 7), ramp(Ramp::minor, 9));
    EXPECT_EQ(cell(4, 5, 4), ramp(Ramp::major, 4));          // terminal in the major ramp
    EXPECT_EQ(cell(5, 5, 0), rgb(view_colour::grid));        // grid line
    // The FAT32 partition's opening bracket.
    const int block = static_cast<int>(2048 / spb);
    const int bx = kMapGridX + (block % pane->pane().columns) * kMapCellWidth;
    const int by = kMapGridY + (block / pane->pane().columns) * kMapCellHeight;
    EXPECT_EQ(img.pixel(bx + 1, by + 4), rgb(view_colour::bracket));
}

TEST_F(ViewPaneTest, StatisticsPaintTheRingsAndTheErrorSlice) {
    open(three_partitions(env));
    w.tab = ViewTab::statistics;
    // One test with one error, plus a moderate result in the NTFS partition, gives the slice its
    // colour.
    s->diag.stats.tests = 1;
    s->diag.stats.errors = 1;
    add_result(*s, 36, 72096, severity_moderate);
    const QImage img = pane->draw_surface();
    const ViewPane& p = pane->pane();
    const int r = p.pie_radius;
    // A radius above 40 keeps the sample points at r/16 and r/2 apart, each in a separate ring.
    ASSERT_GT(r, 40);
    // The slice covers the right half (180 degrees from twelve o'clock); the left half keeps
    // the grey rings, outermost darkest.
    EXPECT_EQ(img.pixel(p.pie_x + r / 2 - 3, p.pie_y + 2), ramp(Ramp::moderate, 9 - 4));
    EXPECT_EQ(img.pixel(p.pie_x - r + r / 16, p.pie_y + 2), ramp(Ramp::grey, 9));
    EXPECT_EQ(img.pixel(p.pie_x - r / 2 + 3, p.pie_y + 2), ramp(Ramp::grey, 9 - 4));
    // The table's lines.
    EXPECT_EQ(img.pixel(10, kStatRowTop), rgb(view_colour::table_line));
}

TEST_F(ViewPaneTest, ClicksExploreAndTheMenuFollowsTheHooks) {
    const std::string image = three_partitions(env);
    // Deletes the FAT32 entry from the table while its file system stays on disk, so the lost
    // drive scan can find it.
    ASSERT_EQ(ht::run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", image, "1"}).status, 0);
    open(image);
    // The two queued "No" answers go to the two questions that lost_drive_scan asks, in the order
    // shown.
    env.ui.answer(Answer::no);  // recover now
    env.ui.answer(Answer::no);  // a diagnostic scan may find more
    lost_drive_scan(*s);
    w.tab = ViewTab::drive_view;
    pane->draw_surface();
    std::vector<uint64_t> explored;
    pane->hooks.open_explorer = [&](uint64_t at) { explored.push_back(at); };
    std::vector<bool> messages;
    QObject::connect(pane.get(), &ViewPaneWidget::message_open, [&](bool open) { messages.push_back(open); });
    // The panel at x 10 is the first one, and it must be the partition the scan found.
    const std::optional<size_t> first = view_panel_at(pane->pane(), 10);
    ASSERT_TRUE(first);
    EXPECT_TRUE(s->partitions[*first].lost);
    // A left click opens the explorer at the lost partition's start sector, 2048. The pane signals
    // a message opening and then closing around it.
    pane->click(QPoint(10, 40), Qt::LeftButton);
    EXPECT_EQ(explored, (std::vector<uint64_t>{2048}));
    EXPECT_EQ(messages, (std::vector<bool>{true, false}));
    // Not on another tab, nor on the legend strip.
    w.tab = ViewTab::drive_map;
    pane->click(QPoint(10, 40), Qt::LeftButton);
    w.tab = ViewTab::drive_view;
    pane->click(QPoint(10, pane->pane().height - 5), Qt::LeftButton);
    // Neither click on the map tab nor the one on the legend strip reached the hook.
    EXPECT_EQ(explored.size(), 1u);
    // "Open Editor" waits for its window: unavailable without the hook, and during an operation.
    EXPECT_FALSE(view_editor_available(*s, pane->hooks));
    std::vector<size_t> edited;
    pane->hooks.open_editor = [&](size_t entry) { edited.push_back(entry); };
    EXPECT_TRUE(view_editor_available(*s, pane->hooks));
    // The entry value 2 given to menu_choice reaches the editor hook unchanged.
    pane->menu_choice(32, 2);
    EXPECT_EQ(edited, (std::vector<size_t>{2}));
    s->main.operation_running = true;
    EXPECT_FALSE(view_editor_available(*s, pane->hooks));
}

// The tracking tip stays out of the way: it goes when the right-click menu opens under the mouse
// (it would cover "Open Editor") and stays away while the menu is open, and no tip of what lies
// under a question shows over it.
TEST_F(ViewPaneTest, TheTipGivesWayToTheMenuAndToQuestions) {
    open(three_partitions(env));
    w.tab = ViewTab::drive_view;
    // With the editor hook set, the menu holds "Open Editor" as well as "Explore Drive".
    pane->hooks.open_editor = [](size_t) {};
    pane->show();
    pane->draw_surface();
    const QPoint at(10, 40);
    // The hover point is in screen coordinates and includes the surface's offset inside the pane.
    const QPoint global = pane->mapToGlobal(at + QPoint(ViewPaneWidget::kSurfaceX, ViewPaneWidget::kSurfaceY));
    pane->hover(global);
    ASSERT_TRUE(pane->tip_shown());
    EXPECT_EQ(from_qt(pane->tip_text()), "Unknown Drive");

    bool menu_seen = false, tip_during_menu = true;
    QStringList items;
    // A polling timer is used because the right click runs the menu in its own loop. The callback
    // stops and deletes itself once the menu is found, then closes the menu to let click() return.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu->objectName() != QLatin1String("drive_view_menu")) return;
        timer->stop();
        timer->deleteLater();
        menu_seen = true;
        for (QAction* a : menu->actions()) items << a->text();
        pane->hover(global);  // the window's timer ticks on while the menu is open
        tip_during_menu = pane->tip_shown() || QToolTip::isVisible();
        menu->close();
    });
    timer->start();
    // Returns only after the callback above closes the menu.
    pane->click(at, Qt::RightButton);
    ASSERT_TRUE(menu_seen);
    EXPECT_EQ(items, (QStringList{QStringLiteral("Explore Drive"), QStringLiteral("Open Editor")}));
    EXPECT_FALSE(tip_during_menu);
    pane->hover(global);
    EXPECT_TRUE(pane->tip_shown()) << "back once the menu is gone";

    // A real QtUi, so the question below is a real message box.
    QtUi ui;
    bool box_seen = false, tip_during_box = true;
    test::on_next_box([&](QMessageBox* box) {
        box_seen = true;
        pane->hover(global);
        tip_during_box = pane->tip_shown() || QToolTip::isVisible();
        // Clicking the first button ends the box, so ask() returns.
        box->buttons().front()->click();
    });
    ui.ask({"Are you sure you want to CANCEL?", "Confirm", Icon::warning, Buttons::yes_no, {}, Answer::no});
    ASSERT_TRUE(box_seen);
    EXPECT_FALSE(tip_during_box);
    pane->hover(global);
    EXPECT_TRUE(pane->tip_shown());
    pane->hide();
}

// ---- pictures ----

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at.
TEST(ViewPictures, DISABLED_Screenshots) {
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    // Answers every message box without a window: OK boxes get ok, and all others get no.
    QtUi::message_hook() = [](const Message& m) {
        return Reply{m.buttons == Buttons::ok ? Answer::ok : Answer::no, false};
    };
    // The parent for the when_shown watchers, kept for the whole test.
    QObject timers;

    // One program run. Because w is declared last, the window is destroyed before the session it
    // refers to.
    struct Run {
        ht::TestEnv env;
        QtUi ui;
        std::shared_ptr<ht::FaultDisk> fault;
        std::unique_ptr<Session> s;
        std::unique_ptr<MainWindow> w;
        // Asks the scan to close and cancel, then waits up to 20000 for the worker to stop before
        // the window and session go.
        ~Run() {
            if (s) {
                s->scan.closing = true;
                s->main.cancel_requested = true;
                serve_until([&] { return !s->scan.worker_active; }, 20000);
            }
            w.reset();
        }
        void start(const std::string& image, std::shared_ptr<ht::FaultDisk> f = nullptr) {
            fault = std::move(f);
            Machine machine = machine_probe({{image, false, false}}, true);
            // With a fault disk, reads of the image go through it in place of the file.
            if (fault) machine.opener = ht::fault_opener({{image, fault}});
            s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                          std::move(machine));
            log_enable(*s);
            // Startup settings with the wizard turned off, so no wizard window blocks the run.
            s->settings = settings_startup_amend(0) | no_wizard_at_startup;
            w = std::make_unique<MainWindow>(*s, ui);
            w->start();
            w->resize(1100, 760);
            w->show();
            // c1009 is the drive list; selecting the "Disk 0" entry is what the pictures show.
            auto* box = w->findChild<QComboBox*>(QStringLiteral("c1009"));
            for (int i = 0; box && i < box->count(); ++i)
                if (from_qt(box->itemText(i)).rfind("Disk 0", 0) == 0) box->setCurrentIndex(i);
            QApplication::processEvents();
        }
        // A scan is over when no worker runs, no operation is marked running and no progress
        // window is left.
        bool over() const { return !s->scan.worker_active && !s->main.operation_running && !w->progress_window(); }
        void scan(uint64_t type, QObject* timers) {
            // Accepts the drive status window whenever it appears, so the scan is not left waiting
            // on it.
            when_shown<DriveStatusWindow>(timers, [](DriveStatusWindow* d) { d->accept(); });
            s->diag.scan_type = type;
            if (type == kScanTypeLostDrive) lost_drive_scan(*s);
            else ASSERT_TRUE(start_diagnostics(*s));
            ASSERT_TRUE(serve_until([&] { return over(); }, 120000));
            QApplication::processEvents();
        }
        void shoot_tabs(const QByteArray& folder, const char* name) {
            const char* tabs[] = {"drive-view", "drive-map", "statistics"};
            for (int t = 0; t < 3; ++t) {
                // c1084 is the tab bar; indexes 0 to 2 match the names in tabs.
                w->findChild<QTabBar*>(QStringLiteral("c1084"))->setCurrentIndex(t);
                QApplication::processEvents();
                w->grab().save(QString::fromUtf8(folder) + "/view-" + name + "-" + tabs[t] + ".png");
            }
        }
    };

    {  // A healthy disk after a Boot Sector Analysis, also in a small window.
        Run r;
        r.start(three_partitions(r.env));
        r.scan(kScanTypeBootSector, &timers);
        r.shoot_tabs(folder, "healthy");
        r.w->resize(800, 590);
        QApplication::processEvents();
        r.shoot_tabs(folder, "healthy-small");
        r.w->resize(1024, 768);
        QApplication::processEvents();
        r.shoot_tabs(folder, "healthy-1024x768");
        r.w->resize(1920, 1080);
        QApplication::processEvents();
        r.shoot_tabs(folder, "healthy-1920x1080");
    }
    {  // Mid-scan, with bad sectors on the map.
        Run r;
        const std::string image = three_partitions(r.env);
        auto fault = ht::FaultDisk::from_file(image);
        // The 60 ms delay on each read slows the scan, so the picture taken at 2500 ms falls in
        // the middle of it. The three ranges are the bad sectors.
        fault->read_delay = std::chrono::milliseconds(60);
        fault->bad_sectors = {{4000, 4100}, {9000, 9000}, {30000, 30300}};
        r.start(image, fault);
        r.s->diag.scan_type = kScanTypeDriveDiagnostics;
        ASSERT_TRUE(start_diagnostics(*r.s));
        bool shot = false;
        QTimer::singleShot(2500, [&] {
            r.w->findChild<QTabBar*>(QStringLiteral("c1084"))->setCurrentIndex(1);
            QApplication::processEvents();
            r.w->grab().save(QString::fromUtf8(folder) + "/view-mid-scan-drive-map.png");
            shot = true;
        });
        when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { d->accept(); });
        // Waits for both the picture and the end of the scan, so the Run never ends while the
        // timer is pending.
        ASSERT_TRUE(serve_until([&] { return shot && r.over(); }, 120000));
    }
    {  // After a Lost Drive Scan that found the deleted FAT32.
        Run r;
        const std::string image = three_partitions(r.env);
        // The same deletion of the FAT32 entry as in the click test.
        ASSERT_EQ(ht::run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", image, "1"}).status, 0);
        r.start(image);
        r.scan(kScanTypeLostDrive, &timers);
        r.shoot_tabs(folder, "lost");
    }
    {  // After a repair of a damaged boot sector.
        Run r;
        // One FAT16 partition whose boot sector claims 32,712 sectors of its 30,000: the repair
        // grows the partition's entry into the free space behind it.
        const std::string image = r.env.file("fat16.img");
        // The image is 49152 sectors. The partition is 2048–32047 (30000 sectors), and the space
        // after it stays free.
        ht::make_sparse_file(image, 49152ull * 512);
        ht::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
        ht::make_fs_at(image, 2048, 30000, "fat16");
        auto bytes = ht::read_file_bytes(image);
        // Bytes 19–20 of the boot sector hold the 16-bit total sector count, little-endian: 0x7FC8
        // = 32712. That ends at 2048 + 32712 = 34760, which still fits in the image.
        bytes[2048 * 512 + 19] = 0xC8;
        bytes[2048 * 512 + 20] = 0x7F;
        ht::write_file_bytes(image, bytes);
        r.start(image);
        r.scan(kScanTypeBootSector, &timers);
        // Rollback is turned on before the repair, so the file page below is reached.
        r.s->settings = r.s->settings.load() | rollback_enabled;
        RepairPages pages;
        pages.may_restart = false;
        // The wizard pages are answered in code: accept the summary, go on past the selection, and
        // write the rollback file to run.RBK. If the file page gives no result, it counts as a
        // cancel.
        pages.wizard.summary = [](Session&, RepairSummary&) { return true; };
        pages.wizard.selection = [](Session&, RollbackSelection&) { return WizardResult::next; };
        const std::string rbk = r.env.file("run.RBK");
        pages.wizard.file = [rbk](Session& session, RollbackFilePage& p) {
            p.path = rbk;
            return rollback_file_page_finish(session, p).value_or(WizardResult::cancel);
        };
        automated_recovery(*r.s, pages);
        // The commands are refreshed after the repair, before the pictures are taken.
        r.w->refresh_commands();
        QApplication::processEvents();
        r.shoot_tabs(folder, "repaired");
    }
    // Removes the hook so later tests get real message boxes.
    QtUi::message_hook() = nullptr;
}

}  // namespace
}  // namespace halvora::gui
