#pragma once
// Files the person names (a report, the drive properties, a saved log, a PDF, a rollback file):
// what may stand under the name, and writing one so that the name never holds half a file.
// The bytes go to a temporary file in the same folder, which replaces the chosen name only
// once every byte has reached the disk.
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

// What a name the person chose holds, through any link.
enum class FileTarget {
    free,    // nothing yet (a missing folder on the way is found by the write)
    file,    // a regular file that is no drive
    drive,   // the bytes of a drive: one of the given drive paths (the same file, whatever the
             // name or link), a block device, or the file behind a loop device
    device,  // a character device, a pipe or a socket: no file can be kept there
    folder,
};

// `drives` are the paths whose bytes are drives of this machine (attached disk and volume
// images, the devices listed, the device open for analysis).
FileTarget file_target(const std::string& path, const std::vector<std::string>& drives);

// The refusal of a name for a file the program writes, with the path, or empty when it may be
// written (caption kFileTargetCaption, warning icon). Said before any question about the file.
std::string file_target_refusal(const std::string& path, const std::vector<std::string>& drives);

constexpr const char* kFileTargetCaption = "File Error";
constexpr const char* kFileTargetDriveText =
    "The file %s is a drive. Saving the file there would overwrite the drive.\r\n"
    "Please select another location for the file.";
constexpr const char* kFileTargetDeviceText =
    "The file %s is a device or a pipe, not a file.\r\n"
    "Please select another location for the file.";
constexpr const char* kFileTargetFolderText =
    "The file %s is a folder.\r\nPlease select another location for the file.";

enum class FileWriteResult {
    written,      // the file holds exactly the bytes
    refused,      // the name holds a drive, device or folder (file_target_refusal); untouched
    not_created,  // no file could be made there (missing or read-only folder)
    not_written,  // a file was begun but not every byte could be kept; nothing was replaced
};

// Writes `bytes` to `path`, replacing a file already there only when all of it was written.
// A link at `path` is followed, so the file it names is the one replaced. What file_target
// refuses is never written through nor replaced. A replaced file keeps its permission bits and
// owner; a new one gets 0644. When no file was created or written, errno holds the system's
// reason.
FileWriteResult file_write_replace(const std::string& path, std::string_view bytes,
                                   const std::vector<std::string>& drives);

// The same for a file of the program's own in a private folder: a link at `path` is replaced
// itself, never followed; a folder there is left alone (not_created). For the event log.
FileWriteResult file_write_replace_own(const std::string& path, std::string_view bytes);

// "PATH: the system's reason" for a file that could not be written (errno), or just the path
// when there is no reason to give.
std::string file_write_failure_detail(const std::string& path, int error);

}  // namespace halvora
