#pragma once
// The boot-sector checks: whether a sector of the current device holds a usable FAT12, FAT16,
// FAT32 or NTFS boot sector, whether the structures it points to are where it says, and
// whether another volume of the machine carries the same serial number.
#include <cstdint>
#include <string>

namespace halvora {

struct Session;

// What check-only mode found. In a scan both stay empty: the results tell.
struct BootCheckVerdict {
    bool check_failed = false;
    // Why, as the recovery report completes "... could not be repaired because %s"; no line end.
    std::string failure_reason;
};

// Checks the boot sector at `sector`, setting the location label and the step code before each
// test. In a scan it records the results and hands a sector that holds no usable boot sector
// to the boot-sector search, which records check 48. With check_only (the repair's
// verification) it records nothing, starts no search and stops at the first failing test with
// its reason.
BootCheckVerdict check_boot_sector(Session& s, uint64_t sector, bool check_only = false);

// Whether the first 512 bytes at `entries` look like a sector of a FAT directory; dates after
// the current year of the session's clock are taken as garbage.
bool check_directory_sector(Session& s, const uint8_t* entries);

}  // namespace halvora
