#include "repair/chain_link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "structures/boot_sector.h"

namespace halvora {

namespace {

constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
// How far behind the table's logical drive the next table is looked for: the partitioning
// tools leave at most 1 MiB between a logical drive and the next table.
constexpr uint64_t kSearchReach = 4096;
constexpr uint32_t kBatchSectors = 128;

bool read_sectors_at(Session& s, uint64_t first, uint32_t count, uint8_t* out) {
    return s.device.handle && first + count - 1 <= 0xFFFFFFFFull &&
           sector_read(s, *s.device.handle, first, count, out) == size_t{count} * kSectorSize;
}

// One sector, read in the device's transfer unit.
bool read_one(Session& s, uint64_t sector, std::vector<uint8_t>& b) {
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    b.assign(size_t{unit} * kSectorSize, 0);
    return read_sectors_at(s, sector, unit, b.data());
}

// A logical drive's own table: the signature, a first entry that is a partition inside the
// extended partition (first..last), the second empty or a link, and a boot sector at the
// partition's first sector that names a FAT or NTFS file system.
bool is_logical_table(Session& s, const uint8_t* b, uint64_t at, uint64_t last) {
    if (!boot_signature_ok(b)) return false;
    const uint8_t type = mbr_entry_type(b, 0);
    const uint64_t first = mbr_entry_start(b, 0), count = mbr_entry_count(b, 0);
    if (type == 0 || type == 0xEE || mbr_entry_is_extended(type) || first == 0 || count == 0) return false;
    if (at + first + count - 1 > last) return false;
    const uint8_t link = mbr_entry_type(b, 1);
    if (link != 0 && !mbr_entry_is_extended(link)) return false;
    std::vector<uint8_t> boot;
    if (!read_one(s, at + first, boot) || !boot_signature_ok(boot.data())) return false;
    return volume_recognise(boot.data()).type_code != 0;
}

}  // namespace

ChainLinkPlan chain_link_plan(Session& s, uint64_t table, uint64_t entry) {
    ChainLinkPlan plan;
    if (table == 0 || entry > 3 || !s.device.handle) return plan;
    const uint64_t disk_last = s.device.highest_sector;
    std::vector<uint8_t> mbr, t;
    if (!read_one(s, 0, mbr) || !boot_signature_ok(mbr.data())) return plan;
    if (!read_one(s, table, t) || !boot_signature_ok(t.data())) return plan;
    // The extended partition the master boot record names: links are relative to its start.
    uint64_t base = 0, extended_last = 0;
    for (int i = 0; i < 4 && base == 0; ++i)
        if (mbr_entry_is_extended(mbr_entry_type(mbr.data(), i)) && mbr_entry_start(mbr.data(), i) != 0 &&
            mbr_entry_count(mbr.data(), i) != 0) {
            base = mbr_entry_start(mbr.data(), i);
            extended_last = base + mbr_entry_count(mbr.data(), i) - 1;
        }
    const int n = static_cast<int>(entry);
    if (base == 0 || table < base || !mbr_entry_is_extended(mbr_entry_type(t.data(), n))) return plan;
    if (base + mbr_entry_start(t.data(), n) <= disk_last) return plan;
    plan.beyond_disk = true;

    // The next table lies behind this table's logical drive, inside the extended partition and
    // the disk.
    uint64_t from = table + 1;
    for (int i = 0; i < 4; ++i) {
        const uint8_t type = mbr_entry_type(t.data(), i);
        if (type == 0 || mbr_entry_is_extended(type) || mbr_entry_count(t.data(), i) == 0) continue;
        from = std::max<uint64_t>(from, table + mbr_entry_start(t.data(), i) + mbr_entry_count(t.data(), i));
    }
    const uint64_t last = std::min({extended_last, disk_last, from + kSearchReach - 1});
    std::vector<uint8_t> batch(size_t{kBatchSectors} * kSectorSize);
    for (uint64_t at = from; at <= last; at += kBatchSectors) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kBatchSectors, last - at + 1));
        if (!read_sectors_at(s, at, count, batch.data())) continue;
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* b = batch.data() + size_t{k} * kSectorSize;
            if (!is_logical_table(s, b, at + k, extended_last)) continue;
            const uint64_t next = at + k;
            const uint64_t end = next + mbr_entry_start(b, 0) + mbr_entry_count(b, 0);
            plan.next_table = next;
            plan.link_first = static_cast<uint32_t>(next - base);
            plan.link_count = static_cast<uint32_t>(end - next);
            return plan;
        }
    }
    return plan;
}

std::function<bool(uint8_t*)> chain_link_change(const ChainLinkPlan& plan, uint64_t entry,
                                                std::string* refusal) {
    return [plan, entry, refusal](uint8_t* b) {
        uint8_t* e = b + kTableOffset + kEntrySize * entry;
        if (entry > 3 || !mbr_entry_is_extended(e[4])) {
            if (refusal) *refusal = "the entry no longer links to another table.";
            return false;
        }
        if (plan.next_table == 0) {
            // Nothing to link to: the chain ends here, as it does for every reader already.
            std::memset(e, 0, kEntrySize);
            return true;
        }
        const uint8_t type = e[4];
        std::memset(e, 0, kEntrySize);
        e[4] = type;
        put_le32(e + 8, plan.link_first);
        put_le32(e + 12, plan.link_count);
        return true;
    };
}

std::string chain_link_note(const ChainLinkPlan& plan, uint64_t table) {
    if (plan.next_table != 0)
        return text_format("The extended partition table at sector %lld now links to the table at sector %lld.\r\n",
                           static_cast<long long>(table), static_cast<long long>(plan.next_table));
    return text_format("The extended partition table at sector %lld now ends the chain: no further table was "
                       "found behind it.\r\n",
                       static_cast<long long>(table));
}

}  // namespace halvora
