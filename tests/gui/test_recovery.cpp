// Repairs and undoes as a person walks them in the desktop program: a scan's offer, the wizard
// pages, the run on its worker, the result, and Rollback putting the disk back byte for byte.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis_options_dialog.h"
#include "app/main_window.h"
#include "app/session.h"
#include "app/eula.h"
#include "app/settings.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "drive_status_dialog.h"
#include "drive_wizard_dialog.h"
#include "explore_dialog.h"
#include "main_window.h"
#include "progress_window.h"
#include "results_list.h"
#include "qt_ui.h"
#include "repair/boot_disk.h"
#include "repair/boot_image.h"
#include "repair/kelvane_host.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/wizard.h"
#include "platform/settings_store.h"
#include "report/event_log.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"
#include "text.h"
#include "ui_test_support.h"
#include "wizard_pages_dialogs.h"

namespace halvora::gui {
namespace {

using test::serve_until;
using test::when_shown;
namespace ht = halvora::test;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void click(QWidget* parent, int control) {
    auto* b = parent->findChild<QAbstractButton*>(QStringLiteral("c%1").arg(control));
    ASSERT_NE(b, nullptr) << control;
    b->click();
}

std::vector<std::string> rows_of(QWidget* page) {
    std::vector<std::string> rows;
    auto* list = page->findChild<QListWidget*>(QStringLiteral("c1013"));
    for (int i = 0; list && i < list->count(); ++i) rows.push_back(from_qt(list->item(i)->text()));
    return rows;
}

void set_path(QWidget* page, const std::string& path) {
    auto* edit = page->findChild<QLineEdit*>(QStringLiteral("c1005"));
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(path));
}

// A FAT16 volume at 2048 made by sfdisk and mkfs.fat, with one file on it.
constexpr uint64_t kFirst = 2048;
constexpr uint64_t kSecond = 22528;

std::string fat_file(const std::string& image, uint64_t first, const std::string& name) {
    return ht::run_tool({"mtype", "-i", image + "@@" + std::to_string(first * 512), "::" + name}).output;
}

// The first table entry's boot indicator made neither 0 nor 0x80: a repairable table error.
void break_boot_indicator(const std::string& image) {
    std::vector<uint8_t> b = ht::read_file_bytes(image);
    b[446] = 0x12;
    ht::write_file_bytes(image, b);
}

struct RecoveryFlow : ::testing::Test {
    ht::TestEnv env;
    QtUi ui;
    std::vector<Message> asked;
    std::deque<Answer> answers;  // for questions; an unexpected question is answered No
    std::unique_ptr<Session> s;
    std::unique_ptr<MainWindow> w;
    QObject timers;  // parent of the waits of this test
    std::string note = std::string(3000, 'n');

    void SetUp() override {
        QtUi::message_hook() = [this](const Message& m) {
            asked.push_back(m);
            if (m.buttons == Buttons::ok) return Reply{Answer::ok, false};
            if (answers.empty())
                return Reply{m.buttons == Buttons::yes_no ? Answer::no : Answer::cancel, false};
            const Answer a = answers.front();
            answers.pop_front();
            return Reply{a, false};
        };
    }
    void TearDown() override {
        if (w) {
            s->scan.closing = true;
            s->main.cancel_requested = true;
            serve_until([&] { return !s->scan.worker_active && !w->operation_busy(); }, 20000);
        }
        w.reset();
        QtUi::message_hook() = nullptr;
        QtUi::file_hook() = nullptr;
    }

    // The images attached in order (Disk 0, 1, ...); `fault` stands in for the first one.
    void start(const std::vector<std::string>& images, std::shared_ptr<ht::FaultDisk> fault = nullptr,
               const std::vector<std::string>& removable = {}) {
        std::vector<Attachment> attachments;
        for (const std::string& image : images) attachments.push_back({image, false, false});
        for (const std::string& r : removable) attachments.push_back({r, false, true});
        Machine machine = machine_probe(attachments, true);
        if (fault) machine.opener = ht::fault_opener({{images.at(0), fault}});
        s = std::make_unique<Session>(Seams{&ui, &env.clock, &env.random, &env.shell}, env.paths,
                                      std::move(machine));
        log_enable(*s);
        s->settings = settings_startup_amend(0) | no_wizard_at_startup;
        w = std::make_unique<MainWindow>(*s, ui);
        w->start();
        QApplication::processEvents();
    }

    std::string choose_disk(int number = 0) {
        auto* box = w->findChild<QComboBox*>(QStringLiteral("c1009"));
        EXPECT_NE(box, nullptr);
        const QString prefix = QStringLiteral("Disk %1 ").arg(number);
        for (int i = 0; box && i < box->count(); ++i) {
            if (box->itemText(i).startsWith(prefix)) {
                box->setCurrentIndex(i);
                QApplication::processEvents();
                return from_qt(box->itemText(i));
            }
        }
        ADD_FAILURE() << "no disk " << number << " in the drive box";
        return {};
    }

    std::string image_with_fat16(const std::string& name, uint64_t sectors = 40960) {
        const std::string image = env.file(name);
        ht::make_sparse_file(image, 24ull << 20);
        ht::sfdisk_write(image, "start=2048, size=" + std::to_string(sectors) + ", type=6\n");
        ht::make_fs_at(image, kFirst, sectors, "fat16");
        const std::string host = env.file("note.txt");
        ht::write_file_bytes(host, std::vector<uint8_t>(note.begin(), note.end()));
        ht::fat_copy_in(image, kFirst, host, "NOTE.TXT");
        return image;
    }

    // Two FAT16 partitions made by sfdisk and mkfs.fat, NOTE.TXT on the second, whose table
    // entry is then wiped: a deleted partition for the lost drive scan to find.
    std::string image_with_deleted_second(const std::string& name) {
        const std::string image = env.file(name);
        ht::make_sparse_file(image, 32ull << 20);
        ht::sfdisk_write(image, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
        ht::make_fs_at(image, kFirst, 20480, "fat16");
        ht::make_fs_at(image, kSecond, 20480, "fat16");
        ht::write_file_bytes(env.file("note.txt"), std::vector<uint8_t>(note.begin(), note.end()));
        ht::fat_copy_in(image, kSecond, env.file("note.txt"), "NOTE.TXT");
        std::vector<uint8_t> b = ht::read_file_bytes(image);
        std::fill(b.begin() + 462, b.begin() + 478, 0);
        ht::write_file_bytes(image, b);
        return image;
    }

    // The rows of the results list as the person sees them under its filter.
    std::vector<std::string> shown_rows() const {
        std::vector<std::string> rows;
        auto* list = w->findChild<ResultsList*>(QStringLiteral("c1013"));
        if (!list) return rows;
        const std::vector<DiagnosticResult> results = results_snapshot(*s);
        for (int row = 0; row < list->row_count(); ++row) {
            const int64_t index = results_view_index(*s, list->view(), static_cast<size_t>(row));
            if (index >= 0 && static_cast<size_t>(index) < results.size())
                rows.push_back(scan_result_headline(results[static_cast<size_t>(index)]));
        }
        return rows;
    }

    bool enabled(int control) const {
        auto* c = w->findChild<QWidget*>(QStringLiteral("c%1").arg(control));
        return c && c->isEnabled();
    }
    std::string status_line() const {
        auto* l = w->findChild<QLabel*>(QStringLiteral("c1103"));
        return l ? from_qt(l->text()) : std::string();
    }
    bool was_asked(const std::string& text) const {
        return std::any_of(asked.begin(), asked.end(), [&](const Message& m) { return m.text == text; });
    }
    const Message* message_captioned(const std::string& caption) const {
        for (const Message& m : asked)
            if (m.caption == caption) return &m;
        return nullptr;
    }
    bool scan_over() const { return !s->scan.worker_active && !s->main.operation_running && !w->progress_window(); }

    // Next on the Repair Summary, the checked choice on the Rollback Selection, and Finish with
    // `rbk` on the file page; what the summary listed lands in `rows`.
    void walk_repair_pages(const std::string& rbk, std::vector<std::string>& rows) {
        when_shown<RepairSummaryWindow>(&timers, [this, &rows](RepairSummaryWindow* p) {
            rows = rows_of(p);
            answers.push_back(Answer::yes);  // "You are about to commit these changes"
            click(p, 3);
        });
        when_shown<RollbackSelectionWindow>(&timers, [](RollbackSelectionWindow* p) { click(p, 1); });
        when_shown<RollbackFileWindow>(&timers, [rbk](RollbackFileWindow* p) {
            set_path(p, rbk);
            click(p, 1);
        });
    }

    // Rollback (1018) with `rbk`, committed; the summary's rows land in `rows`.
    void roll_back(const std::string& rbk, std::vector<std::string>& rows) {
        std::string title;
        when_shown<RollbackFileWindow>(&timers, [rbk, &title](RollbackFileWindow* p) {
            title = from_qt(p->windowTitle());
            set_path(p, rbk);
            click(p, 1);
        });
        when_shown<RepairSummaryWindow>(&timers, [this, &rows](RepairSummaryWindow* p) {
            rows = rows_of(p);
            EXPECT_EQ(from_qt(p->windowTitle()), "Rollback Summary");
            answers.push_back(Answer::yes);
            click(p, 3);
        });
        w->command(ctl_rollback);
        ASSERT_TRUE(serve_until([&] { return !rows.empty() && !w->operation_busy(); }, 20000));
        EXPECT_EQ(title, "Drive selected for Rollback");
    }
};

// Two FAT16 partitions; the second one's entry is then deleted.
TEST_F(RecoveryFlow, DeletedPartitionRecoveredFromTheLostDriveScanThenRolledBack) {
    const std::string image = image_with_deleted_second("deleted.img");
    const std::vector<uint8_t> before = ht::read_file_bytes(image);
    // The table the command line's restore writes, on a copy.
    const std::string copy = env.file("cli.img");
    ht::write_file_bytes(copy, before);
    const ht::ToolRun cli = env.run_cli(copy, {"--yes", "repair", "Disk 0", "--type", "lost", "--no-rollback"});
    ASSERT_EQ(cli.status, 1) << cli.output;
    const std::vector<uint8_t> restored_table = ht::read_sectors(copy, 0, 1);

    start({image});
    const std::string disk = choose_disk();
    EXPECT_FALSE(enabled(ctl_recovery));  // nothing to repair yet
    EXPECT_TRUE(enabled(ctl_rollback));

    const std::string rbk = env.file("restore/undo.RBK");
    std::vector<std::string> rows;
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1123); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    answers.push_back(Answer::yes);  // "Would you like to recover the drives now?"
    walk_repair_pages(rbk, rows);
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return message_captioned("Repair Status") && scan_over() && !w->operation_busy(); },
                            60000));

    EXPECT_TRUE(was_asked("Lost drives have been detected.\r\nWould you like to recover the drives now?"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Deleted partition detected - FAT 16 - 10.00 MB - Click to Explore");
    EXPECT_EQ(message_captioned("Repair Status")->text, "Disk 0  : 1 deleted drive has been recovered.");
    EXPECT_EQ(ht::read_sectors(image, 0, 1), restored_table);
    EXPECT_EQ(fat_file(image, kSecond, "NOTE.TXT"), note);
    const std::string log = log_text(*s);
    EXPECT_TRUE(has(log, "Repair Process Started\r\n")) << log;
    EXPECT_TRUE(has(log, "Successfully Repaired: Lost Drives: 1\r\n")) << log;
    EXPECT_TRUE(has(log, "Rollback file created at: " + rbk + "\r\n")) << log;
    EXPECT_EQ(status_line(), "Successfully Repaired: Lost Drives: 1");
    EXPECT_TRUE(enabled(ctl_drive_box));
    EXPECT_TRUE(enabled(ctl_diagnose));

    std::vector<std::string> undo_rows;
    roll_back(rbk, undo_rows);
    ASSERT_FALSE(undo_rows.empty());
    // The restore wrote the master boot record.
    EXPECT_EQ(undo_rows[0], "Deleted partition detected at sector 0");
    EXPECT_TRUE(ht::read_file_bytes(image) == before) << "the rollback did not give the image back";
    EXPECT_TRUE(has(log_text(*s), "Rollback process started on " + rollback_drive_name(disk) + "\r\n"));
}

// Explore opened from the Repair Summary's "Click to Explore" row reads the disk through a
// handle of its own: the repair that holds the drive goes on through Next, Yes, Next and
// Finish, writes its rollback file, and Rollback gives the image back byte for byte. After
// the rollback the window shows the disk as it now is: the partition deleted again, no row
// calling anything REPAIRED, and the outcome on the status line and in a box.
TEST_F(RecoveryFlow, ExploreFromTheRepairSummaryThenRepairAndRollBack) {
    const std::string image = image_with_deleted_second("explore.img");
    const std::vector<uint8_t> before = ht::read_file_bytes(image);
    start({image});
    choose_disk();

    const std::string rbk = env.file("explore/undo.RBK");
    std::vector<std::string> rows;
    std::string heading;
    std::vector<std::string> files;
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1123); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    answers.push_back(Answer::yes);  // "Would you like to recover the drives now?"
    when_shown<RepairSummaryWindow>(&timers, [&](RepairSummaryWindow* p) {
        rows = rows_of(p);
        when_shown<ExploreWindow>(&timers, [&](ExploreWindow* e) {
            EXPECT_TRUE(serve_until([e] { return e->listed(); }, 10000));
            heading = from_qt(e->findChild<QLabel*>(QStringLiteral("heading"))->text());
            auto* list = e->findChild<QTreeWidget*>(QStringLiteral("files"));
            for (int i = 0; list && i < list->topLevelItemCount(); ++i)
                files.push_back(from_qt(list->topLevelItem(i)->text(0)));
            click(e, 1);
        });
        auto* list = p->findChild<QListWidget*>(QStringLiteral("c1013"));
        ASSERT_NE(list, nullptr);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        answers.push_back(Answer::yes);  // "You are about to commit these changes"
        click(p, 3);
    });
    when_shown<RollbackSelectionWindow>(&timers, [](RollbackSelectionWindow* p) { click(p, 1); });
    when_shown<RollbackFileWindow>(&timers, [rbk](RollbackFileWindow* p) {
        set_path(p, rbk);
        click(p, 1);
    });
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return message_captioned("Repair Status") && scan_over() && !w->operation_busy(); },
                            60000));

    EXPECT_EQ(rows, std::vector<std::string>{"Deleted partition detected - FAT 16 - 10.00 MB - Click to Explore"});
    EXPECT_EQ(heading, "Deleted Partition -FAT 16 (10.00 MB) : Root Directory");
    EXPECT_EQ(files, std::vector<std::string>{"NOTE    .TXT"});
    EXPECT_EQ(message_captioned("Repair Status")->text, "Disk 0  : 1 deleted drive has been recovered.");
    EXPECT_EQ(fat_file(image, kSecond, "NOTE.TXT"), note);
    EXPECT_NE(ht::read_sectors(image, 0, 1), std::vector<uint8_t>(before.begin(), before.begin() + 512));
    EXPECT_GT(std::filesystem::file_size(rbk), 1024u) << "the rollback file holds the change";
    EXPECT_EQ(status_line(), "Successfully Repaired: Lost Drives: 1");
    EXPECT_EQ(shown_rows(), std::vector<std::string>{"PASS - Deleted partition at sector 22528 has been RESTORED!"});

    std::vector<std::string> undo_rows;
    roll_back(rbk, undo_rows);
    EXPECT_EQ(undo_rows, std::vector<std::string>{"Deleted partition detected at sector 0"});
    EXPECT_TRUE(ht::read_file_bytes(image) == before) << "the rollback did not give the image back";

    // The window after the rollback, as the person sees it.
    QApplication::processEvents();
    EXPECT_EQ(status_line(), "1 Repair Successfully Rolled Back");
    const Message* told = message_captioned("Rollback Complete");
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text, "1 Repair Successfully Rolled Back");
    EXPECT_EQ(told->icon, Icon::information);
    EXPECT_EQ(told->buttons, Buttons::ok);
    // Read again as choosing the drive reads it: the partition is deleted once more, so the
    // tables list the first one only and nothing is called restored.
    EXPECT_EQ(shown_rows(), std::vector<std::string>{});
    EXPECT_EQ(results_count(*s), 0u);
    ASSERT_EQ(s->partitions.size(), 2u);
    EXPECT_EQ(s->partitions[1].start, kFirst);
    EXPECT_FALSE(enabled(ctl_recovery));
    EXPECT_TRUE(enabled(ctl_diagnose));
    EXPECT_TRUE(has(log_text(*s), "1 Repair Successfully Rolled Back\r\n"));
}

// A wiped FAT16 boot sector: the boot sector analysis offers the repair, the rebuilt volume
// passes the checker with its file whole, and Rollback wipes it again.
TEST_F(RecoveryFlow, WipedFatBootSectorRebuiltFromTheRepairOfferThenRolledBack) {
    const std::string image = image_with_fat16("wiped.img");
    const std::string volume_file = env.file("volume.img");
    {
        std::vector<uint8_t> b = ht::read_file_bytes(image);
        std::fill(b.begin() + kFirst * 512, b.begin() + (kFirst + 1) * 512, 0);
        ht::write_file_bytes(image, b);
    }
    const std::vector<uint8_t> damaged = ht::read_file_bytes(image);
    start({image});
    const std::string disk = choose_disk();

    const std::string rbk = env.file("rebuild.RBK");
    std::vector<std::string> rows;
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    answers.push_back(Answer::yes);  // "Would you like to repair the error now?"
    walk_repair_pages(rbk, rows);
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return message_captioned("Repair Status") && scan_over() && !w->operation_busy(); },
                            60000));

    EXPECT_TRUE(was_asked(rollback_drive_name(disk) +
                          ": 1 repairable error has been detected.\r\nErrors are auto-selected for repair. "
                          "Would you like to repair the error now?"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(has(rows[0], "Diagnostic check 48 at sector 2048")) << rows[0];
    EXPECT_EQ(message_captioned("Repair Status")->text, "Disk 0  : 1 error has been recovered.");
    ht::write_file_bytes(volume_file, ht::read_sectors(image, kFirst, 40960));
    const ht::ToolRun fsck = ht::run_tool({"fsck.fat", "-n", volume_file});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(fat_file(image, kFirst, "NOTE.TXT"), note);
    EXPECT_TRUE(has(log_text(*s), "Diagnostic check 48 at sector 2048 REPAIRED!\r\n"));
    const std::vector<std::string> repaired = shown_rows();
    EXPECT_TRUE(std::any_of(repaired.begin(), repaired.end(),
                            [](const std::string& r) { return has(r, "has been REPAIRED!"); }));

    std::vector<std::string> undo_rows;
    roll_back(rbk, undo_rows);
    EXPECT_EQ(undo_rows, std::vector<std::string>{"Diagnostic check 48 at sector 2048"});
    EXPECT_TRUE(has(log_text(*s), "1 Repair Successfully Rolled Back\r\n"));
    EXPECT_TRUE(ht::read_file_bytes(image) == damaged) << "the rollback did not give the image back";
    // The window no longer calls the boot sector repaired; the outcome stays on the status line.
    QApplication::processEvents();
    for (const std::string& r : shown_rows()) EXPECT_FALSE(has(r, "REPAIRED")) << r;
    EXPECT_EQ(status_line(), "1 Repair Successfully Rolled Back");
    ASSERT_NE(message_captioned("Rollback Complete"), nullptr);
}

// ---- a termination signal to the real program ----

// halvora-gui over one disk image, on the offscreen platform, walked by the test driver
// (tests/gui/driver) until it says it is ready; then `signal` (none for 0, when the driver
// raised it itself). The wait status is -1 when it never got ready or never ended.
struct GuiRun {
    int status = -1;
    bool ready = false;
};

extern "C" char** environ;

GuiRun signal_real_program(const ht::TestEnv& env, const std::string& image, const std::string& walk,
                           const std::string& rbk, int signal) {
    GuiRun run;
    const std::string ready = env.file("driver-ready-" + walk);
    std::vector<std::string> args = {HALVORA_GUI_PATH, "--disk", image, "--no-probe", "--no-splash",
                                     "--config-dir", env.paths.config_dir, "--temp-dir", env.paths.temp_dir};
    std::vector<std::string> vars = {"QT_QPA_PLATFORM=offscreen", "HALVORA_NO_SPLASH=1",
                                     std::string("LD_PRELOAD=") + HALVORA_GUI_DRIVER_PATH,
                                     "HALVORA_TEST_DRIVER=" + walk, "HALVORA_TEST_DRIVER_READY=" + ready,
                                     "HALVORA_TEST_DRIVER_RBK=" + rbk, "XDG_DESKTOP_DIR=" + env.paths.desktop_dir};
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("LD_PRELOAD=", 0) != 0) vars.push_back(v);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, HALVORA_GUI_PATH, nullptr, nullptr, argv.data(), envp.data()) != 0) return run;

    // Bounds, not timings: a program that never gets there fails the test instead of hanging it.
    auto ended = [&](int limit_ms) {
        for (int waited = 0; waited < limit_ms; waited += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                run.status = status;
                return true;
            }
            if (!run.ready && std::filesystem::exists(ready)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    if (ended(60000)) {
        run.ready = std::filesystem::exists(ready);
        return run;
    }
    run.ready = std::filesystem::exists(ready);
    if (run.ready && signal != 0) kill(pid, signal);
    if (!ended(60000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        run.status = -1;
    }
    return run;
}

// SIGTERM and SIGHUP end the program as a confirmed Close does: with the user guide open, over
// a repair waiting on its file page, and with a repair at work (the driver raises that SIGTERM
// itself as it presses Finish, so that it is served with the repair under way). It exits with 0, the settings
// stored and the event log written; the repair writes nothing after the signal but what its
// rollback file undoes.
TEST_F(RecoveryFlow, ATerminationSignalEndsTheRealProgramAsAConfirmedClose) {
    struct Case {
        const char* walk;
        int signal;
    };
    for (const Case c : {Case{"help", SIGTERM}, Case{"repair-page", SIGHUP}, Case{"repair-run", 0}}) {
        SCOPED_TRACE(c.walk);
        ht::TestEnv run_env;
        const std::string image = run_env.file("disk.img");
        {
            // image_with_fat16 makes its image in this fixture's folder; a copy per run.
            const std::string made = image_with_fat16(std::string(c.walk) + ".img");
            break_boot_indicator(made);
            ht::write_file_bytes(image, ht::read_file_bytes(made));
        }
        const std::vector<uint8_t> damaged = ht::read_file_bytes(image);
        const uint32_t stored = kEulaAccepted | no_wizard_at_startup | block_indicator_off;
        {
            auto st = run_env.session();
            st->settings = stored;
            settings_save(*st);
        }
        const std::string rbk = run_env.file("undo.RBK");

        const GuiRun run = signal_real_program(run_env, image, c.walk, rbk, c.signal);
        ASSERT_TRUE(run.ready) << "the driver never got there";
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);

        const auto word = settings_store_get(run_env.paths.config_dir, "Halvora_Settings");
        ASSERT_TRUE(word.has_value());
        ASSERT_EQ(word->size(), 4u);
        uint32_t saved = 0;
        for (int i = 3; i >= 0; --i) saved = (saved << 8) | static_cast<uint8_t>((*word)[static_cast<size_t>(i)]);
        uint32_t expected = settings_startup_amend(stored);
        // Choosing the drive selects the Drive View tab.
        if (std::string(c.walk) != "help") expected &= ~uint32_t{view_drive_map | view_statistics};
        EXPECT_EQ(saved, expected) << "the settings were not stored at the end";
        ASSERT_TRUE(std::filesystem::exists(run_env.paths.temp_dir + "/Halvora.log")) << "no event log file";
        const std::vector<uint8_t> bytes = ht::read_file_bytes(run_env.paths.temp_dir + "/Halvora.log");
        const std::string log(bytes.begin(), bytes.end());

        if (std::string(c.walk) == "help") {
            EXPECT_TRUE(std::filesystem::exists(run_env.paths.temp_dir + "/HalvoraHelp")) << "the guide was open";
            EXPECT_TRUE(ht::read_file_bytes(image) == damaged);
        } else if (std::string(c.walk) == "repair-page") {
            EXPECT_TRUE(has(log, "Diagnostic check")) << log;
            EXPECT_FALSE(has(log, "Repair Process Started")) << log;
            EXPECT_FALSE(std::filesystem::exists(rbk)) << "no rollback file without Finish";
            EXPECT_TRUE(ht::read_file_bytes(image) == damaged);
        } else {
            EXPECT_TRUE(has(log, "Repair Process Started\r\n")) << log;
            // Stopped before its one change, or (when the change was made before the signal was
            // served) ended as usual; never cut inside it.
            EXPECT_TRUE(has(log, "The repair was interrupted. The results not yet repaired are left as they were.\r\n") ||
                        has(log, "Successfully Repaired: Errors: 1\r\n"))
                << log;
            ASSERT_TRUE(std::filesystem::exists(rbk));
            // Whatever the repair wrote before it stopped, its rollback file undoes.
            if (ht::read_file_bytes(image) != damaged) {
                auto st = run_env.session({{image, false, false}});
                st->main.selected_drive_text = "Disk 0";
                run_env.ui.answer(Answer::yes);  // "You are about to commit these changes"
                RollbackPages pages;
                pages.choose_file = [rbk](Session&, const std::string&) { return std::optional<std::string>(rbk); };
                pages.may_restart = false;
                EXPECT_TRUE(rollback_command(*st, pages).completed);
            }
            EXPECT_TRUE(ht::read_file_bytes(image) == damaged) << "the rollback file does not undo the repair";
        }
    }
}

// ---- the pages' own texts ----

struct PageText {
    const char* page;
    const char* control;  // objectName; "" for the page itself
    const char* what;     // "text", "tip", "title", "shown", "enabled", "checked"
    std::string expected;
};

std::string read_of(QWidget* page, const PageText& t) {
    QWidget* c = *t.control ? page->findChild<QWidget*>(QString::fromLatin1(t.control)) : page;
    if (!c) return std::string("<no ") + t.control + ">";
    const std::string what = t.what;
    if (what == "title") return from_qt(c->windowTitle());
    if (what == "tip") return from_qt(c->toolTip());
    if (what == "shown") return c->isVisibleTo(page) ? "yes" : "no";
    if (what == "enabled") return c->isEnabled() ? "yes" : "no";
    if (what == "checked") {
        auto* r = qobject_cast<QAbstractButton*>(c);
        return r && r->isChecked() ? "yes" : "no";
    }
    if (auto* l = qobject_cast<QLabel*>(c)) return from_qt(l->text());
    if (auto* e = qobject_cast<QLineEdit*>(c)) return from_qt(e->text());
    if (auto* b = qobject_cast<QComboBox*>(c)) return from_qt(b->currentText());
    return "<no text>";
}

TEST(WizardPageTexts, EveryPageWordForWord) {
    ht::TestEnv env;
    QtUi ui;
    std::unique_ptr<Session> s = env.session();
    s->main.selected_drive_text = "Disk 1  (64.00 MB)";
    {
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        DiagnosticResult bad;
        bad.check_code = 5;
        bad.sector = 0;
        bad.severity = bad.initial_severity = 2;
        bad.label = "Boot Sector ";
        bad.selected = true;
        DiagnosticResult lost;
        lost.check_code = 31;
        lost.sector = 22528;
        lost.severity = lost.initial_severity = 3;
        lost.parameter3 = 6;
        lost.parameter4 = 20480;
        lost.selected = true;
        DiagnosticResult bad_sectors = bad;  // never listed for repair
        bad_sectors.check_code = 4;
        s->diag.results.items = {bad, lost, bad, bad_sectors};
    }
    RepairSummary repair = repair_summary_open(*s);
    RollbackFile file;
    file.pairs = {{0, 1, 31, 0, 0, false}, {2048, 1, 48, 0, 0, false}};
    RepairSummary undo = rollback_summary_open(*s, file);
    RollbackSelection plain = rollback_selection_open(*s, false, true);
    RollbackSelection system = rollback_selection_open(*s, true, false);
    RollbackFilePage create = rollback_file_page_open(*s, false, "/x/RollBack Files/RollBack_1.RBK");
    RollbackFilePage open = rollback_file_page_open(*s, true, "");
    BootDiskPage boot = boot_disk_page_open(*s, 0);

    std::map<std::string, std::unique_ptr<QDialog>> pages;
    pages["summary"] = std::make_unique<RepairSummaryWindow>(*s, repair, nullptr);
    pages["undo"] = std::make_unique<RepairSummaryWindow>(*s, undo, nullptr);
    pages["selection"] = std::make_unique<RollbackSelectionWindow>(*s, plain, nullptr);
    pages["system"] = std::make_unique<RollbackSelectionWindow>(*s, system, nullptr);
    pages["create"] = std::make_unique<RollbackFileWindow>(*s, create, nullptr);
    pages["open"] = std::make_unique<RollbackFileWindow>(*s, open, nullptr);
    pages["boot"] = std::make_unique<BootDiskWindow>(*s, boot, nullptr);

    const std::string non_system_text = "Disk 1  is a non-system drive.";
    const PageText table[] = {
        // Repair Summary (408), repair form.
        {"summary", "heading", "text", "Drive Repair -"},
        {"summary", "drive_name", "text", "Disk 1  "},
        {"summary", "c1130", "text", "Selected for repair: Errors: 2 - Lost Drives: 1"},
        {"summary", "c3", "tip", "Next Step"},
        {"summary", "c2", "tip", "Cancel"},
        {"summary", "c1101", "tip", "Open Help"},
        // Rollback form.
        {"undo", "", "title", "Rollback Summary"},
        {"undo", "heading", "text", "Drive Rollback -"},
        {"undo", "c1130", "text", "The following changes will be rolled back:"},
        // Rollback Selection (416).
        {"selection", "heading", "text", "Select a Rollback type"},
        {"selection", "c1089", "text", non_system_text},
        {"selection", "c1121_text", "text",
         "Rollback File: This creates a single file that contains the drive rollback information. "
         "This option is recommended for all non-system drive changes."},
        {"selection", "c1122_text", "text",
         "Boot Disk: This creates a bootable diskette that the system can boot from should it fail "
         "to boot after the drive changes have been made. This option is recommended for all "
         "system drive changes."},
        {"selection", "c1088", "text",
         "Rollback enables a drive to be rolled back to its original pre-modified state."},
        {"selection", "c1121", "checked", "yes"},
        {"selection", "c1", "tip", "Next Step"},
        {"selection", "c2", "tip", "Cancel"},
        {"selection", "c5", "tip", "Back"},
        {"selection", "c5", "shown", "yes"},
        {"system", "c1089", "text", "Disk 1  is a system drive."},
        {"system", "c1122", "checked", "yes"},
        {"system", "c5", "shown", "no"},
        // Create a Rollback File (358), create form.
        {"create", "heading", "text", "Create a Rollback File -"},
        {"create", "c1090", "text", "Disk 1 "},
        {"create", "c1462", "text",
         "Disk 1   Rollback file will be created.\nRollback will enable the drive to be rolled "
         "back to its original state.\n\nClick Browse to select the directory to save the "
         "Rollback file to."},
        {"create", "c1005", "text", "/x/RollBack Files/RollBack_1.RBK"},
        {"create", "c1", "tip", "Finish"},
        {"create", "c1012", "tip", "Select the Rollback file directory"},
        {"create", "c5", "shown", "yes"},
        {"create", "c1", "enabled", "yes"},
        // Open form.
        {"open", "", "title", "Drive selected for Rollback"},
        {"open", "heading", "text", "Drive Rollback -"},
        {"open", "c1462", "text",
         "Disk 1   has been selected for Rollback. The drive will be rolled back to its original "
         "state.\n\nClick Browse to select the Rollback file."},
        {"open", "c1", "tip", "Next"},
        {"open", "c1012", "tip", "Browse for Rollback files"},
        {"open", "c5", "shown", "no"},
        {"open", "c1", "enabled", "no"},  // an empty path
        // Create a Boot Disk (415), with no removable drive attached.
        {"boot", "", "title", "Create a Boot Disk"},
        {"boot", "heading", "text", "Create a Boot Disk -"},
        {"boot", "c1124", "text", "Disk 1 "},
        {"boot", "c1090", "text",
         "Disk 1  Boot Disk will be created.  A Boot Disk will enable the drive to be rolled back to "
         "its original state. Select a removable drive to save the Boot Disk files to.\n\nWARNING: "
         "This operation will erase all the data on the removable drive."},
        {"boot", "c1009", "text", "Please attach a removable drive"},
        {"boot", "c1102", "tip", "Refresh the drive list"},
        {"boot", "c1", "tip", "Finish"},
        {"boot", "c1", "enabled", "no"},
        {"boot", "c2", "tip", "Cancel"},
        {"boot", "c5", "tip", "Back"},
        {"boot", "c5", "shown", "yes"},
    };
    for (const PageText& t : table) {
        SCOPED_TRACE(std::string(t.page) + " " + t.control + " " + t.what);
        EXPECT_EQ(read_of(pages.at(t.page).get(), t), t.expected);
    }

    // The rows of both forms, and the status line the rollback form sets.
    EXPECT_EQ(rows_of(pages["summary"].get()),
              (std::vector<std::string>{"FAIL - Minor Error - Boot Sector Diagnostic check 5 at sector 0",
                                        "Deleted partition detected - FAT 16 - 10.00 MB - Click to Explore",
                                        "FAIL - Minor Error - Boot Sector Diagnostic check 5 at sector 0"}));
    EXPECT_EQ(rows_of(pages["undo"].get()),
              (std::vector<std::string>{"Deleted partition detected at sector 0",
                                        "Diagnostic check 48 at sector 2048"}));
    EXPECT_EQ(s->main.status_text, "2 Repairs Selected for Rollback");

    // Finish follows the path: more than one character.
    auto* edit = pages["open"]->findChild<QLineEdit*>(QStringLiteral("c1005"));
    edit->setText(QStringLiteral("a"));
    EXPECT_EQ(read_of(pages["open"].get(), {"open", "c1", "enabled", ""}), "no");
    edit->setText(QStringLiteral("ab"));
    EXPECT_EQ(read_of(pages["open"].get(), {"open", "c1", "enabled", ""}), "yes");
}

// Page 415 on its own over a removable floppy image: Refresh fills a stale list again, No at the
// erase question keeps the page open with nothing written, and Back, Cancel and the warning that
// the rollback would not fit each close it as the wizard expects.
TEST(BootDiskPageWindow, ButtonsAndStayingOpen) {
    ht::TestEnv env;
    const std::string usb = env.file("floppy.img");
    ht::make_sparse_file(usb, 2880 * 512);
    const std::vector<uint8_t> blank(2880 * 512, 0);
    std::unique_ptr<Session> s = env.session({{usb, false, true}});
    s->main.selected_drive_text = "Disk 5  (64.00 MB)";

    BootDiskPage p = boot_disk_page_open(*s, 0);
    const std::string offered = boot_disk_page_selected_text(p);
    ASSERT_EQ(offered.rfind("Disk 0 ", 0), 0u) << offered;
    p.targets.entries.resize(1);
    p.targets.entries[0].text = kBootDiskNoTarget;
    p.selected = 0;
    {
        BootDiskWindow page(*s, p, nullptr);
        page.show();
        auto* finish = page.findChild<QAbstractButton*>(QStringLiteral("c1"));
        auto* targets = page.findChild<QComboBox*>(QStringLiteral("c1009"));
        EXPECT_FALSE(finish->isEnabled());
        click(&page, kBootDiskRefresh);
        EXPECT_EQ(from_qt(targets->currentText()), offered);
        EXPECT_TRUE(finish->isEnabled());

        env.ui.answer(Answer::no);
        click(&page, kBootDiskFinish);
        ASSERT_FALSE(env.ui.messages.empty());
        EXPECT_EQ(env.ui.messages.back().text,
                  "The operation will erase all the data on " + offered + ". Are you sure you want to proceed?");
        EXPECT_TRUE(page.isVisible()) << "No keeps the page open";
        EXPECT_TRUE(page.isEnabled());
        EXPECT_EQ(ht::read_file_bytes(usb), blank);
        EXPECT_FALSE(boot_disk_in_use(*s));

        click(&page, kBootDiskBack);
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(page.result_of_page(), WizardResult::back);
    }
    {
        BootDiskPage c = boot_disk_page_open(*s, 0);
        c.path = "stale";
        BootDiskWindow page(*s, c, nullptr);
        page.show();
        click(&page, kBootDiskCancel);
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(page.result_of_page(), WizardResult::cancel);
        EXPECT_EQ(c.path, "");
    }
    {
        BootDiskPage big = boot_disk_page_open(*s, kRollbackFileBytes + 1);
        BootDiskWindow page(*s, big, nullptr);
        page.show();
        env.ui.messages.clear();
        click(&page, kBootDiskFinish);
        ASSERT_EQ(env.ui.messages.size(), 1u);
        EXPECT_EQ(env.ui.messages[0].text, kBootDiskTooLargeText);
        EXPECT_EQ(env.ui.messages[0].caption, kBootDiskTooLargeCaption);
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(page.result_of_page(), WizardResult::back);
    }
    EXPECT_EQ(ht::read_file_bytes(usb), blank);
}

// With lost partitions detected automatically, choosing the drive offers their recovery; with
// the Boot Disk chosen, page 415 writes the boot image to the removable drive, the partition
// comes back, and Kelvane, given that boot disk, gives the damaged disk back byte for byte.
TEST_F(RecoveryFlow, BootDiskChoiceFromTheDriveOfferKeepsTheRollbackForKelvane) {
    const std::string image = env.file("deleted.img");
    ht::make_sparse_file(image, 32ull << 20);
    ht::sfdisk_write(image, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
    ht::make_fs_at(image, kFirst, 20480, "fat16");
    ht::make_fs_at(image, kSecond, 20480, "fat16");
    {
        std::vector<uint8_t> b = ht::read_file_bytes(image);
        std::fill(b.begin() + 462, b.begin() + 478, 0);
        ht::write_file_bytes(image, b);
    }
    const std::vector<uint8_t> before = ht::read_file_bytes(image);
    const std::string usb = env.file("floppy.img");
    ht::make_sparse_file(usb, 2880 * 512);
    start({image}, nullptr, {usb});
    s->settings |= auto_detect_lost;

    bool page_seen = false;
    std::string target;
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    when_shown<RepairSummaryWindow>(&timers, [this](RepairSummaryWindow* p) {
        answers.push_back(Answer::yes);
        click(p, 3);
    });
    when_shown<RollbackSelectionWindow>(&timers, [](RollbackSelectionWindow* p) {
        p->findChild<QRadioButton*>(QStringLiteral("c1122"))->click();
        click(p, 1);
    });
    when_shown<BootDiskWindow>(&timers, [&](BootDiskWindow* p) {
        page_seen = true;
        auto* targets = p->findChild<QComboBox*>(QStringLiteral("c1009"));
        ASSERT_NE(targets, nullptr);
        target = from_qt(targets->currentText());
        EXPECT_TRUE(target.rfind("Disk 1 ", 0) == 0) << target;
        answers.push_back(Answer::yes);  // the erase question
        click(p, kBootDiskFinish);
    });
    answers.push_back(Answer::yes);  // "Would you like to recover the drives now?"
    choose_disk();
    ASSERT_TRUE(serve_until([&] { return message_captioned("Repair Status") && !w->operation_busy(); }, 20000));
    ASSERT_TRUE(page_seen);
    EXPECT_TRUE(was_asked("The operation will erase all the data on " + target + ". Are you sure you want to proceed?"));
    EXPECT_EQ(message_captioned("Information"), nullptr) << "no word of a boot disk being unavailable";
    EXPECT_TRUE(has(log_text(*s), "Boot Disk created at: " + target + "\r\n")) << log_text(*s);
    ASSERT_NE(ht::read_file_bytes(image), before);
    const ht::ToolRun check = ht::run_tool({"fsck.fat", "-n", usb});
    EXPECT_EQ(check.status, 0) << check.output;

    KelvaneHost host;
    host.disks = {image};
    host.boot_disk = usb;
    std::string screen;
    std::deque<int> keys = {'1', kKelvaneKeyEnter, 'Y'};
    host.print = [&screen](const std::string& t) { screen += t; };
    host.read_key = [&keys] {
        if (keys.empty()) return -1;
        const int k = keys.front();
        keys.pop_front();
        return k;
    };
    EXPECT_EQ(kelvane_host_run(host), KelvaneEnd::rolled_back) << screen;
    EXPECT_TRUE(has(screen, "1 - ROLLBACK.RBK\r\n")) << screen;
    EXPECT_TRUE(has(screen, "Deleted partition recovery at sector ")) << screen;
    EXPECT_EQ(ht::read_file_bytes(image), before);
}

// While a run waits on its pages the window stays live, shows the run's command states and
// refuses a second operation with its message.
TEST_F(RecoveryFlow, SecondOperationIsRefusedWhileARepairRuns) {
    const std::string image = image_with_fat16("bad.img");
    break_boot_indicator(image);
    const std::vector<uint8_t> damaged = ht::read_file_bytes(image);
    start({image});
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(ctl_diagnose);  // "repair now?" is answered No
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 20000));
    ASSERT_TRUE(enabled(ctl_recovery));

    std::vector<bool> states;
    std::vector<std::string> refusals;
    when_shown<RepairSummaryWindow>(&timers, [&](RepairSummaryWindow* p) {
        states = {enabled(ctl_recovery), enabled(ctl_diagnose), enabled(ctl_rollback),
                  enabled(ctl_drive_box), enabled(ctl_settings), enabled(ctl_clear_scan)};
        const size_t from = asked.size();
        for (int control : {ctl_recovery, ctl_rollback, ctl_diagnose}) w->command(control);
        for (size_t i = from; i < asked.size(); ++i) refusals.push_back(asked[i].caption + ": " + asked[i].text);
        p->reject();
    });
    w->command(ctl_recovery);
    ASSERT_TRUE(serve_until([&] { return !states.empty() && !w->operation_busy(); }, 20000));
    EXPECT_EQ(states, (std::vector<bool>{true, false, false, false, false, false}));
    const std::string refusal =
        "Operation in progress: Another operation is in progress.\r\nPlease wait for it to complete "
        "before scanning a drive.";
    EXPECT_EQ(refusals, (std::vector<std::string>{refusal, refusal, refusal}));
    // Cancel on the summary: nothing written, nothing logged, idle again.
    EXPECT_TRUE(ht::read_file_bytes(image) == damaged);
    EXPECT_FALSE(has(log_text(*s), "Repair Process Started"));
    EXPECT_TRUE(enabled(ctl_diagnose));
    EXPECT_TRUE(enabled(ctl_rollback));
}

// Rollback files that cannot be used: each is told on the file page, which stays open, or by
// the drive check's question; nothing is written to the disk.
TEST_F(RecoveryFlow, RollbackFilesThatCannotBeUsedWriteNothing) {
    // Disk 0 of the command line's run is the one the file belongs to; here it is Disk 1.
    const std::string other = image_with_fat16("other.img");
    break_boot_indicator(other);
    const std::string good = env.file("good.RBK");
    const ht::ToolRun made = env.run_cli(other, {"--yes", "repair", "Disk 0", "--rollback", good});
    ASSERT_EQ(made.status, 1) << made.output;
    const std::vector<uint8_t> file = ht::read_file_bytes(good);
    ht::write_file_bytes(env.file("cut.RBK"), std::vector<uint8_t>(file.begin(), file.begin() + 100));
    const std::string foreign_text = "not a rollback file at all\n";
    ht::write_file_bytes(env.file("foreign.RBK"), std::vector<uint8_t>(foreign_text.begin(), foreign_text.end()));
    std::filesystem::create_directories(env.file("folder.RBK"));

    const std::string image = image_with_fat16("disk.img");
    const std::vector<uint8_t> before = ht::read_file_bytes(image);
    start({other, image});
    choose_disk(1);

    struct Case {
        const char* what;
        std::string path;
        std::string caption;
        std::string text;
        bool page_stays;
    };
    const std::string invalid = kRollbackInvalidText;
    const Case cases[] = {
        {"cut short", env.file("cut.RBK"), "File Error", invalid, true},
        {"not a rollback file", env.file("foreign.RBK"), "File Error", invalid, true},
        {"a folder", env.file("folder.RBK"), "File Error", kRollbackOpenFailedText, true},
        {"not there", env.file("gone.RBK"), "File not found", "Rollback file does not exist. Please try again.", true},
        {"for another disk", good, "Invalid rollback file",
         "This rollback file appears to be for Disk 0, not the currently selected disk.\r\nIf an "
         "incorrect rollback file is used the data can be lost!\r\nAre you sure you want to proceed?\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = asked.size();
        bool page_stayed = false, page_seen = false;
        when_shown<RollbackFileWindow>(&timers, [&](RollbackFileWindow* p) {
            page_seen = true;
            set_path(p, c.path);
            click(p, 1);
            page_stayed = p->isVisible();
            if (page_stayed) click(p, 2);
        });
        w->command(ctl_rollback);
        ASSERT_TRUE(serve_until([&] { return page_seen && !w->operation_busy(); }, 20000));
        EXPECT_EQ(page_stayed, c.page_stays);
        ASSERT_EQ(asked.size(), from + 1);  // a No to the drive check asks nothing more
        EXPECT_EQ(asked[from].caption, c.caption);
        EXPECT_EQ(asked[from].text, c.text);
        EXPECT_TRUE(ht::read_file_bytes(image) == before);
        EXPECT_FALSE(has(log_text(*s), "Rollback process started"));
    }
    EXPECT_TRUE(enabled(ctl_rollback));
}

// A rollback file whose folder cannot be made keeps the file page open with its message; a
// drive whose image went away after the scan is told, and nothing is written.
TEST_F(RecoveryFlow, RollbackPathAndVanishedDrive) {
    const std::string image = image_with_fat16("bad.img");
    break_boot_indicator(image);
    const std::vector<uint8_t> damaged = ht::read_file_bytes(image);
    start({image});
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 20000));

    // Under a plain file no folder can be made.
    const std::string blocker = env.file("plain.txt");
    ht::write_file_bytes(blocker, {'x'});
    bool page_stayed = false, page_seen = false;
    size_t from = 0;
    when_shown<RepairSummaryWindow>(&timers, [this](RepairSummaryWindow* p) {
        answers.push_back(Answer::yes);
        click(p, 3);
    });
    when_shown<RollbackSelectionWindow>(&timers, [](RollbackSelectionWindow* p) { click(p, 1); });
    when_shown<RollbackFileWindow>(&timers, [&](RollbackFileWindow* p) {
        page_seen = true;
        from = asked.size();
        set_path(p, blocker + "/sub/undo.RBK");
        click(p, 1);
        page_stayed = p->isVisible();
        if (page_stayed) click(p, 2);
    });
    w->command(ctl_recovery);
    ASSERT_TRUE(serve_until([&] { return page_seen && !w->operation_busy(); }, 20000));
    EXPECT_TRUE(page_stayed);
    ASSERT_GT(asked.size(), from);
    EXPECT_EQ(asked[from].caption, "File Error");
    EXPECT_EQ(asked[from].text, kRollbackCreateFailedText);
    EXPECT_TRUE(ht::read_file_bytes(image) == damaged);

    // The image is gone before the repair starts.
    std::filesystem::rename(image, env.file("moved.img"));
    from = asked.size();
    w->command(ctl_recovery);
    ASSERT_TRUE(serve_until([&] { return !w->operation_busy(); }, 20000));
    ASSERT_EQ(asked.size(), from + 1);  // answered No
    EXPECT_EQ(asked[from].caption, "Drive error");
    EXPECT_EQ(asked[from].text, "The drive is not ready.\r\nWould you like to try again?");
    EXPECT_TRUE(ht::read_file_bytes(env.file("moved.img")) == damaged);
    EXPECT_FALSE(has(log_text(*s), "Repair Process Started"));
    EXPECT_TRUE(enabled(ctl_recovery));
}

// Close while a repair is under way: after its question the run stops before its next change,
// and the window closes only once the worker has ended, writing the event log then.
TEST_F(RecoveryFlow, ClosingDuringARepairStopsItBeforeTheNextChange) {
    const std::string image = image_with_fat16("bad.img");
    break_boot_indicator(image);
    const std::vector<uint8_t> damaged = ht::read_file_bytes(image);
    start({image});
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 20000));

    bool still_open_after_close = false;
    when_shown<RepairSummaryWindow>(&timers, [&](RepairSummaryWindow* p) {
        answers.push_back(Answer::yes);  // "Are you sure you want to CLOSE?"
        w->close();
        still_open_after_close = w->isVisible();
        answers.push_back(Answer::yes);  // the commit
        click(p, 3);
    });
    when_shown<RollbackSelectionWindow>(&timers, [](RollbackSelectionWindow* p) { click(p, 1); });
    when_shown<RollbackFileWindow>(&timers, [this](RollbackFileWindow* p) {
        set_path(p, env.file("undo.RBK"));
        click(p, 1);
    });
    w->command(ctl_recovery);
    ASSERT_TRUE(serve_until([&] { return !w->isVisible() && !w->operation_busy(); }, 20000));
    EXPECT_TRUE(still_open_after_close);
    EXPECT_TRUE(was_asked("Are you sure you want to CLOSE?"));
    const std::string stopped = "The repair was interrupted. The results not yet repaired are left as they were.";
    EXPECT_TRUE(was_asked(stopped));
    EXPECT_TRUE(ht::read_file_bytes(image) == damaged);
    const std::vector<uint8_t> bytes = ht::read_file_bytes(log_file_path(*s));
    EXPECT_TRUE(has(std::string(bytes.begin(), bytes.end()), stopped + "\r\n"));
}

// Not a test: scripts/screenshots runs it under a real X server to take pictures to look at.
TEST_F(RecoveryFlow, DISABLED_Screenshots) {
    const QByteArray folder = qgetenv("HALVORA_SHOTS_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "set HALVORA_SHOTS_DIR";
    auto shoot = [&](QWidget* window, const char* name) {
        QApplication::processEvents();
        window->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    const std::string image = env.file("deleted.img");
    ht::make_sparse_file(image, 32ull << 20);
    ht::sfdisk_write(image, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
    ht::make_fs_at(image, kFirst, 20480, "fat16");
    ht::make_fs_at(image, kSecond, 20480, "fat16");
    {
        std::vector<uint8_t> b = ht::read_file_bytes(image);
        b[446] = 0x12;
        std::fill(b.begin() + 462, b.begin() + 478, 0);
        ht::write_file_bytes(image, b);
    }
    const std::string usb = env.file("floppy.img");
    ht::make_sparse_file(usb, 2880 * 512);
    start({image}, nullptr, {usb});
    w->show();
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1060); });
    when_shown<DriveStatusWindow>(&timers, [](DriveStatusWindow* d) { click(d, 1); });
    w->command(ctl_diagnose);  // its offer is answered No
    ASSERT_TRUE(serve_until([&] { return scan_over() && results_count(*s) > 0; }, 120000));
    {
        // The deleted partition is picked as well, as its tick box would.
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        for (DiagnosticResult& r : s->diag.results.items)
            if (r.check_code == 31) r.selected = true;
    }

    const std::string rbk = env.file("undo.RBK");
    bool done = false;
    when_shown<RepairSummaryWindow>(&timers, [&](RepairSummaryWindow* p) {
        shoot(p, "repair-summary");
        answers.push_back(Answer::yes);
        click(p, 3);
    });
    when_shown<RollbackSelectionWindow>(&timers, [&](RollbackSelectionWindow* p) {
        shoot(p, "rollback-selection");
        click(p, 1);
    });
    when_shown<RollbackFileWindow>(&timers, [&](RollbackFileWindow* p) {
        set_path(p, rbk);
        shoot(p, "rollback-file-create");
        click(p, 1);
    });
    w->command(ctl_recovery);
    ASSERT_TRUE(serve_until([&] { return !w->operation_busy() && message_captioned("Repair Status"); }, 60000));
    shoot(w.get(), "main-window-repaired");

    when_shown<RollbackFileWindow>(&timers, [&](RollbackFileWindow* p) {
        set_path(p, rbk);
        shoot(p, "rollback-file-open");
        click(p, 1);
    });
    when_shown<RepairSummaryWindow>(&timers, [&](RepairSummaryWindow* p) {
        shoot(p, "rollback-summary");
        // The real boxes from here: the commit question, then the outcome over the window.
        QtUi::message_hook() = nullptr;
        test::on_next_box([&](QMessageBox* commit) {
            test::on_next_box([&](QMessageBox* outcome) {
                shoot(w.get(), "main-window-rolled-back");
                shoot(outcome, "rollback-complete");
                click(outcome, 1);
                done = true;
            });
            click(commit, 6);
        });
        click(p, 3);
    });
    w->command(ctl_rollback);
    ASSERT_TRUE(serve_until([&] { return done && !w->operation_busy(); }, 60000));
    w->tab_selected(0);
    w->findChild<QTabBar*>(QStringLiteral("c1084"))->setCurrentIndex(0);
    shoot(w.get(), "main-window-rolled-back-drive-view");

    BootDiskPage boot = boot_disk_page_open(*s, 0);
    BootDiskWindow boot_page(*s, boot, w.get());
    boot_page.show();
    shoot(&boot_page, "boot-disk");
    boot_page.reject();
}

// The device stops answering at the second of two repairs: the first stays done and marked so,
// the second is left as it was, the message names the device, and the rollback file of the run
// undoes what was done. The two volumes behind the first share their serial number, so both
// are offered a new one; the last one's boot sector becomes unreadable after the scan.
TEST_F(RecoveryFlow, RunThatFailsPartWayLeavesTheWindowAndTheFileUsable) {
    constexpr uint64_t kMiddle = 43008, kLater = 63488;
    const std::string image = env.file("three.img");
    ht::make_sparse_file(image, 48ull << 20);
    ht::sfdisk_write(image, "start=2048, size=40960, type=6\nstart=43008, size=20480, type=6\n"
                            "start=63488, size=20480, type=6\n");
    ht::make_fs_at(image, kFirst, 40960, "fat16");
    ht::make_fs_at(image, kMiddle, 20480, "fat16", {"-i", "C0FFEE11"});
    ht::make_fs_at(image, kLater, 20480, "fat16", {"-i", "C0FFEE11"});
    auto fault = ht::FaultDisk::from_file(image);
    fault->geometry = Geometry{8, 255, 63, 512};
    const std::vector<uint8_t> damaged = fault->bytes;
    start({image}, fault);
    choose_disk();
    when_shown<AnalysisOptionsWindow>(&timers, [](AnalysisOptionsWindow* d) { click(d, 1488); });
    // The scan has read the disk when its summary shows; from then on the sector fails.
    when_shown<DriveStatusWindow>(&timers, [fault, kLater](DriveStatusWindow* d) {
        fault->bad_sectors = {{kLater, kLater}};
        click(d, 1);
    });
    answers.push_back(Answer::yes);  // "Would you like to repair the errors now?"
    const std::string rbk = env.file("part.RBK");
    std::vector<std::string> rows;
    walk_repair_pages(rbk, rows);
    w->command(ctl_diagnose);
    ASSERT_TRUE(serve_until([&] { return !rows.empty() && scan_over() && !w->operation_busy(); }, 20000));
    ASSERT_EQ(rows.size(), 2u);
    const Message* failed = message_captioned("Error");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, "The device is not ready.\r\nPlease verify the device and try again!");
    EXPECT_FALSE(std::equal(fault->bytes.begin() + kMiddle * 512, fault->bytes.begin() + (kMiddle + 1) * 512,
                            damaged.begin() + kMiddle * 512));  // the first was made
    EXPECT_TRUE(std::equal(fault->bytes.begin() + kLater * 512, fault->bytes.begin() + (kLater + 1) * 512,
                           damaged.begin() + kLater * 512));  // the second was not
    ht::write_file_bytes(env.file("volume.img"),
                         std::vector<uint8_t>(fault->bytes.begin() + kMiddle * 512,
                                              fault->bytes.begin() + (kMiddle + 20480) * 512));
    const ht::ToolRun fsck = ht::run_tool({"fsck.fat", "-n", env.file("volume.img")});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    std::vector<std::pair<int32_t, bool>> marks;  // sector, repaired
    for (const DiagnosticResult& r : results_snapshot(*s))
        if (r.check_code == 45 && r.selected)
            marks.emplace_back(static_cast<int32_t>(r.sector), r.repaired && !r.repair_failed);
    EXPECT_EQ(marks, (std::vector<std::pair<int32_t, bool>>{{43008, true}, {63488, false}}));
    EXPECT_TRUE(has(log_text(*s), "Successfully Repaired: Errors: 1\r\n"));
    EXPECT_TRUE(enabled(ctl_recovery));  // the second is still on offer

    fault->bad_sectors.clear();
    std::vector<std::string> undo_rows;
    roll_back(rbk, undo_rows);
    EXPECT_EQ(undo_rows, std::vector<std::string>{"Diagnostic check 45 at sector 43008"});
    EXPECT_TRUE(fault->bytes == damaged);
}

// A "Click to Explore" row opens the Explore window through its hook with the partition's
// sector and then clears the row selection; without the hook the row cannot be picked.
TEST(RepairSummaryRows, ClickToExploreGoesThroughItsHook) {
    ht::TestEnv env;
    QtUi ui;
    std::unique_ptr<Session> s = env.session();
    s->main.selected_drive_text = "Disk 0  (32.00 MB)";
    {
        std::lock_guard<std::mutex> guard(s->diag.results.lock);
        DiagnosticResult lost;
        lost.check_code = 31;
        lost.sector = 22528;
        lost.severity = lost.initial_severity = 3;
        lost.parameter3 = 6;
        lost.parameter4 = 20480;
        lost.selected = true;
        s->diag.results.items = {lost};
    }
    {
        RepairSummary p = repair_summary_open(*s);
        RepairSummaryWindow page(*s, p, nullptr);
        auto* list = page.findChild<QListWidget*>(QStringLiteral("c1013"));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable);
    }
    std::vector<uint32_t> opened;
    repair_summary_explore_hook() = [&opened](QWidget*, uint32_t sector) { opened.push_back(sector); };
    RepairSummary p = repair_summary_open(*s);
    RepairSummaryWindow page(*s, p, nullptr);
    auto* list = page.findChild<QListWidget*>(QStringLiteral("c1013"));
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsSelectable);
    list->setCurrentRow(0);
    page.row_clicked(0);
    repair_summary_explore_hook() = nullptr;
    EXPECT_EQ(opened, std::vector<uint32_t>{22528});
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

// Rollback with no drive selected runs the Drive Wizard first; cancelling it starts nothing.
TEST_F(RecoveryFlow, RollbackWithoutADriveAsksForOne) {
    start({image_with_fat16("disk.img")});
    bool wizard_seen = false;
    when_shown<DriveWizardWindow>(&timers, [&wizard_seen](DriveWizardWindow* d) {
        wizard_seen = true;
        d->close();  // its close box
    });
    w->command(ctl_rollback);
    ASSERT_TRUE(serve_until([&] { return wizard_seen && !w->operation_busy(); }, 20000));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(status_line(), "Select a Drive");
    EXPECT_TRUE(enabled(ctl_rollback));
}

// Enter on Rollback Selection presses Next, whichever choice has the focus; a skinned button
// reached with Tab is pressed itself.
TEST(RollbackPages, EnterOnRollbackSelectionPressesNext) {
    struct Case {
        const char* focus;  // the control with the focus, by name; empty for the page's own
        bool boot_disk;     // the Boot Disk choice is checked
        WizardResult expected;
    };
    const Case cases[] = {{"", false, WizardResult::next},
                          {"c1122", true, WizardResult::boot_disk},
                          {"c2", false, WizardResult::cancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        ht::TestEnv env;
        auto s = env.session();
        RollbackSelection p = rollback_selection_open(*s, false, false);
        bool seen = false;
        test::on_modal("rollback_selection_dialog", [&](QDialog* d) {
            seen = true;
            if (c.boot_disk) d->findChild<QRadioButton*>(QStringLiteral("c1122"))->setChecked(true);
            if (*c.focus) d->findChild<QWidget*>(QString::fromLatin1(c.focus))->setFocus();
            QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
        });
        const WizardResult r = rollback_selection_run(*s, p, nullptr);
        ASSERT_TRUE(seen);
        EXPECT_EQ(r, c.expected);
    }
}

}  // namespace
}  // namespace halvora::gui
