#pragma once
// A drive's identity, as read back from its text in the drive list.
#include <optional>
#include <string>

namespace halvora {

struct DriveId {
    bool physical = false;
    char letter = 0;  // volumes
    int number = 0;   // physical disks
    bool operator==(const DriveId&) const = default;
};

// "C:\ System (74.50 GB)" names volume C; "Disk 12 (465.76 GB)" names disk 12 (the whole
// number up to the next blank); a header or anything else names no drive.
std::optional<DriveId> drive_id_from_text(const std::string& text);

// "C:" or "Disk 1", the short form used in messages and on the command line.
std::string drive_id_text(const DriveId& id);

}  // namespace halvora
