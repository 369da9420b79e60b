#pragma once
// The repair of an extended chain whose link leads past the end of the disk: the link goes to
// the next extended table the extended partition still holds, or the chain ends at this table.
#include <cstdint>
#include <functional>
#include <string>

namespace halvora {

struct Session;

// What becomes of a link entry that starts beyond the disk.
struct ChainLinkPlan {
    bool beyond_disk = false;  // the entry is such a link; nothing below applies otherwise
    uint64_t next_table = 0;   // the extended table to link to, or 0: the link is cleared
    uint32_t link_first = 0;   // the link's first sector, relative to the extended partition
    uint32_t link_count = 0;   // its sector count: the next table and its logical drive
};

// Looks at entry `entry` of the extended table at sector `table` on the current device. When it
// is a link whose first sector lies beyond the disk's last sector, searches the extended
// partition behind this table's logical drive for the next extended table: a sector with the
// signature whose first entry is a logical drive inside the extended partition, whose own boot
// sector is a FAT or NTFS one. The search reads at most 4,096 sectors.
// `beyond_disk` is false for any other entry, and when the tables cannot be read.
ChainLinkPlan chain_link_plan(Session& s, uint64_t table, uint64_t entry);

// The change that plan makes to the table sector's bytes: the link entry set to the next table,
// or cleared. False (with *refusal set) when the entry no longer is the link the plan was made
// for.
std::function<bool(uint8_t*)> chain_link_change(const ChainLinkPlan& plan, uint64_t entry,
                                                std::string* refusal);

// The line the event log keeps of what the repair did.
std::string chain_link_note(const ChainLinkPlan& plan, uint64_t table);

}  // namespace halvora
