#include <CLI/CLI.hpp>

#include <cstdlib>
#include <ctime>
#include <iostream>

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
    std::vector<Attachment> out;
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

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

}  // namespace

int main(int argc, char** argv) {
    if (const int status = pdf_hand_over(argc, argv)) return status;
    Context ctx;
    CLI::App app{"halvora: disk health diagnostics, repair and lost-partition recovery"};
    app.set_version_flag("--version", std::string("halvora ") + HALVORA_VERSION);
    app.require_subcommand(1);
    app.fallthrough();

    std::vector<std::string> disks, volumes;
    bool no_probe = false, yes = false, no = false;
    std::string config_dir, temp_dir;
    auto* disk = app.add_option("--disk", disks, "attach a disk image or block device as a physical disk")
                     ->type_name("PATH")->take_all();
    auto* volume = app.add_option("--volume", volumes, "attach an image of a single volume")
                       ->type_name("PATH")->take_all();
    int removable_count = 0;
    auto* removable = app.add_flag("--removable", removable_count, "the next --disk or --volume is removable");
    app.add_flag("--no-probe", no_probe, "list no drive of the machine, only attached ones");
    auto* yes_opt = app.add_flag("--yes", yes, "answer every question Yes");
    app.add_flag("--no", no, "answer every question No")->excludes(yes_opt);
    app.add_flag("--json", ctx.json, "machine-readable output");
    app.add_option("--config-dir", config_dir, "where the settings file lives")->type_name("DIR");
    app.add_option("--temp-dir", temp_dir, "where the event log lives")->type_name("DIR");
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return e.get_exit_code() == 0 ? 0 : int{exit_usage};
    }
    if (!ctx.run) {
        std::cerr << app.help();
        return exit_usage;
    }

    ctx.ui.preset = yes ? Preset::yes : no ? Preset::no : Preset::none;
    Paths paths = paths_from_environment();
    if (!config_dir.empty()) paths.config_dir = config_dir;
    if (!temp_dir.empty()) paths.temp_dir = temp_dir;
    if (!paths_make_private_dir(paths.temp_dir))
        std::cerr << "halvora: cannot use " << paths.temp_dir
                  << " as a private folder; the event log is not kept\n";
    no_probe = no_probe || env_on("HALVORA_NO_PROBE");
    auto attachments = attachments_in_order(app, disk, volume, removable, disks, volumes);
    if (const std::string refusal = attachments_refusal(attachments); !refusal.empty()) {
        std::cerr << "halvora: " << refusal << "\n";
        return exit_usage;
    }

    ctx.random = SeededRandom(static_cast<uint64_t>(time(nullptr)) ^ (uint64_t{static_cast<uint32_t>(getpid())} << 32));
    Seams seams{&ctx.ui, &ctx.clock, &ctx.random, &ctx.shell};
    ctx.session = std::make_unique<Session>(seams, paths, machine_probe(attachments, no_probe));
    Session& s = *ctx.session;
    s.time_bias_minutes = ctx.clock.utc_offset_minutes();
    // A run that only shows the log reads the file and leaves it exactly as it was.
    s.log.file_read_only = !ctx.write_log_at_exit;
    log_enable(s);
    settings_load(s);
    if (ctx.amend_settings) s.settings = settings_startup_amend(s.settings.load());

    ctx.ui.retry_subject = [&s] {
        const DriveId& id = s.device.identity;
        const std::optional<DeviceLocation> where = device_path(s, id);
        return drive_id_text(id) + (where ? " (" + device_path_text(*where) + ")" : std::string());
    };

    int status = ctx.run();
    if (ctx.write_log_at_exit) log_write_file(s);
    // A drive given up on is an operational error, whatever the command made of the No.
    if (ctx.ui.gave_up && status < exit_operational) status = exit_operational;
    if (const int signal = interrupt_signal()) {
        std::cerr << "halvora: stopped by " << interrupt_signal_name(signal) << "\n";
        return 128 + signal;
    }
    return status;
}
