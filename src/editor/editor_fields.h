#pragma once
// The fields of the disk editor, one constant table per mode, read by the editor, the command
// line and the dialog alike; and the comparisons whose differences go to the event log.
#include <cstdint>
#include <span>
#include <string>

namespace halvora {

enum class EditorMode { fat, ntfs, partition_table };

enum class FieldKind { number, check_box };

struct EditorFieldInfo {
    const char* label;       // as the dialog shows it
    int control;
    uint16_t offset;         // in the first sector (a partition field: from the sector's start)
    uint8_t width;           // bytes: 1, 2, 4 or 8
    const char* check_name;  // names the field in the validation messages
    int check_class;         // 1, 2, 4: range of 8, 16, 32 bits; 8: no range of its own
    bool signed_display;     // shown as a signed 64-bit decimal
    int entry;               // partition-table entry 0..3, or -1 in the boot-sector modes
    FieldKind kind;
};

// The fields of a mode, in the order of the dialog and of validation. The FAT32 table differs
// from the FAT one only in where the sectors per FAT live.
std::span<const EditorFieldInfo> editor_fields(EditorMode mode, bool fat32);

// A field of the mode by its label, blanks and case ignored. Partition-table fields are named
// with their group, "Partition 2 Starting Sector" or "partition2bootable".
const EditorFieldInfo* editor_field_find(EditorMode mode, bool fat32, const std::string& name);
// The name editor_field_find takes: the label, or "Partition %i " and the label.
std::string editor_field_name(const EditorFieldInfo& f);

// One logged comparison of the old and new first sector: "<format>" with old and new value.
struct EditorLogLine {
    uint16_t offset;
    uint8_t width;
    const char* format;  // "%i" formats take 32-bit signed, "%lld" ones 64-bit signed values
};

// The comparisons of a boot-sector mode, in the order they are logged.
std::span<const EditorLogLine> editor_log_lines(EditorMode mode);

// Partition-table comparisons per entry, after the bootable flag.
std::span<const EditorLogLine> editor_entry_log_lines();

constexpr int kEditorGroupBoxes[4] = {1069, 1068, 1067, 1066};
constexpr int kEditorSectorChoice = 1162;
constexpr int kEditorTabs = 1084;
constexpr int kEditorFsLabel = 1056;
constexpr int kEditorHint = 1085;
constexpr const char* kEditorHintText =
    "Common File System Values:  0 = Unused, 6 = FAT16, 7 = NTFS, 13 = FAT32  ";

}  // namespace halvora
