#pragma once
// The partition-table checks: the master boot record and every extended table it leads to,
// entry by entry, together with the boot sector of each partition, and the space in front of
// the first partition searched for a lost volume.
#include <cinttypes>
#include <cstdint>
#include <vector>

namespace halvora {

struct Session;

// As many tables as the partition list can hold partitions from: a longer chain is examined this
// far, and the result list says where it stopped. A chain that loops back ends at the loop.
constexpr int32_t kMaxTablesExamined = 100;

// The detail of the information line left where a chain is longer than that, filled with the
// first table not examined and the number examined.
inline constexpr const char kChainCutDetail[] =
    "The partition tables from sector %" PRId64 " on were not examined: only the first %i tables of a "
    "chain are examined.";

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
    // The tables entered, in order; a link to one of them is a loop.
    std::vector<uint64_t> visited;
    // The walk met more tables than it examines.
    bool cut_short = false;
};

// A fresh walk over the current device; a transfer unit not known yet counts as one sector.
TableWalk table_walk_start(const Session& s);

// Examines the table at `table_sector` and, through recursion, every extended table it links
// to; runs the boot-sector checks of each partition met. Records through record_result after
// setting the step code; stops at the first test after s.main.cancel_requested was set.
void check_partition_table(Session& s, TableWalk& walk, uint64_t table_sector);

// The GUID partition table's own checks (100 to 108) on a disk whose master boot record holds a
// protective entry, or holds no table and is followed by a GUID header; then, for each partition
// the table lists, the tests an MBR partition's entry gets with the GUID entry standing in for it
// (boot signature, type, size) and the boot-sector checks of its volume. Reads the table the
// layout read (s.layout.gpt_table); records as check_partition_table does.
void check_guid_partition_table(Session& s);

}  // namespace halvora
