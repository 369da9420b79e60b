#pragma once
// What a scan does before it starts: the Settings dialog (scan range and the switches the
// checks consult), the Manual Settings question, the Drive Analysis Options dialog that picks
// the scan type, the Diagnostics Wizard, and the two small "Do not show this again" questions.
// The dialogs are state records: the windows forward their events here and show what comes
// back; every message goes through s.ui.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvora {

struct Session;

// The scan-state flags these dialogs set and the scan worker clears at its start.
struct ScanSettingsState {
    // The range applied in the Settings dialog is not the whole disk.
    std::atomic<bool> manual_range{false};
    // The Settings dialog closed since the last scan start; suppresses the Manual Settings question.
    std::atomic<bool> settings_used{false};
    // Applied with "Check for overlapping partitions" ticked; suppresses the Overlapping
    // Partitions question.
    std::atomic<bool> overlap_just_set{false};
};

struct ControlText {
    int control;
    const char* text;
};

// The switches of the Settings dialog in dialog order; hidden ones keep their bit all the same.
struct SettingsSwitch {
    int control;
    const char* caption;
    uint32_t bit;
    bool shown;
};
std::span<const SettingsSwitch> settings_switch_table();
// Every bit the dialog loads and stores.
uint32_t settings_switch_mask();

// The main window's two indicators that follow the settings.
struct SettingsIndicators {
    std::string auto_detect_tip;  // control 1393
    std::string rollback_tip;     // control 1372
    bool auto_detect_on = false;
    bool rollback_on = false;
};
SettingsIndicators settings_indicators(uint32_t settings);

// The first partition record's start and end (held to the last 32-bit sector, where scans
// stop); 0 and 0 while the list is empty.
struct SectorRange {
    uint32_t first = 0;
    uint32_t last = 0;
};
SectorRange whole_disk_range(const Session& s);

// A typed sector number: ASCII digits only (blanks around them allowed), at most 2^32 - 1.
// Anything else is no number at all, never a wrapped or negative one.
std::optional<uint32_t> parse_sector_field(const std::string& text);

// ---- Settings dialog (165) ----

constexpr int kSettingsOk = 1;
constexpr int kSettingsCancel = 2;
constexpr int kSettingsReset = 3;
constexpr int kSettingsHelp = 1101;
constexpr int kSettingsAutoSettings = 1016;
constexpr int kSettingsStartField = 1152;
constexpr int kSettingsLastField = 1554;

struct RangeChoice {
    std::string name;    // the partition record's name
    size_t record = 0;   // its index in the partition list
};

struct SettingsDialog {
    std::string heading = "Drive Scan Settings -";
    std::string drive_text;            // shown after the heading
    std::vector<RangeChoice> choices;  // the "Auto Settings" drop-down
    int selected = -1;                 // index into choices; -1 none
    std::string start_text;
    std::string last_text;
    uint32_t boxes = 0;                // the ticked switches, as settings bits
    bool reset_enabled = false;
    bool open = true;                  // false once OK or Cancel closed it
    // The main window's indicators, refreshed whenever the dialog closes.
    SettingsIndicators indicators;
};

std::span<const ControlText> settings_dialog_tips();

// Loads the dialog from the settings flags, the scan range and the partition list.
SettingsDialog settings_dialog_open(const Session& s);
bool settings_box_ticked(const SettingsDialog& d, uint32_t bit);
// A drop-down choice: its record's start and end go into the fields.
void settings_dialog_choose(const Session& s, SettingsDialog& d, int choice);
// A field typed by the person (not text the dialog wrote itself).
void settings_dialog_edit(SettingsDialog& d, int field, const std::string& text);
// A click on a switch that leaves it `ticked`; applies the interlocks, asking through s.ui.
void settings_dialog_click(Session& s, SettingsDialog& d, uint32_t bit, bool ticked);
// Sets bits 0x22D of the settings at once (Cancel keeps them), the range to the whole disk,
// and reloads the dialog.
void settings_dialog_reset(Session& s, SettingsDialog& d);
// Applies a valid range and the switches and closes; an invalid range shows its message,
// restores the fields and keeps the dialog open. Returns whether it closed.
bool settings_dialog_ok(Session& s, SettingsDialog& d);
// Closes without applying the fields and switches.
void settings_dialog_cancel(Session& s, SettingsDialog& d);

// Asked before the Drive Analysis Options dialog: offers to turn a manual range off. Returns
// whether it was turned off.
bool manual_range_question(Session& s);

// ---- the two small questions with "Do not show this again" ----

// The Overlapping Partitions question (414), asked when overlap detection is on, the question
// is not switched off and the Settings dialog did not just switch it on. NO clears
// check_overlapping; a ticked box switches the question off.
void overlap_question(Session& s);
// The Confirm question (412) after a lost drive scan that found drives, unless switched off.
// Returns whether YES was pressed; a ticked box switches the question off.
bool rescan_question(Session& s);

// ---- Drive Analysis Options dialog (183) ----

constexpr int kAnalysisBootSector = 1488;
constexpr int kAnalysisDriveDiagnostics = 1060;
constexpr int kAnalysisLostDrive = 1123;
constexpr int kAnalysisSettings = 1540;
constexpr int kAnalysisCancel = 2;
constexpr int kAnalysisHelp = 1171;

constexpr const char* kDetectingDriveParameters = "Detecting drive parameters...";

struct AnalysisButton {
    int control;
    const char* label;
    const char* tip;
};
std::span<const AnalysisButton> analysis_options_buttons();
// The description box's text for the control under the pointer (any other control: the
// general text).
const char* analysis_options_description(int control);

struct AnalysisOptionsView {
    std::string heading;                            // control 1130
    std::string background = "Select a scan type -";
};

// Opening the dialog: sets cancel_requested, makes the heading from the drive box's selection
// and takes its text as the scanned drive's name.
AnalysisOptionsView analysis_options_open(Session& s);

enum class AnalysisNext {
    stay,               // the dialog stays open
    start_diagnostics,  // show the status text, then start_diagnostics with this dialog
    lost_drive_scan,    // show the status text, close the dialog, lost_drive_scan on a new thread
    open_settings,      // the Settings dialog over this one
    close,              // close the dialog, nothing started
};

// What the caller does after a button of the dialog: the scan start itself is the caller's.
struct ScanStartDecision {
    AnalysisNext next = AnalysisNext::stay;
    uint64_t scan_type = 0;   // the scan type word to start with
    std::string status_text;  // for the status window before the start; empty: none
};

ScanStartDecision analysis_choose_boot_sector(Session& s);
ScanStartDecision analysis_choose_drive_diagnostics(Session& s);
ScanStartDecision analysis_choose_lost_drive(Session& s);
// Any button by its control identifier (Settings, Cancel and the three scan types).
ScanStartDecision analysis_options_click(Session& s, int control);

// ---- Diagnostics Wizard (399) ----

constexpr int kWizardHealth = 1269;
constexpr int kWizardLost = 1270;
constexpr int kWizardCancel = 2;
constexpr int kWizardShowAtStartup = 1218;

enum WizardChoice : int { wizard_cancelled = 0, wizard_health = 1, wizard_lost = 2 };

struct DiagnosticsWizard {
    bool show_at_startup = true;  // the "Show Wizard at Startup" box
};

std::span<const ControlText> diagnostics_wizard_tips();
const char* diagnostics_wizard_description(int control);
DiagnosticsWizard diagnostics_wizard_open(const Session& s);
// Closing by `control` (1269, 1270, Cancel, or 0 for the window closed): stores the box and
// returns the choice.
int diagnostics_wizard_finish(Session& s, const DiagnosticsWizard& w, int control);
// After choice 2 and a drive confirmed: whether to scan it for lost partitions now.
bool wizard_lost_scan_question(Session& s, const std::string& drive_text);

}  // namespace halvora
