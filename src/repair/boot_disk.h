#pragma once
// The boot recovery disk: the "Create a Boot Disk" page (415) that writes a boot image to a
// removable drive before a repair or edit, and the run's rollback file kept in the image's
// ROLLBACK.RBK record by record, each one durable there before the change it guards, where
// Kelvane finds it when the machine no longer starts (also after a run that stopped midway).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive_list.h"
#include "disk/sector_device.h"
#include "repair/wizard.h"

namespace halvora {

struct Session;
struct RollbackFile;

// Kept from the page's Finish until a copy uses it.
struct BootDiskState {
    std::unique_ptr<Device> target;
    // The removable volume that lies on the target, when the target table names one: sectors
    // from its offset on go through it.
    std::unique_ptr<Device> volume;
    uint32_t volume_offset = 0;
    uint32_t rollback_start = 0;
    // The first sector past the boot image's FAT12 volume.
    uint64_t volume_end = 0;
    // ROLLBACK.RBK as the run's records have made it (from its first byte), and what the
    // target is known to hold of it: a sector is written only when it would change.
    std::vector<uint8_t> file;
    std::vector<uint8_t> held;
    std::vector<bool> held_known;  // per sector of `held`
};

bool boot_disk_in_use(const Session& s);
// Closes both handles and forgets the state.
void boot_disk_forget(Session& s);

constexpr int kBootDiskTargetList = 1009;
constexpr int kBootDiskRefresh = 1102;
constexpr int kBootDiskDriveText = 1124;
constexpr int kBootDiskDescription = 1090;
constexpr int kBootDiskFinish = 1;
constexpr int kBootDiskCancel = 2;
constexpr int kBootDiskBack = 5;
constexpr const char* kBootDiskRefreshTip = "Refresh the drive list";
constexpr const char* kBootDiskNoTarget = "Please attach a removable drive";
constexpr const char* kBootDiskStatusText = "Creating a Boot Disk...";
constexpr const char* kBootDiskInvalidText = "Please select a valid drive for the backup";
constexpr const char* kBootDiskInvalidCaption = "Select a valid drive";
constexpr const char* kBootDiskEraseQuestion =
    "The operation will erase all the data on %s. Are you sure you want to proceed?";
constexpr const char* kBootDiskNotReadyText =
    "The device is not ready.\r\nPlease verify the device and try again!";
constexpr const char* kBootDiskWriteFailedText =
    "An error occured writing the bootable image to this drive.";
constexpr const char* kBootDiskLogLine = "Boot Disk created at: %s\r\n";
// A run whose rollback information may not fit in ROLLBACK.RBK: Kelvane could not undo the
// changes past its end, so the person is sent back to choose a rollback file.
constexpr const char* kBootDiskTooLargeText =
    "The rollback information of these changes may need more than the 1,024,000 bytes a Boot "
    "Disk holds, and changes beyond that could not be rolled back from the Boot Disk.\r\n"
    "Please choose a Rollback File instead.";
constexpr const char* kBootDiskTooLargeCaption = "Boot Disk";
// With the drive's text, its size and the size a Boot Disk needs (format_size): the boot
// image's FAT12 volume would reach past the end of the drive (caption "Boot Disk").
constexpr const char* kBootDiskTooSmallText =
    "%s is too small for a Boot Disk. The drive holds %s and a Boot Disk needs %s.\r\n"
    "Please select a larger removable drive.";

// The page.
struct BootDiskPage {
    std::string heading = "Create a Boot Disk -";
    std::string drive_text;   // control 1124
    std::string description;  // control 1090
    RemovableTargets targets; // combo box 1009
    int selected = 0;
    // How large the run's rollback file may grow (header included); 0 when not known.
    uint64_t expected_rollback_bytes = 0;
    std::string path;              // the rollback file, once finished
    std::string pending_log_line;  // "Boot Disk created at: %s\r\n" once finished
};

// Opens the page for the selected drive and fills the targets (removable_targets_build).
BootDiskPage boot_disk_page_open(Session& s, uint64_t expected_rollback_bytes);
// The refresh button: the targets again, the first selected.
void boot_disk_page_refresh(Session& s, BootDiskPage& p);
// The selected entry's text, or empty.
std::string boot_disk_page_selected_text(const BootDiskPage& p);
// Finish is enabled while the selection is not the "Please attach a removable drive" entry.
bool boot_disk_page_finish_enabled(const BootDiskPage& p);
// Selects the target entry of the drive: its own entry, the volume that is the whole of a
// named disk, or the disk shown for a named volume. False when the page does not offer it.
bool boot_disk_page_select(const Session& s, BootDiskPage& p, const DriveId& target);

// Finish: checks the target, asks before erasing it, writes the image (with ROLLBACK.RBK's first
// sectors zeroed, so nothing a drive held before reads as records) and keeps the boot-disk
// state. Returns next (with p.path and p.pending_log_line), back when the rollback information
// would not fit, or nothing while the page stays open (each failure has shown its message;
// a drive smaller than the image's FAT12 volume is refused before anything is asked).
std::optional<WizardResult> create_boot_disk(Session& s, BootDiskPage& p);
// Cancel empties the path.
WizardResult boot_disk_page_cancel(BootDiskPage& p);

// The image written for a target of the given highest sector, with the serial drawn into its
// FAT12 boot sector: the sectors 0 to rollback start - 1 of the target.
std::vector<uint8_t> boot_image_with_serial(uint32_t highest_sector, uint32_t serial);

// Before the first change of a run: claims the target for the run and makes the boot disk the
// rollback file's write-through place, so that every record reaches ROLLBACK.RBK's sectors,
// durable, before the change it guards, and a record that would pass the file's 2,000 sectors
// is refused (the change with it). The file's header is sent at once. False when the target
// cannot be claimed or written: the caller shows kBootDiskNotReadyText and changes nothing.
bool boot_disk_write_through(Session& s, RollbackFile& f);

// After the run: stores whatever of the rollback file the boot disk does not hold yet (all of
// it for a file never sent through), then up to five zero sectors below sector 2,800 and
// inside the boot volume, and forgets the state. Write failures are not reported; false when
// one happened or the file did not fit.
bool copy_rollback_to_boot_disk(Session& s, RollbackFile& f);

// The size of a rollback file holding `pairs` change pairs of `unit` sectors each.
uint64_t boot_disk_rollback_bytes(uint64_t pairs, uint32_t unit);

}  // namespace halvora
