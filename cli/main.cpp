/*
 * Runs the halvora command line. A --pdf request may first replace the process with the
 * PDF-drawing twin; otherwise the global options and the commands from each add_*_command
 * registrar go onto one CLI11 parser, and all of them share the Context ctx. Help requests and
 * words that are no command are answered before the parse, with --json already choosing the error
 * form. After a good parse, the paths, the attachments and a seeded random source go into a
 * Session, the log and settings are loaded, and ctx.run performs the command. The exit status is
 * then raised for a drive given up on, or replaced by 128 plus the signal number.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/settings.h"
#include "disk/drive_id.h"
#include "disk/sector_device.h"
#include "cli.h"
#include "commands.h"
#include "pdf.h"

using namespace halvora;
using namespace halvora::cli;

namespace {

// --removable applies to the --disk or --volume that follows it, so the attachments are read
// in the order they were given.
std::vector<Attachment> attachments_in_order(const CLI::App& app, const CLI::Option* disk,
                                             const CLI::Option* volume, const CLI::Option* removable,
                                             const std::vector<std::string>& disks,
                                             const std::vector<std::string>& volumes) {
    // The second field is true for a --volume, and the third carries a --removable seen since the
    // previous attachment. For example, "--removable --disk a --disk b --volume c" gives a as
    // removable and b and c as not.
    std::vector<Attachment> out;
    // Each occurrence of --disk or --volume in the parse order takes the next unused value of its
    // own vector; the size checks keep a stray occurrence from reading past the values.
    size_t next_disk = 0, next_volume = 0;
    bool pending_removable = false;
    for (const CLI::Option* o : app.parse_order()) {
        if (o == removable) {
            pending_removable = true;
        } else if (o == disk && next_disk < disks.size()) {
            out.push_back({disks[next_disk++], false, pending_removable});
            pending_removable = false;
        } else if (o == volume && next_volume < volumes.size()) {
            out.push_back({volumes[next_volume++], true, pending_removable});
            pending_removable = false;
        }
    }
    return out;
}

// The separator goes only between items, so an empty vector gives "" and {"a","b"} with ", " gives
// "a, b".
std::string join(const std::vector<std::string>& items, const std::string& between) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : between) + item;
    return out;
}

// The first word that is neither an option nor an option's value: the command the person meant.
std::string first_word(const CLI::App& app, int argc, char** argv) {
    // Trace for "halvora --disk img.raw scan": --disk expects one value, so img.raw is skipped and
    // "scan" is returned. A form like "--disk=img.raw" carries its own value, an unknown option or
    // a flag skips nothing, and a lone "-" counts as a word.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" the next argument is the word, whatever it looks like; with nothing after
        // "--" the result is empty.
        if (arg == "--") return i + 1 < argc ? argv[i + 1] : std::string();
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg.find('=') != std::string::npos) continue;
            const CLI::Option* o = app.get_option_no_throw(arg);
            if (o && o->get_expected_min() > 0) ++i;
            continue;
        }
        return arg;
    }
    return {};
}

std::vector<std::string> command_names(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter accepts every subcommand, so this lists the name of each registered command.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// Levenshtein distance, to offer the command a typing slip was meant to be.
size_t edit_distance(const std::string& a, const std::string& b) {
    // A single row of the dynamic-programming table is kept: row[j] holds the previous row until
    // it is overwritten, and diagonal carries the old row[j-1]. Example: edit_distance("sacn",
    // "scan") is 2, since two letters change.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// "halvora help [COMMAND]" prints the help as --help does; a word that is no command is named,
// with the commands there are. Nothing when the word is a command: the parser takes it.
std::optional<int> help_or_unknown_command(const CLI::App& app, int argc, char** argv) {
    const std::string word = first_word(app, argc, argv);
    const std::vector<std::string> names = command_names(app);
    // An empty word is left for the parser, which then complains that a command is required.
    if (word.empty() || std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
    if (word == "help") {
        // The word after "help", if it names a command, gets that command's help.
        int at = 1;
        while (at < argc && std::string(argv[at]) != "help") ++at;
        const std::string topic = at + 1 < argc ? argv[at + 1] : std::string();
        if (!topic.empty() && std::find(names.begin(), names.end(), topic) != names.end()) {
            std::cout << app.get_subcommand(topic)->help();
            return int{exit_clean};
        }
        if (topic.empty()) {
            std::cout << app.help();
            return int{exit_clean};
        }
        report_error(topic + " is not a command; the commands are " + join(names, ", "),
                     {{"word", topic}, {"commands", names}});
        return int{exit_usage};
    }
    std::string text = word + " is not a command";
    std::string closest;
    // Only names within an edit distance of 2 are offered. The test is strict, so on a tie the
    // earlier name in registration order wins.
    size_t best = 3;
    for (const std::string& name : names)
        if (const size_t d = edit_distance(word, name); d < best) best = d, closest = name;
    text += closest.empty() ? std::string(".") : "; did you mean " + closest + "?";
    text += " The commands are " + join(names, ", ") + " (halvora --help tells more)";
    nlohmann::json facts = {{"word", word}, {"commands", names}};
    if (!closest.empty()) facts["suggestion"] = closest;
    report_error(text, facts);
    return int{exit_usage};
}

// Unset, empty or "0" count as off; any other value counts as on.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

}  // namespace

int main(int argc, char** argv) {
    // This returns 0 when there is nothing to hand over. When the twin starts, this process is
    // replaced and never reaches this point, so a nonzero status means the hand-over failed.
    if (const int status = pdf_hand_over(argc, argv)) return status;
    Context ctx;
    CLI::App app{"halvora: disk health diagnostics, repair and lost-partition recovery"};
    app.set_version_flag("--version", std::string("halvora ") + HALVORA_VERSION);
    // One command is required. fallthrough passes options that a command does not know up to this
    // parser, so global options may also follow the command name.
    app.require_subcommand(1);
    app.fallthrough();

    std::vector<std::string> disks, volumes;
    bool no_probe = false, yes = false, no = false, quiet = false;
    std::string config_dir, temp_dir;
    auto* disk = app.add_option("--disk", disks, "attach a disk image or block device as a physical disk")
                     ->type_name("PATH")->take_all();
    auto* volume = app.add_option("--volume", volumes, "attach an image of a single volume")
                       ->type_name("PATH")->take_all();
    // The count itself is never read: attachments_in_order uses only where this option sits in the
    // parse order.
    int removable_count = 0;
    auto* removable = app.add_flag("--removable", removable_count, "the next --disk or --volume is removable");
    app.add_flag("--no-probe", no_probe, "list no drive of the machine, only attached ones");
    auto* yes_opt = app.add_flag("-y,--yes", yes, "answer every question Yes");
    app.add_flag("-n,--no", no, "answer every question No")->excludes(yes_opt);
    app.add_flag("-q,--quiet", quiet,
                 "print only what failed and the summary: no passed checks, no status lines");
    app.add_flag("--json", ctx.json, "machine-readable output");
    app.add_option("--config-dir", config_dir, "where the settings file lives")->type_name("DIR");
    app.add_option("--temp-dir", temp_dir, "where the event log lives")->type_name("DIR");
    // With expected(1), each --disk takes exactly one path and repeats add to the vector.
    // allow_extra_args(false) stops it from swallowing the next word, so in "--disk a.img scan"
    // the word scan stays the command.
    disk->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1)->allow_extra_args(false);
    volume->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1)->allow_extra_args(false);

    add_drives_command(app, ctx);
    add_layout_command(app, ctx);
    add_explore_command(app, ctx);
    add_properties_command(app, ctx);
    add_scan_command(app, ctx);
    add_repair_command(app, ctx);
    add_rollback_command(app, ctx);
    add_edit_command(app, ctx);
    add_log_command(app, ctx);
    add_settings_command(app, ctx);

    // Known before the parse, so that a parse error is given in the form asked for.
    errors_as_json(std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "--json"; }));
    // This runs before app.parse, so "help" and a mistyped command get this program's message
    // instead of the parser's generic error.
    if (const std::optional<int> status = help_or_unknown_command(app, argc, argv)) return *status;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An exit code of 0 means --help or --version, which app.exit prints. Without --json,
        // app.exit also prints a real parse error in the parser's own form.
        if (e.get_exit_code() == 0 || !errors_in_json()) {
            app.exit(e);
        } else {
            report_error(e.what(), {{"kind", e.get_name()}});
        }
        return e.get_exit_code() == 0 ? 0 : int{exit_usage};
    }
    // From here on, the parsed --json flag decides the error form rather than the raw scan of
    // argv.
    errors_as_json(ctx.json);
    // ctx.run is empty when no command's callback set it.
    if (!ctx.run) {
        std::cerr << app.help();
        return exit_usage;
    }

    // --no excludes --yes, so at most one of them is set.
    ctx.ui.preset = yes ? Preset::yes : no ? Preset::no : Preset::none;
    ctx.quiet = quiet;
    if (quiet) ctx.ui.quiet_status = ctx.ui.quiet_information = true;
    Paths paths = paths_from_environment();
    if (!config_dir.empty()) paths.config_dir = config_dir;
    if (!temp_dir.empty()) paths.temp_dir = temp_dir;
    // A temp folder that cannot be made private is reported, but the run goes on without the event
    // log.
    if (!paths_make_private_dir(paths.temp_dir))
        report_error("cannot use " + paths.temp_dir + " as a private folder; the event log is not kept",
                     {{"path", paths.temp_dir}});
    // The environment variable can only turn probing off; it cannot undo --no-probe.
    no_probe = no_probe || env_on("HALVORA_NO_PROBE");
    auto attachments = attachments_in_order(app, disk, volume, removable, disks, volumes);
    // A non-empty refusal is a usage error; unreadable attachments are then an operational error,
    // each already reported by path.
    if (const std::string refusal = attachments_refusal(attachments); !refusal.empty()) {
        report_error(refusal);
        return exit_usage;
    }
    if (!attachments_readable(attachments)) return exit_operational;

    // The time fills the low bits and the process id is shifted into the high 32 bits, so two runs
    // started in the same second with different process ids get different seeds.
    ctx.random = SeededRandom(static_cast<uint64_t>(time(nullptr)) ^ (uint64_t{static_cast<uint32_t>(getpid())} << 32));
    // The seams point at members of ctx, so the session asks, reads time and draws randomness
    // through the same objects the commands use.
    Seams seams{&ctx.ui, &ctx.clock, &ctx.random, &ctx.shell};
    ctx.session = std::make_unique<Session>(seams, paths, machine_probe(attachments, no_probe));
    Session& s = *ctx.session;
    s.time_bias_minutes = ctx.clock.utc_offset_minutes();
    // A run that only shows the log reads the file and leaves it exactly as it was.
    s.log.file_read_only = !ctx.write_log_at_exit;
    log_enable(s);
    settings_load(s);
    if (ctx.amend_settings) s.settings = settings_startup_amend(s.settings.load());

    // The lambda captures the session by reference and runs only when called, so it names the
    // drive open at the moment a retry is given up, as TerminalUi::ask_retry uses it.
    ctx.ui.retry_subject = [&s] {
        const DriveId& id = s.device.identity;
        const std::optional<DeviceLocation> where = device_path(s, id);
        return drive_id_text(id) + (where ? " (" + device_path_text(*where) + ")" : std::string());
    };

    int status = ctx.run();
    if (ctx.write_log_at_exit) log_write_file(s);
    // A drive given up on is an operational error, whatever the command made of the No.
    if (ctx.ui.gave_up && status < exit_operational) status = exit_operational;
    // A signal overrides any other status with 128 plus its number, so SIGINT (2) exits with 130.
    if (const int signal = interrupt_signal()) {
        report_error(std::string("stopped by ") + interrupt_signal_name(signal),
                     {{"signal", interrupt_signal_name(signal)}, {"exit_status", 128 + signal}});
        return 128 + signal;
    }
    return status;
}
