/*
 * Describes the editor's fields as one constant table per mode and its event-log comparisons as
 * other constant tables; every lookup returns a view into these static arrays, so pointers and
 * spans stay valid for the whole program. editor_fields picks a mode's table, editor_field_name
 * builds the name a field is looked up by, and editor_field_find matches that name after folding
 * blanks and case. editor_log_lines and editor_entry_log_lines give the offsets and formats that
 * old and new sector values are compared at.
 */
#include "editor/editor_fields.h"

#include <array>
#include <cctype>

namespace halvora {

namespace {

using K = FieldKind;

// The six fields every boot-sector table starts with, at the same offsets in the FAT and NTFS
// parameter blocks, so a FAT, FAT32 and NTFS sector show them in the same boxes.
#define HV_COMMON_BOOT_FIELDS                                                                  \
    {"Bytes Per Sector", 1047, 11, 2, "Bytes Per Sector", 2, false, -1, K::number},            \
    {"Sectors Per Cluster", 1046, 13, 1, "Sectors Per Cluster", 1, false, -1, K::number},      \
    {"Sectors Per Track", 1051, 24, 2, "Sectors Per Track", 2, false, -1, K::number},          \
    {"Media Descriptor", 1082, 21, 1, "Media Descriptor", 1, false, -1, K::number},            \
    {"Reserved Sectors", 1053, 14, 2, "Reserved Sectors", 2, false, -1, K::number},            \
    {"Number Of Heads", 1052, 26, 2, "Heads", 2, false, -1, K::number}

constexpr EditorFieldInfo kFat[] = {
    HV_COMMON_BOOT_FIELDS,
    {"Sectors Large", 1055, 32, 4, "Total Sectors Large", 4, false, -1, K::number},
    {"Sectors Per FAT", 1050, 22, 2, "Sectors Per FAT", 2, false, -1, K::number},
    {"Fat Copies", 1048, 16, 1, "Number of FATs", 1, false, -1, K::number},
    {"Sectors Small", 1054, 19, 2, "Total Sectors Small", 2, false, -1, K::number},
    {"Root Dir Entries", 1049, 17, 2, "Number of Root Dir Enteries", 2, false, -1, K::number},
};

// A FAT32 volume keeps a 32-bit count at 36, which may well exceed 65,535; its range is that
// of its width.
constexpr EditorFieldInfo kFat32[] = {
    HV_COMMON_BOOT_FIELDS,
    {"Sectors Large", 1055, 32, 4, "Total Sectors Large", 4, false, -1, K::number},
    {"Sectors Per FAT", 1050, 36, 4, "Sectors Per FAT", 4, false, -1, K::number},
    {"Fat Copies", 1048, 16, 1, "Number of FATs", 1, false, -1, K::number},
    {"Sectors Small", 1054, 19, 2, "Total Sectors Small", 2, false, -1, K::number},
    {"Root Dir Entries", 1049, 17, 2, "Number of Root Dir Enteries", 2, false, -1, K::number},
};

// These fields reuse the control numbers of the FAT fields after the common six, so each mode
// fills the same dialog boxes; check class 8 gives them no range of their own, and they are shown
// signed.
constexpr EditorFieldInfo kNtfs[] = {
    HV_COMMON_BOOT_FIELDS,
    {"Clusters per Index", 1054, 68, 4, "Clusters per Index", 8, true, -1, K::number},
    {"Total Sectors", 1055, 40, 8, "Total Sectors", 8, true, -1, K::number},
    {"Clusters per FRS", 1050, 64, 4, "Clusters per FRS", 8, true, -1, K::number},
    {"MFT Start Cluster", 1048, 48, 8, "MFT Start Cluster", 8, true, -1, K::number},
    {"Mirror Start Cluster", 1049, 56, 8, "Mirror Start Cluster", 8, true, -1, K::number},
};

#undef HV_COMMON_BOOT_FIELDS

// One partition entry's four fields, offsets from the sector start: entry i begins at 446 + 16 *
// i, so entry 2 begins at 478, its type byte is at 482, start at 486 and length at 490; #i puts
// the index into the check name.
#define HV_ENTRY(i, boot, start, length, type)                                                          \
    {"Bootable", boot, 446 + 16 * i, 1, "Partition " #i " Bootable", 1, false, i, K::check_box},        \
    {"Starting Sector", start, 446 + 16 * i + 8, 4, "Partition " #i " Starting Sector", 4, false, i,    \
     K::number},                                                                                        \
    {"Length", length, 446 + 16 * i + 12, 4, "Partition " #i " Length", 4, false, i, K::number},        \
    {"File System", type, 446 + 16 * i + 4, 1, "Partition " #i " File System", 1, false, i, K::number}

// Sixteen fields, grouped by entry in the order bootable, starting sector, length, file system.
constexpr EditorFieldInfo kTable[] = {
    HV_ENTRY(0, 1030, 1409, 1031, 1032),
    HV_ENTRY(1, 1035, 1033, 1034, 1036),
    HV_ENTRY(2, 1039, 1037, 1038, 1040),
    HV_ENTRY(3, 1043, 1041, 1042, 1044),
};

#undef HV_ENTRY

constexpr EditorLogLine kFatLog[] = {
    {11, 2, "Bytes per sector changed from %i to %i\r\n"},
    {13, 1, "Sectors per cluster changed from %i to %i\r\n"},
    {24, 2, "Sectors per track changed from %i to %i\r\n"},
    {21, 1, "Media ID byte changed from %i to %i\r\n"},
    {14, 2, "Reserved sectors changed from %i to %i\r\n"},
    {26, 2, "Number of heads changed from %i to %i\r\n"},
    {32, 4, "Total sectors count (large) changed from %i to %i\r\n"},
    {22, 2, "Sectors per FAT changed from %i to %i\r\n"},
    {16, 1, "Number of FATs changed from %i to %i\r\n"},
    {19, 2, "Total sector count (small) changed from %i to %i\r\n"},
    {14, 2, "Number of boot sectors changed from %i to %i\r\n"},
};

// The 8-byte fields come first and use %lld; the six common fields follow.
constexpr EditorLogLine kNtfsLog[] = {
    {68, 4, "Clusters per index changed from %i to %i\r\n"},
    {40, 8, "Total sectors changed from %lld to %lld\r\n"},
    {64, 4, "Clusters per file segment changed from %i to %i\r\n"},
    {48, 8, "MFT Sector changed from %lld to %lld\r\n"},
    {56, 8, "MFT Mirror sector changed from %lld to %lld\r\n"},
    {11, 2, "Bytes per sector changed from %i to %i\r\n"},
    {13, 1, "Sectors per cluster changed from %i to %i\r\n"},
    {24, 2, "Sectors per track changed from %i to %i\r\n"},
    {21, 1, "Media ID byte changed from %i to %i\r\n"},
    {14, 2, "Reserved sectors changed from %i to %i\r\n"},
    {26, 2, "Number of heads changed from %i to %i\r\n"},
};

// Offsets here are from the entry's start, so a caller adds 446 + 16 * entry.
constexpr EditorLogLine kEntryLog[] = {
    {8, 4, "Starting sector changed from %i to %i\r\n"},
    {12, 4, "Total sectors changed from %i to %i\r\n"},
    {4, 1, "File system type changed from %i to %i\r\n"},
};

// Drops spaces and tabs and lowercases, so "Partition 2 Starting Sector" becomes
// "partition2startingsector"; the unsigned char cast keeps tolower defined for bytes above 127.
std::string folded(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::span<const EditorFieldInfo> editor_fields(EditorMode mode, bool fat32) {
    switch (mode) {
        // fat32 only matters in FAT mode; both tables hold eleven fields.
        case EditorMode::fat: return fat32 ? std::span<const EditorFieldInfo>(kFat32) : kFat;
        case EditorMode::ntfs: return kNtfs;
        case EditorMode::partition_table: return kTable;
    }
    // Reached only for a value outside the three modes; callers then see no fields.
    return {};
}

std::string editor_field_name(const EditorFieldInfo& f) {
    if (f.entry < 0) return f.label;
    // Entry 3's "Length" becomes "Partition 3 Length", which keeps the four groups' names
    // distinct.
    return "Partition " + std::to_string(f.entry) + " " + f.label;
}

// Compares folded names, so the first field whose folded name matches wins; returns nullptr when
// none does.
const EditorFieldInfo* editor_field_find(EditorMode mode, bool fat32, const std::string& name) {
    const std::string wanted = folded(name);
    for (const EditorFieldInfo& f : editor_fields(mode, fat32))
        if (folded(editor_field_name(f)) == wanted) return &f;
    return nullptr;
}

std::span<const EditorLogLine> editor_log_lines(EditorMode mode) {
    if (mode == EditorMode::fat) return kFatLog;
    if (mode == EditorMode::ntfs) return kNtfsLog;
    // The partition table has no per-sector list; its comparisons come per entry from
    // editor_entry_log_lines.
    return {};
}

std::span<const EditorLogLine> editor_entry_log_lines() { return kEntryLog; }

}  // namespace halvora
