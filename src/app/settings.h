#pragma once
// The settings flags: the one persisted word of option bits, and the per-drive dates.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvora {

struct Session;
struct LocalTime;

enum SettingsBit : uint32_t {
    check_file_systems = 0x1,
    show_all_results = 0x2,
    check_lost_partitions = 0x4,
    check_extended_partitions = 0x8,
    check_non_windows = 0x10,
    rollback_enabled = 0x20,
    always_show_drive_wizard = 0x80,
    no_wizard_at_startup = 0x100,
    scan_bad_sectors = 0x200,
    check_overlapping = 0x800,
    view_drive_map = 0x2000,
    view_statistics = 0x4000,
    auto_detect_lost = 0x8000,
    block_indicator_off = 0x10000,
    no_editor_warning = 0x20000,
    no_drive_map_notice = 0x40000,
    no_rescan_question = 0x80000,
    show_lost_drives = 0x100000,
    no_overlap_question = 0x200000,
    check_bootable = 0x800000,
};

constexpr uint32_t kSettingsStartupOr = 0x322F;
constexpr uint32_t kSettingsProductDefaults = 0x326F;
constexpr uint32_t kSettingsDialogResetOr = 0x22D;

struct SettingsFlagInfo {
    const char* name;   // as the command line and the code name it
    uint32_t mask;
    const char* meaning;
};

// Every named bit, in bit order.
std::span<const SettingsFlagInfo> settings_flag_table();
const SettingsFlagInfo* settings_flag_find(const std::string& name);

// Reads the stored word into s.settings; a missing or damaged store leaves it 0.
// One bit of the flags word, read or changed in place (other threads may read it meanwhile).
bool setting_on(const Session& s, uint32_t bit);
void set_setting(Session& s, uint32_t bit, bool on);

void settings_load(Session& s);
// Stores s.settings. False, with errno telling why, when nothing could be stored; the
// desktop program and the engine commands carry on without (the change is lost at exit), the
// settings command says so.
bool settings_save(Session& s);
// What start-up does to the loaded word: OR 0x322F, bit 16 cleared.
uint32_t settings_startup_amend(uint32_t stored);

struct DriveDates {
    uint64_t last_scan = 0;    // file times; 0 is "never"
    uint64_t last_repair = 0;
};

// The 16-byte entry of the current drive (named by s.drive_entry_name). Missing reads as zeros.
DriveDates drive_dates_read(Session& s);
void drive_dates_write(Session& s, const DriveDates& dates);
// "Mar 7 2026 09:05" for a non-zero file time, "N/A" for zero.
std::string drive_date_text(uint64_t file_time);

}  // namespace halvora
