#pragma once
// The rollback file (.RBK): a 517-byte header (magic, drive identifier, a copy of sector 0),
// then change records in pairs, a before-image and an after-image of the same sectors. Every
// writer saves the before-image here, on stable storage, before the disk is touched; the
// rollback undoes the pairs from the last to the first.
#include <cstdint>
#include <functional>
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
// at once; a larger count only comes from a damaged or foreign file (kelvane.h reads files).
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

// A second place that keeps a run's rollback file as it is written (the boot disk's
// ROLLBACK.RBK): the file offset and the bytes stored there; true once they are durable.
using RollbackThrough = std::function<bool(uint64_t offset, const uint8_t* data, uint64_t len)>;

// An open rollback file. Closed when it goes out of scope.
struct RollbackFile {
    int fd = -1;
    std::string path;
    bool writing = false;
    uint64_t end = 0;          // where the next record goes (writing) or the file size (reading)
    // Once a record could not be written whole, no further record is taken, so that the file
    // never holds an after-image in the place of a before-image.
    bool failed = false;
    // Every byte stored in the file also goes here before the store counts as done (writing).
    RollbackThrough through;
    // The most bytes the file may hold, 0 for no bound: a before-image is refused when its pair
    // would not fit, so that the file never ends in a change it cannot undo (writing).
    uint64_t room = 0;
    uint64_t records = 0;      // records stored (writing): an even count means a pair is whole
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

// From now on every byte stored in the file also goes to `through`, and the file holds no
// more than `room` bytes (0: no bound); what the file holds already (its header) is sent there
// first. False, leaving the file as it was, when that send fails or the header does not fit.
bool rollback_write_through(RollbackFile& f, RollbackThrough through, uint64_t room);

// Appends one record and syncs it to stable storage (and to the file's write-through place).
// True when the whole record is stored; a null file (rollback switched off) stores nothing and
// returns true. False when it could not be stored, or when it is a before-image whose pair would
// not fit the file's room: the file is cut back to its last whole record and takes no further
// record, and a caller that was about to change the disk must not go ahead.
bool rollback_write_record(RollbackFile* f, uint64_t sector, uint32_t count, int32_t tag,
                           const uint8_t* data);

// Overwrites the header's copy of sector 0 with sector 0 as the device now holds it, synced
// (and sent through). False when it could not be written.
bool rollback_refresh_header(Session& s, RollbackFile& f, Device& d);

// Called with a change's new contents after its before-image is stored and before it is
// written: when the change starts at sector 0, the header's copy of sector 0 takes the new
// contents (synced). The boot disk's tool finds the drive by that copy or by the pairs'
// images; a run that stops after writing sector 0 and before storing the after-image leaves
// the new contents nowhere else. False when it could not be written; nothing is done (true)
// for another sector or without a file.
bool rollback_note_sector_zero(RollbackFile* f, uint64_t sector, const uint8_t* data);

void rollback_close(RollbackFile& f);

enum class RollbackOpenResult { opened, not_openable, invalid };

// Opens the file for reading and checks it whole, walking it once from the front and keeping
// every pair's offsets: header, magic, and every pair as kelvane_read_pair (repair/kelvane.h)
// reads it, the walk Kelvane uses too, and within the first 2^32 sectors. A record header
// with a zero count ends the data. A file cut short by a run that stopped is still taken:
// a cut record header or a cut before-image ends the data (that change was never made), and
// a last pair whose after-image is missing or cut is kept with after_missing set. Anything
// but a regular file cannot be opened. On success f.drive_id and f.pairs are filled.
RollbackOpenResult rollback_open(const std::string& path, RollbackFile& f);

// The message for a failed open: kRollbackOpenFailedText or kRollbackInvalidText.
std::string rollback_open_message(RollbackOpenResult r);

// The number of change pairs, counted from the front as the file stands: a before-image whose
// after-image is missing is still counted. Offsets are 64-bit; reading stops at the file end.
uint32_t rollback_count_changes(const RollbackFile& f);

// Reads len bytes at the file offset; true only when all of them were read.
bool rollback_read_at(const RollbackFile& f, uint64_t offset, uint8_t* out, uint64_t len);

}  // namespace halvora
