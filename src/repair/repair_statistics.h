#pragma once
// What the repairs of the current drive came to; the statistics view shows them.
#include <cstdint>

namespace halvora {

// Kept from one scan to the next for the statistics view; a new drive or scan resets them.
struct RepairStatistics {
    int32_t boot_sector_repairs = 0;
    int32_t partition_table_repairs = 0;
    int32_t restored_partitions = 0;
    int32_t not_fixed = 0;
    int32_t online_after = 0;
    int32_t corrupt_after = 0;
    int32_t lost_after = 0;
    bool repairs_performed = false;
};

}  // namespace halvora
