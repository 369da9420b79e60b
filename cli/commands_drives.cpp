#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

#include "cli.h"
#include "commands.h"
#include "disk/drive_list.h"

namespace halvora::cli {

namespace {

const char* kind_name(DriveKind k) {
    switch (k) {
        case DriveKind::header: return "header";
        case DriveKind::logical: return "logical";
        case DriveKind::removable: return "removable";
        case DriveKind::physical: return "physical";
    }
    return "header";
}

int drives(Context& ctx) {
    Session& s = *ctx.session;
    // The status line would only clutter a document meant for another program.
    if (ctx.json) ctx.ui.quiet_status = true;
    if (!drive_list_build(s)) return exit_operational;
    const DriveList& list = s.drives;
    if (list.close_requested) return exit_operational;
    // A person who is not root reads none of the machine's disks: the list would be empty
    // without a word. Said on standard error; the list of what could be read still follows.
    int status = exit_clean;
    if (!list.denied_disks.empty()) {
        std::string paths;
        for (const std::string& p : list.denied_disks) paths += (paths.empty() ? "" : ", ") + p;
        report_error("the machine's disks need root: " + paths +
                         ": Permission denied: run as root (or through halvora-pkexec), or attach "
                         "an image with --disk",
                     {{"paths", list.denied_disks}, {"reason", "Permission denied"}});
        status = exit_operational;
    }

    if (ctx.json) {
        nlohmann::json entries = nlohmann::json::array();
        for (const DriveEntry& e : list.entries) {
            nlohmann::json j = {{"kind", kind_name(e.kind)}, {"text", terminal_text(e.text)}};
            if (e.kind == DriveKind::physical) j["disk"] = e.id.number;
            else if (e.kind != DriveKind::header) j["letter"] = std::string(1, e.id.letter);
            if (e.kind != DriveKind::header) j["drive"] = drive_id_text(e.id);
            entries.push_back(j);
        }
        std::cout << nlohmann::json{{"drives", entries}}.dump(2) << "\n";
        return status;
    }
    for (const DriveEntry& e : list.entries) print(e.text + "\n");
    return status;
}

}  // namespace

void add_drives_command(CLI::App& app, Context& ctx) {
    app.add_subcommand("drives", "Print the drive list, headers included")->callback([&ctx] {
        ctx.run = [&ctx] { return drives(ctx); };
    });
}

}  // namespace halvora::cli
