/*
 * Registers the "layout" subcommand, which prints a drive's partition list as an aligned text
 * table or as JSON. layout() resets the drive state, remembers and selects the drive, and builds
 * the layout as a drive change. It then reads the results from s.partitions, s.layout and
 * s.device. The helpers turn a PartitionRecord's kind, letter and flag fields into text, and
 * record_json and the gpt_*_json helpers turn records and the GUID table into JSON objects.
 */
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "app/settings.h"
#include "disk/drive_list.h"
#include "disk/text.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

// Any kind value other than the five listed prints as "unknown".
std::string fs_text(uint8_t kind) {
    switch (kind) {
        case fs_not_examined: return "-";
        case fs_fat12: return "FAT12";
        case fs_fat16: return "FAT16";
        case fs_fat32: return "FAT32";
        case fs_ntfs: return "NTFS";
        default: return "unknown";
    }
}

// 0 means no letter ("-"), 0xFF an undetermined one ("?"); any other byte prints as the letter
// with a colon, e.g. 'C' gives "C:".
std::string letter_text(uint8_t letter) {
    if (letter == 0) return "-";
    if (letter == 0xFF) return "?";
    return text_format("%c:", letter);
}

// Flags are listed in a fixed order, separated by single spaces; a record with online and active
// set gives "online active", and one with none gives an empty text.
std::string marks_text(const PartitionRecord& r) {
    std::string marks;
    auto add = [&marks](bool on, const char* name) {
        if (!on) return;
        if (!marks.empty()) marks += ' ';
        marks += name;
    };
    add(r.online, "online");
    add(r.lost, "lost");
    add(r.found_by_scan, "found-by-scan");
    add(r.in_extended, "in-extended");
    add(r.non_windows, "non-windows");
    add(r.active, "active");
    add(r.is_extended, "extended");
    return marks;
}

// The record's name for the terminal, in UTF-8: a GUID partition's as read, every other as the
// system's Windows-1252 text converted.
std::string record_name(const PartitionRecord& r) {
    return r.name_utf8.empty() ? terminal_text(r.name) : r.name_utf8;
}

// A UTF-8 text padded with blanks to `width` characters, counted as characters, not bytes.
std::string padded_utf8(const std::string& text, size_t width) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts as one; text already at or past the width is returned unchanged and pushes later
    // columns right.
    const size_t chars = static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return chars >= width ? text : text + std::string(width - chars, ' ');
}

// The type byte as sfdisk --json gives it: lower-case hexadecimal without a prefix ("c", "83").
std::string type_hex(uint8_t type) { return text_format("%x", type); }

// The file system's name, or null when nobody looked.
nlohmann::json fs_json(uint8_t kind) {
    return kind == fs_not_examined ? nlohmann::json() : nlohmann::json(fs_text(kind));
}

// drive_letter and logical_number start as null and are filled only when the record holds a value;
// the type is given both as hex text and as the raw byte.
nlohmann::json record_json(size_t index, const PartitionRecord& r) {
    nlohmann::json j = {{"index", index},
                        {"start", r.start},
                        {"end", r.end},
                        {"name", record_name(r)},
                        {"is_extended", r.is_extended},
                        {"entry_index", r.entry_index},
                        {"found_by_scan", r.found_by_scan},
                        {"type", type_hex(r.type)},
                        {"type_byte", r.type},
                        {"fs_kind", r.fs_kind},
                        {"file_system", fs_json(r.fs_kind)},
                        {"drive_letter", nullptr},
                        {"online", r.online},
                        {"lost", r.lost},
                        {"in_extended", r.in_extended},
                        {"non_windows", r.non_windows},
                        {"primary_number", r.primary_number},
                        {"logical_number", nullptr},
                        {"volume_text", terminal_text(r.volume_text)},
                        {"active", r.active},
                        {"gpt_entry", r.gpt_entry}};
    // 253 is "no logical drive number" in the record.
    if (r.logical_number != kNoLogicalNumber) j["logical_number"] = r.logical_number;
    // 0 is no letter and 0xFF not determined; a letter is given as its text.
    if (r.drive_letter == 0xFF) j["drive_letter"] = "?";
    else if (r.drive_letter != 0) j["drive_letter"] = std::string(1, static_cast<char>(r.drive_letter));
    return j;
}

nlohmann::json gpt_header_json(const GptHeader& h) {
    return {{"present", h.present},
            {"header_crc_ok", h.header_crc_ok},
            {"sane", h.sane},
            {"entries_read", h.entries_read},
            {"entries_crc_ok", h.entries_crc_ok},
            {"usable", h.usable()},
            {"my_lba", h.my_lba},
            {"alternate_lba", h.alternate_lba},
            {"entries_lba", h.entries_lba},
            {"entry_count", h.entry_count},
            {"entry_size", h.entry_size}};
}

nlohmann::json gpt_entry_json(const GptEntry& e) {
    return {{"slot", e.slot},
            {"number", gpt_partition_number(e)},
            {"type_guid", gpt_guid_text(e.type_guid)},
            {"type_name", gpt_type_name(e.type_guid)},
            {"unique_guid", gpt_guid_text(e.unique_guid)},
            {"name", e.name},
            {"first_lba", e.first_lba},
            {"last_lba", e.last_lba},
            {"attributes", e.attributes}};
}

// The GUID table as read, or null where the disk has none.
nlohmann::json gpt_json(const LayoutState& l) {
    // The header read is the backup when the table came from it; disk_guid and usable_range stay
    // null unless that header is usable, while both headers are always listed.
    const GptDisk& g = l.gpt_table;
    if (!g.found) return nullptr;
    const GptHeader& h = g.from_backup ? g.backup : g.primary;
    nlohmann::json entries = nlohmann::json::array();
    for (const GptEntry& e : g.entries) entries.push_back(gpt_entry_json(e));
    nlohmann::json j = {{"listed", l.gpt_listed},
                        {"disk_guid", nullptr},
                        {"from_backup", g.from_backup},
                        {"primary", gpt_header_json(g.primary)},
                        {"backup", gpt_header_json(g.backup)},
                        {"usable_range", nullptr},
                        {"entries", entries}};
    if (h.usable()) {
        j["disk_guid"] = gpt_guid_text(h.disk_guid);
        j["usable_range"] = {{"first", h.first_usable}, {"last", h.last_usable}};
    }
    return j;
}

int layout(Context& ctx, const std::string& drive) {
    Session& s = *ctx.session;
    const auto id = drive_argument(ctx, drive);
    if (!id) return exit_usage;
    const std::string drive_text = drive_id_text(*id);
    // The drive state is reset before the layout is built; on failure the device path is added to
    // the error when one is known.
    drive_state_reset(s);
    s.remembered_drive = *id;
    s.main.selected_drive_text = drive_text;
    if (!layout_build(s, drive_text, true, LayoutCaller::drive_change)) {
        const auto where = device_path(s, *id);
        report_error(drive_text + " cannot be opened" +
                     (where ? " (" + device_path_text(*where) + ")" : std::string()));
        return exit_operational;
    }
    const LayoutState& l = s.layout;

    if (ctx.json) {
        // The scan and repair dates are read only for the JSON output.
        const DriveDates dates = drive_dates_read(s);
        nlohmann::json records = nlohmann::json::array();
        for (size_t i = 0; i < s.partitions.size(); ++i) records.push_back(record_json(i, s.partitions[i]));
        nlohmann::json doc = {{"drive", drive_text},
                              {"title", terminal_text(s.device.title)},
                              {"highest_sector", s.device.highest_sector},
                              {"transfer_unit", s.device.transfer_unit},
                              {"sector_zero_blank", l.sector_zero_blank},
                              {"volume_layout", l.volume_layout},
                              {"gpt", l.gpt},
                              {"walk_stopped_at", nullptr},
                              {"extended_range", nullptr},
                              {"online_count", l.online_count},
                              {"corrupt_count", l.corrupt_count},
                              {"last_scan", terminal_text(l.scan_date_text)},
                              {"last_repair", terminal_text(l.repair_date_text)},
                              {"last_scan_iso", iso_date_json(dates.last_scan)},
                              {"last_repair_iso", iso_date_json(dates.last_repair)},
                              {"partitions", records},
                              {"gpt_table", gpt_json(l)}};
        doc["device"] = device_facts_json(drive_facts(s, *id));
        // 0 in walk_stopped_at means the walk was not cut short, so the key stays null.
        if (l.walk_stopped_at != 0) doc["walk_stopped_at"] = l.walk_stopped_at;
        if (!l.extended_range_empty)
            doc["extended_range"] = {{"first", l.extended_low}, {"last", l.extended_high}};
        std::cout << doc.dump(2) << "\n";
        return exit_clean;
    }

    print(text_format("%s (%s), highest sector %u, transfer unit %u\n", s.device.title.c_str(),
                      drive_text.c_str(), s.device.highest_sector, s.device.transfer_unit));
    print_device_line(s, *id);
    if (l.volume_layout) print("Read as a volume: its sector 0 is a boot sector\n");
    // gpt_listed means a GUID table copy was read and listed; gpt alone means the disk has one but
    // only the protective table could be shown.
    if (l.gpt_listed) {
        const GptDisk& g = l.gpt_table;
        const GptHeader& h = g.from_backup ? g.backup : g.primary;
        print(text_format("GUID partition table %s, usable sectors %llu to %llu%s\n",
                          gpt_guid_text(h.disk_guid).c_str(),
                          static_cast<unsigned long long>(h.first_usable),
                          static_cast<unsigned long long>(h.last_usable),
                          g.from_backup ? ", read from its backup copy" : ""));
    } else if (l.gpt) {
        print("GUID partition table: no copy of it can be read, so the protective table is listed "
              "as it stands\n");
    }
    // The header widths match the row format below, with the name column fixed at 36 characters.
    print(text_format("%5s  %-36s %10s %10s  %-4s  %-11s  %-6s  %s\n", "Index", "Name", "Start",
                      "End", "Type", "File system", "Letter", "Marks"));
    for (size_t i = 0; i < s.partitions.size(); ++i) {
        const PartitionRecord& r = s.partitions[i];
        // The name goes out as UTF-8 as it is; the rest of the line is ASCII.
        std::string line = text_format("%5zu  ", i) + padded_utf8(record_name(r), 36) +
                           text_format(" %10llu %10llu  0x%02X  %-11s  %-6s  %s",
                                       static_cast<unsigned long long>(r.start),
                                       static_cast<unsigned long long>(r.end), r.type,
                                       fs_text(r.fs_kind).c_str(), letter_text(r.drive_letter).c_str(),
                                       marks_text(r).c_str());
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << "\n";
    }
    // A non-zero walk_stopped_at means the list filled up before that extended table was read.
    if (l.walk_stopped_at != 0)
        print(text_format("The list is full: the extended partition table at sector %llu and the "
                          "partitions it leads to are not listed\n",
                          static_cast<unsigned long long>(l.walk_stopped_at)));
    print(text_format("Online partitions: %u, corrupt partitions: %u\n", l.online_count, l.corrupt_count));
    print("Last scan: " + l.scan_date_text + ", last repair: " + l.repair_date_text + "\n");
    return exit_clean;
}

}  // namespace

void add_layout_command(CLI::App& app, Context& ctx) {
    auto* cmd = app.add_subcommand("layout", "Print the partition list of a drive");
    auto drive = std::make_shared<std::string>();
    cmd->add_option("DRIVE", *drive, "C: or C, Disk 1 or 1, a drive-list text, or an attached path")
        ->required();
    cmd->callback([&ctx, drive] {
        ctx.run = [&ctx, drive] { return layout(ctx, *drive); };
    });
}

}  // namespace halvora::cli
