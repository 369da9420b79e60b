/*
 * Persists the session's settings word and each drive's scan and repair dates in the settings
 * store as little-endian bytes, and maps flag names to their bits. The word is an atomic, so
 * single bits change through atomic or and and while other threads read it. Loading, by contrast,
 * replaces the whole word. Dates are formatted for display from file times.
 */
#include "app/settings.h"

#include <array>
#include <cstdio>

#include "app/session.h"
#include "platform/clock.h"
#include "platform/settings_store.h"

namespace halvora {

namespace {

constexpr const char* kSettingsEntry = "Halvora_Settings";

// The array size must equal the number of entries, and the entries follow the bit values so the
// table stays in bit order.
constexpr std::array<SettingsFlagInfo, 20> kFlags{{
    {"check_file_systems", check_file_systems, "Check File System Validity"},
    {"show_all_results", show_all_results, "Show All"},
    {"check_lost_partitions", check_lost_partitions, "Check for Lost Partitions"},
    {"check_extended_partitions", check_extended_partitions, "Check Extended Partitions"},
    {"check_non_windows", check_non_windows, "Check non windows partitions"},
    {"rollback_enabled", rollback_enabled, "Create rollback files"},
    {"always_show_drive_wizard", always_show_drive_wizard, "Always show Drive Wizard"},
    {"no_wizard_at_startup", no_wizard_at_startup, "Do not show the Diagnostics Wizard at startup"},
    {"scan_bad_sectors", scan_bad_sectors, "Scan for bad sectors"},
    {"check_overlapping", check_overlapping, "Check for overlapping partitions"},
    {"view_drive_map", view_drive_map, "Drive Map tab selected"},
    {"view_statistics", view_statistics, "Statistics tab selected (when Drive Map is not)"},
    {"auto_detect_lost", auto_detect_lost, "Detect Lost Partitions Automatically"},
    {"block_indicator_off", block_indicator_off, "Block indicator disabled"},
    {"no_editor_warning", no_editor_warning, "Do not show the disk editor warning"},
    {"no_drive_map_notice", no_drive_map_notice, "Do not show the Drive Map notice"},
    {"no_rescan_question", no_rescan_question,
     "Do not offer a diagnostic scan after a lost drive scan"},
    {"show_lost_drives", show_lost_drives, "Show Lost Drives"},
    {"no_overlap_question", no_overlap_question,
     "Do not ask whether to retain overlapping-partition detection"},
    {"check_bootable", check_bootable, "Check for bootable partitions"},
}};

// Folds upper case to lower and hyphens to underscores, so "Show-All-Results" matches
// show_all_results.
char fold(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c == '-') return '_';
    return c;
}

// Writes the low `count` bytes of v, least significant first: 0x1234 with count 4 gives bytes 34
// 12 00 00.
std::string le_bytes(uint64_t v, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// The inverse of le_bytes: it reads from the last byte back, so the byte at `at` ends up least
// significant. The caller must ensure that `count` bytes exist from `at`.
uint64_t le_value(const std::string& in, size_t at, int count) {
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

std::span<const SettingsFlagInfo> settings_flag_table() { return kFlags; }

// Lengths are compared first. Only the given name is folded, so table names must already be lower
// case with underscores.
const SettingsFlagInfo* settings_flag_find(const std::string& name) {
    for (const SettingsFlagInfo& f : kFlags) {
        const std::string_view candidate(f.name);
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) same = fold(name[i]) == candidate[i];
        if (same) return &f;
    }
    return nullptr;
}

bool setting_on(const Session& s, uint32_t bit) { return (s.settings.load() & bit) != 0; }

void set_setting(Session& s, uint32_t bit, bool on) {
    if (on) s.settings.fetch_or(bit);
    else s.settings.fetch_and(~bit);
}

void settings_load(Session& s) {
    const std::optional<std::string> v = settings_store_get(s.paths.config_dir, kSettingsEntry);
    // A missing entry, or one that is not exactly 4 bytes, resets the word to 0.
    s.settings = v && v->size() == 4 ? static_cast<uint32_t>(le_value(*v, 0, 4)) : 0u;
}

bool settings_save(Session& s) {
    return settings_store_put(s.paths.config_dir, kSettingsEntry, le_bytes(s.settings.load(), 4));
}

uint32_t settings_startup_amend(uint32_t stored) {
    // Forces the bits of kSettingsStartupOr on and block_indicator_off off, whatever was stored.
    return (stored | kSettingsStartupOr) & ~static_cast<uint32_t>(block_indicator_off);
}

DriveDates drive_dates_read(Session& s) {
    const std::optional<std::string> v =
        settings_store_get(s.paths.config_dir, s.drive_entry_name);
    // Anything but exactly 16 bytes reads as both dates zero.
    if (!v || v->size() != 16) return {};
    // The first 8 bytes hold the last scan and the next 8 the last repair, matching the order
    // drive_dates_write uses.
    return {le_value(*v, 0, 8), le_value(*v, 8, 8)};
}

void drive_dates_write(Session& s, const DriveDates& dates) {
    settings_store_put(s.paths.config_dir, s.drive_entry_name,
                       le_bytes(dates.last_scan, 8) + le_bytes(dates.last_repair, 8));
}

std::string drive_date_text(uint64_t file_time) {
    if (file_time == 0) return "N/A";
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const LocalTime t = local_from_file_time(file_time);
    // A month outside 1 to 12 prints an empty name instead of indexing past the table.
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "";
    char text[64];
    // %.2i pads the hour and minute to two digits, so 9:5 prints as 09:05; the day and year are
    // not padded.
    std::snprintf(text, sizeof text, "%s %i %i %.2i:%.2i", month, t.day, t.year, t.hour,
                  t.minute);
    return text;
}

}  // namespace halvora
