#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "cli.h"
#include "pdf.h"
#include "commands.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/progress.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "diagnostics/scan_settings.h"
#include "disk/text.h"
#include "repair/interrupt.h"
#include "report/csv_export.h"
#include "report/print_layout.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

struct ScanArgs {
    std::string drive;
    std::string type = "boot";
    std::string range;
    std::string csv;
    std::string pdf;
};

const char* scan_type_name(uint64_t type) {
    if (type == kScanTypeLostDrive) return "lost";
    return (type & kScanTypeDriveDiagnostics) ? "diagnostics" : "boot";
}

// The progress line on a terminal, drawn from what the worker publishes; it makes way for
// every question the scan asks.
struct ProgressLine {
    Session& s;
    bool tty = isatty(STDERR_FILENO) == 1;
    std::mutex lock;
    bool shown = false;

    explicit ProgressLine(Session& session) : s(session) {}

    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        if (!shown) return;
        std::cerr << "\r\x1b[K" << std::flush;
        shown = false;
    }

    void draw() {
        if (!tty) return;
        std::lock_guard<std::mutex> guard(lock);
        if (s.main.worker_hold.load()) return;
        const double percent = s.progress.percent.load();
        const std::string text =
            percent < 0 ? progress_texts(s).status
                        : progress_percent_line(percent, progress_clock_seconds(s.clock) -
                                                             s.progress.start_time.load());
        std::cerr << "\r" << terminal_text(text) << "\x1b[K" << std::flush;
        shown = true;
    }

    // Refreshes twice a second until the worker has ended, looking for its end more often so
    // that a finished scan is not kept waiting for the next refresh.
    void follow(const ScanControl& sc) {
        for (int slice = 1; sc.worker_active.load(); ++slice) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (slice % 25 == 0 && sc.worker_active.load()) draw();
        }
        clear();
    }
};

// --range FIRST:LAST through the Settings dialog's own validation and message.
bool apply_range(Session& s, const std::string& range) {
    const size_t colon = range.find(':');
    SettingsDialog d = settings_dialog_open(s);
    settings_dialog_edit(d, kSettingsStartField, range.substr(0, colon));
    settings_dialog_edit(d, kSettingsLastField, colon == std::string::npos ? "" : range.substr(colon + 1));
    return settings_dialog_ok(s, d);
}


// What a scan stopped by a signal does not know: that the analysis completed.
bool claims_completion(const DiagnosticResult& r) {
    constexpr std::string_view kComplete = "Analysis complete.";
    return catalogue_information(r.check_code) &&
           ((r.message && r.message == kComplete) || r.detail == kComplete);
}

// The results to show: --quiet leaves out what passed, an interrupted scan its claim to be
// complete.
std::vector<DiagnosticResult> shown_results(const Session& s, bool quiet, bool interrupted) {
    std::vector<DiagnosticResult> out;
    for (const DiagnosticResult& r : results_snapshot(s)) {
        if (interrupted && claims_completion(r)) continue;
        if (quiet && (catalogue_information(r.check_code) || r.severity <= severity_pass)) continue;
        out.push_back(r);
    }
    return out;
}

nlohmann::json stop_json(const ScanStop& stop) {
    return {{"signal", interrupt_signal_name(interrupt_signal())},
            {"stage", stop.stage.empty() ? nlohmann::json() : nlohmann::json(stop.stage)},
            {"position", stop.position.empty() ? nlohmann::json() : nlohmann::json(stop.position)},
            {"sector", stop.sector ? nlohmann::json(*stop.sector) : nlohmann::json()}};
}

void print_json(const Session& s, const std::string& health, const DriveStatus& status,
                const std::optional<ScanStop>& stop) {
    nlohmann::json results = nlohmann::json::array();
    for (const DiagnosticResult& r : shown_results(s, false, stop.has_value())) results.push_back(result_json(r));
    nlohmann::json rows = nlohmann::json::array();
    for (const DriveStatusRow& row : status.rows) rows.push_back(terminal_text(row.text));
    nlohmann::json doc = {
        {"drive", terminal_text(s.main.selected_drive_text)},
        {"scan_type", scan_type_name(s.diag.scan_type)},
        {"scan_type_word", s.diag.scan_type},
        {"health_status", health.empty() ? nlohmann::json() : nlohmann::json(health)},
        {"drive_status",
         {{"heading", terminal_text(status.heading + status.drive_name)},
          {"health_line", terminal_text(status.health_line)},
          {"counts_line", terminal_text(status.counts_line)},
          {"rows", rows}}},
        {"complete", !stop},
        {"interrupted", stop ? stop_json(*stop) : nlohmann::json()},
        {"results", results}};
    // A scan stopped before its data-area read has no verdict on the drive; one stopped in it
    // rates what it reached, but cannot say that the drive has no problems.
    if (stop && !s.diag.scan_cancelled.load()) {
        doc["health_status"] = nullptr;
        doc["drive_status"] = nullptr;
    } else if (stop && count_open_results(s) == 0) {
        doc["drive_status"]["counts_line"] = nullptr;
    }
    std::cout << doc.dump(2) << "\n";
}

void print_text(const Session& s, const std::string& health, const DriveStatus& status, bool quiet,
                bool interrupted) {
    for (const DiagnosticResult& r : shown_results(s, quiet, interrupted)) {
        print(scan_result_headline(r) + "\n");
        print("    " + scan_result_detail(r) + "\n");
    }
    // A scan stopped before its data-area read has no verdict on the drive: what it found is all
    // it can say. One stopped in it rates what it reached ("Scan cancelled at sector ..."), but
    // cannot say that the drive has no problems.
    if (interrupted && !s.diag.scan_cancelled.load()) return;
    if (!health.empty()) print("\n" + health + "\n");
    print("\n");
    for (const std::string& line : drive_status_lines(status)) {
        if (interrupted && count_open_results(s) == 0 && line == status.counts_line) continue;
        // The summary's rows repeat the results' headlines: --quiet keeps those that failed.
        if (quiet && line.rfind("PASS - ", 0) == 0) continue;
        print(line + "\n");
    }
}

int scan(Context& ctx, const ScanArgs& a) {
    Session& s = *ctx.session;
    if (ctx.json) ctx.ui.quiet_status = true;
    const auto id = drive_argument(ctx, a.drive);
    if (!id) return exit_usage;
    if (!a.range.empty() && a.range.find(':') == std::string::npos) {
        report_error("--range takes FIRST:LAST, two sector numbers");
        return exit_usage;
    }
    // Told before the scan and its questions, not after a scan that could not be kept.
    for (const std::string* file : {&a.csv, &a.pdf})
        if (!file->empty() && !session_output_allowed(s, *file)) return exit_operational;
    if (!select_drive(ctx, *id)) {
        report_error(drive_id_text(*id) + " is not in the drive list");
        return exit_operational;
    }
    if (!drive_change(s)) {
        report_error(drive_id_text(*id) + " cannot be opened");
        return exit_operational;
    }
    if (!a.range.empty() && !apply_range(s, a.range)) return exit_usage;

    ScanControl& sc = s.scan;
    ProgressLine line(s);
    bool repair_offered = false;
    sc.hooks.question_opening = [&line] { line.clear(); };
    // The scan only reports; a repair is the repair command's, so its question is answered No.
    Preset saved_preset = ctx.ui.preset;
    sc.hooks.repair_question_asked = [&ctx, &saved_preset, &repair_offered](bool before) {
        if (before) {
            saved_preset = ctx.ui.preset;
            ctx.ui.preset = Preset::no;
            ctx.ui.preset_reason = "the scan only reports";
        } else {
            ctx.ui.preset = saved_preset;
            ctx.ui.preset_reason.clear();
            repair_offered = true;
        }
    };

    ScanStop stop;
    const ScanRun run = run_scan(s, a.type, [&line, &sc] { line.follow(sc); }, &stop);
    if (run == ScanRun::declined || sc.open_failed.load()) return exit_operational;
    const bool interrupted = run == ScanRun::cancelled;
    if (interrupted)
        report_error(scan_stop_text(stop) + "; the results cover only what was scanned before",
                     {{"interrupted", stop_json(stop)}});

    if (repair_offered)
        report_error("nothing was repaired; use halvora repair to repair the drive");

    const std::string health =
        s.diag.scan_type == kScanTypeLostDrive ? std::string() : health_status_text(s);
    const DriveStatus status = drive_status_open(s, sc.lost_partition_analysis.load());
    int exit_status = count_open_results(s) > 0 ? exit_problems_left : exit_clean;
    if (!a.csv.empty() && !report_export_csv_to(s, a.csv, sc.lost_partition_analysis.load()))
        exit_status = exit_operational;
    if (!a.pdf.empty() && !pdf_print(s, print_results_job(s), a.pdf)) exit_status = exit_operational;
    if (run == ScanRun::cancelled) exit_status = exit_operational;

    if (ctx.json) print_json(s, health, status, interrupted ? std::optional<ScanStop>(stop) : std::nullopt);
    else print_text(s, health, status, ctx.quiet, interrupted);
    return exit_status;
}

}  // namespace

namespace {

// Ctrl-C (or SIGTERM, SIGHUP) during a scan is the progress window's Cancel answered Yes: the
// scan stops where it is, says so in the event log, and the command ends as usual, writing the
// log. A signal handler may only set a flag, so a watcher turns the flag into the cancel.
struct ScanInterrupt {
    Session& s;
    InterruptHandlers handlers;
    std::atomic<bool> done{false};
    std::thread watcher;
    // What the progress window showed when the signal came; read once the watcher has ended.
    ProgressTexts at_signal;

    explicit ScanInterrupt(Session& session) : s(session) {
        watcher = std::thread([this] {
            bool told = false;
            while (!done.load()) {
                // Held until the scan ends: a scan starting after the signal clears its cancel
                // request first, and must still stop.
                if (interrupt_requested.load() && !s.main.cancel_requested.load()) {
                    if (!told) {
                        at_signal = progress_texts(s);
                        log_append(s, "User cancelled diagnostics\r\n");
                    }
                    told = true;
                    s.main.cancel_requested = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~ScanInterrupt() {
        done = true;
        if (watcher.joinable()) watcher.join();
    }
    ScanInterrupt(const ScanInterrupt&) = delete;
    ScanInterrupt& operator=(const ScanInterrupt&) = delete;
};

}  // namespace

ScanRun run_scan(Session& s, const std::string& type, const std::function<void()>& while_running,
                 ScanStop* stop) {
    ScanStartDecision decision;
    if (type == "boot") decision = analysis_choose_boot_sector(s);
    else if (type == "diagnostics") decision = analysis_choose_drive_diagnostics(s);
    else decision = analysis_choose_lost_drive(s);
    if (decision.next == AnalysisNext::stay) {
        settings_save(s);
        return ScanRun::declined;
    }
    bool cancelled = false;
    {
        ScanInterrupt interrupt(s);
        s.ui.status_show(decision.status_text);
        if (decision.next == AnalysisNext::lost_drive_scan) lost_drive_scan(s);
        else start_diagnostics(s);
        if (while_running) while_running();
        scan_wait(s);
        cancelled = s.main.cancel_requested.load();
        interrupt.done = true;
        interrupt.watcher.join();
        if (cancelled && stop) {
            stop->stage = terminal_text(interrupt.at_signal.status);
            stop->position = terminal_text(interrupt.at_signal.position);
            if (s.diag.scan_cancelled.load() && s.diag.scan_cancelled_at.load() != kInformationSector)
                stop->sector = s.diag.scan_cancelled_at.load();
        }
    }
    settings_save(s);
    return cancelled ? ScanRun::cancelled : ScanRun::done;
}

std::string scan_stop_text(const ScanStop& stop) {
    std::string text = std::string("the scan was interrupted by ") + interrupt_signal_name(interrupt_signal());
    std::string stage = stop.stage;
    while (!stage.empty() && (stage.back() == '.' || stage.back() == ' ')) stage.pop_back();
    if (!stage.empty()) text += " while \"" + stage + "\"";
    if (stop.sector) text += ", at sector " + std::to_string(*stop.sector);
    else if (!stop.position.empty()) text += " (" + stop.position + ")";
    return text;
}

void add_scan_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("scan", "Scan a drive and print what the checks found");
    auto args = std::make_shared<ScanArgs>();
    cmd->add_option("DRIVE", args->drive, "C: or C, Disk 1 or 1, a drive-list text, or an attached path")
        ->required();
    cmd->add_option("--type", args->type,
                    "boot: Boot Sector Analysis (the default); diagnostics: Drive Diagnostics, "
                    "which also reads the data area; lost: Lost Drive Scan")
        ->check(CLI::IsMember({"boot", "diagnostics", "lost"}));
    cmd->add_option("--range", args->range, "the sectors the data-area scan reads")
        ->type_name("FIRST:LAST");
    cmd->add_option("--csv", args->csv, "export the diagnostic report to FILE")->type_name("FILE");
    cmd->add_option("--pdf", args->pdf, "print the diagnostic report into the PDF file FILE")
        ->type_name("FILE");
    cmd->callback([&ctx, args] {
        ctx.run = [&ctx, args] { return scan(ctx, *args); };
    });
}

}  // namespace halvora::cli
