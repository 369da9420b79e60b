/*
 * Holds the logic behind the scan Settings dialog, the Drive Analysis Options window and the
 * diagnostics wizard, plus the questions asked before a scan starts. The Settings dialog is a
 * plain SettingsDialog value. settings_dialog_open fills it from the session, the choose, edit and
 * click calls change only the dialog, and settings_dialog_ok writes its range and ticked boxes
 * back, while cancel discards them. The analysis options and wizard clicks return a
 * ScanStartDecision or a wizard code and leave the scan itself to the caller. The shared state is
 * the s.settings bit word, changed through fetch_or and fetch_and, the scan range in s.layout and
 * the flags in s.scan_settings.
 */
#include "diagnostics/scan_settings.h"

#include <algorithm>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/progress.h"
#include "disk/drive_list.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "ui/ui.h"

namespace halvora {

namespace {

// Each row ties a dialog control to one s.settings bit. settings_switch_mask ORs the bits of all
// rows, so the dialog's boxes, and what OK writes back, cover only these bits.
constexpr SettingsSwitch kSwitches[] = {
    {1305, "Scan for bad sectors", scan_bad_sectors, true},
    {1018, "Create rollback files", rollback_enabled, true},
    {1019, "Check for Lost Partitions", check_lost_partitions, true},
    {1362, "Check for overlapping partitions", check_overlapping, true},
    {1030, "Check for bootable partitions", check_bootable, true},
    {1340, "Check Extended Partitions", check_extended_partitions, false},
    {1032, "Check File System Validity", check_file_systems, false},
    {1383, "Check non windows partitions", check_non_windows, false},
};

constexpr ControlText kSettingsTips[] = {
    {kSettingsOk, "Apply changes"},
    {kSettingsCancel, "Cancel"},
    {kSettingsReset, "Reset"},
    {kSettingsHelp, "Open Help"},
};

// The captions use "\r\n" to break onto two lines; the Help button has an empty caption.
constexpr AnalysisButton kAnalysisButtons[] = {
    {kAnalysisBootSector, "Boot Sector\r\nAnalysis", "Boot sector analysis"},
    {kAnalysisDriveDiagnostics, "Drive\r\nDiagnostics", "Drive health diagnostics"},
    {kAnalysisLostDrive, "Lost Drive\r\nScan", "Lost partition scan"},
    {kAnalysisSettings, "Settings", "Manually select drive scan settings"},
    {kAnalysisCancel, "Cancel", "Cancel"},
    {kAnalysisHelp, "", "Open Help"},
};

constexpr ControlText kWizardTips[] = {
    {kWizardHealth, "Drive health diagnostics & repair"},
    {kWizardLost, "Lost partition recovery"},
    {kWizardCancel, "Cancel Wizard"},
};

// Both the overlap question and the rescan question use this check box text; ticking it sets that
// question's suppress bit.
constexpr const char* kDoNotShowAgain = "Do not show this again";

// The drive text up to its "(", or all of it.
std::string cut_at_parenthesis(const std::string& text) {
    // find returns npos when there is no "(", and substr(0, npos) keeps the whole text. "Disk 1
    // (C:)" gives "Disk 1 ", with its trailing space kept.
    return text.substr(0, text.find('('));
}

// Bits are cleared by ANDing with their complement, so bits outside `bits` keep their value in
// either branch.
void set_bits(Session& s, uint32_t bits, bool on) {
    if (on) s.settings.fetch_or(bits);
    else s.settings.fetch_and(~bits);
}

void tick_box(SettingsDialog& d, uint32_t bit, bool ticked) {
    if (ticked) d.boxes |= bit;
    else d.boxes &= ~bit;
}

// The fields show the range; the drop-down shows the record that spans exactly that range.
void show_range(const Session& s, SettingsDialog& d, uint32_t first, uint32_t last) {
    d.start_text = text_format("%u", first);
    d.last_text = text_format("%u", last);
    // -1 means that no drop-down entry matches. The first entry whose record spans exactly first
    // to last wins, and records past the end of s.partitions are skipped.
    d.selected = -1;
    for (size_t i = 0; i < d.choices.size(); ++i) {
        const size_t record = d.choices[i].record;
        if (record < s.partitions.size() && s.partitions[record].start == first &&
            s.partitions[record].end == last) {
            d.selected = static_cast<int>(i);
            break;
        }
    }
}

void dialog_closed(Session& s, SettingsDialog& d) {
    // OK and Cancel both set settings_used, which keeps manual_range_question silent afterwards.
    d.open = false;
    d.indicators = settings_indicators(s.settings);
    s.scan_settings.settings_used = true;
}

ScanStartDecision start_with(Session& s, uint64_t scan_type, AnalysisNext next) {
    s.diag.scan_type = scan_type;
    // Every scan start built here carries kDetectingDriveParameters as its third field.
    return {next, scan_type, kDetectingDriveParameters};
}

}  // namespace

std::span<const SettingsSwitch> settings_switch_table() { return kSwitches; }

uint32_t settings_switch_mask() {
    uint32_t mask = 0;
    for (const SettingsSwitch& sw : kSwitches) mask |= sw.bit;
    return mask;
}

SettingsIndicators settings_indicators(uint32_t settings) {
    SettingsIndicators i;
    i.auto_detect_on = (settings & auto_detect_lost) != 0;
    i.rollback_on = (settings & rollback_enabled) != 0;
    i.auto_detect_tip = i.auto_detect_on ? "Auto-detect lost partitions - Enabled"
                                         : "Auto-detect lost partitions - Disabled";
    i.rollback_tip = i.rollback_on ? "Rollback - Enabled" : "Rollback - Disabled";
    return i;
}

SectorRange whole_disk_range(const Session& s) {
    // With no partition records the range is the default SectorRange. Record 0's end is taken as
    // the disk's last sector. An end of 5,000,000,000 is clamped to 4,294,967,295.
    if (s.partitions.empty()) return {};
    // Scans count sectors in 32 bits: a larger disk is scanned up to the last sector they reach.
    return {0, static_cast<uint32_t>(std::min<uint64_t>(s.partitions[0].end, UINT32_MAX))};
}

std::optional<uint32_t> parse_sector_field(const std::string& text) {
    // Text that parse_decimal rejects gives nullopt, and so does "4294967296", which is one more
    // than fits in 32 bits.
    const std::optional<uint64_t> v = parse_decimal(text);
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::span<const ControlText> settings_dialog_tips() { return kSettingsTips; }

SettingsDialog settings_dialog_open(const Session& s) {
    SettingsDialog d;
    d.drive_text = s.main.selected_drive_text;
    for (size_t i = 0; i < s.partitions.size(); ++i) {
        const PartitionRecord& p = s.partitions[i];
        // Records whose end is exactly start + 1 get no drop-down entry. The sum is taken in 64
        // bits, so a start of UINT32_MAX cannot wrap to 0.
        if (uint64_t{p.end} != uint64_t{p.start} + 1) d.choices.push_back({p.name, i});
    }
    // The boxes start as the current settings, limited to the switch bits.
    d.boxes = s.settings & settings_switch_mask();
    show_range(s, d, s.layout.scan_first, s.layout.scan_last);
    d.indicators = settings_indicators(s.settings);
    return d;
}

bool settings_box_ticked(const SettingsDialog& d, uint32_t bit) { return (d.boxes & bit) != 0; }

void settings_dialog_choose(const Session& s, SettingsDialog& d, int choice) {
    // An out-of-range choice, or an entry whose record no longer exists, leaves the dialog
    // unchanged.
    if (choice < 0 || static_cast<size_t>(choice) >= d.choices.size()) return;
    const size_t record = d.choices[static_cast<size_t>(choice)].record;
    if (record >= s.partitions.size()) return;
    d.start_text = text_format("%llu", static_cast<unsigned long long>(s.partitions[record].start));
    d.last_text = text_format("%llu", static_cast<unsigned long long>(s.partitions[record].end));
    d.selected = choice;
    d.reset_enabled = true;
}

void settings_dialog_edit(SettingsDialog& d, int field, const std::string& text) {
    // Only the start and last fields are handled. Any other field id returns before the selection
    // is cleared.
    if (field == kSettingsStartField) d.start_text = text;
    else if (field == kSettingsLastField) d.last_text = text;
    else return;
    // Typed text need not match any record, so the drop-down selection is dropped.
    d.selected = -1;
    d.reset_enabled = true;
}

void settings_dialog_click(Session& s, SettingsDialog& d, uint32_t bit, bool ticked) {
    tick_box(d, bit, ticked);
    // Unticking rollback asks first, and answering No ticks the box again.
    if (bit == rollback_enabled && !ticked) {
        const bool sure = ui_confirm(
            s.ui,
            "Rollback has been disabled. You will not be able to reverse any changes once these "
            "have been committed to the drive.  Are you sure you want to proceed?",
            "Confirm", Icon::warning);
        if (!sure) tick_box(d, rollback_enabled, true);
    } else if (bit == check_lost_partitions && !ticked && settings_box_ticked(d, check_overlapping)) {
        ui_inform(s.ui,
                  "To disable the check for lost partitions, the check for overlapping partitions "
                  "will be disabled also.",
                  "Settings", Icon::warning);
        tick_box(d, check_overlapping, false);
    } else if (bit == check_overlapping && ticked && !settings_box_ticked(d, check_lost_partitions)) {
        ui_inform(s.ui,
                  "To check for overlapping partitions, the check for lost partitions will be "
                  "enabled also.",
                  "Settings", Icon::warning);
        tick_box(d, check_lost_partitions, true);
    }
}

void settings_dialog_reset(Session& s, SettingsDialog& d) {
    // The OR only switches bits on, so no bit of s.settings is cleared by a reset.
    s.settings.fetch_or(kSettingsDialogResetOr);
    const SectorRange whole = whole_disk_range(s);
    s.layout.scan_first = whole.first;
    s.layout.scan_last = whole.last;
    // The dialog is rebuilt from the session, which throws away unsaved box and field changes and
    // puts reset_enabled and selected back to what settings_dialog_open gives.
    d = settings_dialog_open(s);
}

bool settings_dialog_ok(Session& s, SettingsDialog& d) {
    const std::optional<uint32_t> first = parse_sector_field(d.start_text);
    const std::optional<uint32_t> last = parse_sector_field(d.last_text);
    const uint32_t disk_end = whole_disk_range(s).last;
    // The range must lie inside the disk, and last must be strictly greater than first. With
    // disk_end 1000, 0 to 1000 passes, while 500 to 500 and 600 to 400 fail.
    const bool valid = first && last && *first <= disk_end && *last <= disk_end &&
                       *last >= *first && *first != *last;
    if (!valid) {
        ui_inform(s.ui, "Please select a valid start and end sector value.", "Invalid selection",
                  Icon::warning);
        // On failure the fields show the saved range again and the dialog stays open, since false
        // is returned.
        show_range(s, d, s.layout.scan_first, s.layout.scan_last);
        d.reset_enabled = true;
        return false;
    }
    s.layout.scan_first = *first;
    s.layout.scan_last = *last;
    // manual_range is only set here. manual_range_question is what clears it.
    if (*first != 0 || *last != disk_end) s.scan_settings.manual_range = true;
    const uint32_t mask = settings_switch_mask();
    // Unticked switch bits are cleared before ticked ones are set. Bits outside the mask, such as
    // the question suppress bits, keep their value.
    set_bits(s, mask & ~d.boxes, false);
    set_bits(s, mask & d.boxes, true);
    // overlap_just_set keeps overlap_question from asking about a setting that was just chosen.
    if (settings_box_ticked(d, check_overlapping)) s.scan_settings.overlap_just_set = true;
    dialog_closed(s, d);
    return true;
}

void settings_dialog_cancel(Session& s, SettingsDialog& d) {
    dialog_closed(s, d);
}

bool manual_range_question(Session& s) {
    ScanSettingsState& st = s.scan_settings;
    // The question is asked only for a manual range, and only when the Settings dialog has not
    // been closed since.
    if (!st.manual_range || st.settings_used) return false;
    if (!ui_confirm(s.ui, "Manual Settings are enabled. Do you wish to turn them off?",
                    "Manual Settings", Icon::information))
        return false;
    // Answering Yes restores the whole disk range and returns true. Any other answer returns false
    // and changes nothing.
    st.manual_range = false;
    s.layout.scan_first = 0;
    s.layout.scan_last = whole_disk_range(s).last;
    return true;
}

void overlap_question(Session& s) {
    const uint32_t settings = s.settings;
    // The question is skipped when overlap checking is off, when it has been suppressed, or when
    // it was just ticked in the dialog.
    if (!(settings & check_overlapping) || (settings & no_overlap_question) ||
        s.scan_settings.overlap_just_set)
        return;
    const Reply r = s.ui.ask({"Detection of overlapping partitions is enabled. Would you like to "
                              "retain this function?",
                              "Overlapping Partitions", Icon::warning, Buttons::yes_no,
                              kDoNotShowAgain, Answer::no});
    // The default answer is No, and any answer other than Yes switches overlap checking off. The
    // lost partition check is left as it is.
    if (r.answer != Answer::yes) set_bits(s, check_overlapping, false);
    if (r.checked) set_bits(s, no_overlap_question, true);
}

bool rescan_question(Session& s) {
    // A suppressed question counts as declined, so no rescan runs.
    if (s.settings & no_rescan_question) return false;
    const Reply r = s.ui.ask({"A diagnostic scan may detect additional lost partitions. Would you "
                              "like to run a diagnostic scan now?",
                              "Confirm", Icon::information, Buttons::yes_no, kDoNotShowAgain,
                              Answer::no});
    if (r.checked) set_bits(s, no_rescan_question, true);
    return r.answer == Answer::yes;
}

std::span<const AnalysisButton> analysis_options_buttons() { return kAnalysisButtons; }

const char* analysis_options_description(int control) {
    switch (control) {
    case kAnalysisBootSector:
        return "Boot sector and system area analysis\r\n\r\nScan the partition table/boot sector/"
               "\r\nsystem area for errors, corrupted, lost\r\nor invalid values.\r\n\r\n"
               "Scan Performance - Fast";
    case kAnalysisDriveDiagnostics:
        return "Complete drive health diagnostics\r\n\r\nScan the drive for corrupted, lost or"
               "\r\ninvalid partition table values, bad blocks,\r\ndrive errors, lost partitions, "
               "etc.\r\n\r\nScan performance - Extensive";
    case kAnalysisLostDrive:
        return "Deleted/Lost Partition Scan\r\n\r\nPartition table analysis for lost or deleted "
               "partitions.\r\n\r\n\r\nScan Performance - Fast";
    case kAnalysisSettings:
        return "Manually Select:\r\n\r\nStart and End Sectors\r\nEnable/Disable Rollback\r\n"
               "Diagnostic types\r\nDeleted Partition Detection";
    default:
        return "Select a drive health diagnostic scan:\r\n\r\nBoot Sector Analysis - Fast\r\n"
               "Drive Diagnostics - Extensive\r\nLost Drive Scan - Fast\r\n\r\n"
               "Settings - Manual override";
    }
}

AnalysisOptionsView analysis_options_open(Session& s) {
    const DriveList& list = s.drives;
    // cancel_requested is set on every call, before the selection is checked.
    s.main.cancel_requested = true;
    AnalysisOptionsView v;
    // Without a valid drive selection the view comes back empty and no progress drive name is set.
    if (list.selected < 0 || static_cast<size_t>(list.selected) >= list.entries.size()) return v;
    v.heading = cut_at_parenthesis(drive_long_caption(list, list.selected));
    progress_set_drive_name(s, list.entries[static_cast<size_t>(list.selected)].text);
    return v;
}

ScanStartDecision analysis_choose_boot_sector(Session& s) {
    const SectorRange whole = whole_disk_range(s);
    // Any range other than the whole disk needs confirming. Answering No returns a default
    // decision and logs nothing.
    if ((s.layout.scan_first != whole.first || s.layout.scan_last != whole.last) &&
        !ui_confirm(s.ui,
                    "Sector selection range is ignored for this scan type. Are you sure you want to "
                    "proceed?",
                    "Confirm", Icon::warning))
        return {};
    log_append(s, "\r\n");
    log_append(s, "Boot Sector Analysis Selected\r\n");
    return start_with(s, kScanTypeBootSector, AnalysisNext::start_diagnostics);
}

ScanStartDecision analysis_choose_drive_diagnostics(Session& s) {
    // Drive Diagnostics asks the overlap question before the scan type is set.
    overlap_question(s);
    log_append(s, "\r\n");
    log_append(s, "Drive Diagnostics Selected\r\n");
    return start_with(s, kScanTypeDriveDiagnostics, AnalysisNext::start_diagnostics);
}

ScanStartDecision analysis_choose_lost_drive(Session& s) {
    // A Lost Drive Scan needs check_lost_partitions. Declining to enable it ends with a message
    // and a default decision.
    if (!(s.settings & check_lost_partitions)) {
        if (!ui_confirm(s.ui,
                        "Detecting lost partitions has been disabled.\r\nWould you like to enable "
                        "this function?",
                        "Manual Settings", Icon::information)) {
            ui_inform(s.ui, "Lost partition detection is disabled. The scan has been cancelled.",
                      "Lost Drive Scan", Icon::none);
            return {};
        }
        set_bits(s, check_lost_partitions, true);
    }
    // The lost drive scan sets its own scan type when it runs.
    return {AnalysisNext::lost_drive_scan, kScanTypeLostDrive, kDetectingDriveParameters};
}

ScanStartDecision analysis_options_click(Session& s, int control) {
    switch (control) {
    case kAnalysisBootSector: return analysis_choose_boot_sector(s);
    case kAnalysisDriveDiagnostics: return analysis_choose_drive_diagnostics(s);
    case kAnalysisLostDrive: return analysis_choose_lost_drive(s);
    // Settings and Cancel leave s.diag.scan_type unchanged; Cancel also sets cancel_requested.
    case kAnalysisSettings: return {AnalysisNext::open_settings, 0, {}};
    case kAnalysisCancel:
        s.main.cancel_requested = true;
        return {AnalysisNext::close, 0, {}};
    default: return {};
    }
}

std::span<const ControlText> diagnostics_wizard_tips() { return kWizardTips; }

const char* diagnostics_wizard_description(int control) {
    switch (control) {
    case kWizardHealth:
        return "Drive Health Diagnostics:\r\n\r\nDrive health analysis.\r\nCorrupt drive repair."
               "\r\nOptimize drive health.\r\nLost partition analysis.";
    case kWizardLost:
        return "Lost Partition Recovery:\r\n\r\nDrive analysis for lost or\r\ndeleted partitions."
               "\r\nExplore deleted drives.\r\nRecover deleted drives.";
    default:
        return "Select a diagnostics and\r\nrecovery mode:\r\n\r\nDrive Health Diagnostics\r\n"
               "& Repair.\r\n\r\nLost Partition Recovery.";
    }
}

DiagnosticsWizard diagnostics_wizard_open(const Session& s) {
    return {(s.settings & no_wizard_at_startup) == 0};
}

int diagnostics_wizard_finish(Session& s, const DiagnosticsWizard& w, int control) {
    // The startup choice is saved on every finish, including Cancel.
    set_bits(s, no_wizard_at_startup, !w.show_at_startup);
    if (control == kWizardHealth) return wizard_health;
    if (control == kWizardLost) return wizard_lost;
    return wizard_cancelled;
}

bool wizard_lost_scan_question(Session& s, const std::string& drive_text) {
    // The cut text ends with the space before "(", which separates the drive name from "has been".
    return ui_confirm(s.ui,
                      cut_at_parenthesis(drive_text) +
                          "has been selected for lost partition analysis.\r\nWould you like to "
                          "scan the drive now?",
                      "Confirm", Icon::information);
}

}  // namespace halvora
