#pragma once
// The partition list: record 0 is the whole device, records 1 onward the partitions sorted by
// first sector. At most 100 records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "structures/gpt.h"

namespace halvora {

constexpr size_t kMaxPartitions = 100;
// logical_number of a record that is no logical drive.
constexpr uint8_t kNoLogicalNumber = 253;

// File-system kinds of fs_kind.
enum FsKind : uint8_t {
    fs_not_examined = 0,
    fs_fat12 = 1,
    fs_fat16 = 2,
    fs_fat32 = 3,
    fs_ntfs = 4,
    fs_unknown = 0xFF,
};

struct PartitionRecord {
    // 64-bit: a logical's first sector is its extended base plus a 32-bit relative start, and
    // either end may lie beyond 2^32 on a disk that large.
    uint64_t start = 0;   // first sector, absolute
    uint64_t end = 0;     // last sector; for lost partitions start + size
    std::string name;     // at most 49 characters
    // A GUID partition's name as UTF-8, characters Windows-1252 lacks included, for the
    // terminal and the window; empty for every other record (their names are `name`).
    std::string name_utf8;
    bool is_extended = false;
    int32_t entry_index = 0;
    bool found_by_scan = false;
    uint8_t type = 0;
    uint8_t fs_kind = fs_not_examined;
    uint8_t drive_letter = 0;  // 0 none, 0xFF not determined
    bool online = false;
    bool lost = false;
    bool in_extended = false;
    bool non_windows = false;
    uint8_t primary_number = 0;
    uint8_t logical_number = kNoLogicalNumber;
    std::string volume_text;   // "Serial number %X - " or empty; at most 31 characters
    bool active = false;
    // Listed from a GUID partition table: entry_index and primary_number hold the entry's slot
    // in the array (0 for the first entry, which the system calls partition 1), and `type` the
    // partition type byte an MBR entry would carry for what the entry's type GUID and volume
    // are, so that whatever reads the type reads it as for an MBR partition.
    bool gpt_entry = false;
};

using PartitionList = std::vector<PartitionRecord>;

// What the layout reader knows of the current drive.
struct LayoutState {
    bool sector_zero_blank = false;
    bool volume_layout = false;
    bool extended_range_empty = true;
    uint64_t extended_low = 0;    // lowest start of the extended entries read
    uint64_t extended_high = 0;   // highest end
    uint32_t sector_limit = 0;    // highest sector of the device
    uint32_t scan_first = 0;      // sector-range scan
    uint32_t scan_last = 0;
    uint32_t online_count = 0;
    uint32_t corrupt_count = 0;
    uint64_t extended_base = 0;
    uint64_t current_table_sector = 0;
    bool gpt = false;             // protective 0xEE entry or "EFI PART" in sector 1
    GptDisk gpt_table;            // both headers and the entries in use, on a GPT disk
    // The partition list was read from gpt_table rather than from the master boot record.
    bool gpt_listed = false;
    // The current device's table as gpt_device_table last read it, the device it was read
    // from and the session's write count then (structures/gpt_device.h).
    std::shared_ptr<const GptDisk> gpt_cache;
    const void* gpt_cache_device = nullptr;
    uint64_t gpt_cache_writes = 0;
    // The extended table the walk did not read because the list was full, or 0: the
    // partitions from there on are not listed.
    uint64_t walk_stopped_at = 0;
    std::string scan_date_text = "N/A";    // the main window's last-scan date
    std::string repair_date_text = "N/A";  // and last-repair date
};

// The last probe of lost_volume_probe: read right after the call by its callers.
struct LostVolumeProbe {
    uint32_t found_sector = 0;
    uint64_t size = 0;
    std::string fs_name;      // "NTFS", "FAT 32", "FAT 16", "FAT 12" or empty
    std::string volume_text;  // "Serial number %X - " or empty
};

}  // namespace halvora
