#pragma once
// The pages a person walks through before anything is written: the Repair Summary (408), the
// Rollback Selection (416) and the rollback file page (358), and the sequence that leads from
// one to the next. Each page is a state record: a window forwards its events to these functions
// and shows what they return; every message goes through s.ui.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

struct Session;
struct DiagnosticResult;
struct RollbackFile;
struct BootDiskPage;

// How a page closed. Leaving a page by its close box counts as cancel.
enum class WizardResult : int { back = 0, cancel = 1, next = 2, boot_disk = 3 };

constexpr int kWizardHelpButton = 1101;
constexpr const char* kWizardHelpTip = "Open Help";

// ---- Repair Summary (408) ----

constexpr int kSummaryList = 1013;
constexpr int kSummaryListWidth = 400;
constexpr int kSummaryText = 1130;
constexpr int kSummaryNext = 3;
constexpr int kSummaryCancel = 2;

struct SummaryRow {
    std::string text;
    bool deleted_partition = false;
    uint64_t sector = 0;  // where the deleted partition starts
};

struct RepairSummary {
    bool rollback_form = false;
    std::string window_title;  // "Rollback Summary" in the rollback form
    std::string heading;       // "Drive Repair -" or "Drive Rollback -"
    std::string drive_name;    // shown after the heading
    std::vector<SummaryRow> rows;
    std::string text;          // control 1130
    bool committed = false;
};

// The row of one result: a deleted partition with its file system and size, or the failure
// with its severity as first recorded, location, check code and sector.
std::string repair_summary_row_text(const DiagnosticResult& r);

// The repair form: one row per result selected for repair (severity above 1, check code other
// than 4, 14 and 41), and the count of errors and lost drives.
RepairSummary repair_summary_open(const Session& s);

// The rollback form, one row per change pair of an open file; sets the main window's status
// line to what is selected for rollback.
RepairSummary rollback_summary_open(Session& s, const RollbackFile& f);

// Next: asks whether to commit the changes; Yes commits. Returns whether the page closes.
bool repair_summary_next(Session& s, RepairSummary& p);
void repair_summary_cancel(RepairSummary& p);

// A click on a row: the sector of the partition to show in the Explore dialog, for a deleted
// partition row (the window opens it unless one is open already, then clears the selection).
std::optional<uint32_t> repair_summary_explore(const RepairSummary& p, size_t row);

// ---- Rollback Selection (416) ----

constexpr int kSelectionRollbackFile = 1121;
constexpr int kSelectionBootDisk = 1122;
constexpr int kSelectionDriveText = 1089;
constexpr int kSelectionExplanation = 1088;
constexpr int kSelectionNext = 1;
constexpr int kSelectionCancel = 2;
constexpr int kSelectionBack = 5;

constexpr const char* kSelectionRollbackFileText =
    "Rollback File: This creates a single file that contains the drive rollback information. "
    "This option is recommended for all non-system drive changes.";
constexpr const char* kSelectionBootDiskText =
    "Boot Disk: This creates a bootable diskette that the system can boot from should it fail "
    "to boot after the drive changes have been made. This option is recommended for all system "
    "drive changes.";
constexpr const char* kSelectionExplanationText =
    "Rollback enables a drive to be rolled back to its original pre-modified state.";

struct RollbackSelection {
    std::string heading = "Select a Rollback type";
    std::string drive_text;          // control 1089
    bool system_drive = false;
    bool boot_disk_checked = false;  // otherwise Rollback File is checked
    bool back_shown = false;
};

RollbackSelection rollback_selection_open(const Session& s, bool system_drive, bool back_button);
// Next with the checked choice; on a system drive a Rollback File choice is questioned first.
WizardResult rollback_selection_next(Session& s, const RollbackSelection& p);

// ---- Create a Rollback File (358), and its open form for the rollback command ----

constexpr int kFilePath = 1005;
constexpr int kFileBrowse = 1012;
constexpr int kFileDriveText = 1090;
constexpr int kFileDescription = 1462;
constexpr int kFileFinish = 1;
constexpr int kFileCancel = 2;
constexpr int kFileBack = 5;

struct RollbackFilePage {
    bool open_mode = false;
    std::string window_title;    // "Drive selected for Rollback" in the open form
    std::string heading;         // "Create a Rollback File -" or "Drive Rollback -"
    std::string drive_text;      // control 1090
    std::string description;     // control 1462
    std::string finish_label;    // "Finish" or "Next"
    std::string finish_tip;
    std::string browse_tip;
    bool back_shown = true;
    std::string path;            // the edit control
    std::string pending_log_line;  // "Rollback file created at: %s\r\n" once finished
};

RollbackFilePage rollback_file_page_open(const Session& s, bool open_mode,
                                         const std::string& path);
// Finish (Next) is enabled while the path holds more than one character.
bool rollback_file_page_finish_enabled(const RollbackFilePage& p);
// The save dialog (create form) or open dialog (open form); a chosen path replaces the text.
void rollback_file_page_browse(Session& s, RollbackFilePage& p);
// Finish or Next: the result once the page closes, nothing while it stays open (an empty path
// browses; each failed check has shown its message).
std::optional<WizardResult> rollback_file_page_finish(Session& s, RollbackFilePage& p);
// Cancel empties the path.
WizardResult rollback_file_page_cancel(RollbackFilePage& p);

// ---- the sequence ----

enum class WizardPage { repair_summary, rollback_selection, rollback_file, boot_disk, done, cancelled };

struct RollbackWizard {
    WizardPage page = WizardPage::repair_summary;
    bool system_drive = false;
    bool back_button = false;      // whether the Rollback Selection offers Back
    std::string path;              // the rollback file; empty when cancelled
    std::string pending_log_line;  // logged by the caller after its run
    // How large the run's rollback file may grow, for the boot-disk page; 0 when not known.
    uint64_t expected_rollback_bytes = 0;
};

// The repair engine's sequence: from the Repair Summary, with Back on the Rollback Selection.
RollbackWizard rollback_wizard_for_repair(bool system_drive);
// The disk editor's: from the Rollback Selection, without Back.
RollbackWizard rollback_wizard_for_editor(bool system_drive);

// The page after `page` closed with `result` (the summary: next when committed, cancel when
// not). A Back with no page to go back to cancels.
WizardPage wizard_next_page(const RollbackWizard& w, WizardResult result);

// How the pages are shown: the desktop program runs its dialogs, forwarding their events to
// the page functions above; the command line and tests answer directly. Each returns how its
// page closed (the summary: whether it committed).
struct WizardPages {
    std::function<bool(Session&, RepairSummary&)> summary;
    std::function<WizardResult(Session&, RollbackSelection&)> selection;
    std::function<WizardResult(Session&, RollbackFilePage&)> file;
    // The "Create a Boot Disk" page (boot_disk.h); without it, choosing a boot disk tells the
    // person it is not available and cancels.
    std::function<WizardResult(Session&, BootDiskPage&)> boot_disk;
};

constexpr const char* kBootDiskUnavailableText =
    "Creating a Boot Disk is not available yet.\r\nNothing has been written to the drive. Choose "
    "Rollback File to keep the rollback information in a file.";
constexpr const char* kBootDiskUnavailableCaption = "Information";

// Runs the sequence from w.page until it is done or cancelled. The file page opens with the
// default rollback path of the selected drive. Choosing a boot disk runs pages.boot_disk, or
// without one tells the person it is not available and cancels. Returns true when done: w.path holds the file to create and
// w.pending_log_line the line to log after the run. A file page that reports Next without its
// finish having accepted the path counts as cancelled. A cancelled sequence leaves w.path empty.
bool rollback_wizard_run(Session& s, RollbackWizard& w, const WizardPages& pages);

// Logs the line the wizard left, if any.
void rollback_wizard_log_pending(Session& s, const RollbackWizard& w);

}  // namespace halvora
