/*
 * Recognises volumes and partition tables from sector contents alone. contents_volume_at reads one
 * transfer unit and requires a FAT or NTFS boot sector whose fields pass boot_fields_sane. It then
 * reads the structure those fields point at: an NTFS volume needs "FILE" at its MFT, a FAT volume
 * needs its media byte followed by 0xFF 0xFF at the start of its first FAT.
 * contents_volume_holding steps backward calling it, and contents_extended_table_at builds on
 * contents_lists_partitions. Every read is sized by the device's transfer unit times 512 bytes,
 * with a unit of 0 taken as 1.
 */
#include "structures/sector_contents.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "structures/boot_sector.h"
#include "structures/partition.h"

namespace halvora {

namespace {

constexpr uint64_t kLast32 = 0xFFFFFFFFull;

// Zero is excluded: 8 gives true, 6 gives false.
bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The boot sector's fields alone, before anything behind it is read.
bool boot_fields_sane(const uint8_t* b, uint32_t unit, uint8_t kind) {
    if (!boot_signature_ok(b) || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    // The sector size must match the device's transfer unit: a unit of 8 needs 4096 bytes per
    // sector.
    if (boot_bytes_per_sector(b) != kSectorSize * unit) return false;
    if (!power_of_two(boot_sectors_per_cluster(b))) return false;
    if (kind == fs_ntfs) return ntfs_total_sectors(b) > 0;
    // The 16-bit counts win when they are non-zero; zero sends each field to its 32-bit
    // counterpart.
    const uint32_t total = fat_total_sectors16(b) != 0 ? fat_total_sectors16(b) : fat_total_sectors32(b);
    const uint32_t per_fat = fat_sectors_per_fat16(b) != 0 ? fat_sectors_per_fat16(b) : fat32_sectors_per_fat(b);
    const uint8_t fats = fat_number_of_fats(b);
    return fat_reserved_sectors(b) > 0 && (fats == 1 || fats == 2) && total > 0 && per_fat > 0 &&
           boot_media_descriptor(b) >= 0xF0;
}

// An MBR entry is 16 bytes; all zero means unused.
bool entry_empty(const uint8_t* e) {
    return std::all_of(e, e + 16, [](uint8_t v) { return v == 0; });
}

}  // namespace

VolumeSpan contents_volume_at(Session& s, uint64_t sector) {
    VolumeSpan v;
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    std::vector<uint8_t> boot(size_t{unit} * kSectorSize), behind(size_t{unit} * kSectorSize);
    if (!read_transfer_unit(s, sector, boot.data())) return v;
    const uint8_t* b = boot.data();
    const uint8_t kind = fs_recognise(b, FsOrder::fixed_fields);
    if (!fs_kind_is_windows(kind) || !boot_fields_sane(b, unit, kind)) return v;
    if (kind == fs_ntfs) {
        const uint64_t cluster = ntfs_mft_cluster(b);
        const uint64_t per_cluster = uint64_t{boot_sectors_per_cluster(b)} * unit;
        // Both the cluster number and the absolute MFT sector must fit in 32 bits. Sector 2048
        // with cluster 786,432 and 8 sectors per cluster reads sector 6,293,504.
        if (cluster > kLast32 || sector + cluster * per_cluster > kLast32) return v;
        if (!read_transfer_unit(s, sector + cluster * per_cluster, behind.data()) ||
            std::memcmp(behind.data(), "FILE", 4) != 0)
            return v;
        // The +1 counts the backup boot sector behind the volume: 1,000 total sectors with a unit
        // of 1 give 1,001.
        v.sectors = (ntfs_total_sectors(b) + 1) * unit;
    } else {
        // The first FAT begins right after the reserved sectors, scaled by the transfer unit.
        if (!read_transfer_unit(s, sector + uint64_t{fat_reserved_sectors(b)} * unit, behind.data()))
            return v;
        const uint8_t* head = behind.data();
        if (head[0] != boot_media_descriptor(b) || head[1] != 0xFF || head[2] != 0xFF) return v;
        const uint32_t total = fat_total_sectors16(b) != 0 ? fat_total_sectors16(b) : fat_total_sectors32(b);
        v.sectors = uint64_t{total} * unit;
    }
    v.found = true;
    v.first = sector;
    v.kind = kind;
    return v;
}

VolumeSpan contents_volume_holding(Session& s, uint64_t sector, uint64_t lowest, uint64_t reach) {
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    // An empty span is returned with no device, or when `sector` itself starts a volume.
    if (!s.device.handle || contents_volume_at(s, sector).found) return {};
    // The subtraction is guarded against going below zero: sector 63 with reach 2048 gives from =
    // max(lowest, 0).
    const uint64_t from = std::max(lowest, sector > reach ? sector - reach : 0);
    std::vector<uint8_t> b(size_t{unit} * kSectorSize);
    for (uint64_t at = sector; at > from;) {
        // Each step moves one unit down but never below `from`: at 100, from 98 and unit 8, the
        // next read is at 98.
        at -= std::min<uint64_t>(unit, at - from);
        // Only a sector that looks like a boot sector is weighed further.
        if (!read_transfer_unit(s, at, b.data()) || !boot_signature_ok(b.data()) ||
            (b[0] != 0xEB && b[0] != 0xE9))
            continue;
        const VolumeSpan v = contents_volume_at(s, at);
        // Walking downward makes the first boot sector whose volume runs past `sector` the nearest
        // one. A volume ending before `sector` is passed over and the walk goes on.
        if (v.found && v.first + v.sectors > sector) return v;
    }
    return {};
}

bool contents_lists_partitions(const uint8_t* sector, uint64_t disk_sectors) {
    if (!boot_signature_ok(sector)) return false;
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr_entry(sector, i);
        if (entry_empty(e)) continue;
        const uint64_t start = mbr_entry_start(sector, i), count = mbr_entry_count(sector, i);
        // A single used entry that fails the checks rejects the whole sector. The checks are a
        // boot flag other than 0 or 0x80, a zero type byte, a zero start or count, or an end
        // beyond disk_sectors.
        if ((e[0] != 0 && e[0] != 0x80) || e[4] == 0 || start == 0 || count == 0 ||
            start + count > disk_sectors)
            return false;
        used = true;
    }
    return used;
}

bool contents_extended_table_at(Session& s, uint64_t sector) {
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    std::vector<uint8_t> b(size_t{unit} * kSectorSize);
    if (!read_transfer_unit(s, sector, b.data())) return false;
    const uint8_t* t = b.data();
    // The disk size is highest_sector + 1, since highest_sector is the last sector's number.
    if (!contents_lists_partitions(t, uint64_t{s.device.highest_sector} + 1)) return false;
    if (!entry_empty(mbr_entry(t, 2)) || !entry_empty(mbr_entry(t, 3))) return false;
    const uint8_t first = mbr_entry_type(t, 0), second = mbr_entry_type(t, 1);
    // The first entry must not be a link; the second must be a link or have type 0.
    return !mbr_entry_is_extended(first) && (second == 0 || mbr_entry_is_extended(second));
}

}  // namespace halvora
