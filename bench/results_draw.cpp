// The results list over 100,000 bad-block results: how long a screenful of rows takes to draw,
// and that the list follows a growing result list by looking only at the new results.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>

#include "app/results_list.h"
#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "platform/clock.h"
#include "results_list.h"

using namespace halvora;
using Timer = std::chrono::steady_clock;

namespace {

struct NoUi final : Ui {
    Reply ask(const Message&) override { return {Answer::ok, false}; }
    std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};

double ms_since(Timer::time_point t0) {
    return std::chrono::duration<double, std::milli>(Timer::now() - t0).count();
}

// The drawing thread's own processor time: on a busy machine the wall clock also counts the
// time slices other programs took.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void record_bad_blocks(Session& s, uint64_t first, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i)
        record_result(s, 4, first + i * 8, severity_major, catalogue_find(4)->failure_message, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    NoUi ui;
    SystemClock clock;
    SeededRandom random(1);
    LinuxShell shell;
    Session s({&ui, &clock, &random, &shell}, Paths{}, Machine{});
    s.layout.sector_limit = 0xFFFFFFFFu;
    PartitionRecord whole;
    whole.end = 0xFFFFFFFFu;
    s.partitions = {whole};
    s.settings = scan_bad_sectors;  // "Show Errors"
    s.diag.location_label = "Disk Data Area ";
    results_reset(s);

    constexpr uint64_t kResults = 100000;
    auto t0 = Timer::now();
    record_bad_blocks(s, 100000, kResults);
    const double record_ms = ms_since(t0);

    gui::ResultsList list(s, nullptr);
    list.resize(1000, 600);  // ten rows of 60 pixels
    list.show();
    app.processEvents();

    t0 = Timer::now();
    list.view() = ResultsView{};
    list.refresh();
    const double map_ms = ms_since(t0);

    // A screenful at scroll positions spread over the list, drawn as the window paints it.
    QImage screen(list.viewport()->size(), QImage::Format_RGB32);
    t0 = Timer::now();
    list.viewport()->render(&screen);  // the first one also loads the fonts and glyphs
    const double first_draw_ms = ms_since(t0);
    std::vector<double> draws, draws_cpu;
    const int rows = list.row_count();
    for (int i = 0; i < 200; ++i) {
        list.verticalScrollBar()->setValue(static_cast<int>((static_cast<int64_t>(i) * 7919 * 13) % rows));
        t0 = Timer::now();
        const double c0 = cpu_ms();
        list.viewport()->render(&screen);
        draws_cpu.push_back(cpu_ms() - c0);
        draws.push_back(ms_since(t0));
    }

    // The list grows during a scan by one result at a time; each refresh looks at the new ones.
    const uint64_t rebuilds_before = list.view().rebuilds;
    std::vector<double> growth;
    for (uint64_t i = 0; i < 2000; ++i) {
        record_bad_blocks(s, 10 + i * 8, 1);  // in front of the others
        t0 = Timer::now();
        list.refresh();
        growth.push_back(ms_since(t0) * 1000.0);
    }
    const uint64_t rebuilds_after = list.view().rebuilds;

    // A sort behind the list's back costs one full pass at the next refresh.
    results_sort(s, ResultsOrder::sector);
    t0 = Timer::now();
    list.refresh();
    const double resort_ms = ms_since(t0);
    const uint64_t resort_passes = list.view().rebuilds - rebuilds_after;
    std::sort(draws.begin(), draws.end());
    std::sort(draws_cpu.begin(), draws_cpu.end());

    std::printf("results recorded:                 %d (%.1f ms to record)\n", list.row_count(), record_ms);
    std::printf("row map over %llu results:    %.2f ms\n", static_cast<unsigned long long>(kResults), map_ms);
    std::printf("first screenful (fonts loading):  %.2f ms\n", first_draw_ms);
    std::printf("screenful of 10 rows:             median %.2f ms, 95th %.2f ms, max %.2f ms over 200 (target under 10 ms)\n",
                median(draws), draws[draws.size() * 95 / 100], draws.back());
    std::printf("  the same in processor time:     median %.2f ms, 95th %.2f ms, max %.2f ms\n",
                median(draws_cpu), draws_cpu[draws_cpu.size() * 95 / 100], draws_cpu.back());
    std::printf("refresh after one new result:     median %.1f us, max %.1f us over 2000 appends\n",
                median(growth), *std::max_element(growth.begin(), growth.end()));
    std::printf("full passes over the list while it grew: %llu\n",
                static_cast<unsigned long long>(rebuilds_after - rebuilds_before));
    std::printf("refresh after a sort:             %.2f ms (%llu full pass)\n", resort_ms,
                static_cast<unsigned long long>(resort_passes));
    return draws_cpu.back() < 10.0 && rebuilds_after == rebuilds_before ? 0 : 1;
}
