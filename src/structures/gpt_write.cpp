/*
 * Builds, as lists of whole-sector writes, the sectors that create, repair, relocate or edit a
 * GUID partition table, plus a protective MBR; nothing here touches the disk. Headers are
 * serialised from GptHeader values with their CRC recomputed, and entry arrays are cut into
 * zero-padded sectors. Each result that writes both copies lists the backup's sectors before the
 * primary header, so a write stopped partway leaves the primary as it was. Entry edits refuse
 * unless both copies agree byte for byte. gpt_reader_with overlays such a list on a reader, so the
 * outcome can be read back before it is written.
 */
#include "structures/gpt_write.h"

#include <algorithm>
#include <cstring>

#include "disk/text.h"

namespace halvora {

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kStandardHeaderSize = 92;
constexpr size_t kNameOffset = 56;
constexpr size_t kNameUnits = 36;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr size_t kTableOffset = 446;

void put32(uint8_t* p, uint32_t v) {
    // Writes the value little-endian, as every GPT field is stored.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t array_sectors(const GptHeader& h) {
    // Rounds up to whole sectors: 128 entries of 128 bytes make 32 sectors, and 100 entries of 128
    // bytes (12,800 bytes) make 25.
    return (uint64_t{h.entry_count} * h.entry_size + kSector - 1) / kSector;
}

bool zero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::vector<uint8_t> gpt_header_sector(const GptHeader& h) {
    std::vector<uint8_t> b(kSector, 0);
    const uint32_t size =
        h.header_size >= kStandardHeaderSize && h.header_size <= kSector ? h.header_size : kStandardHeaderSize;
    std::memcpy(b.data(), "EFI PART", 8);
    // A zero revision, as a default-built GptHeader has, is written as 1.0.
    put32(b.data() + 8, h.revision == 0 ? 0x00010000u : h.revision);
    put32(b.data() + 12, size);
    put64(b.data() + 24, h.my_lba);
    put64(b.data() + 32, h.alternate_lba);
    put64(b.data() + 40, h.first_usable);
    put64(b.data() + 48, h.last_usable);
    std::memcpy(b.data() + 56, h.disk_guid.data(), 16);
    put64(b.data() + 72, h.entries_lba);
    put32(b.data() + 80, h.entry_count);
    put32(b.data() + 84, h.entry_size);
    put32(b.data() + 88, h.entries_crc);
    // The CRC field at offset 16 is still zero when the CRC is taken, as the header checksum
    // requires. It covers `size` bytes, while the array CRC at offset 88 is taken from `h` as
    // given.
    put32(b.data() + 16, gpt_crc32(b.data(), size));
    return b;
}

GptWrites gpt_array_sectors(const std::vector<uint8_t>& array, uint64_t lba) {
    GptWrites out;
    // The last sector is padded with zeros, and an empty array yields no writes.
    for (size_t at = 0; at < array.size(); at += kSector) {
        GptSectorWrite w{lba + at / kSector, std::vector<uint8_t>(kSector, 0)};
        std::memcpy(w.bytes.data(), array.data() + at, std::min<size_t>(kSector, array.size() - at));
        out.push_back(std::move(w));
    }
    return out;
}

GptWrites gpt_copy_rebuild(const GptHeader& from, bool to_primary, uint64_t sector_count,
                           std::string* refusal) {
    auto refuse = [&](const char* why) {
        if (refusal) *refusal = why;
        return GptWrites{};
    };
    if (!from.usable()) return refuse("the other copy of the GUID partition table is damaged as well.");
    const uint64_t sectors = array_sectors(from);
    GptHeader h = from;
    // The rebuilt copy mirrors the sound one: its own LBA is where the sound header places the
    // other copy, and its alternate LBA points back.
    h.my_lba = from.alternate_lba;
    h.alternate_lba = from.my_lba;
    if (to_primary) {
        // The primary array lies between its header and the first usable sector.
        if (h.my_lba != 1 || 2 + sectors > from.first_usable)
            return refuse("the backup header names no room for the primary table before the first "
                          "usable sector.");
        h.entries_lba = 2;
    } else {
        // The backup array lies just below its header, after the last usable sector.
        if (h.my_lba >= sector_count || h.my_lba <= from.last_usable ||
            h.my_lba - from.last_usable - 1 < sectors)
            return refuse("the primary header names no room for the backup table after the last "
                          "usable sector.");
        h.entries_lba = h.my_lba - sectors;
    }
    // The array CRC is recomputed from the bytes written, and the header is listed after its
    // array.
    h.entries_crc = gpt_crc32(from.array.data(), from.array.size());
    GptWrites out = gpt_array_sectors(from.array, h.entries_lba);
    out.push_back({h.my_lba, gpt_header_sector(h)});
    return out;
}

GptWrites gpt_backup_relocate(const GptHeader& primary, uint64_t sector_count, std::string* refusal) {
    auto refuse = [&](const std::string& why) {
        if (refusal) *refusal = why;
        return GptWrites{};
    };
    // The primary must sit at LBA 1, since its rewritten header is written there.
    if (!primary.usable() || primary.my_lba != 1)
        return refuse("the other copy of the GUID partition table is damaged as well.");
    const uint64_t sectors = array_sectors(primary);
    const uint64_t home = sector_count - 1;
    // The sector_count test comes first, so a wrapped `home` for a disk of 0 sectors is never
    // used. For example, with 2000 sectors and a 32-sector array: home is 1999, the backup array
    // takes 1967 to 1998, and last_usable becomes 1966.
    if (sector_count < 3 || home < sectors + 2 || home - sectors - 1 < primary.first_usable)
        return refuse("the disk is too small to hold the backup of its GUID partition table.");
    const uint64_t last_usable = home - sectors - 1;
    // Moving last_usable down must not cut off a partition, so the first entry reaching past it is
    // named in the refusal.
    for (const GptEntry& e : gpt_entries_parse(primary.array, primary.entry_size))
        if (e.last_lba > last_usable)
            return refuse(text_format("partition %u reaches sector %llu, and the backup of the GUID "
                                      "partition table at the disk's end needs the sectors from %llu on.",
                                      gpt_partition_number(e), static_cast<unsigned long long>(e.last_lba),
                                      static_cast<unsigned long long>(last_usable + 1)));
    GptHeader p = primary;
    p.alternate_lba = home;
    p.last_usable = last_usable;
    // Both headers carry the same array CRC. The primary's array stays in place and only its
    // header at LBA 1 is rewritten, after the backup's array and header.
    p.entries_crc = gpt_crc32(primary.array.data(), primary.array.size());
    GptHeader b = p;
    b.my_lba = home;
    b.alternate_lba = 1;
    b.entries_lba = home - sectors;
    GptWrites out = gpt_array_sectors(primary.array, b.entries_lba);
    out.push_back({b.my_lba, gpt_header_sector(b)});
    out.push_back({1, gpt_header_sector(p)});
    return out;
}

GptWrites gpt_table_new(uint64_t sector_count, const GptGuid& disk_guid) {
    constexpr uint32_t kEntries = 128;
    constexpr uint32_t kEntrySize = 128;
    constexpr uint64_t kArraySectors = uint64_t{kEntries} * kEntrySize / kSector;
    // The check is 2 × 34 + 1 = 69 sectors. With 1000 sectors: first_usable is 34, last_usable is
    // 966, the backup array takes 967 to 998, and the backup header sits at 999. A disk that is
    // too small gets an empty list and no reason.
    if (sector_count < 2 * (kArraySectors + 2) + 1) return {};
    const std::vector<uint8_t> array(size_t{kEntries} * kEntrySize, 0);
    GptHeader p;
    p.revision = 0x00010000u;
    p.header_size = kStandardHeaderSize;
    p.my_lba = 1;
    p.alternate_lba = sector_count - 1;
    p.first_usable = 2 + kArraySectors;
    p.last_usable = sector_count - 2 - kArraySectors;
    p.disk_guid = disk_guid;
    p.entries_lba = 2;
    p.entry_count = kEntries;
    p.entry_size = kEntrySize;
    p.entries_crc = gpt_crc32(array.data(), array.size());
    GptHeader b = p;
    b.my_lba = p.alternate_lba;
    b.alternate_lba = 1;
    b.entries_lba = p.last_usable + 1;
    GptWrites out = gpt_array_sectors(array, b.entries_lba);
    out.push_back({b.my_lba, gpt_header_sector(b)});
    for (GptSectorWrite& w : gpt_array_sectors(array, p.entries_lba)) out.push_back(std::move(w));
    out.push_back({p.my_lba, gpt_header_sector(p)});
    return out;
}

std::vector<uint8_t> gpt_protective_mbr(const uint8_t* sector0, uint64_t sector_count) {
    std::vector<uint8_t> b(kSector, 0);
    // The boot code in the first 446 bytes is kept; the other three entries stay zero.
    std::memcpy(b.data(), sector0, kTableOffset);
    uint8_t* e = b.data() + kTableOffset;
    // CHS 0/0/2 to the largest CHS address: the entry is addressed by its sector numbers.
    e[2] = 0x02;
    e[4] = kProtectiveType;
    e[5] = e[6] = e[7] = 0xFF;
    // The entry starts at LBA 1 and covers every later sector, capped at what 32 bits hold. A disk
    // of 1000 sectors gets 999, and a disk larger than 2 TiB gets 0xFFFFFFFF.
    put32(e + 8, 1);
    const uint64_t last = sector_count == 0 ? 0 : sector_count - 1;
    put32(e + 12, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFull)));
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

bool gpt_is_protective_mbr(const uint8_t* b) {
    if (b[510] != 0x55 || b[511] != 0xAA) return false;
    int protective = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = b + kTableOffset + 16 * i;
        // Requires exactly one 0xEE entry and every other entry all zero. A table with any other
        // used entry beside the 0xEE one is not protective.
        if (e[4] == kProtectiveType) ++protective;
        else if (!zero(e, 16)) return false;
    }
    return protective == 1;
}

GptGuid gpt_basic_data_type() {
    // EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, the first three groups little-endian.
    return {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
            0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
}

GptGuid gpt_random_guid(const uint8_t (&random)[16]) {
    GptGuid g;
    std::memcpy(g.data(), random, 16);
    g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);  // version 4, in the little-endian third group
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    return g;
}

std::vector<uint8_t> gpt_name_from_label(const std::string& label) {
    std::string text = label;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    if (text.empty() || text == "NO NAME") text = "Basic data partition";
    std::vector<uint8_t> out(2 * kNameUnits, 0);
    // Takes at most 36 UTF-16 units, one per byte of text; the rest of the 72 bytes stays zero. A
    // 36-character name therefore has no terminator.
    for (size_t i = 0; i < text.size() && i < kNameUnits; ++i) {
        // A byte the code page leaves unassigned names no character: U+FFFD, not a control.
        const auto c = static_cast<unsigned char>(text[i]);
        const auto u = static_cast<uint16_t>(text_cp1252_unassigned(c) ? 0xFFFD : text_cp1252_char(c));
        out[2 * i] = static_cast<uint8_t>(u);
        out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return out;
}

namespace {

bool copies_agree(const GptDisk& disk) {
    const GptHeader& p = disk.primary;
    const GptHeader& b = disk.backup;
    // Entries are only edited when both arrays are byte-for-byte equal, so one modified array is
    // right for both copies.
    return p.usable() && b.usable() && p.array == b.array && p.entry_size == b.entry_size;
}

constexpr const char* kCopiesDiffer =
    "the two copies of the GUID partition table differ or are damaged; they must be repaired first.";

// Both copies with `array` in place of their entries: the array sectors that hold bytes from
// `first_byte` to `last_byte` and both headers, the backup first, so that a write cut short
// leaves the primary, which is read first, whole as it was.
GptWrites both_copies(const GptDisk& disk, const std::vector<uint8_t>& array, uint64_t first_byte,
                      uint64_t last_byte) {
    const uint32_t crc = gpt_crc32(array.data(), array.size());
    GptWrites out;
    // For each copy, only the array sectors overlapping the byte range are written, then that
    // copy's header with the new array CRC.
    for (const GptHeader* h : {&disk.backup, &disk.primary}) {
        for (GptSectorWrite& w : gpt_array_sectors(array, h->entries_lba)) {
            const uint64_t at = (w.lba - h->entries_lba) * kSector;
            // For example, slot 5 of 128-byte entries covers bytes 640 to 767. Only the sector at
            // offset 512 passes the test, so one array sector per copy is written.
            if (at + kSector > first_byte && at <= last_byte) out.push_back(std::move(w));
        }
        GptHeader changed = *h;
        changed.entries_crc = crc;
        out.push_back({h->my_lba, gpt_header_sector(changed)});
    }
    return out;
}

// Why an entry from first to last cannot stand in the table beside the others (`slot` itself
// left out), or none.
const char* placement_refusal(const GptDisk& disk, uint64_t first, uint64_t last, uint32_t slot) {
    const GptHeader& p = disk.primary;
    if (first < p.first_usable || last > p.last_usable || first > last)
        return "the partition lies outside the usable sectors of the GUID partition table.";
    for (const GptEntry& e : gpt_entries_parse(p.array, p.entry_size))
        if (e.slot != slot && first <= e.last_lba && e.first_lba <= last)
            return "the partition would overlap a partition of the GUID partition table.";
    return nullptr;
}

}  // namespace

GptWrites gpt_entry_add(const GptDisk& disk, const GptNewEntry& entry, std::string* refusal) {
    auto refuse = [&](const char* why) {
        if (refusal) *refusal = why;
        return GptWrites{};
    };
    if (!copies_agree(disk)) return refuse(kCopiesDiffer);
    const GptHeader& p = disk.primary;
    // UINT32_MAX matches no slot, so every existing entry is checked for overlap.
    if (const char* why = placement_refusal(disk, entry.first_lba, entry.last_lba, UINT32_MAX)) return refuse(why);
    size_t slot = p.entry_count;
    for (size_t i = 0; i < p.entry_count; ++i)
        if (zero(p.array.data() + i * p.entry_size, 16)) {
            slot = i;
            break;
        }
    if (slot == p.entry_count) return refuse("the GUID partition table has no free entry.");

    std::vector<uint8_t> array = p.array;
    uint8_t* e = array.data() + slot * p.entry_size;
    // The whole entry is cleared first, so the attributes at bytes 48 to 55 and any bytes past the
    // name end up zero.
    std::memset(e, 0, p.entry_size);
    const GptGuid type = gpt_basic_data_type();
    std::memcpy(e, type.data(), 16);
    std::memcpy(e + 16, entry.unique_guid.data(), 16);
    put64(e + 32, entry.first_lba);
    put64(e + 40, entry.last_lba);
    const std::vector<uint8_t> name = gpt_name_from_label(entry.label);
    std::memcpy(e + kNameOffset, name.data(), name.size());
    return both_copies(disk, array, slot * p.entry_size, slot * p.entry_size + p.entry_size - 1);
}

GptWrites gpt_entry_set_last(const GptDisk& disk, uint32_t slot, uint64_t last_lba, std::string* refusal) {
    auto refuse = [&](const char* why) {
        if (refusal) *refusal = why;
        return GptWrites{};
    };
    if (!copies_agree(disk)) return refuse(kCopiesDiffer);
    const GptHeader& p = disk.primary;
    if (slot >= p.entry_count || zero(p.array.data() + size_t{slot} * p.entry_size, 16))
        return refuse("the GUID partition table entry is empty.");
    std::vector<uint8_t> array = p.array;
    uint8_t* e = array.data() + size_t{slot} * p.entry_size;
    uint64_t first = 0;
    // Reads the little-endian first LBA from bytes 32 to 39, shifting in the most significant byte
    // first.
    for (int i = 7; i >= 0; --i) first = first << 8 | e[32 + i];
    if (const char* why = placement_refusal(disk, first, last_lba, slot)) return refuse(why);
    // Only the last LBA changes; the type, GUIDs, attributes and name are kept.
    put64(e + 40, last_lba);
    const uint64_t at = uint64_t{slot} * p.entry_size;
    return both_copies(disk, array, at, at + p.entry_size - 1);
}

GptSectorReader gpt_reader_with(GptSectorReader read, const GptWrites& writes) {
    // The inner reader is moved in and the writes are copied, so the lambda owns both and outlives
    // the caller's list.
    return [read = std::move(read), writes](uint64_t lba, uint32_t count, uint8_t* out) {
        // A failed read returns false with no overlay. Otherwise each pending write inside the
        // requested span replaces its sector, applied in list order so a later write to the same
        // LBA wins.
        if (!read(lba, count, out)) return false;
        for (const GptSectorWrite& w : writes)
            if (w.lba >= lba && w.lba - lba < count)
                std::memcpy(out + (w.lba - lba) * kSector, w.bytes.data(), kSector);
        return true;
    };
}

}  // namespace halvora
