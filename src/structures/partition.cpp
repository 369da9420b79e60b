#include "app/session.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"

namespace halvora {

size_t layout_partition_limit(const Session& s) {
    return kMaxPartitions + (s.layout.gpt_listed ? s.layout.gpt_table.entries.size() : 0);
}

void layout_count_partitions(Session& s) {
    uint32_t online = 0, corrupt = 0;
    const PartitionList& list = s.partitions;
    if (list.size() <= 1) {
        const bool ok = !list.empty() && (list[0].online || list[0].non_windows);
        s.layout.online_count = ok ? 1 : 0;
        s.layout.corrupt_count = ok ? 0 : 1;
        return;
    }
    for (size_t i = 1; i < list.size(); ++i) {
        const PartitionRecord& r = list[i];
        if (r.lost || r.is_extended || r.end == r.start + 1) continue;
        // A non-Windows partition counts as online unless it holds a FAT or NTFS volume its
        // type does not call for.
        const bool mistyped =
            fs_kind_is_windows(r.fs_kind) && fs_kind_called_for(r.type) != r.fs_kind;
        if (r.online || (r.non_windows && !mistyped)) ++online;
        else ++corrupt;
    }
    s.layout.online_count = online;
    s.layout.corrupt_count = corrupt;
}

}  // namespace halvora
