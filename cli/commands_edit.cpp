/*
 * Registers the "edit" subcommand, which shows the disk editor's fields for one block of a drive,
 * changes them, or zeroes the block. CLI11 fills a shared EditArgs, and the subcommand callback
 * only stores a closure in ctx.run, so edit() runs later. edit() resolves the drive, checks that a
 * change could be written, selects the drive and builds its layout, then starts an EditorState. It
 * moves that state to the requested sector and tab and applies each --set in order. It then either
 * prints the fields (text or JSON) or hands the state to editor_apply, with wizard pages that
 * answer the rollback questions from the arguments.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <iostream>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "cli.h"
#include "commands.h"
#include "disk/drive_list.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "editor/editor.h"
#include "repair/wizard.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

// Options as parsed: an empty sector keeps the block editor_start chose, and sets keeps each raw
// "FIELD=VALUE" text in the order given.
struct EditArgs {
    std::string drive;
    std::optional<uint32_t> sector;
    bool table = false;
    bool boot = false;
    std::vector<std::string> sets;
    bool zero = false;
    std::string rollback_file;
    bool no_rollback = false;
    std::string boot_disk;
};

// Lower-cases the text byte by byte, then matches fixed word lists, so "YES" becomes "yes" and
// gives true; any other word gives nullopt, which the caller turns into a usage error.
std::optional<bool> parse_check(const std::string& v) {
    std::string t;
    for (char c : v) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "1" || t == "yes" || t == "on" || t == "true" || t == "checked") return true;
    if (t == "0" || t == "no" || t == "off" || t == "false" || t == "unchecked") return false;
    return std::nullopt;
}

// The current tab's title, looked up in tabs by the tab index.
std::string mode_text(const EditorState& e) { return e.tabs[static_cast<size_t>(e.tab)]; }

// In partition-table mode the fields are printed under four group titles, each group holding the
// fields whose info->entry equals its index, with check boxes shown as yes or no; any other mode
// prints the file system and one flat list, and returns before the hint.
void print_fields(const EditorState& e) {
    print("Drive: " + e.drive_text + "\n");
    print("What would you like to edit?: " + e.choices[e.choice].text + "\n");
    print(text_format("Sector: %u\n", e.sector));
    print("Mode: " + mode_text(e) + "\n");
    if (e.mode != EditorMode::partition_table) {
        print("File System: " + e.fs_label + "\n");
        for (const EditorFieldValue& v : e.fields) print(std::string(v.info->label) + ": " + v.text + "\n");
        return;
    }
    for (int i = 0; i < 4; ++i) {
        print(e.group_titles[static_cast<size_t>(i)] + "\n");
        for (const EditorFieldValue& v : e.fields) {
            if (v.info->entry != i) continue;
            const std::string value = v.info->kind == FieldKind::check_box ? (v.checked ? "yes" : "no") : v.text;
            print("  " + std::string(v.info->label) + ": " + value + "\n");
        }
    }
    print(std::string(kEditorHintText) + "\n");
}

// Check-box fields carry a boolean "checked" and all others a text "value"; groups and hint appear
// only in partition-table mode, and file_system only outside it.
void print_json(const EditorState& e) {
    nlohmann::json fields = nlohmann::json::array();
    for (const EditorFieldValue& v : e.fields) {
        nlohmann::json f{{"name", editor_field_name(*v.info)}, {"label", v.info->label}, {"control", v.info->control}};
        if (v.info->kind == FieldKind::check_box) f["checked"] = v.checked;
        else f["value"] = v.text;
        fields.push_back(f);
    }
    nlohmann::json choices = nlohmann::json::array();
    for (const EditorChoice& c : e.choices) choices.push_back({{"text", c.text}, {"sector", c.sector}});
    nlohmann::json doc{{"drive", terminal_text(e.drive_text)}, {"sector", e.sector},
                       {"choice", e.choices[e.choice].text}, {"choices", choices},
                       {"mode", mode_text(e)}, {"fields", fields}};
    if (e.mode == EditorMode::partition_table) {
        doc["groups"] = e.group_titles;
        doc["hint"] = kEditorHintText;
    } else {
        doc["file_system"] = e.fs_label;
    }
    std::cout << doc.dump(2) << "\n";
}

// Exit codes: exit_usage for bad arguments, exit_operational when the drive or editor cannot be
// used or the user declines, exit_problems_left when writing started but did not complete.
int edit(Context& ctx, const EditArgs& a) {
    Session& s = *ctx.session;
    const auto id = drive_argument(ctx, a.drive);
    if (!id) return exit_usage;
    // A change is refused before the editor's warning when this user cannot write the drive.
    if ((a.zero || !a.sets.empty()) &&
        (!drive_writable(ctx, *id, drive_id_text(*id)) || !boot_disk_writable(ctx, a.boot_disk)))
        return exit_operational;

    // The drive box text the desktop program would show: the questions and the log name the
    // drive by it.
    select_drive(ctx, *id);
    // The layout leaves the extended tables in the choice of sector, and the current device
    // open for the writing rules.
    drive_state_reset(s);
    layout_build(s, s.main.selected_drive_text, false, LayoutCaller::clear_scan);

    const bool changing = a.zero || !a.sets.empty();
    // The editor's warning is asked only when something will change; declining it ends the run as
    // an operational failure.
    if (changing && !editor_warning(s)) return exit_operational;

    EditorState e;
    if (!editor_start(s, e, 0)) {
        report_error(a.drive + " cannot be opened");
        return exit_operational;
    }
    if (!e.device) {
        report_error(a.drive + " cannot be opened for editing");
        return exit_operational;
    }
    if (a.sector) {
        // A non-empty refusal text is the reason the sector cannot be edited; the editor is closed
        // before the usage exit.
        if (const std::string beyond = editor_sector_refusal(e, *a.sector); !beyond.empty()) {
            report_error(beyond);
            editor_close(e);
            return exit_usage;
        }
        // Choice 0 stands for "not a listed block", so the search starts at 1, and a later match
        // overrides an earlier one; for example --sector 63 with choices[2].sector == 63 gives
        // choice 2, otherwise the sector is set directly and the fields are refilled.
        size_t choice = 0;
        for (size_t i = 1; i < e.choices.size(); ++i)
            if (e.choices[i].sector == *a.sector) choice = i;
        if (choice != 0) {
            editor_choose_sector(s, e, choice);
        } else {
            e.sector = *a.sector;
            editor_fill(s, e, EditorFillMode::automatic);
        }
    }
    // --table and --boot exclude each other in the parser, so at most one of these tab switches
    // runs.
    if (a.table) editor_choose_tab(s, e, 0);
    if (a.boot) editor_choose_tab(s, e, 1);

    for (const std::string& set : a.sets) {
        // The name is the text before the first '='; with no '=' at all the index is forced to -1,
        // so "Bootable" alone is refused and the valid field names are listed, while
        // "Bootable=yes" splits into "Bootable" and "yes".
        const size_t eq = set.find('=');
        const std::string name = set.substr(0, eq);
        const int index = eq == std::string::npos ? -1 : editor_field_index(e, name);
        if (index < 0) {
            std::string text = "no field \"" + name + "\" in " + mode_text(e) + "; the fields are:";
            for (const EditorFieldValue& v : e.fields) text += " \"" + editor_field_name(*v.info) + "\"";
            report_error(text);
            return exit_usage;
        }
        const std::string value = set.substr(eq + 1);
        const EditorFieldValue& v = e.fields[static_cast<size_t>(index)];
        if (v.info->kind == FieldKind::check_box) {
            const auto checked = parse_check(value);
            if (!checked) {
                report_error(editor_field_name(*v.info) + " takes yes or no");
                return exit_usage;
            }
            // Check boxes are set through the partition entry the field belongs to, text fields
            // through their index in fields.
            editor_set_bootable(e, v.info->entry, *checked);
        } else {
            editor_set_text(e, static_cast<size_t>(index), value);
        }
    }

    // Without --zero or --set nothing is written: the fields are shown and the run ends clean.
    if (!changing) {
        if (ctx.json) print_json(e);
        else print_fields(e);
        editor_close(e);
        return exit_clean;
    }

    // Clears the rollback bit in this session's settings so editor_apply writes without a rollback
    // file.
    if (a.no_rollback) s.settings &= ~uint32_t{rollback_enabled};
    WizardPages pages;
    const bool boot_disk = !a.boot_disk.empty();
    // The selection page goes to the boot-disk page only when --boot-disk was given; the file page
    // takes --rollback as its path when set, and a finish with no result counts as cancel.
    pages.selection = [boot_disk](Session&, RollbackSelection&) {
        return boot_disk ? WizardResult::boot_disk : WizardResult::next;
    };
    if (boot_disk) pages.boot_disk = boot_disk_page_for(a.boot_disk);
    pages.file = [&a](Session& session, RollbackFilePage& p) {
        if (!a.rollback_file.empty()) p.path = a.rollback_file;
        return rollback_file_page_finish(session, p).value_or(WizardResult::cancel);
    };
    // The wizard lambdas capture a and boot_disk; they are only called inside editor_apply, while
    // a is still alive.
    const EditorApplyOutcome out = editor_apply(s, e, a.zero, pages);
    editor_close(e);
    if (ctx.json)
        std::cout << nlohmann::json{{"drive", terminal_text(e.drive_text)}, {"sector", e.sector},
                                    {"started", out.started}, {"written", out.written},
                                    {"rollback_file", out.rollback_path}}
                         .dump(2)
                  << "\n";
    // Not started is an operational failure; started but not written leaves problems for the user.
    if (!out.started) return exit_operational;
    return out.written ? int{exit_clean} : int{exit_problems_left};
}

}  // namespace

// EditArgs is held by a shared_ptr so the option bindings and the deferred run closure both keep
// it alive after this function returns.
void add_edit_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("edit", "Show the disk editor's fields of a block, change them, or zero it");
    auto a = std::make_shared<EditArgs>();
    cmd->add_option("DRIVE", a->drive, "C: or C, Disk 1 or 1, a drive-list text, or an attached path")->required();
    cmd->add_option("--sector", a->sector, "the first sector of the block (default 0)");
    auto* table = cmd->add_flag("--table", a->table, "show the block as a partition table");
    cmd->add_flag("--boot", a->boot, "show the block as a boot sector")->excludes(table);
    cmd->add_option("--set", a->sets, "FIELD=VALUE: change a field (the editor's label, case and blanks ignored)")
        ->allow_extra_args(false);
    cmd->add_flag("--zero", a->zero, "set the four sectors of the block to zero");
    auto* file = cmd->add_option("--rollback", a->rollback_file, "the rollback file to create");
    auto* boot = cmd->add_option("--boot-disk", a->boot_disk,
                                 "make a boot recovery disk on this removable drive (its data is "
                                 "erased) and keep the rollback information there")
                     ->type_name("TARGET")
                     ->excludes(file);
    cmd->add_flag("--no-rollback", a->no_rollback, "change the disk without a rollback file")
        ->excludes(file)
        ->excludes(boot);
    cmd->callback([&ctx, a] { ctx.run = [&ctx, a] { return edit(ctx, *a); }; });
}

}  // namespace halvora::cli
