// The drive map of a 2 TiB disk (2^32 - 1 sectors) with 100,000 results, drawn for a
// 1,920 x 1,080 window as the main window's timer draws it twice a second; and, given an image,
// a Drive Diagnostics scan of it with the window open on the Drive Map tab (bench/view_draw.sh
// times the same scan from the command line).
#include <QApplication>
#include <QEventLoop>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "drive_status_dialog.h"
#include "main_window.h"
#include "progress_window.h"
#include "platform/clock.h"
#include "qt_ui.h"
#include "report/event_log.h"
#include "view_pane.h"

using namespace halvora;
using Timer = std::chrono::steady_clock;

namespace {

struct NoUi final : Ui {
    Reply ask(const Message&) override { return {Answer::no, false}; }
    std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};

double ms_since(Timer::time_point t0) {
    return std::chrono::duration<double, std::milli>(Timer::now() - t0).count();
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void map_draw() {
    NoUi ui;
    SystemClock clock;
    SeededRandom random(1);
    LinuxShell shell;
    Session s({&ui, &clock, &random, &shell}, Paths{}, Machine{});
    PartitionRecord whole;
    whole.end = 0xFFFFFFFFu;
    s.partitions = {whole};
    for (uint32_t i = 1; i <= 4; ++i) {
        PartitionRecord r;
        r.start = i * 0x3FFFFFFFu - 0x3FFFFFF0u;
        r.end = r.start + 0x3FFFFF00u;
        r.lost = i == 3;
        r.name = "Partition";
        s.partitions.push_back(r);
    }
    s.layout.sector_limit = 0xFFFFFFFFu;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (uint64_t i = 0; i < 100000; ++i) {
            DiagnosticResult r;
            r.check_code = i % 3 == 0 ? 4 : 36;
            r.sector = (i * 2654435761ull) % 0xFFFFFFFFull;
            r.severity = r.initial_severity = 2 + static_cast<uint32_t>(i % 4);
            s.diag.results.items.push_back(r);
        }
    }
    s.scan.data.current_sector = 0x7FFFFFFFu;  // half scanned
    s.main.operation_running = true;
    s.main.operation_kind = op_scan;
    s.main.highlighted_sector = 12345678;

    MainWindowState w;
    w.tab = ViewTab::drive_map;
    gui::ViewPaneWidget pane(s, w, nullptr);
    // A 1,920 x 1,080 client area with the pane as large as the list lets it be.
    pane.set_client_size(1920, 1080 - 200);
    pane.draw_surface();  // fonts and glyphs
    std::vector<double> wall, cpu;
    for (int i = 0; i < 200; ++i) {
        const auto t0 = Timer::now();
        const double c0 = cpu_ms();
        pane.draw_surface();
        cpu.push_back(cpu_ms() - c0);
        wall.push_back(ms_since(t0));
    }
    std::printf("drive map draw, %d x %d blocks, 100,000 results, surface %d x %d:\n",
                pane.pane().columns, pane.pane().rows, pane.pane().width, pane.pane().height);
    std::printf("  median %.2f ms (processor %.2f ms), longest %.2f ms (target under 5 ms)\n",
                median(wall), median(cpu), *std::max_element(wall.begin(), wall.end()));
}

int window_scan(const char* image, int tab) {
    gui::QtUi::message_hook() = [](const Message& m) {
        return Reply{m.buttons == Buttons::ok ? Answer::ok : Answer::no, false};
    };
    gui::QtUi ui;
    SystemClock clock;
    SeededRandom random(1);
    LinuxShell shell;
    Machine machine = machine_probe({{image, false, false}}, true);
    Paths paths;
    Session s({&ui, &clock, &random, &shell}, paths, std::move(machine));
    s.settings = settings_startup_amend(0) | no_wizard_at_startup | view_drive_map;
    gui::MainWindow w(s, ui);
    w.start();
    w.resize(1920, 1080);
    w.show();
    QApplication::processEvents();
    w.drive_selected(static_cast<int>(s.drives.entries.size()) - 1);
    w.findChild<QTabBar*>(QStringLiteral("c1084"))->setCurrentIndex(tab);
    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<gui::DriveStatusWindow*>(top); d && d->isVisible()) d->accept();
    });
    accept.start(5);
    s.diag.scan_type = kScanTypeDriveDiagnostics;
    const auto t0 = Timer::now();
    if (!start_diagnostics(s)) return 1;
    // The window's own event loop, as the program runs it (no busy polling beside the scan).
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (!s.scan.worker_active.load()) loop.quit();
    });
    done.start(10);
    loop.exec();
    std::printf("window scan on tab %d: %.3f s\n", tab, ms_since(t0) / 1000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A second argument chooses another tab (0 Drive View), to compare.
    if (argc > 1) return window_scan(argv[1], argc > 2 ? std::atoi(argv[2]) : 1);
    map_draw();
    return 0;
}
