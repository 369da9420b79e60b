/*
 * Implements the rollback command. It resolves the drive and refuses one that cannot be written.
 * It then selects the drive and rebuilds its partition layout, so that changes can be matched to
 * volumes, and runs rollback_command. The rollback file is passed through the UI context, while a
 * summary callback lists the changes and asks for confirmation. The outcome is printed as JSON or
 * text, and the exit status tells an unstarted or incomplete rollback apart from one that applied
 * changes or none.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "disk/drive_list.h"
#include "repair/interrupt.h"
#include "repair/rollback_apply.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

int rollback(Context& ctx, const std::string& drive, const std::string& file) {
    Session& s = *ctx.session;
    const auto id = drive_argument(ctx, drive);
    if (!id) return exit_usage;
    // Checked before any layout work or questions.
    if (!drive_writable(ctx, *id, drive_id_text(*id))) return exit_operational;

    // The drive box text the desktop program would show for this drive: its log line and its
    // questions name the drive by it.
    select_drive(ctx, *id);
    // The partition records tell which volume a change at a partition's first sector belongs to.
    drive_state_reset(s);
    layout_build(s, s.main.selected_drive_text, true, LayoutCaller::clear_scan);

    // FILE reaches rollback_command through the UI context, not through a page callback.
    ctx.ui.file_answer = file;
    std::vector<std::string> rows;
    RollbackPages pages;
    pages.may_restart = false;
    // The rows are kept even in JSON mode, where they become the "changes" array without being
    // printed.
    pages.summary = [&ctx, &rows](Session& session, const RollbackFile& f) {
        rows = rollback_summary_rows(f);
        if (!ctx.json) {
            print("The following changes will be rolled back:\n");
            for (const std::string& row : rows) print(row + "\n");
        }
        return rollback_summary_confirm(session, f);
    };

    RollbackOutcome out;
    {
        // Signal handlers are installed only for the rollback itself and restored when the block
        // ends.
        InterruptHandlers handlers;
        out = rollback_command(s, pages);
    }
    const char* restart_text =
        "Some changes require a system restart before the drive is restored to its previous "
        "state. Restart the computer to complete the rollback.";

    if (ctx.json) {
        nlohmann::json changes = nlohmann::json::array();
        for (const std::string& row : rows) changes.push_back(terminal_text(row));
        std::cout << nlohmann::json{{"drive", drive_id_text(*id)},
                                    {"file", file},
                                    {"changes", changes},
                                    {"started", out.started},
                                    {"completed", out.completed},
                                    {"applied", out.applied},
                                    {"status", terminal_text(out.status_text)},
                                    {"restart_needed", out.restart_needed}}
                         .dump(2)
                  << "\n";
    } else if (out.started) {
        print(out.status_text + "\n");
        if (out.restart_needed) print(std::string(restart_text) + "\n");
    }

    // For example, started and completed with applied 0 gives exit_clean; applied 3 gives
    // exit_repaired.
    if (!out.started || !out.completed) return exit_operational;
    return out.applied > 0 ? int{exit_repaired} : int{exit_clean};
}

}  // namespace

void add_rollback_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("rollback", "Undo the changes of a rollback file, last change first");
    // Shared strings keep the parsed values alive for the deferred run lambda.
    auto drive = std::make_shared<std::string>();
    auto file = std::make_shared<std::string>();
    cmd->add_option("DRIVE", *drive, "C: or C, Disk 1 or 1, a drive-list text, or an attached path")
        ->required();
    cmd->add_option("FILE", *file, "the rollback file (.RBK)")->required();
    cmd->callback([&ctx, drive, file] {
        ctx.run = [&ctx, drive, file] { return rollback(ctx, *drive, *file); };
    });
}

}  // namespace halvora::cli
