#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>

#include "cli.h"
#include "commands.h"
#include "pdf.h"
#include "report/print_layout.h"

namespace halvora::cli {

void add_log_command(CLI::App& app, Context& ctx) {
    auto* log = app.add_subcommand("log", "The event log: show, clear, save, disable or enable it");
    log->require_subcommand(1);

    auto* show = log->add_subcommand("show", "Print the event log");
    auto pdf = std::make_shared<std::string>();
    show->add_option("--pdf", *pdf, "print the event log listing into the PDF file FILE")
        ->type_name("FILE");
    show->callback([&ctx, pdf] {
        // Showing changes nothing, so the file stays exactly as it was.
        ctx.write_log_at_exit = false;
        ctx.run = [&ctx, pdf] {
            Session& s = *ctx.session;
            if (!pdf->empty())
                return int{pdf_print(s, print_log_job(s), *pdf) ? exit_clean : exit_operational};
            const std::string text = log_is_on(s) ? log_text(s) : std::string();
            if (ctx.json)
                std::cout << nlohmann::json{{"log", terminal_text(text)}}.dump(2) << "\n";
            else
                print(text);
            return int{exit_clean};
        };
    });

    // Each run starts with logging on, so disabling is always possible: nothing more is logged
    // and the file is left empty at exit, as the window's "Disable Logging" leaves it.
    log->add_subcommand("disable", "Switch logging off: the event log is emptied")->callback([&ctx] {
        ctx.run = [&ctx] {
            log_disable(*ctx.session);
            return int{exit_clean};
        };
    });

    // "Enable Logging" is offered only while logging is off, which a run never starts with.
    log->add_subcommand("enable", "Switch logging on (it is on in every run)")->callback([&ctx] {
        ctx.run = [&ctx] {
            Session& s = *ctx.session;
            if (log_is_on(s)) {
                report_error("logging is on already");
                return int{exit_clean};
            }
            log_enable(s);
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
