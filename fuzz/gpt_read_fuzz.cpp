// libFuzzer target for the GUID partition table reader. The input is a small disk: its first
// bytes are the disk's sectors from LBA 0, and the last eight bytes say how many sectors the
// disk claims to have (at least as many as the input holds, so hostile LBAs near the top of a
// large disk are reached too). Sectors the input does not hold read as zeros; a read past the
// claimed end aborts, because the reader promises never to ask for one.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "structures/gpt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvora;
    if (size < 8) return 0;
    uint64_t claimed = 0;
    std::memcpy(&claimed, data + size - 8, 8);
    const uint8_t* disk = data;
    const size_t disk_bytes = size - 8;
    const uint64_t held = disk_bytes / 512;
    // Up to 2^40 sectors: the large-disk paths without a 64-bit overflow of the byte offsets.
    const uint64_t sectors = held + claimed % (uint64_t{1} << 40);
    uint64_t sectors_read = 0;
    const GptSectorReader reader = [&](uint64_t lba, uint32_t count, uint8_t* out) {
        if (lba >= sectors || count > sectors - lba) std::abort();
        sectors_read += count;
        // The reader never asks for more than the largest array and the two headers.
        if (count > kGptMaxArrayBytes / 512 + 1) std::abort();
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* to = out + size_t{i} * 512;
            const uint64_t at = lba + i;
            if (at < held) std::memcpy(to, disk + at * 512, 512);
            else std::memset(to, 0, 512);
        }
        return true;
    };
    const GptDisk d = gpt_read(reader, sectors);
    // Entries come from an array that was read whole, and name no slot outside it.
    for (const GptEntry& e : d.entries) {
        const GptHeader& h = d.from_backup ? d.backup : d.primary;
        if (e.slot >= h.entry_count) std::abort();
    }
    if (sectors_read > 4 + 2 * (kGptMaxArrayBytes / 512 + 1)) std::abort();
    return 0;
}
