// A data-area scan over a device whose every batch fails, so that it records one bad-sector
// result per batch (100,000 by default), then the copy of the list a results window takes and
// the event log written out. Prints the scan's time, the longest stretch of processor time
// between two reads (a stall while a list grows shows there; BENCH_SHOW_STRETCHES=1 lists
// those over 1 ms), and the peak memory of the process.
// Usage: bench_many_results [BATCHES] [FOLDER]   (FOLDER holds the event log; default /tmp)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/data_scan.h"
#include "diagnostics/results.h"
#include "disk/sector_device.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "report/event_log.h"
#include "support/fault_disk.h"

using namespace halvora;
using Steady = std::chrono::steady_clock;

namespace {

struct NoUi final : Ui {
    Reply ask(const Message&) override { return {Answer::no, false}; }
    std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};

// The processor time this thread has used, so that a wait while the machine runs others is
// not taken for a stall of ours.
Steady::duration thread_time() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The process's peak resident memory so far, in KiB.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const uint64_t batches = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    if (batches == 0 || batches > 0xFFFFFFFFull / kDataScanBatch - 1) {
        std::fprintf(stderr, "usage: %s [BATCHES] [FOLDER]\n", argv[0]);
        return 2;
    }
    const uint64_t sectors = batches * kDataScanBatch + 1;

    // Only the first sixteen sectors, which opening the drive reads, are readable; the device
    // claims to go on and every batch of the scan holds a bad sector.
    auto disk = std::make_shared<test::FaultDisk>();
    disk->bytes.assign(16 * kSectorSize, 0);
    disk->reported_size = sectors * kSectorSize;
    disk->bad_sectors = {{16, sectors}};

    // The attached path must exist; its bytes are the fault disk's.
    const std::string image = folder + "/bench-many-results.img";
    if (FILE* f = std::fopen(image.c_str(), "wb")) std::fclose(f);
    NoUi ui;
    SystemClock clock;
    SeededRandom random(1);
    LinuxShell shell;
    Paths paths;
    paths.temp_dir = folder;
    paths.config_dir = folder;
    Session s({&ui, &clock, &random, &shell}, paths,
              machine_probe({{image, false, false}}, true));
    std::vector<Steady::duration> stretches;
    stretches.reserve(batches + batches / 16 + 64);
    // The processor time the scan spent between two reads, leaving out the fault disk's own
    // book-keeping, which is no part of the scan.
    Steady::duration last{};
    s.machine.opener = test::read_hooked_opener(
        test::fault_opener({{image, disk}}),
        {[&](size_t) {
             if (last != Steady::duration{}) stretches.push_back(thread_time() - last);
         },
         [&] { last = thread_time(); }});
    if (!open_selected_drive(s, "Disk 0")) {
        std::fprintf(stderr, "cannot open the fault disk\n");
        return 1;
    }
    s.device.transfer_unit = 1;
    s.layout.sector_limit = s.device.highest_sector;
    PartitionRecord whole;
    whole.end = s.device.highest_sector;
    whole.name = "Entire Disk";
    s.partitions = {whole};
    s.layout.scan_first = 0;
    s.layout.scan_last = static_cast<uint32_t>(sectors - 1);
    s.settings = scan_bad_sectors | check_lost_partitions;
    s.diag.scan_type = kScanTypeDriveDiagnostics;
    results_reset(s);
    log_enable(s);
    const long peak_before = peak_kib();

    stretches.clear();
    DataScanState scan;
    const auto started = Steady::now();
    scan_data_area(s, scan);
    const auto scanned = Steady::now();
    Steady::duration longest{};
    size_t slow = 0;
    for (size_t i = 0; i < stretches.size(); ++i) {
        longest = std::max(longest, stretches[i]);
        if (stretches[i] <= std::chrono::milliseconds(1)) continue;
        ++slow;
        if (std::getenv("BENCH_SHOW_STRETCHES"))
            std::printf("%.2f ms of processor time before read %zu\n", ms(stretches[i]), i + 1);
    }
    const long peak_scan = peak_kib();

    const auto copied_from = Steady::now();
    const size_t copied = results_snapshot(s).size();
    const auto copied_to = Steady::now();
    log_write_file(s);
    const auto logged = Steady::now();
    ::unlink(log_file_path(s).c_str());
    ::unlink(image.c_str());

    std::printf("results recorded:          %zu (of %llu batches)\n", results_count(s),
                static_cast<unsigned long long>(batches));
    std::printf("scan:                      %.1f ms, %.2f us a batch\n", ms(scanned - started),
                ms(scanned - started) * 1000.0 / static_cast<double>(batches));
    std::printf("longest stretch between reads: %.2f ms of processor time; stretches over 1 ms: %zu\n", ms(longest), slow);
    std::printf("copy of the list (%zu):    %.1f ms\n", copied, ms(copied_to - copied_from));
    std::printf("event log written:         %.1f ms\n", ms(logged - copied_to));
    std::printf("peak memory: %.1f MiB before the scan, %.1f MiB after it, %.1f MiB at the end\n",
                static_cast<double>(peak_before) / 1024.0, static_cast<double>(peak_scan) / 1024.0,
                static_cast<double>(peak_kib()) / 1024.0);
    return results_count(s) == batches ? 0 : 1;
}
