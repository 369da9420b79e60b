// The windows that show before anything is changed: Explore on a lost partition, Drive
// Properties, and the CSV report, each reached from the main window as a person reaches it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/drive_properties_window.h"
#include "app/main_window.h"
#include "app/session.h"
#include "app/settings.h"
#include "analysis_options_dialog.h"
#include "diagnostics/results.h"
#include "drive_properties_dialog.h"
#include "drive_status_dialog.h"
#include "drive_wizard_dialog.h"
#include "explore_dialog.h"
#include "main_window.h"
#include "progress_window.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "results_list.h"
#include "structures/explore_fixture.h"
#include "structures/properties.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"
#include "view_pane.h"

namespace halvora::gui {
namespace {

using test::serve_until;
using test::when_shown;
namespace ht = halvora::test;
namespace fs = std::filesystem;

// Finds the control by the object name "c" followed by its number, so control 1 is "c1". The
// assertions end only this helper, not the calling test, when the button is missing or greyed; the
// test itself goes on with a recorded failure.
void click(QWidget* parent, int control) {
    auto* b = parent->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(control));
    ASSERT_NE(b, nullptr) << control;
    ASSERT_TRUE(b->isEnabled()) << control;
    b->click();
}

// Returns the file's bytes unchanged as a string, so CRLF line ends survive for exact comparison
// with expected report text.
std::string text_of(const std::string& path) {
    const auto b = ht::read_file_bytes(path);
    return {b.begin(), b.end()};
}

// A disk whose partition table has lost both its entries: a FAT32 volume with files copied in
// by mtools, and an NTFS volume with files copied in by ntfs-3g.
struct LostDisk {
    // Sector numbers in 512-byte sectors. The FAT32 volume spans 73728 sectors (36 MiB), which is
    // the "36.00 MB" the summary and heading show. The NTFS volume spans 40960 sectors (20 MiB)
    // and begins 2048 sectors after the FAT32 one ends: 2048 + 73728 = 75776, and 75776 + 2048 =
    // 77824.
    static constexpr uint32_t kFatStart = 2048;
    static constexpr uint32_t kFatSectors = 73728;
    static constexpr uint32_t kNtfsStart = 77824;
    static constexpr uint32_t kNtfsSectors = 40960;
    std::string image;
};

// The disk is built in three stages. First a real table with both entries, so the tools format at
// the right offsets. Then the file systems and their files. Last, the entries are wiped.
LostDisk make_lost_disk(const ht::TestEnv& env) {
    LostDisk d;
    d.image = env.file("lost.img");
    // 96 MiB is 196608 sectors, enough for both volumes plus the gap before each.
    ht::make_sparse_file(d.image, 96ull << 20);
    ht::sfdisk_write(d.image, "label: dos\nstart=2048, size=73728, type=c\nstart=77824, size=40960, type=7\n");
    // The same two host files go onto both volumes. 1234 bytes is listed as 1.21 KB (1234 / 1024 ≈
    // 1.205) and 70000 bytes as 68.36 KB (70000 / 1024 ≈ 68.359).
    const std::string readme = ht::explore_host_file(env.dir, "readme.txt", 1234, "2024-05-17 23:30:00 UTC");
    const std::string photo = ht::explore_host_file(env.dir, "photo.jpg", 70000, "2023-01-02 08:00:00 UTC");

    ht::make_fs_at(d.image, LostDisk::kFatStart, LostDisk::kFatSectors, "fat32");
    ht::fat_copy_in(d.image, LostDisk::kFatStart, readme, "README.TXT");
    ht::fat_copy_in(d.image, LostDisk::kFatStart, photo, "PHOTO.JPG");

    // The NTFS volume is made in a file of its own and spliced in afterwards. The -p option gives
    // mkntfs the partition's start sector and -H/-S the geometry, so the boot sector agrees with
    // where the volume lands on the disk.
    const std::string volume = env.file("ntfs.vol");
    ht::make_sparse_file(volume, uint64_t{LostDisk::kNtfsSectors} * 512);
    ht::explore_must(ht::run_tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-p",
                                   std::to_string(LostDisk::kNtfsStart), "-H", "255", "-S", "63", volume}),
                     "mkntfs");
    ht::explore_must(ht::run_tool({"ntfscp", "-f", "-q", "-t", volume, readme, "readme.txt"}), "ntfscp");
    ht::explore_must(ht::run_tool({"ntfscp", "-f", "-q", "-t", volume, photo, "Holiday photo.jpg"}), "ntfscp");
    // The whole volume file is written at byte 77824 * 512 = 39845888, over the space the second
    // table entry pointed at.
    auto bytes = ht::read_file_bytes(volume);
    std::fstream f(d.image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(uint64_t{LostDisk::kNtfsStart} * 512));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Both entries gone, the signature kept: the volumes are lost, not the table.
    const std::vector<char> zeros(64, 0);
    // The MBR's four 16-byte entries start at byte 446, so 64 zero bytes clear all four and stop
    // at byte 510, where the signature begins.
    f.seekp(446);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return d;
}

// Three partitions: FAT16 and NTFS made by the tools, and a small one without a file system.
std::string three_partition_disk(const ht::TestEnv& env) {
    // 64 MiB is 131072 sectors. The third partition runs from 86016 for 1500 sectors, ending at
    // sector 87515, and is left unformatted.
    const std::string image = env.file("three.img");
    ht::make_sparse_file(image, 64ull << 20);
    ht::sfdisk_write(image,
                     "label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=40960, type=7\n"
                     "start=86016, size=1500, type=83\n");
    ht::make_fs_at(image, 2048, 40960, "fat16");
    ht::make_fs_at(image, 43008, 40960, "ntfs");
    return image;
}

// Each test builds an image, then calls start() to make a Session and MainWindow on it. Message
// boxes and file dialogs go through the two hooks instead of appearing; the answers and
// file_choices queues are consumed front to back, one entry per question or dialog.
struct ReportWindows : ::testing::Test {
    ht::TestEnv env;
    QtUi ui;
    // Every message the program shows, in order, including OK-only notices that never consume an
    // answer.
    std::vector<Message> asked;
    std::deque<Answer> answers;  // for questions; an unexpected question is answered No
    std::vector<FileDialog> file_dialogs;
    // Each file dialog takes the next entry; an empty queue, or a nullopt entry, acts as Cancel.
    std::deque<std::optional<std::string>> file_choices;
    std::unique_ptr<Session> s;
    std::unique_ptr<MainWindow> w;
    // The owner object handed to every when_shown call; it lives exactly as long as the fixture.
    QObject timers;

    void SetUp() override {
        // OK-only messages are answered OK without touching the queue; any other message takes the
        // next queued answer, or No when the queue is empty.
        QtUi::message_hook() = [this](const Message& m) {
            asked.push_back(m);
            if (m.buttons == Buttons::ok) return Reply{Answer::ok, false};
            if (answers.empty()) return Reply{Answer::no, false};
            const Answer a = answers.front();
            answers.pop_front();
            return Reply{a, false};
        };
        // Every dialog is recorded, even when it is cancelled; the bool argument is ignored.
        QtUi::file_hook() = [this](const FileDialog& d, bool) -> std::optional<std::string> {
            file_dialogs.push_back(d);
            if (file_choices.empty()) return std::nullopt;
            auto c = file_choices.front();
            file_choices.pop_front();
            return c;
        };
    }
    void TearDown() override {
        // Only when a window was started: it asks the scan to close and the running operation to
        // cancel, then serves events for up to 20 seconds until the worker flag drops.
        if (w) {
            s->scan.closing = true;
            s->main.cancel_requested = true;
            serve_until([&] { return !s->scan.worker_active; }, 20000);
        }
        // A scan thread may still be about to ask its last question after the worker flag has
        // dropped; nobody serves it once the window is gone, so its wait must end here.
        ui.stop_carrying();
        // The hooks are reached through static QtUi functions and capture this fixture, so they
        // are cleared before the fixture is destroyed; otherwise the next test could call into a
        // dead object.
        w.reset();
        QtUi::message_hook() = nullptr;
        QtUi::file_hook() = nullptr;
    }

    // The probed machine holds the one image, flagged as a whole volume when volume is true. The
    // settings add no_wizard_at_startup to the amended startup value. The final processEvents lets
    // work queued by start() run before the test looks at the window.
    void start(const std::string& image, bool volume = false) {
        Machine machine = machine_probe({{image, volume, false}}, true);
        s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                      std::move(machine));
        log_enable(*s);
        s->settings = settings_startup_amend(0) | no_wizard_at_startup;
        w = std::make_unique<MainWindow>(*s, ui);
        w->start();
        QApplication::processEvents();
    }

    // Picks the first drive box entry whose second character is 'i' and returns its text; the
    // properties test later expects "Physical Disk: " followed by this text. With no such entry it
    // records a failure and returns an empty string.
    std::string choose_disk() {
        auto* box = w->findChild<QComboBox*>(QStringLiteral("c1009"));
        EXPECT_NE(box, nullptr);
        for (int i = 0; box && i < box->count(); ++i) {
            const std::string text = from_qt(box->itemText(i));
            if (text.size() > 1 && text[1] == 'i') {
                box->setCurrentIndex(i);
                QApplication::processEvents();
                return text;
            }
        }
        ADD_FAILURE() << "no disk in the drive box";
        return {};
    }

    // A control that cannot be found counts as disabled.
    bool enabled(int control) const {
        auto* c = w->findChild<QWidget*>(QStringLiteral("c%1").arg(control));
        return c && c->isEnabled();
    }
    // True only when the worker thread has stopped, no operation is marked running, and the
    // progress window is gone. All three must hold before results are read.
    bool scan_over() const { return !s->scan.worker_active && !s->main.operation_running && !w->progress_window(); }
    std::vector<std::string> asked_texts() const {
        std::vector<std::string> out;
        for (const Message& m : asked) out.push_back(m.text);
        return out;
    }
};

// What read_and_close copies out of an Explore window before pressing OK.
struct Listed {
    std::string caption;
    std::string heading;
    std::vector<std::vector<std::string>> rows;  // name, size, date, type
    std::vector<std::string> columns;
    // Starts true and turns false as soon as any row lacks an icon in its first column.
    bool icons = true;
};

// Waits for the listing, reads the window, and presses OK.
Listed read_and_close(ExploreWindow* e) {
    // Waits up to 10 seconds for listed(), then reads the caption, the heading label, every header
    // title, and the first four columns of each top-level row.
    Listed out;
    EXPECT_TRUE(serve_until([e] { return e->listed(); }, 10000));
    out.caption = from_qt(e->windowTitle());
    out.heading = from_qt(e->findChild<QLabel*>(QStringLiteral("heading"))->text());
    auto* files = e->findChild<QTreeWidget*>(QStringLiteral("files"));
    for (int c = 0; c < files->columnCount(); ++c) out.columns.push_back(from_qt(files->headerItem()->text(c)));
    for (int i = 0; i < files->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = files->topLevelItem(i);
        std::vector<std::string> row;
        // Only four columns are read per row, in the order name, size, date, type, matching the
        // Rows constants below.
        for (int c = 0; c < 4; ++c) row.push_back(from_qt(item->text(c)));
        out.rows.push_back(row);
        if (item->icon(0).isNull()) out.icons = false;
    }
    // Control 1 is the window's OK button; pressing it is what ends the window's run.
    click(e, 1);
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

// FAT entries show as 8.3 short names, with the name part padded to eight characters before the
// dot. The expected date column is empty for FAT but filled for NTFS, whose long names keep their
// case and spaces.
const Rows kFatFiles = {{"README  .TXT", "1.21 KB", "", "Text Document"},
                        {"PHOTO   .JPG", "68.36 KB", "", "JPEG Image"}};
const Rows kNtfsFiles = {{"readme.txt", "1.21 KB", "17 May 2024", "Text Document"},
                         {"Holiday photo.jpg", "68.36 KB", "02 Jan 2023", "JPEG Image"}};

TEST_F(ReportWindows, ExploreListsTheRealFilesOfDeletedFat32AndNtfsPartitions) {
    // The lost disk is opened as a whole disk, so its empty table leaves nothing but the scan to
    // find the volumes.
    const LostDisk disk = make_lost_disk(env);
    start(disk.image);
    choose_disk();

    // The lost drive scan's summary: its "Click to Explore" row opens the window on the FAT32
    // volume; a second Explore window is refused while it is open.
    Listed from_summary;
    bool second_refused = false;
    bool summary_done = false;
    // The callback runs when the summary window appears, while the scan is still being served
    // below. The Explore callback inside it is registered before the click that opens that window.
    when_shown<DriveStatusWindow>(&timers, [&](DriveStatusWindow* d) {
        auto* rows = d->findChild<QListWidget*>(QStringLiteral("c1013"));
        ASSERT_NE(rows, nullptr);
        // One row for each lost volume; row 0 must be the FAT32 one for the click below to open
        // FAT32.
        ASSERT_EQ(rows->count(), 2);
        EXPECT_EQ(from_qt(rows->item(0)->text()), "Deleted partition detected - FAT 32 - 36.00 MB - Click to Explore");
        when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) {
            // While this Explore window is open, a request for the NTFS start sector must be
            // refused, so explore_window_run returns false here.
            second_refused = !explore_window_run(*s, e, LostDisk::kNtfsStart);
            from_summary = read_and_close(e);
        });
        // A left click at the centre of row 0 opens Explore on the FAT32 volume, which fires the
        // nested callback above.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          rows->visualItemRect(rows->item(0)).center());
        // Closing the summary only after Explore has returned lets summary_done stand for both
        // windows being done.
        click(d, 1);
        summary_done = true;
    });
    lost_drive_scan_start(*s);
    // Up to 60 seconds for the lost-drive scan to finish and its summary to be closed.
    ASSERT_TRUE(serve_until([&] { return summary_done && scan_over(); }, 60000));
    QApplication::processEvents();

    EXPECT_TRUE(second_refused);
    EXPECT_EQ(from_summary.caption, "Explore");
    EXPECT_EQ(from_summary.columns, (std::vector<std::string>{"File Name", "Size", "Date", "Type"}));
    EXPECT_EQ(from_summary.heading, "Deleted Partition -FAT 32 (36.00 MB) : Root Directory");
    EXPECT_EQ(from_summary.rows, kFatFiles);
    EXPECT_TRUE(from_summary.icons);
    // The open flag must be cleared once OK has closed the window, or every later Explore would be
    // refused.
    EXPECT_FALSE(explore_window_open().load());

    // The results list's Explore link on the NTFS row.
    auto* list = w->findChild<ResultsList*>(QStringLiteral("c1013"));
    ASSERT_NE(list, nullptr);
    // With all results shown, a row's index in the list equals its index in results_snapshot,
    // which the click below relies on.
    list->set_filter(ResultsFilter::all);
    const std::vector<DiagnosticResult> results = results_snapshot(*s);
    const auto ntfs = std::find_if(results.begin(), results.end(), [](const DiagnosticResult& r) {
        // Finds the result with check code 31 whose sector is the NTFS start.
        return r.check_code == 31 && r.sector == LostDisk::kNtfsStart;
    });
    ASSERT_NE(ntfs, results.end());
    const int row = static_cast<int>(ntfs - results.begin());
    Listed from_link;
    when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) { from_link = read_and_close(e); });
    // A point near the right end of that row, 10 pixels below its top, where the row's Explore
    // link is.
    const QPoint link = list->row_origin(row) + QPoint(list->column_width() - 30 - 20, 10);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, link);
    // The link's window is filled by the callback, so non-empty rows show it has come and gone.
    ASSERT_TRUE(serve_until([&] { return !from_link.rows.empty(); }, 10000));
    EXPECT_EQ(from_link.heading, "Deleted Partition -NTFS (20.00 MB) : Root Directory");
    EXPECT_EQ(from_link.rows, kNtfsFiles);
    // The explorer only read: the table is still without entries.
    EXPECT_EQ(ht::read_sectors(disk.image, 0, 1)[446 + 4], 0);
}

TEST_F(ReportWindows, ExploreOnGarbageListsTheMessageLineAndWidensTheNameColumn) {
    // Directory sectors full of noise where a FAT16 boot sector says the root lies.
    const std::string image = env.file("garbage.img");
    // A 16 MiB disk with one FAT16 partition of 20480 sectors starting at sector 2048.
    ht::make_sparse_file(image, 16ull << 20);
    ht::sfdisk_write(image, "label: dos\nstart=2048, size=20480, type=6\n");
    ht::make_fs_at(image, 2048, 20480, "fat16");
    std::vector<uint8_t> noise(64 * 512);
    // A repeating byte pattern that fills 64 sectors, enough to cover the root directory.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    const auto boot = ht::read_sectors(image, 2048, 1);
    // Reads three fields of the boot sector, stored little-endian: reserved sectors (bytes 14-15),
    // number of FATs (byte 16) and sectors per FAT (bytes 22-23). The root directory follows the
    // FATs. For example, 4 reserved sectors and 2 FATs of 20 sectors each put the root at 2048 + 4
    // + 40 = 2092.
    const uint32_t root = 2048 + (boot[14] | boot[15] << 8) + boot[16] * (boot[22] | boot[23] << 8);
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(uint64_t{root} * 512));
        f.write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    }
    start(image);
    choose_disk();
    Listed out;
    int name_width = 0;
    when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) {
        // The width is read only after the listing is in, since the listing is what widens the
        // column.
        serve_until([e] { return e->listed(); }, 10000);
        name_width = e->findChild<QTreeWidget*>(QStringLiteral("files"))->columnWidth(0);
        out = read_and_close(e);
    });
    // The callback runs and closes the window before explore returns, so out is filled by the next
    // line.
    EXPECT_TRUE(w->explore(2048));
    EXPECT_EQ(out.rows, (Rows{{"No files are listed or the file information is not available.", "", "", ""}}));
    // With only the message row listed, the name column is expected to be 300 pixels wide.
    EXPECT_EQ(name_width, 300);
    // Sectors beyond 32 bits open nothing.
    EXPECT_FALSE(w->explore(0x100000000ull));
}

// An attached volume image begins at sector 0: "Click panel to Explore" on its one panel lists
// its root directory.
TEST_F(ReportWindows, ClickingTheOnePanelOfAVolumeImageExploresIt) {
    // 16 MiB is 32768 sectors; the file system starts at sector 0 and fills the whole file.
    const std::string volume = env.file("fat16.vol");
    ht::make_sparse_file(volume, 16ull << 20);
    ht::make_fs_at(volume, 0, 32768, "fat16");
    const std::string readme = ht::explore_host_file(env.dir, "readme.txt", 1234, "2024-05-17 23:30:00 UTC");
    ht::fat_copy_in(volume, 0, readme, "README.TXT");
    start(volume, true);
    auto* box = w->findChild<QComboBox*>(QStringLiteral("c1009"));
    ASSERT_NE(box, nullptr);
    // Attached volume images are the drive box entries with ':' as their second character.
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).at(1) == QLatin1Char(':')) box->setCurrentIndex(i);
    QApplication::processEvents();
    // Checks that the volume was selected and yields a single partition at sector 0 before the
    // pane is clicked.
    ASSERT_EQ(s->main.selected_drive_text.at(1), ':') << s->main.selected_drive_text;
    ASSERT_EQ(s->partitions.size(), 1u);
    ASSERT_EQ(s->partitions[0].start, 0u);

    // Switches to the drive view tab and draws the pane, so the panel exists where the click below
    // lands.
    w->findChild<QTabBar*>(QStringLiteral("c%1").arg(ctl_tabs))->setCurrentIndex(static_cast<int>(ViewTab::drive_view));
    ViewPaneWidget* pane = w->view_pane();
    pane->draw_surface();
    Listed out;
    when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) { out = read_and_close(e); });
    // Clicks the horizontal middle of the pane, 60 pixels down, which lands on its one panel.
    pane->click(QPoint(pane->pane().width / 2, 60), Qt::LeftButton);
    // No message may appear on the way to the Explore window. The streamed front() text is read
    // only when this check fails.
    EXPECT_TRUE(asked.empty()) << asked.front().text;
    EXPECT_EQ(out.caption, "Explore");
    EXPECT_EQ(out.heading, "Deleted Partition -FAT 16 (16.00 MB) : Root Directory");
    EXPECT_EQ(out.rows, (Rows{{"README  .TXT", "1.21 KB", "", "Text Document"}}));
}

TEST_F(ReportWindows, TheWindowStaysResponsiveWhileASlowDiskIsListedAndOkWaitsForTheListing) {
    const std::string image = env.file("slow.img");
    // Same layout as the garbage test, but with a readable README.TXT in the root directory.
    ht::make_sparse_file(image, 16ull << 20);
    ht::sfdisk_write(image, "label: dos\nstart=2048, size=20480, type=6\n");
    ht::make_fs_at(image, 2048, 20480, "fat16");
    const std::string readme = ht::explore_host_file(env.dir, "readme.txt", 1234, "2024-05-17 23:30:00 UTC");
    ht::fat_copy_in(image, 2048, readme, "README.TXT");
    start(image);
    choose_disk();
    // From now on every read of the disk takes a while.
    s->machine.opener = ht::read_hooked_opener(
        {}, {[](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, {}});

    int ticks_while_reading = 0;
    bool pressed_before_listing = false;
    bool open_after_press = false;
    bool listed_when_closed = false;
    std::vector<std::string> names;
    when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) {
        // The timer lives only as long as this callback. It fires every 5 ms only while the event
        // loop turns, so three ticks before the listing shows the loop kept running during the
        // slow reads.
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!e->listed()) ++ticks_while_reading;
        });
        tick.start(5);
        // Stops waiting at three ticks or at the listing, whichever comes first, and gives up
        // after 10 seconds.
        serve_until([&] { return ticks_while_reading >= 3 || e->listed(); }, 10000);
        // OK while the disk is still being read: the window stays until the listing is in.
        pressed_before_listing = !e->listed();
        click(e, 1);
        open_after_press = e->isVisible();
        // Connected after OK is pressed. finished fires only when the window really closes, so it
        // captures the listed state and row names at that moment.
        QObject::connect(e, &QDialog::finished, [&, e] {
            listed_when_closed = e->listed();
            auto* files = e->findChild<QTreeWidget*>(QStringLiteral("files"));
            for (int i = 0; i < files->topLevelItemCount(); ++i)
                names.push_back(from_qt(files->topLevelItem(i)->text(0)));
        });
    });
    // explore returns only after the window has closed, so every flag below is final.
    EXPECT_TRUE(w->explore(2048));
    EXPECT_GE(ticks_while_reading, 3);
    EXPECT_TRUE(pressed_before_listing);
    EXPECT_TRUE(open_after_press);
    EXPECT_TRUE(listed_when_closed);
    EXPECT_EQ(names, std::vector<std::string>{"README  .TXT"});
    EXPECT_FALSE(explore_window_open().load());
}

TEST_F(ReportWindows, DrivePropertiesShowsTheRowsAndCopiesTheTextForm) {
    start(three_partition_disk(env));
    // Control 1007 is the Drive Properties command; it stays greyed until a drive is chosen.
    EXPECT_FALSE(enabled(1007));  // no drive yet
    const std::string disk = choose_disk();
    ASSERT_TRUE(enabled(1007));

    // Each cell is padded with spaces to 24 characters and each row ends in CRLF. Partition 2 is
    // 1500 sectors, 86016 to 87515, shown as 1499 total sectors: 1499 * 512 = 767488 bytes =
    // 749.50 KB, and 1499 / 131071 ≈ 1.14% of the disk.
    const std::string expected =
        "Drive Properties        Entire Disk             Partition 0 (20.00 MB)  Partition 1 (20.00 MB)  Partition 2 (749.50 KB) \r\n"
        "From Sector             0                       2048                    43008                   86016                   \r\n"
        "To Sector               131071                  43007                   83967                   87515                   \r\n"
        "Total Sectors           131071                  40959                   40959                   1499                    \r\n"
        "File System             Unknown                 FAT 16                  NTFS                    FAT 12                  \r\n"
        "Bytes Per Sector        Unknown                 512                     512                     Unknown                 \r\n"
        "Sectors Per Cluster     Unknown                 4                       8                       Unknown                 \r\n"
        "Reserved Sectors        Unknown                 4                       0                       Unknown                 \r\n"
        "Disk Heads              Unknown                 4                       255                     Unknown                 \r\n"
        "Capacity                64.00 MB                20.00 MB                20.00 MB                749.50 KB               \r\n"
        "Percentage of Disk      100.00%                 31.25%                  31.25%                  1.14%                   \r\n";

    std::vector<std::string> headings, first_column, partition0, tips;
    std::string label;
    bool print_enabled = true;
    bool columns_equal = false;
    bool table_fills = false;
    when_shown<DrivePropertiesWindow>(&timers, [&](DrivePropertiesWindow* d) {
        EXPECT_EQ(from_qt(d->windowTitle()), "Drive Properties");
        label = from_qt(d->findChild<QLabel*>(QStringLiteral("label"))->text());
        auto* table = d->findChild<QTableWidget*>(QStringLiteral("table"));
        // Column 2 is Partition 0, since columns 0 and 1 hold the row names and the Entire Disk
        // values.
        for (int c = 0; c < table->columnCount(); ++c)
            headings.push_back(from_qt(table->horizontalHeaderItem(c)->text()));
        for (int r = 0; r < table->rowCount(); ++r) {
            first_column.push_back(from_qt(table->item(r, 0)->text()));
            partition0.push_back(from_qt(table->item(r, 2)->text()));
        }
        // The resize rule: 10 at the sides, 50 above, 55 below; equal columns.
        d->resize(900, 420);
        QApplication::processEvents();
        table_fills = table->geometry() == QRect(10, 50, 880, 315);
        columns_equal = true;
        for (int c = 0; c < table->columnCount(); ++c)
            columns_equal = columns_equal && table->columnWidth(c) == (880 - 5) / 5;
        // Every listed button must sit with its top at 420 - 35 = 385, on one row along the
        // bottom.
        for (const PropertiesButtonFace& f : kPropertiesButtons) {
            auto* b = d->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(f.id));
            tips.push_back(b ? from_qt(b->toolTip()) : "<missing>");
            if (b) {
                EXPECT_EQ(b->geometry().y(), 420 - 35) << f.label;
            }
        }
        print_enabled = d->findChild<QAbstractButton*>(QStringLiteral("c1"))->isEnabled();
        // The clipboard is cleared first, so any text found on it afterwards can only have come
        // from Copy.
        QApplication::clipboard()->clear();
        click(d, properties_copy);
        click(d, properties_cancel);
    });
    // The command opens the window; the callback does all the reading and closes it before this
    // returns.
    w->command(1007);
    QApplication::processEvents();

    EXPECT_EQ(label, "Physical Disk: " + disk);
    EXPECT_EQ(headings, (std::vector<std::string>{"Drive Properties", "Entire Disk", "Partition 0 (20.00 MB)",
                                                  "Partition 1 (20.00 MB)", "Partition 2 (749.50 KB)"}));
    EXPECT_EQ(first_column, std::vector<std::string>(kPropertiesRowNames.begin(), kPropertiesRowNames.end()));
    EXPECT_EQ(partition0, (std::vector<std::string>{"2048", "43007", "40959", "FAT 16", "512", "4", "4", "4",
                                                    "20.00 MB", "31.25%"}));
    EXPECT_TRUE(table_fills);
    EXPECT_TRUE(columns_equal);
    EXPECT_EQ(tips, (std::vector<std::string>{"Print Drive Properties", "Save Drive Properties",
                                              "Copy Drive Properties", "Cancel Drive Properties", "Open Help"}));
    EXPECT_TRUE(print_enabled);
    EXPECT_EQ(from_qt(QApplication::clipboard()->text()), expected);
    // The modal flag must drop once the window is gone, or later commands would be blocked.
    EXPECT_FALSE(s->main.modal_open.load());

    // Save from the window: the dialog, the replace question, the file, the message.
    const std::string path = env.file("props.txt");
    // A file already exists at the chosen path, so saving must ask before replacing it. The queued
    // Yes answers that question.
    ht::write_file_bytes(path, {'o', 'l', 'd'});
    file_choices.push_back(path);
    answers.push_back(Answer::yes);
    when_shown<DrivePropertiesWindow>(&timers, [&](DrivePropertiesWindow* d) {
        click(d, properties_save);
        click(d, properties_cancel);
    });
    w->command(1007);
    QApplication::processEvents();
    ASSERT_EQ(file_dialogs.size(), 1u);
    // Exactly one file dialog is expected, with this title and a proposed name beginning with 0.
    EXPECT_EQ(file_dialogs[0].title, "Please select the directory to save the drive properties to");
    EXPECT_EQ(file_dialogs[0].proposed_name, "0_Drive_Properties.txt");
    EXPECT_EQ(asked_texts(),
              (std::vector<std::string>{"The file " + path + " already exists. Do you want to replace the existing file?",
                                        "Drive Properties file has been created successfully."}));
    // The saved file must be byte for byte the same text that Copy put on the clipboard.
    EXPECT_EQ(text_of(path), expected);

    // During an operation the button is greyed, and a command that comes anyway is answered.
    asked.clear();
    // An operation is faked by setting the state flags directly. refresh_commands is what
    // re-evaluates which controls are enabled.
    s->main.operation_kind = op_scan;
    s->main.operation_running = true;
    w->refresh_commands();
    EXPECT_FALSE(enabled(1007));
    // Even though its button is greyed, a direct command must be answered with a message rather
    // than opening the window.
    w->command(1007);
    EXPECT_EQ(asked_texts(), std::vector<std::string>{"Properties cannot be displayed while another operation is in progress."});
    // The flags are put back so nothing that runs later sees a phantom scan.
    s->main.operation_running = false;
    s->main.operation_kind = op_none;
}

TEST_F(ReportWindows, TheDriveWizardsPropertiesButtonOpensTheWindowOverTheWizard) {
    start(three_partition_disk(env));
    std::string owner;
    std::string label;
    bool wizard_done = false;
    when_shown<DriveWizardWindow>(&timers, [&](DriveWizardWindow* wiz) {
        // Picks the first wizard entry whose second character is 'i', the same rule choose_disk
        // uses for the drive box.
        for (int i = 0; i < static_cast<int>(wiz->state().list.entries.size()); ++i) {
            const std::string& t = wiz->state().list.entries[static_cast<size_t>(i)].text;
            if (t.size() > 1 && t[1] == 'i') {
                wiz->choose(i);
                break;
            }
        }
        when_shown<DrivePropertiesWindow>(&timers, [&](DrivePropertiesWindow* d) {
            // The owner's object name records which window the properties window was opened over.
            owner = d->parentWidget() ? d->parentWidget()->objectName().toStdString() : "";
            label = from_qt(d->findChild<QLabel*>(QStringLiteral("label"))->text());
            click(d, properties_cancel);
        });
        // Properties is opened and closed from within the wizard, and only then is the wizard
        // cancelled, so wizard_done marks both windows handled.
        click(wiz, 1007);
        click(wiz, kDriveWizardCancel);
        wizard_done = true;
    });
    w->command(ctl_settings);  // with no drive chosen, the Drive Wizard comes first
    ASSERT_TRUE(wizard_done);
    EXPECT_EQ(owner, "drive_wizard");
    // rfind with start position 0 tests for a prefix: the label must begin with "Physical Disk:
    // Disk 0".
    EXPECT_EQ(label.rfind("Physical Disk: Disk 0", 0), 0u) << label;
}

// Reads the date that a scan's CSV heading carries ("Scan of ... at Dec 16 2026 23:57").
LocalTime date_of_heading(const std::string& csv) {
    // Takes the first line up to CRLF and reads what follows the last " at ": month abbreviation,
    // day, year, then "HH:MM". For example, "23:57" gives hour 23 and minute 57. An unknown month
    // leaves month at 0, and seconds are not read.
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string first = csv.substr(0, csv.find("\r\n"));
    std::istringstream in(first.substr(first.rfind(" at ") + 4));
    std::string month, clock;
    LocalTime t{};
    in >> month >> t.day >> t.year >> clock;
    for (int i = 0; i < 12; ++i)
        if (month == kMonths[i]) t.month = i + 1;
    t.hour = std::stoi(clock.substr(0, 2));
    t.minute = std::stoi(clock.substr(3, 2));
    return t;
}

// The lines of a CSV report after its heading, in the order "Sort By Sector" gives the results
// they stand for: the same steps over the same starting order give the same order.
std::vector<std::string> sorted_by_sector(const std::vector<std::string>& lines) {
    struct Line {
        std::string text;
        bool information;
        int code;
        uint64_t sector;
    };
    // One row per line, keeping the original text, so the output is always a reordering of the
    // input lines.
    std::vector<Line> rows;
    for (const std::string& l : lines) {
        // Lines starting "N/A,N/A," are information lines and keep code -1 and the largest sector
        // value. Every other line must begin with the sector and then the code, or stoull/stoi
        // throw.
        Line row{l, l.rfind("N/A,N/A,", 0) == 0, -1, ~0ull};
        if (!row.information) {
            row.sector = std::stoull(l.substr(0, l.find(',')));
            row.code = std::stoi(l.substr(l.find(',') + 1));
        }
        rows.push_back(row);
    }
    // Information lines go to the end. Within each group, order comes from std::partition, which
    // does not promise to keep the input order.
    auto end = std::partition(rows.begin(), rows.end(), [](const Line& r) { return !r.information; });
    // Among the remaining lines, code 50 goes after all other codes; that block is left unsorted.
    auto completed = std::partition(rows.begin(), end, [](const Line& r) { return r.code != 50; });
    // Only the lines before the code-50 block are ordered by sector; std::sort gives no fixed
    // order among equal sectors.
    std::sort(rows.begin(), completed, [](const Line& a, const Line& b) { return a.sector < b.sector; });
    std::vector<std::string> out;
    for (const Line& r : rows) out.push_back(r.text);
    return out;
}

// Splits on CRLF. A trailing CRLF adds no empty last line: "a\r\nb\r\n" gives {"a", "b"}. Text
// without a final CRLF keeps its tail: "a\r\nb" also gives {"a", "b"}.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        out.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
}

TEST_F(ReportWindows, CsvAfterASortIsTheCommandLinesReportInThatOrder) {
    const std::string image = three_partition_disk(env);
    const std::string cli_csv = env.file("cli.csv");
    // A boot-type scan of disk 0 from the command line writes the reference CSV; the test stops
    // unless the tool exits with status 0.
    const ht::ToolRun run = env.run_cli(image, {"--no", "scan", "0", "--type", "boot", "--csv", cli_csv});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string cli = text_of(cli_csv);
    // The window's clock stands at the minute the command line's scan took.
    const LocalTime when = date_of_heading(cli);
    // Seconds are set to 0 because the heading carries only hours and minutes.
    env.clock.now = LocalTime{when.year, when.month, when.day, when.hour, when.minute, 0, 0};

    start(image);
    choose_disk();
    // Control 1028 exports the report; it stays greyed until there are results.
    EXPECT_FALSE(enabled(1028));  // no results yet
    // Control 1004 starts the scan. The analysis options window is answered with control 1488, and
    // the status window is closed with its OK.
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(1004);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 30000));
    QApplication::processEvents();
    ASSERT_TRUE(enabled(1028));

    // Sort by sector from the list's menu, then show errors only: the filter hides every row
    // of this healthy disk but the information line, and the report still carries them all.
    auto* list = w->findChild<ResultsList*>(QStringLiteral("c1013"));
    bool sorted = false;
    // A zero-delay timer fires inside the context menu's own event loop, because sendEvent below
    // does not return while the menu is open. If Sort By Sector is missing or greyed, the menu is
    // closed so sendEvent returns, and sorted stays false.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Sort By Sector") && a->isEnabled()) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                sorted = true;
                return;
            }
        menu->close();
    });
    // The menu is raised on a point 100 pixels right and 30 down in the list's viewport, with the
    // matching global position.
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, QPoint(100, 30),
                                 list->viewport()->mapToGlobal(QPoint(100, 30)));
    QApplication::sendEvent(list->viewport(), &menu_event);
    ASSERT_TRUE(sorted);
    // c1026 is the errors-only filter; only the information row may stay visible.
    w->findChild<QRadioButton*>(QStringLiteral("c1026"))->click();
    QApplication::processEvents();
    EXPECT_EQ(list->row_count(), 1);

    const std::string path = env.file("window.csv");
    file_choices.push_back(path);
    // The path queued above answers the export dialog; the success notice is OK-only, so no answer
    // is queued for it.
    click(w.get(), 1028);
    ASSERT_EQ(file_dialogs.size(), 1u);
    EXPECT_EQ(file_dialogs[0].title, "Please select the directory to export the report to");
    EXPECT_EQ(file_dialogs[0].proposed_name, "0_Diagnostic_Report.csv");
    EXPECT_EQ(file_dialogs[0].default_extension, "csv");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().text, "The Diagnostics Report has been exported successfully.");
    EXPECT_EQ(asked.back().caption, "Report file created");

    const std::vector<std::string> cli_lines = split_lines(cli);
    ASSERT_GT(cli_lines.size(), 4u);
    // The first four CLI lines form the heading and are kept as they are; only the lines after
    // them are reordered.
    std::vector<std::string> expected(cli_lines.begin(), cli_lines.begin() + 4);
    const std::vector<std::string> body =
        sorted_by_sector(std::vector<std::string>(cli_lines.begin() + 4, cli_lines.end()));
    // Guards against a body that is already in sector order, which would make the comparison prove
    // nothing.
    ASSERT_NE(body, std::vector<std::string>(cli_lines.begin() + 4, cli_lines.end()))
        << "the sort must change the order for this test to mean anything";
    expected.insert(expected.end(), body.begin(), body.end());
    std::string expected_text;
    // Every line, the last included, ends in CRLF.
    for (const std::string& l : expected) expected_text += l + "\r\n";
    EXPECT_EQ(text_of(path), expected_text);

    // Exporting again over that file asks first; No leaves it as it was.
    asked.clear();
    // The file's content is reset to "kept" so the check below can tell a replaced file from an
    // untouched one.
    ht::write_file_bytes(path, {'k', 'e', 'p', 't'});
    file_choices.push_back(path);
    answers.push_back(Answer::no);
    click(w.get(), 1028);
    EXPECT_EQ(asked_texts(), std::vector<std::string>{"The file " + path +
                                                      " already exists. Do you want to replace the existing file?"});
    EXPECT_EQ(text_of(path), "kept");

    // A folder that does not exist: the message, and no file.
    asked.clear();
    // A path whose folder does not exist must fail, and the export must not create the folder
    // either.
    file_choices.push_back(env.file("no such folder/r.csv"));
    click(w.get(), 1028);
    EXPECT_EQ(asked_texts(), std::vector<std::string>{"Unable to create output file."});
    EXPECT_FALSE(fs::exists(env.file("no such folder")));
}

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at.
TEST_F(ReportWindows, DISABLED_Screenshots) {
    // The folder comes from HALVORA_SHOTS_DIR; each picture is saved there as a PNG named after
    // its window.
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    auto shoot = [&](QWidget* window, const char* name) {
        // Pending events are processed before grabbing, so the picture shows the window fully laid
        // out.
        QApplication::processEvents();
        window->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    const LostDisk disk = make_lost_disk(env);
    start(disk.image);
    w->show();
    choose_disk();
    bool done = false;
    when_shown<DriveStatusWindow>(&timers, [&](DriveStatusWindow* d) {
        auto* rows = d->findChild<QListWidget*>(QStringLiteral("c1013"));
        // For each of the two summary rows, the Explore callback is registered before the click
        // that opens that window; row captures the index used for the picture name.
        for (int row : {0, 1}) {
            when_shown<ExploreWindow>(&timers, [&, row](ExploreWindow* e) {
                serve_until([e] { return e->listed(); }, 10000);
                shoot(e, row == 0 ? "explore-fat32" : "explore-ntfs");
                click(e, 1);
            });
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                              rows->visualItemRect(rows->item(row)).center());
        }
        click(d, 1);
        done = true;
    });
    lost_drive_scan_start(*s);
    ASSERT_TRUE(serve_until([&] { return done && scan_over(); }, 60000));
    shoot(w.get(), "main-window-lost-partitions");

    when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) {
        serve_until([e] { return e->listed(); }, 10000);
        shoot(e, "explore-nothing-listed");
        click(e, 1);
    });
    // Sector 100 is the request behind the picture named explore-nothing-listed.
    w->explore(100);

    // The window goes first because it was built on the session that start() is about to replace.
    w.reset();
    start(three_partition_disk(env));
    w->show();
    choose_disk();
    when_shown<DrivePropertiesWindow>(&timers, [&](DrivePropertiesWindow* d) {
        shoot(d, "drive-properties");
        // A second picture at a larger size shows the resize layout.
        d->resize(1000, 460);
        shoot(d, "drive-properties-resized");
        click(d, properties_cancel);
    });
    w->command(1007);
}

}  // namespace
}  // namespace halvora::gui
