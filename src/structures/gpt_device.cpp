#include "structures/gpt_device.h"

#include "app/session.h"
#include "disk/sector_device.h"

namespace halvora {

uint64_t gpt_device_sectors(const Session& s) {
    uint64_t total = s.device.handle ? s.device.handle->sector_count : 0;
    if (total == 0 && s.device.highest_sector > 0) total = uint64_t{s.device.highest_sector} + 1;
    return total;
}

GptSectorReader gpt_device_reader(Session& s) {
    return [&s](uint64_t lba, uint32_t count, uint8_t* out) {
        return s.device.handle &&
               sector_read(s, *s.device.handle, lba, count, out) == uint64_t{count} * kSectorSize;
    };
}

std::shared_ptr<const GptDisk> gpt_device_table(Session& s) {
    if (!s.device.handle) return std::make_shared<const GptDisk>();
    LayoutState& l = s.layout;
    const uint64_t writes = s.write_counter.load();
    if (!l.gpt_cache || l.gpt_cache_device != s.device.handle.get() || l.gpt_cache_writes != writes) {
        l.gpt_cache = std::make_shared<const GptDisk>(gpt_read(gpt_device_reader(s), gpt_device_sectors(s)));
        l.gpt_cache_device = s.device.handle.get();
        l.gpt_cache_writes = writes;
    }
    return l.gpt_cache;
}

GptDisk gpt_read_device(Session& s) { return *gpt_device_table(s); }

bool gpt_protective_entry(const uint8_t* sector0) {
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i)
        if (sector0[446 + 16 * i + 4] == 0xEE) return true;
    return false;
}

}  // namespace halvora
