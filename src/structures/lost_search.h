#pragma once
// The search that starts where a sound boot sector or partition table was expected and none was
// found: it works out a damaged volume's real layout from its file allocation tables, its
// backup boot sector or its master file table (check 48), or finds the volumes that no
// partition table points to any more (check 31).
#include <cstdint>
#include <mutex>
#include <string>

namespace halvora {

struct Session;

// What the search concluded.
enum SearchKind : uint8_t {
    search_nothing = 0,
    search_fat12 = 1,
    search_fat16 = 2,
    search_fat32 = 3,
    search_ntfs = 4,
    search_lost_volumes = 5,  // a partition table was expected; lost volumes were looked for
};

// The marker in parameter 2 of check 48: restore the boot sector from the backup named by
// parameter 3.
constexpr uint64_t kNtfsBackupMarker = 0x27BC86AA;

struct SearchOutcome {
    uint8_t kind = search_nothing;
    bool cancelled = false;
    bool layout_found = false;  // check 48's parameters below were worked out
    uint64_t parameter1 = 0;
    uint64_t parameter2 = 0;
    uint64_t parameter3 = 0;
    uint64_t parameter4 = 0;
    uint32_t lost_volumes = 0;  // lost volumes seen by the forward scan
};

struct SearchOptions {
    // The repair's verification: work the outcome out, record nothing, add no partition.
    bool check_only = false;
};

// Searches from `sector` of the current device, publishing where it reads as the progress
// window's activity line. Records check 48 (with the layout found) or
// check 31 for each lost volume, and appends the lost volumes to the partition list while it
// has room. Reads nothing when a check 48 is already recorded for the sector or a non-Windows
// partition starts there.
SearchOutcome boot_sector_search(Session& s, uint64_t sector, const SearchOptions& options = {});

// The detail text of check 48: "The disk" or "Drive %C:" followed by the wording.
std::string no_boot_sector_detail(const Session& s, uint64_t sector);

}  // namespace halvora
