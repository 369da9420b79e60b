#pragma once
// The partition-table checks: the master boot record and every extended table it leads to,
// entry by entry, together with the boot sector of each partition, and the space in front of
// the first partition searched for a lost volume.
#include <cstdint>

namespace halvora {

struct Session;

// A chain of extended tables that loops back on itself ends once this many tables were entered.
constexpr int32_t kMaxTablesExamined = 32;

// One walk over the tables of a disk. The scan starts a fresh one before the walk and reads
// bootable_found afterwards for its check 6.
struct TableWalk {
    // The device's last sector number in transfer units.
    uint64_t disk_last_sector = 0;
    // Tables entered so far; only the first kMaxTablesExamined are examined.
    int32_t table_count = 0;
    // The first extended table: the links of the later extended tables count from it.
    uint64_t extended_base = 0;
    // Some entry of some table carries the boot indicator 0x80.
    bool bootable_found = false;
};

// A fresh walk over the current device; a transfer unit not known yet counts as one sector.
TableWalk table_walk_start(const Session& s);

// Examines the table at `table_sector` and, through recursion, every extended table it links
// to; runs the boot-sector checks of each partition met. Records through record_result after
// setting the step code; stops at the first test after s.main.cancel_requested was set.
void check_partition_table(Session& s, TableWalk& walk, uint64_t table_sector);

}  // namespace halvora
