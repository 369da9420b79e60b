#pragma once
// The disk editor: the four entries of a partition table or the parameter block of a FAT or
// NTFS boot sector, changed field by field, or a block of four sectors cleared, with the same
// rollback protection and event log as a repair. A plain state record: the dialog and the
// command line forward their events to these functions and show what the record holds.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "disk/drive_id.h"
#include "editor/editor_fields.h"

namespace halvora {

struct Session;
struct Device;
struct WizardPages;

constexpr uint32_t kEditorBlockSectors = 4;
constexpr uint32_t kEditorDisplaySectors = 16;

constexpr const char* kEditorWarningText =
    "WARNING! Incorrect use of the Editor can cause data loss. If you are not familiar with disk "
    "file system structures then it is recommended that you do not use this function.";
constexpr const char* kEditorWarningQuestion = "Are you sure you want to continue?";
constexpr const char* kEditorWarningCheck = "Do not show this again";
constexpr const char* kEditorInvalidCaption = "Invalid Value";
constexpr const char* kEditorFailedText = "An error occured when applying changes to the disk.";
constexpr const char* kEditorFailedCaption = "Update Failed";

constexpr const char* kEditorCaption = "Disk Editor";
constexpr const char* kEditorChoiceLabel = "What would you like to edit?";

// The dialog's push buttons. Apply, Cancel and Reset carry the numbers the other dialogs give
// them; Zero Sector's number is the program's own.
constexpr int kEditorApply = 1;
constexpr int kEditorCancel = 2;
constexpr int kEditorReset = 3;
constexpr int kEditorZero = 4;
constexpr int kEditorHelp = 1101;

struct EditorButton {
    int control;
    const char* label;
    const char* tip;
};

// In the order the dialog shows them.
std::span<const EditorButton> editor_buttons();

struct EditorChoice {
    std::string text;  // "Sector 0" or "Extended Partition at sector %i"
    uint32_t sector = 0;
};

struct EditorFieldValue {
    const EditorFieldInfo* info = nullptr;
    std::string text;      // number fields
    bool checked = false;  // the bootable boxes
};

enum class EditorFillMode { automatic, boot_sector, partition_table };

struct EditorState {
    std::unique_ptr<Device> device;  // the editor's own, not the current device; may be absent
    DriveId drive;
    std::string drive_text;          // the drive box text when the editor opened
    uint32_t sector = 0;             // the edited sector
    std::vector<EditorChoice> choices;
    size_t choice = 0;
    std::array<const char*, 2> tabs = {"Partition Mode", "Boot Sector Mode"};
    int tab = 0;
    EditorMode mode = EditorMode::partition_table;
    bool loading = false;
    bool fat32 = false;
    std::string fs_label;            // "FAT 12", "FAT 16", "FAT 32", "NTFS"; empty for a table
    std::vector<EditorFieldValue> fields;  // of the mode, in its table order
    std::array<std::string, 4> group_titles;
    bool hint_shown = false;
    bool apply_enabled = false;
    bool reset_enabled = false;
    std::vector<uint8_t> display;    // the sixteen sectors last read, empty when unreadable
};

// The warning before the editor opens, unless switched off: YES to go on; a checked "Do not
// show this again" switches it off for good. True when the editor may open.
bool editor_warning(Session& s);

// The warning, then the editor on the selected drive (s.main.selected_drive_text) at sector 0 or
// at the start of partition record `partition_index`. False when declined or no drive is
// selected (the caller runs the Drive Wizard first).
bool editor_open(Session& s, EditorState& e, int partition_index = 0);
// The editor's start without the warning.
bool editor_start(Session& s, EditorState& e, int partition_index = 0);
void editor_close(EditorState& e);

// Reads the display block and fills the fields by the mode rules.
void editor_fill(Session& s, EditorState& e, EditorFillMode request);

// Events of the dialog.
void editor_choose_sector(Session& s, EditorState& e, size_t choice);
void editor_choose_tab(Session& s, EditorState& e, int tab);
void editor_reset(Session& s, EditorState& e);
// False for an index out of range.
bool editor_set_text(EditorState& e, size_t field, const std::string& text);
// Checking one bootable box clears the other three.
bool editor_set_bootable(EditorState& e, int entry, bool checked);
// The field of the current mode by its name (editor_field_find), or -1.
int editor_field_index(const EditorState& e, const std::string& name);

// Checks every field of the current mode; shows the first failure (caption "Invalid Value")
// and returns false. A text that is not a whole number, or does not fit the field, never
// passes, in any mode.
bool editor_validate(Session& s, EditorState& e);

// Why the edited block cannot be written, or empty: all four of its sectors must lie on the
// drive, or writing them would grow an image file or fail halfway on a disk. Empty when the
// drive's size is not known.
std::string editor_block_refusal(const EditorState& e);
// "Sector %u is beyond the end of the drive. Its last sector is %llu." when the sector lies
// past the drive's end, else empty (also when the size is not known).
std::string editor_sector_refusal(const EditorState& e, uint32_t sector);

// Where the editor stands, for the person: the edited sector (count 1), or the block of `count`
// sectors from it, on the drive the editor opened, with its place on the disk beneath:
// "sector 722944 of Disk 1 (the start of E:)", "sectors 0 to 3 of E: (sectors 722944 to 722947
// of Disk 1)", "sector 0 of E:" for an attached volume image.
std::string editor_location_text(const Session& s, const EditorState& e, uint32_t count = 1);

struct EditorApplyOutcome {
    bool started = false;  // the person said yes and the wizard was not cancelled
    bool written = false;  // all four sectors reached the disk
    std::string rollback_path;
};

// Apply (zero false) or Zero Sector (zero true). Nothing is written after a failed check, a
// block that does not fit on the drive (editor_block_refusal, caption "Update Failed"), a No,
// a cancelled wizard, a rollback file that cannot be made or take the before-image, or an
// unreadable block.
EditorApplyOutcome editor_apply(Session& s, EditorState& e, bool zero, const WizardPages& pages);

// The value a field shows for the first sector.
std::string editor_field_text(const EditorFieldInfo& f, const uint8_t* sector);

}  // namespace halvora
