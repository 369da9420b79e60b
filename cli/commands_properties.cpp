/*
 * Registers the "properties" subcommand, which builds the drive properties table and prints it as
 * text or JSON, saves it to a text file, or prints it into a PDF. properties() checks that any
 * output files are allowed before it touches the drive. It opens and closes the drive once to
 * report why it cannot be opened, then builds the layout and the properties. A PDF is written
 * first; a --save file then takes the place of terminal output.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "disk/drive_list.h"
#include "pdf.h"
#include "report/print_layout.h"
#include "structures/layout.h"
#include "structures/properties.h"

namespace halvora::cli {

namespace {

// "Bytes Per Sector" as a script's key: "bytes_per_sector".
std::string value_key(const std::string& row_name) {
    std::string key;
    for (char c : row_name) key += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// A cell for scripts: a whole number as a number, "Unknown" as null, any other text as it is.
nlohmann::json cell_value(const std::string& cell) {
    // Empty and "Unknown" cells become null; at most 19 digits always fit in 64 bits, so "512"
    // becomes 512 while a 20-digit cell stays text.
    if (cell == "Unknown" || cell.empty()) return nullptr;
    if (cell.size() <= 19 && std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::stoull(cell);
    return cell;
}

int properties(Context& ctx, const std::string& drive, const std::string& save_to,
               const std::string& pdf) {
    Session& s = *ctx.session;
    const auto id = resolve_drive(s, drive);
    if (!id) {
        report_error("no drive is named " + drive + " (halvora drives lists them)");
        return exit_usage;
    }
    // Both output files are checked before the drive is opened, so a refused path fails fast.
    for (const std::string* file : {&save_to, &pdf})
        if (!file->empty() && !session_output_allowed(s, *file)) return exit_operational;
    // Labelled as the drive list shows the drive, as the window's properties are.
    select_drive(ctx, *id);
    const std::string drive_text = s.main.selected_drive_text;
    // Building the layout opens the drive silently; opening it first says why it cannot be.
    if (!open_selected_drive(s, drive_text)) return exit_operational;
    device_close(s.device.handle);
    if (!layout_build(s, drive_text, true)) return exit_operational;
    DriveProperties p;
    if (!drive_properties_build(s, p)) return exit_operational;

    // With --pdf alone the run ends after the PDF; with --save as well, the text file is written
    // after it.
    if (!pdf.empty()) {
        if (!pdf_print(s, print_properties_job(p.text), pdf)) return exit_operational;
        if (save_to.empty()) return exit_clean;
    }
    if (!save_to.empty()) {
        // The save dialog takes its file name from file_answer instead of asking.
        ctx.ui.file_answer = save_to;
        return drive_properties_save(s, p) ? exit_clean : exit_operational;
    }
    if (ctx.json) {
        nlohmann::json columns = nlohmann::json::array();
        for (const auto& c : p.columns) {
            nlohmann::json rows = nlohmann::json::object();
            nlohmann::json values = nlohmann::json::object();
            // rows keeps each display text under the row's name, while values keys it as
            // value_key(name) with cell_value's typed form.
            for (size_t i = 0; i < kPropertiesRows; ++i) {
                rows[kPropertiesRowNames[i]] = terminal_text(c.cells[i]);
                values[value_key(kPropertiesRowNames[i])] = cell_value(terminal_text(c.cells[i]));
            }
            // A column's UTF-8 heading is used when it has one, otherwise its heading is
            // converted.
            columns.push_back({{"name", c.heading_utf8.empty() ? terminal_text(c.heading) : c.heading_utf8},
                               {"rows", rows},
                               {"values", values}});
        }
        std::cout << nlohmann::json{{"label", terminal_text(p.label)},
                                    {"column_width", p.column_width},
                                    {"columns", columns},
                                    {"text", terminal_text(p.text)},
                                    {"device", device_facts_json(drive_facts(s, *id))}}
                         .dump(2)
                  << "\n";
        return exit_clean;
    }
    // The label is ended with CR LF before the text.
    print(p.label + "\r\n" + p.text);
    print_device_line(s, *id);
    return exit_clean;
}

}  // namespace

// The shared_ptrs keep the parsed values alive for the closure stored in ctx.run.
void add_properties_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("properties", "Print (or save) the drive properties");
    auto drive = std::make_shared<std::string>();
    auto save_to = std::make_shared<std::string>();
    auto pdf = std::make_shared<std::string>();
    cmd->add_option("DRIVE", *drive, "C:, C, Disk 1, 1, or the path given to --disk / --volume")->required();
    cmd->add_option("--save", *save_to, "save the text form to FILE")->type_name("FILE");
    cmd->add_option("--pdf", *pdf, "print the text form into the PDF file FILE")->type_name("FILE");
    cmd->callback([&ctx, drive, save_to, pdf] {
        ctx.run = [&ctx, drive, save_to, pdf] { return properties(ctx, *drive, *save_to, *pdf); };
    });
}

}  // namespace halvora::cli
