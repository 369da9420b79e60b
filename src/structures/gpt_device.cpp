/*
 * Ties the GUID partition table reader to the session's open device. A sector count and a reader
 * over the device handle feed gpt_read. The result is cached per device and per write count. When
 * both copies are usable but differ, the copy whose differing entries start on real volumes
 * supplies the entries. The MBR helpers inspect sector 0 to decide whether the GUID table, rather
 * than sector 0's own entries, describes the disk.
 */
#include "structures/gpt_device.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "structures/boot_sector.h"
#include "structures/partition.h"

namespace halvora {

uint64_t gpt_device_sectors(const Session& s) {
    // The handle's own count is used first. When it reports 0, the highest sector seen plus one is
    // used instead, so a device whose size query gave nothing still gives the backup header a
    // place.
    uint64_t total = s.device.handle ? s.device.handle->sector_count : 0;
    if (total == 0 && s.device.highest_sector > 0) total = uint64_t{s.device.highest_sector} + 1;
    return total;
}

GptSectorReader gpt_device_reader(Session& s) {
    // The lambda holds a reference to the session, so it must not outlive it. A short read counts
    // as a failure, so a partly filled buffer is never reported as read.
    return [&s](uint64_t lba, uint32_t count, uint8_t* out) {
        return s.device.handle &&
               sector_read(s, *s.device.handle, lba, count, out) == uint64_t{count} * kSectorSize;
    };
}

namespace {

// A volume starts at `lba`: a FAT or NTFS boot sector there, or an ext2/3/4 superblock 1 KiB
// in (its magic 0xEF53 at byte 56 of it).
bool volume_begins(const GptSectorReader& read, uint64_t lba) {
    // Three sectors are read so that bytes 1080 and 1081 fall inside the buffer. Those bytes hold
    // the ext magic stored little-endian, 0x53 then 0xEF.
    std::vector<uint8_t> b(3 * kSectorSize);
    if (!read(lba, 3, b.data())) return false;
    if (boot_signature_ok(b.data()) && fs_recognise(b.data(), FsOrder::fixed_fields) != fs_unknown) return true;
    return b[1024 + 56] == 0x53 && b[1024 + 57] == 0xEF;
}

struct Support {
    int holding = 0;  // differing entries in use that start where a volume starts
    int empty = 0;    // differing entries in use that start where none does
};

}  // namespace

GptTrust gpt_copy_holding_volumes(const GptSectorReader& read, const GptDisk& d) {
    const GptHeader& p = d.primary;
    const GptHeader& b = d.backup;
    // With at most one usable copy there is nothing to weigh. The backup wins only when it alone
    // is usable; in every other case, including when neither copy is usable, the primary stands.
    if (!p.usable() || !b.usable()) return b.usable() && !p.usable() ? GptTrust::backup : GptTrust::primary;
    // Byte-identical arrays of the same entry size need no disk reads.
    if (p.array == b.array && p.entry_size == b.entry_size) return GptTrust::primary;
    const std::vector<GptEntry> pe = gpt_entries_parse(p.array, p.entry_size);
    const std::vector<GptEntry> be = gpt_entries_parse(b.array, b.entry_size);
    auto same = [](const GptEntry& x, const GptEntry& y) {
        return x.slot == y.slot && x.type_guid == y.type_guid && x.unique_guid == y.unique_guid &&
               x.first_lba == y.first_lba && x.last_lba == y.last_lba && x.attributes == y.attributes &&
               x.name == y.name;
    };
    // The entries of one copy that the other does not hold alike, weighed by what the disk holds
    // where they start.
    auto weigh = [&](const std::vector<GptEntry>& mine, const std::vector<GptEntry>& theirs) {
        Support out;
        for (const GptEntry& e : mine) {
            // Entries that both copies hold alike are skipped, so only disputed entries cost a
            // read of the disk.
            if (std::any_of(theirs.begin(), theirs.end(), [&](const GptEntry& o) { return same(e, o); })) continue;
            if (volume_begins(read, e.first_lba)) ++out.holding;
            else ++out.empty;
        }
        return out;
    };
    const Support sp = weigh(pe, be);
    const Support sb = weigh(be, pe);
    // One side is better only when it dominates: no fewer entries on volumes, no more entries on
    // empty space, and strictly ahead on one of the two. For example, primary (2 holding, 0 empty)
    // against backup (0, 1) picks the primary. Primary (2, 1) against backup (1, 0) picks neither
    // side.
    auto better = [](const Support& x, const Support& y) {
        return x.holding >= y.holding && x.empty <= y.empty && (x.holding > y.holding || x.empty < y.empty);
    };
    if (better(sp, sb)) return GptTrust::primary;
    if (better(sb, sp)) return GptTrust::backup;
    // Entries that differ only in names, types or GUIDs put no volume at risk either way: the
    // primary, which the firmware and the kernel read first, stands.
    auto extents = [](const std::vector<GptEntry>& v) {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const GptEntry& e : v) out.emplace_back(e.first_lba, e.last_lba);
        std::sort(out.begin(), out.end());
        return out;
    };
    // When the extents differ and neither side dominates, the copies cannot be told apart, and the
    // caller must choose.
    return extents(pe) == extents(be) ? GptTrust::primary : GptTrust::unsure;
}

void gpt_prefer_volumes(const GptSectorReader& read, GptDisk& d) {
    // This only ever moves from the primary's entries to the backup's. A table already taken from
    // the backup, or one with an unusable copy, stays as gpt_read left it.
    if (d.from_backup || !d.primary.usable() || !d.backup.usable()) return;
    if (gpt_copy_holding_volumes(read, d) != GptTrust::backup) return;
    d.from_backup = true;
    d.entries = gpt_entries_parse(d.backup.array, d.backup.entry_size);
}

std::shared_ptr<const GptDisk> gpt_device_table(Session& s) {
    if (!s.device.handle) return std::make_shared<const GptDisk>();
    LayoutState& l = s.layout;
    const uint64_t writes = s.write_counter.load();
    // The cache is keyed on the handle's address and the session's write counter, so any sector
    // write or any device switch forces a fresh read. With no handle, an empty table is returned
    // and nothing is cached.
    if (!l.gpt_cache || l.gpt_cache_device != s.device.handle.get() || l.gpt_cache_writes != writes) {
        const GptSectorReader read = gpt_device_reader(s);
        GptDisk d = gpt_read(read, gpt_device_sectors(s));
        gpt_prefer_volumes(read, d);
        l.gpt_cache = std::make_shared<const GptDisk>(std::move(d));
        l.gpt_cache_device = s.device.handle.get();
        l.gpt_cache_writes = writes;
    }
    return l.gpt_cache;
}

GptDisk gpt_read_device(Session& s) { return *gpt_device_table(s); }

bool gpt_protective_entry(const uint8_t* sector0) {
    // Each of the four 16-byte entries starting at byte 446 carries its type byte at offset 4.
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i)
        if (sector0[446 + 16 * i + 4] == 0xEE) return true;
    return false;
}

bool gpt_mbr_holds_table(const uint8_t* sector0) {
    if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = sector0 + 446 + 16 * i;
        if (e[4] == 0) continue;
        // Bytes 8 to 11 hold the entry's starting LBA. A used entry starting at sector 0 covers
        // the boot sector itself, so sector 0 is then not counted as holding a table.
        if ((e[8] | e[9] | e[10] | e[11]) == 0) return false;
        used = true;
    }
    return used;
}

bool gpt_owns_disk(const uint8_t* sector0, const GptDisk& g) {
    // A protective entry always wins. Otherwise a found header owns the disk when sector 0 has no
    // real table (no signature, or no used entry, or an entry starting at 0). It also owns the
    // disk when its primary is foreign, even behind an ordinary MBR table.
    return gpt_protective_entry(sector0) || (g.found && (g.primary_foreign || !gpt_mbr_holds_table(sector0)));
}

}  // namespace halvora
