/*
 * Implements the repair command. It checks that the drive and any boot disk can be written, then
 * runs the chosen scan through run_scan and treats a No to the scan's repair question as the end
 * of the command. It then rewrites which results are selected and hands control to
 * automated_recovery, with page callbacks that answer the summary, rollback choice, boot disk and
 * rollback file pages from the options. The rollback flag in the settings word is forced on or off
 * only while the recovery runs. The outcome is printed as JSON or text and mapped onto the CLI
 * exit statuses.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "app/settings.h"
#include "cli.h"
#include "commands.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "diagnostics/scan_settings.h"
#include "disk/drive_list.h"
#include "repair/interrupt.h"
#include "repair/repair_engine.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

// Filled in by the CLI11 options below; the defaults "boot" and "auto" are the ones the option
// help names.
struct RepairArgs {
    std::string drive;
    std::string type = "boot";
    std::string select = "auto";
    std::string rollback;
    bool no_rollback = false;
    std::string boot_disk;
};

// --select CODE[,CODE...]: the codes, or nothing when one is not a number.
std::optional<std::set<int32_t>> parse_codes(const std::string& text) {
    // A set, so a code given twice counts once.
    std::set<int32_t> codes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        try {
            size_t used = 0;
            // std::stoi skips leading blanks and stops at the first non-digit. An empty item, as
            // in "1,,2", throws; so does a number out of int range.
            const int v = std::stoi(item, &used);
            // Text left after the number means the item is not wholly a number. For "12x", used is
            // 2 and the size is 3, so the list is rejected.
            if (used != item.size()) return std::nullopt;
            codes.insert(v);
        } catch (...) {
            return std::nullopt;
        }
    }
    // An empty --select string yields no items, and that is rejected too.
    if (codes.empty()) return std::nullopt;
    return codes;
}

bool repairable(const DiagnosticResult& r) {
    // A finding needs severity 2 or more and must not be repaired yet. Codes 4, 14 and 41 are
    // never counted repairable here, whatever their severity.
    return r.severity >= 2 && !r.repaired && r.check_code != 4 && r.check_code != 14 && r.check_code != 41;
}

// With "auto", the scan's own selection is kept. Otherwise each result's flag is overwritten under
// the results lock, so unlisted results are deselected. A listed code whose result is not
// repairable stays unselected.
void apply_selection(Session& s, const std::string& select, const std::set<int32_t>& codes) {
    if (select == "auto") return;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (DiagnosticResult& r : s.diag.results.items)
        r.selected = repairable(r) && (select == "all" || codes.count(r.check_code) > 0);
}

// A finding that is neither a pass nor repaired: unselected, refused, failed or not reached.
bool problems_left(const Session& s) {
    // Reads a snapshot, so the results lock is not held while looping. A result marked repaired
    // but also repair_failed still counts as left.
    for (const DiagnosticResult& r : results_snapshot(s))
        if (!catalogue_information(r.check_code) && r.severity > severity_pass &&
            (!r.repaired || r.repair_failed))
            return true;
    return false;
}

// Called after the selection is final and before recovery. It is the number of findings the
// recovery could have taken up.
int waiting_count(const Session& s) {
    int n = 0;
    for (const DiagnosticResult& r : results_snapshot(s))
        if (r.selected && repairable(r)) ++n;
    return n;
}

int repair(Context& ctx, const RepairArgs& a) {
    Session& s = *ctx.session;
    // In JSON mode, status text is kept off so that stdout carries only the JSON document.
    if (ctx.json) ctx.ui.quiet_status = true;
    std::set<int32_t> codes;
    // "auto" and "all" are keywords; any other value must be a code list.
    if (a.select != "auto" && a.select != "all") {
        const auto parsed = parse_codes(a.select);
        if (!parsed) {
            report_error("--select takes auto, all or check codes separated by commas");
            return exit_usage;
        }
        codes = *parsed;
    }
    const auto id = drive_argument(ctx, a.drive);
    if (!id) return exit_usage;
    // Before the scan and its questions: a repair that cannot write would ask, make a rollback
    // file and only then fail.
    if (!drive_writable(ctx, *id, drive_id_text(*id)) || !boot_disk_writable(ctx, a.boot_disk))
        return exit_operational;
    // Besides finding the entry, this sets selected_drive_text, which the JSON output reports.
    if (!select_drive(ctx, *id)) {
        report_error(drive_id_text(*id) + " is not in the drive list");
        return exit_operational;
    }
    // Resets per-drive state and builds the layout that the scan reads.
    if (!drive_change(s)) {
        report_error(drive_id_text(*id) + " cannot be opened");
        return exit_operational;
    }

    // The scan first. Its "repair now?" or "recover now?" question is answered as the person
    // answers it in the window: Yes goes on to Automated Recovery, No ends the command.
    ScanControl& sc = s.scan;
    bool offered = false, accepted = false;
    // Any call made with before set marks that the question was put.
    sc.hooks.repair_question_asked = [&offered](bool before) { offered = offered || before; };
    // Runs only when the answer led on to Automated Recovery, so offered without accepted means
    // No.
    sc.hooks.post_automated_recovery = [&accepted] { accepted = true; };
    ScanStop stop;
    const ScanRun run = run_scan(s, a.type, {}, &stop);
    if (run == ScanRun::cancelled)
        report_error(scan_stop_text(stop) + "; nothing was repaired");
    // This covers a declined scan, an interrupted one, and a drive the scan could not open.
    if (run != ScanRun::done || sc.open_failed.load()) return exit_operational;
    // Only the scan's question matters. The hooks are cleared before the recovery below runs.
    sc.hooks.repair_question_asked = nullptr;
    sc.hooks.post_automated_recovery = nullptr;
    // With no question asked, the command goes on with whatever the selection step finds.
    if (offered && !accepted) {
        report_error("nothing was repaired");
        return exit_operational;
    }

    apply_selection(s, a.select, codes);
    update_selection_status(s);
    const int waiting = waiting_count(s);

    std::vector<std::string> rows;
    RepairPages pages;
    // The command ends without a restart; out.restart_needed is reported instead.
    pages.may_restart = false;
    // Keeps the summary rows and prints them unless JSON is on. The page goes forward only when
    // the summary step succeeds and was committed.
    pages.wizard.summary = [&ctx, &rows](Session& session, RepairSummary& p) {
        for (const SummaryRow& row : p.rows) rows.push_back(row.text);
        if (!ctx.json) {
            print("The following will be repaired:\n");
            for (const std::string& row : rows) print(row + "\n");
        }
        return repair_summary_next(session, p) && p.committed;
    };
    const bool boot_disk = !a.boot_disk.empty();
    // The boot disk box on the rollback page mirrors whether --boot-disk was given.
    pages.wizard.selection = [boot_disk](Session& session, RollbackSelection& p) {
        p.boot_disk_checked = boot_disk;
        return rollback_selection_next(session, p);
    };
    if (boot_disk) pages.wizard.boot_disk = boot_disk_page_for(a.boot_disk);
    const std::string rbk = a.rollback;
    // An empty --rollback leaves the page's own path. A finish that gives no result is taken as
    // Cancel.
    pages.wizard.file = [rbk](Session& session, RollbackFilePage& p) {
        if (!rbk.empty()) p.path = rbk;
        return rollback_file_page_finish(session, p).value_or(WizardResult::cancel);
    };

    // Without either flag, rollback is switched on for the repair even if the stored word had it
    // off. The word is put back after the recovery in either case.
    const uint32_t saved_settings = s.settings.load();
    if (a.no_rollback) s.settings.fetch_and(~uint32_t{rollback_enabled});
    else s.settings.fetch_or(rollback_enabled);
    RepairOutcome out;
    {
        // The handlers are in place only while the recovery runs. Their destructor restores the
        // earlier signal actions before the output is written.
        InterruptHandlers handlers;
        out = automated_recovery(s, pages);
    }
    s.settings = saved_settings;

    if (ctx.json) {
        nlohmann::json results = nlohmann::json::array();
        for (const DiagnosticResult& r : results_snapshot(s))
            results.push_back(result_json(r));
        std::cout << nlohmann::json{{"drive", terminal_text(s.main.selected_drive_text)},
                                    {"scan_type", a.type},
                                    {"health_status", terminal_text(health_status_text(s))},
                                    {"started", out.started},
                                    {"repaired", out.repaired},
                                    {"restored", out.restored},
                                    {"not_fixed", out.not_fixed},
                                    {"summary", terminal_text(out.summary_line)},
                                    {"message", terminal_text(out.message)},
                                    {"restart_needed", out.restart_needed},
                                    {"results", results}}
                         .dump(2)
                  << "\n";
    } else if (out.started) {
        // A message from the recovery is printed in place of the summary line.
        if (!out.message.empty()) print(out.message + "\n");
        else print(out.summary_line + "\n");
        if (out.restart_needed)
            print("Some changes require a system restart before the drive will start functioning "
                  "correctly. Restart the computer to complete the repair.\n");
    }

    // Order matters: a device or rollback failure is checked first, then a recovery that never
    // started, then leftover findings.
    if (out.device_not_ready || out.rollback_failed) return exit_operational;
    // Declined, or stopped by the drive or a file; a refused restore is a problem left.
    if (!out.started && waiting > 0 && !out.refused) return exit_operational;
    if (problems_left(s)) return exit_problems_left;
    // exit_repaired only when at least one repair was counted and nothing is left.
    return out.repaired > 0 ? int{exit_repaired} : int{exit_clean};
}

}  // namespace

// Registers the options. The callback only stores ctx.run, so the repair itself runs when the
// caller later invokes it.
void add_repair_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("repair", "Scan a drive, then repair what is selected (Automated Recovery)");
    // Shared so that the parsed values outlive this function and live on in both lambdas.
    auto args = std::make_shared<RepairArgs>();
    cmd->add_option("DRIVE", args->drive, "C: or C, Disk 1 or 1, a drive-list text, or an attached path")
        ->required();
    cmd->add_option("--type", args->type, "the scan that comes first: boot (the default), diagnostics or lost")
        ->check(CLI::IsMember({"boot", "diagnostics", "lost"}));
    cmd->add_option("--select", args->select,
                    "auto: as the scan leaves results selected (the default); all: every "
                    "repairable result; or the check codes to repair, separated by commas")
        ->type_name("auto|all|CODE[,CODE...]");
    auto* rb = cmd->add_option("--rollback", args->rollback, "save every change in this rollback file")
                   ->type_name("FILE");
    // --no-rollback cannot be combined with --rollback.
    auto* no_rb = cmd->add_flag("--no-rollback", args->no_rollback, "save no rollback information")->excludes(rb);
    // --boot-disk keeps rollback data on the boot disk, so it excludes both rollback options.
    cmd->add_option("--boot-disk", args->boot_disk,
                    "make a boot recovery disk on this removable drive (its data is erased) and keep "
                    "the rollback information there")
        ->type_name("TARGET")
        ->excludes(rb)
        ->excludes(no_rb);
    cmd->callback([&ctx, args] {
        ctx.run = [&ctx, args] { return repair(ctx, *args); };
    });
}

}  // namespace halvora::cli
