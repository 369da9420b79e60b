#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

#include "cli.h"
#include "commands.h"

namespace halvora::cli {

void add_log_command(CLI::App& app, Context& ctx) {
    auto* log = app.add_subcommand("log", "The event log: show, clear or save it");
    log->require_subcommand(1);

    log->add_subcommand("show", "Print the event log")->callback([&ctx] {
        ctx.run = [&ctx] {
            // Showing changes nothing, so the file stays exactly as it was.
            ctx.write_log_at_exit = false;
            Session& s = *ctx.session;
            const std::string text = log_is_on(s) ? log_text(s) : std::string();
            if (ctx.json)
                std::cout << nlohmann::json{{"log", terminal_text(text)}}.dump(2) << "\n";
            else
                print(text);
            return int{exit_clean};
        };
    });

    log->add_subcommand("clear", "Clear the event log (asks first)")->callback([&ctx] {
        ctx.run = [&ctx] {
            log_clear(*ctx.session);
            return int{exit_clean};
        };
    });

    auto* save = log->add_subcommand("save", "Save the event log to a text file");
    auto file = std::make_shared<std::string>();
    save->add_option("FILE", *file, "where to save it")->required();
    save->callback([&ctx, file] {
        ctx.run = [&ctx, file] {
            ctx.ui.file_answer = *file;
            return int{log_save_as(*ctx.session) ? exit_clean : exit_operational};
        };
    });
}

}  // namespace halvora::cli
