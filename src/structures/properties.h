#pragma once
// Drive properties: the partitions of the selected drive side by side, one column each, with
// their sector ranges, sizes, file systems and main boot-sector parameters, and the same table
// as fixed-width text for saving, copying and printing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "structures/partition.h"

namespace halvora {

struct Session;

constexpr size_t kPropertiesRows = 10;
constexpr const char* kPropertiesCorner = "Drive Properties";
constexpr std::array<const char*, kPropertiesRows> kPropertiesRowNames = {
    "From Sector",      "To Sector",           "Total Sectors",    "File System",
    "Bytes Per Sector", "Sectors Per Cluster", "Reserved Sectors", "Disk Heads",
    "Capacity",         "Percentage of Disk"};

struct PropertiesColumn {
    std::string heading;  // the partition record's name
    std::string heading_utf8;  // its name_utf8: a GUID partition's name as UTF-8, else empty
    std::array<std::string, kPropertiesRows> cells;
};

struct DriveProperties {
    std::string label;  // "Physical Disk: %s" or "Logical Drive: %s"
    std::vector<PropertiesColumn> columns;
    size_t column_width = 0;  // of the text form
    std::string text;         // eleven lines, each cell padded to column_width, CR LF ends
};

// Builds the table from the partition list of the last layout build, reading each listed
// partition's boot sector from the drive selected in the main window
// (s.main.selected_drive_text). Returns false, with only the label filled, when the drive
// cannot be opened (the opening shows its own messages). The device is closed at the end.
bool drive_properties_build(Session& s, DriveProperties& out);

// One column: the record's values as the table shows them, from its boot sector (512 bytes,
// zero when it could not be read) and the whole-disk record.
PropertiesColumn drive_properties_column(const PartitionRecord& r, const PartitionRecord& whole,
                                         const uint8_t* boot_sector);

// Whether a record gets a column: not extended, and not a one-sector placeholder.
bool drive_properties_lists(const PartitionRecord& r);

// The text form of the columns: W = 1 + the larger of 20 and the longest heading.
std::string drive_properties_text(const std::vector<PropertiesColumn>& columns, size_t* width = nullptr);

// "C_Drive_Properties.txt" or "1_Drive_Properties.txt" for the remembered drive.
std::string drive_properties_file_name(const Session& s);

// Asks where to save the text form and writes it, with the questions and messages of the
// system. True only when the file was written in full.
bool drive_properties_save(Session& s, const DriveProperties& p);

}  // namespace halvora
