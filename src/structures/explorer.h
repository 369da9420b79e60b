#pragma once
// The partition explorer: the files of a partition's FAT root directory, or those named in the
// first records of its NTFS master file table, read without mounting anything. It reads the
// disk only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

struct Session;

constexpr size_t kMaxFileListEntries = 100;
constexpr size_t kFileNameLimit = 259;
constexpr size_t kFileDateLimit = 11;
constexpr size_t kFileTypeLimit = 39;
// The size of a message line, which is no file.
constexpr uint64_t kNoFileSize = 0xFFFFFFFFFFFFFFFFull;

constexpr const char* kExploreCaption = "Explore";

constexpr const char* kNoFilesListed =
    "No files are listed or the file information is not available.";

struct FileListEntry {
    std::string name;
    uint64_t size = kNoFileSize;
    std::string date;       // "%0.2i %s %0.4i", "Unknown", or empty
    std::string extension;  // from the last "." on, or empty
    std::string type;       // file-type description; empty for a message line
};

struct ExplorerColumn {
    const char* title;
    int width;
};
constexpr ExplorerColumn kExplorerColumns[] = {
    {"File Name", 225}, {"Size", 100}, {"Date", 100}, {"Type", 100}};
// The first column widens so that the message line fits.
constexpr int kExplorerMessageNameWidth = 300;

struct ExplorerListing {
    bool drive_opened = false;
    uint8_t fs_kind = 0xFF;           // FsKind of the boot sector; 0xFF when not recognised
    std::string heading;              // empty when the drive could not be opened
    std::vector<FileListEntry> files;
    int name_column_width = kExplorerColumns[0].width;
};

// Lists the root of the partition that starts at first_sector on the drive selected in the
// main window (s.main.selected_drive_text), through a read-only handle opened and closed here;
// the session's current device is left as it is, open or claimed by an operation. Nothing
// readable (a drive that cannot be opened, an unrecognised boot sector, an unreadable directory)
// gives the single message line. Sector 0 is where a volume without a partition table begins.
ExplorerListing explore_partition(Session& s, uint64_t first_sector);

// Appends an entry and looks its type up; ignored once the list holds 100 entries.
void file_list_add(std::vector<FileListEntry>& list, const std::string& name, uint64_t size,
                   const std::string& date);

// True when the bytes look like FAT directory entries (32 bytes each); dates after the current
// year of the session's clock count against them.
bool directory_sector_test(Session& s, const uint8_t* buffer, size_t bytes);

// The description of a file-name extension (".txt"), "iTunes Audio" for ".m4a" and ".m4p", or
// "File" when the fixed table does not know it. Letter case does not count.
std::string file_type_of(const std::string& extension);

// A byte count as a row shows it: "%0.0f Bytes", "%0.2f KB", "%0.2f MB" or "%0.2f GB"; empty
// for a message line.
std::string explorer_size_text(uint64_t bytes);

// A file time (100-nanosecond units since 1601, already local) as "%0.2i %s %0.4i", or
// "Unknown" when it is 0 or beyond what a calendar date holds.
std::string explorer_date_text(uint64_t local_file_time);

}  // namespace halvora
