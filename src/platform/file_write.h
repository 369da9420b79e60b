#pragma once
// Writing a file the person chose (a report, the drive properties, a saved log) so that the
// name never holds half a file: the bytes go to a temporary file in the same folder, which
// replaces the chosen name only once every byte has reached the disk.
#include <string>
#include <string_view>

namespace halvora {

enum class FileWriteResult {
    written,      // the file holds exactly the bytes
    not_created,  // no file could be made there (missing or read-only folder, not a regular file)
    not_written,  // a file was begun but not every byte could be kept; nothing was replaced
};

// Writes `bytes` to `path`, replacing a file already there only when all of it was written.
// A link at `path` is followed, so the file it names is the one replaced. A path that names
// something other than a regular file (a folder, a device, a pipe) is refused as not_created,
// never written through. A replaced file keeps its permission bits; a new one gets 0644.
FileWriteResult file_write_replace(const std::string& path, std::string_view bytes);

}  // namespace halvora
