/*
 * Registers the "explore" subcommand, which lists the root directory of the partition that starts
 * at a given sector of a drive. explore() resolves the drive and rejects sector 0. It opens and
 * closes the drive once so a failure is reported, builds the layout, and checks that some
 * partition record starts at that sector. It then lists the directory with explore_partition and
 * prints it either as JSON or as a table whose name column fits the longest name.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "disk/text.h"
#include "structures/explorer.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

// Removes only trailing blanks, so a padded last column leaves no spaces at line end.
std::string trim_right(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int explore(Context& ctx, const std::string& drive, uint64_t sector) {
    Session& s = *ctx.session;
    const auto id = resolve_drive(s, drive);
    if (!id) {
        report_error("no drive is named " + drive + " (halvora drives lists them)");
        return exit_usage;
    }
    // Sector 0 is refused before the drive is opened.
    if (sector == 0) {
        report_error("SECTOR is the first sector of a partition, above 0");
        return exit_usage;
    }
    const std::string drive_text = drive_id_text(*id);
    s.main.selected_drive_text = drive_text;
    // Building the layout opens the drive silently; opening it first says why it cannot be.
    if (!open_selected_drive(s, drive_text)) return exit_operational;
    device_close(s.device.handle);
    if (!layout_build(s, drive_text, true)) return exit_operational;
    // The explorer would list whatever it reads there as a nameless deleted partition.
    if (std::none_of(s.partitions.begin() + (s.partitions.empty() ? 0 : 1), s.partitions.end(),
                     [sector](const PartitionRecord& p) { return p.start == sector; })) {
        report_error("no partition starts at sector " + std::to_string(sector) + " of " + drive_text +
                     " (halvora layout lists them)");
        return exit_usage;
    }
    // A listing whose drive could not be opened has already been reported, so only the exit code
    // remains to be set.
    const ExplorerListing listing = explore_partition(s, sector);
    if (!listing.drive_opened) return exit_operational;

    if (ctx.json) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& f : listing.files) {
            nlohmann::json entry = {{"name", terminal_text(f.name)},
                                    {"size", nullptr},
                                    {"size_text", explorer_size_text(f.size)},
                                    {"date", terminal_text(f.date)},
                                    {"extension", terminal_text(f.extension)},
                                    {"type", terminal_text(f.type)}};
            // "size" stays null for entries with no size (kNoFileSize); size_text is always
            // present.
            if (f.size != kNoFileSize) entry["size"] = f.size;
            files.push_back(entry);
        }
        std::cout << nlohmann::json{{"drive", drive_text},
                                    {"sector", sector},
                                    {"heading", terminal_text(listing.heading)},
                                    {"files", files}}
                         .dump(2)
                  << "\n";
        return exit_clean;
    }

    // The name column is as wide as its title or the longest name, counted in bytes; with a
    // 4-character title and names of 5 and 12 bytes, w is 12.
    size_t name_width = std::char_traits<char>::length(kExplorerColumns[0].title);
    for (const auto& f : listing.files) name_width = std::max(name_width, f.name.size());
    const int w = static_cast<int>(name_width);
    print(listing.heading + "\n");
    print(trim_right(text_format("%-*s  %-12s  %-11s  %s", w, kExplorerColumns[0].title,
                                 kExplorerColumns[1].title, kExplorerColumns[2].title,
                                 kExplorerColumns[3].title)) + "\n");
    for (const auto& f : listing.files)
        print(trim_right(text_format("%-*s  %-12s  %-11s  %s", w, f.name.c_str(),
                                     explorer_size_text(f.size).c_str(), f.date.c_str(),
                                     f.type.c_str())) + "\n");
    return exit_clean;
}

}  // namespace

// The shared_ptrs keep the parsed values alive for the closure stored in ctx.run.
void add_explore_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("explore", "List the root directory of the partition that starts at SECTOR");
    auto drive = std::make_shared<std::string>();
    auto sector = std::make_shared<uint64_t>(0);
    cmd->add_option("DRIVE", *drive, "C:, C, Disk 1, 1, or the path given to --disk / --volume")->required();
    cmd->add_option("SECTOR", *sector, "the partition's first sector")->required();
    cmd->callback([&ctx, drive, sector] {
        ctx.run = [&ctx, drive, sector] { return explore(ctx, *drive, *sector); };
    });
}

}  // namespace halvora::cli
