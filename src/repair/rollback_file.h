#pragma once
// The rollback file (.RBK): a 517-byte header (magic, drive identifier, a copy of sector 0),
// then change records in pairs, a before-image and an after-image of the same sectors. Every
// writer saves the before-image here, on stable storage, before the disk is touched; the
// rollback undoes the pairs from the last to the first.
#include <cstdint>
#include <string>
#include <vector>

#include "disk/drive_id.h"

namespace halvora {

struct Session;
struct Device;

constexpr uint32_t kRollbackMagic = 0x43EF9811;
constexpr uint64_t kRollbackHeaderSize = 517;
constexpr uint64_t kRollbackRecordHeaderSize = 16;
constexpr uint64_t kRollbackZeroOffset = 5;  // the copy of sector 0 in the header
// No writer saves more than one transfer unit (at most 64 sectors) or the editor's 4 sectors
// at once; a larger count only comes from a damaged or foreign file.
constexpr uint32_t kRollbackMaxRecordSectors = 64;

// Tags of the writers other than the repairs, which use the check code.
constexpr int32_t kRollbackTagRestore = 31;
constexpr int32_t kRollbackTagEditor = -1;

constexpr const char* kRollbackCreateFailedText = "Unable to create rollback file!";
constexpr const char* kRollbackOpenFailedText = "Unable to open rollback file!";
constexpr const char* kRollbackInvalidText =
    "The file you have selected does not appear to be a valid rollback file or is corrupt";
constexpr const char* kRollbackFileErrorCaption = "File Error";
// With the path: a rollback file was to be saved over a drive (caption "File Error").
constexpr const char* kRollbackPathIsDriveText =
    "The file %s is a drive or a device. Saving the rollback file there would overwrite it.\r\n"
    "Please select another location for the Rollback file.";

// One change pair as it stands in a file that passed rollback_open.
struct RollbackPair {
    uint64_t sector = 0;       // of the before-image: where the change was made
    uint32_t count = 0;        // 512-byte sectors in each image
    int32_t tag = 0;
    uint64_t before_data = 0;  // file offsets of the two images' data
    uint64_t after_data = 0;
    // The run stopped between the write and its after-image (the last pair of a file cut
    // short): the before-image is whole, there is nothing to compare the disk with.
    bool after_missing = false;
};

// An open rollback file. Closed when it goes out of scope.
struct RollbackFile {
    int fd = -1;
    std::string path;
    bool writing = false;
    uint64_t end = 0;          // where the next record goes (writing) or the file size (reading)
    // Once a record could not be written whole, no further record is taken, so that the file
    // never holds an after-image in the place of a before-image.
    bool failed = false;
    uint8_t drive_id = 0;      // from the header (reading)
    std::vector<RollbackPair> pairs;  // every pair, front to back (reading)

    RollbackFile() = default;
    RollbackFile(const RollbackFile&) = delete;
    RollbackFile& operator=(const RollbackFile&) = delete;
    RollbackFile(RollbackFile&& other) noexcept;
    RollbackFile& operator=(RollbackFile&& other) noexcept;
    ~RollbackFile();
};

// The identifier a file records for a drive: the character code of a volume's letter, or a
// physical disk's number (its low byte).
uint8_t rollback_drive_id(const DriveId& id);

// "<desktop>/RollBack Files/RollBack_C.RBK" for a letter (identifier 26 or more), else
// "<desktop>/RollBack Files/RollBack_1.RBK" with the disk number.
std::string rollback_default_path(const Session& s, uint8_t drive_id);

// The default path of a new rollback file: rollback_default_path when no file is there yet,
// else the first of "RollBack_C_2.RBK", "RollBack_C_3.RBK" ... (the same folder; the disk
// number in place of the letter for a disk) that is free, so that a new run never replaces the
// undo data of an earlier one.
std::string rollback_new_default_path(const Session& s, uint8_t drive_id);

// Creates every missing folder along the path to the file, one level at a time. False when a
// folder cannot be made (also when a component exists but is not a folder).
bool rollback_make_folders(const std::string& file_path);

// Why no rollback file may be created at the path, or empty: platform/file_write.h's
// file_target finds a drive of this machine there (an attached disk or volume image, the drive
// under repair, a block device, a loop device's file) or a device or pipe. The text is
// kRollbackPathIsDriveText with the path. A path that does not exist yet, or a folder (which
// the caller refuses on its own), gives empty.
std::string rollback_path_refusal(const Session& s, const std::string& path);

// Creates (or truncates) the file and writes its header with sector 0 of the device, synced to
// stable storage. False when the file cannot be created or its header not written, and
// without touching it when rollback_path_refusal refuses the path; the caller
// then shows kRollbackCreateFailedText (caption "File Error") and changes nothing.
bool rollback_create(Session& s, RollbackFile& f, const std::string& path, Device& d,
                     uint8_t drive_id);

// Appends one record and syncs it to stable storage. True when the whole record is stored; a
// null file (rollback switched off) stores nothing and returns true. False when it could not be
// stored: the file is cut back to its last whole record and takes no further record, and a
// caller that was about to change the disk must not go ahead.
bool rollback_write_record(RollbackFile* f, uint64_t sector, uint32_t count, int32_t tag,
                           const uint8_t* data);

// Overwrites the header's copy of sector 0 with sector 0 as the device now holds it, synced.
// False when it could not be written.
bool rollback_refresh_header(Session& s, RollbackFile& f, Device& d);

void rollback_close(RollbackFile& f);

enum class RollbackOpenResult { opened, not_openable, invalid };

// Opens the file for reading and checks it whole, walking it once from the front and keeping
// every pair's offsets: header, magic, and every pair sound (the same count and tag in both
// images, at most kRollbackMaxRecordSectors sectors, within the first 2^32 sectors). A record
// header with a zero count ends the data. A file cut short by a run that stopped is still
// taken: fewer than 16 bytes after the last pair are ignored, and a last pair whose
// after-image is missing or cut is kept with after_missing set. A file cut inside a
// before-image is invalid. Anything but a regular file cannot be opened. On success
// f.drive_id and f.pairs are filled.
RollbackOpenResult rollback_open(const std::string& path, RollbackFile& f);

// The message for a failed open: kRollbackOpenFailedText or kRollbackInvalidText.
std::string rollback_open_message(RollbackOpenResult r);

// The number of change pairs, counted from the front as the file stands: a before-image whose
// after-image is missing is still counted. Offsets are 64-bit; reading stops at the file end.
uint32_t rollback_count_changes(const RollbackFile& f);

// Reads len bytes at the file offset; true only when all of them were read.
bool rollback_read_at(const RollbackFile& f, uint64_t offset, uint8_t* out, uint64_t len);

}  // namespace halvora
