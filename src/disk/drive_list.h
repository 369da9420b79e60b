#pragma once
// The drive list a person picks a drive from (volumes by kind, then physical disks), the
// captions derived from its selection, and the removable drives offered as boot-disk targets.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/drive_id.h"
#include "platform/device_facts.h"

namespace halvora {

struct Session;

enum class DriveKind { header, logical, removable, physical };

// Indices into the platform's small system icons; a header carries none.
constexpr int kIconNone = -9999;
constexpr int kIconDefault = 1;
constexpr int kIconFloppy = 6;
constexpr int kIconRemovable = 7;
constexpr int kIconFixed = 8;

struct DriveEntry {
    DriveKind kind = DriveKind::header;
    DriveId id;        // meaningless for a header
    std::string text;  // also the drive text the identity is read back from
    int icon = kIconNone;
};

// The removable position when the list has no "Removable Drives:" header.
constexpr int kNoRemovablePosition = 9999;

struct DriveList {
    std::vector<DriveEntry> entries;
    int selected = -1;                          // none
    int removable_position = kNoRemovablePosition;
    std::string selection_label;                // the label under the drive box
    std::string caption;                        // the drive caption of the drive view
    // Lives for the run: the administrator-rights message is shown once.
    bool access_denied_seen = false;
    // The administrator-rights message asks the main window to close.
    bool close_requested = false;
    // The machine's own disks (not attached images) the last build could not open for want of
    // rights, by path: a person who is not root sees why the list lacks them.
    std::vector<std::string> denied_disks;
};

// Rebuilds the list in place and selects the remembered drive again. Returns false, with the
// "Unable to update" message shown and the list as it was, while an operation is in progress.
// On success s.main.selected_drive_text is the selected entry's text (empty when none).
bool drive_list_build(Session& s);

// Sets list.caption from the selected entry.
void drive_caption_update(DriveList& list);

// "Physical Drive: %s", "Removable Drive: %s" or "Logical Drive: %s" for the entry at position.
std::string drive_long_caption(const DriveList& list, int position);

// What the system knows of a drive's device, or nothing for a drive the machine does not have.
const DeviceFacts* drive_facts(const Session& s, const DriveId& id);
// The line shown beside a drive's text ("/dev/sda: QEMU HARDDISK, ..."); empty for a drive
// nothing is known of.
std::string drive_facts_text(const Session& s, const DriveId& id);

// Where a removable volume lives on its physical disk.
struct RemovableTarget {
    char letter = 0;
    int disk = 0;
    uint32_t first_sector = 0;  // of the partition that holds the volume
};

constexpr size_t kMaxRemovableTargets = 49;

struct RemovableTargets {
    std::vector<DriveEntry> entries;     // or the single "Please attach a removable drive"
    std::vector<RemovableTarget> table;  // at most 49 rows
    bool ok_enabled = false;
    int selected = 0;
};

// The removable drives the boot-disk dialog offers: never the drive under analysis (the
// remembered drive), nor a volume that is one of its partitions, nor the disk that holds it.
RemovableTargets removable_targets_build(Session& s);

}  // namespace halvora
