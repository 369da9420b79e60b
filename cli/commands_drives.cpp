#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

#include "cli.h"
#include "commands.h"
#include "disk/drive_list.h"

namespace halvora::cli {

namespace {

const char* file_system_name(VolumeFs fs) {
    switch (fs) {
        case VolumeFs::fat12: return "FAT12";
        case VolumeFs::fat16: return "FAT16";
        case VolumeFs::fat32: return "FAT32";
        case VolumeFs::ntfs: return "NTFS";
        case VolumeFs::none:
        case VolumeFs::other: return nullptr;
    }
    return nullptr;
}

template <typename T>
nlohmann::json or_null(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json text_or_null(const std::string& text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

// One drive as a record a script can use; the display text stays as a field.
nlohmann::json drive_record(const Session& s, const DriveEntry& e) {
    const bool physical = e.kind == DriveKind::physical;
    nlohmann::json j = {{"kind", physical ? "physical" : "logical"},
                        {"drive", drive_id_text(e.id)},
                        {"letter", physical ? nlohmann::json(nullptr) : nlohmann::json(std::string(1, e.id.letter))},
                        {"number", physical ? nlohmann::json(e.id.number) : nlohmann::json(nullptr)},
                        {"text", terminal_text(e.text)}};
    j.update(device_facts_json(drive_facts(s, e.id)));
    j["removable"] = false;
    j["label"] = nullptr;
    j["file_system"] = nullptr;
    if (physical) {
        if (const MachineDisk* d = machine_disk(s.machine, e.id.number)) j["removable"] = d->removable;
    } else if (const MachineVolume* v = machine_volume(s.machine, e.id.letter)) {
        j["removable"] = v->removable;
        j["label"] = text_or_null(v->label);
        if (const char* fs = file_system_name(v->fs)) j["file_system"] = fs;
    }
    return j;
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
        nlohmann::json records = nlohmann::json::array();
        for (const DriveEntry& e : list.entries)
            if (e.kind != DriveKind::header) records.push_back(drive_record(s, e));
        std::cout << nlohmann::json{{"drives", records}}.dump(2) << "\n";
        return status;
    }
    // Each drive's device on a line of its own under the list's text.
    for (const DriveEntry& e : list.entries) {
        print(e.text + "\n");
        // The device's names are the system's, in UTF-8.
        if (e.kind == DriveKind::header) continue;
        if (const std::string facts = drive_facts_text(s, e.id); !facts.empty()) std::cout << "    " << facts << "\n";
    }
    return status;
}

}  // namespace

nlohmann::json device_facts_json(const DeviceFacts* known) {
    const DeviceFacts none;
    const DeviceFacts& f = known ? *known : none;
    return {{"path", text_or_null(f.path)},
            {"bytes", or_null(f.bytes)},
            {"removable", or_null(f.removable)},
            {"model", or_null(f.model)},
            {"serial", or_null(f.serial)},
            {"wwn", or_null(f.wwn)},
            {"bus", or_null(f.bus)},
            {"rotational", or_null(f.rotational)},
            {"logical_sector_size", or_null(f.logical_sector_size)},
            {"physical_sector_size", or_null(f.physical_sector_size)}};
}

void print_device_line(const Session& s, const DriveId& id) {
    const std::string text = drive_facts_text(s, id);
    if (!text.empty()) std::cout << "Device: " << text << "\n";
}

void add_drives_command(CLI::App& app, Context& ctx) {
    app.add_subcommand("drives", "Print the drive list, headers included, each drive with its device")->callback([&ctx] {
        ctx.run = [&ctx] { return drives(ctx); };
    });
}

}  // namespace halvora::cli
