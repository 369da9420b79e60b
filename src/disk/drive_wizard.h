#pragma once
// The Drive Wizard (dialog 400): the guided way to choose the drive to work on. It lists the
// drives, reads the chosen drive's layout at once, describes it, and hands the choice back to
// the main window's drive box. The window only shows this record and forwards its events.
#include <functional>
#include <span>
#include <string>

#include "disk/drive_list.h"

namespace halvora {

struct Session;

constexpr const char* kDriveWizardCaption = "Drive Wizard";
constexpr const char* kDriveWizardHeading = "Select a drive";

// Control identifiers of dialog 400. Next and Cancel are the dialog's OK and Cancel.
constexpr int kDriveWizardNext = 1;
constexpr int kDriveWizardCancel = 2;
constexpr int kDriveWizardProperties = 1007;
constexpr int kDriveWizardHelp = 1101;
constexpr int kDriveWizardRefresh = 1102;
constexpr int kDriveWizardLabel = 1130;
constexpr int kDriveWizardDescription = 1271;

constexpr const char* kDriveWizardNoDrive = "Please select a drive";
constexpr const char* kDriveWizardListedAs =
    "Drives are listed as:\r\n\r\nLogical Drives.\r\nRemovable Drives.\r\nPhysical Drives.";

struct DriveWizardTip {
    int control;
    const char* text;
};

// The tool tips of the wizard's buttons.
std::span<const DriveWizardTip> drive_wizard_tips();

// What the wizard asks of the main window's drive box and views. Each may be empty (a front
// end without a main window, the tests): the wizard then works on s.drives alone.
struct DriveBoxHooks {
    // Finds the entry whose text is exactly `text` and selects it; false when there is none.
    // Selecting here must not start the main window's own drive change.
    std::function<bool(const std::string& text)> select;
    // The label under the drive box.
    std::function<void(const std::string& text)> set_selection_label;
    // Leaves the drive box with nothing selected.
    std::function<void()> clear_selection;
    // The main window's last-scan and last-repair date texts.
    std::function<void(const std::string& last_scan, const std::string& last_repair)> set_dates;
    // The results list and the drive view (map, statistics) redraw from the session.
    std::function<void()> redraw;
    // "View drive properties" with the window on top (the wizard) as owner.
    std::function<void()> run_properties;
    // The main window's "View drive properties" button.
    std::function<void(bool enabled)> enable_properties;
    // The main window re-applies its command states.
    std::function<void()> update_commands;
    // s.drives was rebuilt while the wizard is open: the drive box refills from it.
    std::function<void()> list_rebuilt;
};

struct DriveWizard {
    DriveList list;                     // the wizard's own copy of the drive list
    int chosen = -1;                    // position chosen in `list`; -1 none
    std::string label = kDriveWizardNoDrive;  // control 1130
    std::string description;            // control 1271
    // The chosen drive's device, as the system knows it ("/dev/sdb: ..."), below the
    // description; empty when none is chosen or nothing is known.
    std::string device;
    bool next_enabled = false;
    bool properties_enabled = false;
    int default_button = kDriveWizardCancel;  // Next or Cancel; the focus goes with it
    // The long caption of the chosen drive, for the scan's headings.
    std::string long_caption;
    // The wizard open mark: suppresses the gap searches of the layout.
    bool open = false;
    int outcome = 0;                    // 0 cancelled, 1 a drive chosen
    bool close = false;                 // the window is to close now
};

// Opening: sets the open mark, rebuilds the drive list (the main window's and the wizard's)
// and puts the "Drives are listed as:" text into the description.
void drive_wizard_open(Session& s, DriveWizard& w, const DriveBoxHooks& box);

// An entry of the wizard's list was chosen: a header resets the drive; a drive has its layout
// read (asking to try again while it is not ready) and is described.
void drive_wizard_choose(Session& s, DriveWizard& w, const DriveBoxHooks& box, int position);

// "Next": outcome 1 and the window closes once the chosen drive is selected in the drive box;
// outcome 0 and the window stays open when the box does not hold it.
void drive_wizard_next(Session& s, DriveWizard& w, const DriveBoxHooks& box);

// The properties button: selects the drive as "Next" does and shows its properties. The window
// stays open.
void drive_wizard_properties(Session& s, DriveWizard& w, const DriveBoxHooks& box);

// "Cancel" (also the close box and Escape): outcome 0. A chosen drive stays selected in the
// drive box; the window stays open only when the box does not hold it.
void drive_wizard_cancel(Session& s, DriveWizard& w, const DriveBoxHooks& box);

// The refresh button: rebuilds the drive list with nothing chosen. `shown` (may be empty) is
// called with the "Refreshing drive list..." state before the rebuild, for the window to show it.
void drive_wizard_refresh(Session& s, DriveWizard& w, const DriveBoxHooks& box,
                          const std::function<void(const DriveWizard&)>& shown = {});

// Closing: clears the open mark and sets the main window's properties button by its drive box.
void drive_wizard_close(Session& s, DriveWizard& w, const DriveBoxHooks& box);

// The description of a drive whose layout was just read with the device kept open: the entry's
// text, its file system, total sectors and size. Closes the kept device.
std::string drive_wizard_describe(Session& s, const std::string& entry_text);

}  // namespace halvora
