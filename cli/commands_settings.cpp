/*
 * Implements settings show, set and defaults over the session's 32-bit settings word. set and
 * defaults go through store, which saves the new word. If saving fails, store puts the old word
 * back and reports errno; if it succeeds, store prints the result with show. The parent command's
 * callback switches off amend_settings, so these subcommands see and change the word as stored.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/settings.h"
#include "cli.h"
#include "commands.h"
#include "disk/text.h"
#include "platform/settings_store.h"

namespace halvora::cli {

namespace {

// Lists every flag in the table. A flag is on when any of its mask bits is set in the word; for
// example, a word of 0x5 and a mask of 0x4 give on.
int show(Context& ctx) {
    const uint32_t word = ctx.session->settings.load();
    if (ctx.json) {
        nlohmann::json flags = nlohmann::json::array();
        for (const auto& f : settings_flag_table())
            flags.push_back({{"name", f.name}, {"mask", f.mask}, {"on", (word & f.mask) != 0},
                             {"meaning", terminal_text(f.meaning)}});
        std::cout << nlohmann::json{{"word", word}, {"flags", flags}}.dump(2) << "\n";
        return exit_clean;
    }
    print(text_format("settings word 0x%08X\n", word));
    for (const auto& f : settings_flag_table())
        print(text_format("%-26s %-3s  %s\n", f.name, (word & f.mask) ? "on" : "off", f.meaning));
    return exit_clean;
}

// The session's word is changed before saving, since settings_save reads it from the session.
int store(Context& ctx, uint32_t word) {
    Session& s = *ctx.session;
    const uint32_t before = s.settings.load();
    s.settings = word;
    if (!settings_save(s)) {
        // Copied at once, because the calls that build the message may overwrite errno.
        const int error = errno;
        // A failed save leaves the session as it was, matching "nothing was changed".
        s.settings = before;
        report_error("the settings could not be stored in " + settings_store_file(s.paths.config_dir) +
                         " (" + std::strerror(error) + "); nothing was changed",
                     {{"path", settings_store_file(s.paths.config_dir)},
                      {"reason", std::strerror(error)},
                      {"errno", error}});
        return exit_operational;
    }
    return show(ctx);
}

}  // namespace

void add_settings_command(CLI::App& app, Context& ctx) {
    auto* settings = app.add_subcommand("settings", "The settings flags");
    // CLI11 then requires exactly one of show, set or defaults.
    settings->require_subcommand(1);
    // The stored word as it is, not as a start of the desktop program would amend it.
    settings->callback([&ctx] { ctx.amend_settings = false; });

    settings->add_subcommand("show", "Print every settings flag")->callback([&ctx] {
        ctx.run = [&ctx] { return show(ctx); };
    });

    auto* set = settings->add_subcommand("set", "Switch one flag on or off");
    auto name = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    set->add_option("NAME", *name, "flag name, as settings show prints it")->required();
    set->add_option("VALUE", *value, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    set->callback([&ctx, name, value] {
        ctx.run = [&ctx, name, value] {
            const SettingsFlagInfo* f = settings_flag_find(*name);
            // An unknown name is a usage error, and nothing is saved.
            if (!f) {
                report_error("no settings flag is named " + *name + " (halvora settings show lists them)");
                return int{exit_usage};
            }
            const uint32_t word = ctx.session->settings.load();
            // Only the flag's mask bits change. For example, word 0x0F with mask 0x02 and off
            // gives 0x0D.
            return store(ctx, *value == "on" ? (word | f->mask) : (word & ~f->mask));
        };
    });

    settings->add_subcommand("defaults", "Restore the product defaults")->callback([&ctx] {
        ctx.run = [&ctx] { return store(ctx, kSettingsProductDefaults); };
    });
}

}  // namespace halvora::cli
