/*
 * Recognises FAT12, FAT16, FAT32 and NTFS boot sectors by searching each sector for those names.
 * It also maps partition type bytes to the same kinds and decides whether a sector of the
 * session's device starts a volume. fs_recognise and volume_recognise work on a sector already in
 * memory. volume_start_test reads sectors around the candidate through read_transfer_unit.
 * volume_recognise turns a boot sector into the type code, sector extent, serial and texts the
 * lost-volume probe shows.
 */
#include "structures/boot_sector.h"

#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/text.h"

namespace halvora {

namespace {

// Searches all 512 bytes of the sector, not only the field where a file-system name belongs, so
// text anywhere in the boot code counts.
bool has(const uint8_t* sector, const char* text) { return find_text_ci(sector, text, kSectorSize); }

bool fixed_text_at(const uint8_t* sector, size_t offset, const char* text) {
    // Compares only the text's own characters, without a terminator, so "FAT12" matches "FAT12   "
    // at offset 54.
    return std::memcmp(sector + offset, text, std::strlen(text)) == 0;
}

bool holds_fs_text(const uint8_t* sector) {
    return has(sector, "NTFS") || has(sector, "FAT12") || has(sector, "FAT16") || has(sector, "FAT32");
}

}  // namespace

uint8_t fs_recognise(const uint8_t* sector, FsOrder order) {
    uint8_t kind = fs_unknown;
    switch (order) {
    case FsOrder::layout:
    case FsOrder::checks:
        // Each later hit overwrites the earlier one, so a sector naming both "FAT32" and "FAT16"
        // gives FAT16, and "NTFS" anywhere overrides every FAT name.
        if (has(sector, "FAT32")) kind = fs_fat32;
        if (has(sector, "FAT12")) kind = fs_fat12;
        if (has(sector, "FAT16")) kind = fs_fat16;
        if (has(sector, "NTFS")) kind = fs_ntfs;
        if (kind == fs_unknown && order == FsOrder::checks) kind = fs_fat12;
        return kind;
    case FsOrder::probe:
        // Here NTFS returns at once and FAT12 is tested last, so a sector naming FAT32 and FAT12
        // gives FAT12.
        if (has(sector, "NTFS")) return fs_ntfs;
        if (has(sector, "FAT32")) kind = fs_fat32;
        if (has(sector, "FAT16")) kind = fs_fat16;
        if (has(sector, "FAT12")) kind = fs_fat12;
        return kind;
    case FsOrder::fixed_fields:
        if (fixed_text_at(sector, 3, "NTFS")) return fs_ntfs;
        if (fixed_text_at(sector, 82, "FAT32")) return fs_fat32;
        if (fixed_text_at(sector, 54, "FAT16")) return fs_fat16;
        if (fixed_text_at(sector, 54, "FAT12")) return fs_fat12;
        return fs_unknown;
    }
    // Reached only for a value outside the enumeration, which gives fs_unknown.
    return kind;
}

uint8_t fs_kind_of_type(uint8_t type) {
    switch (type) {
    case 0x01: case 0x8D: case 0xD1:
        return fs_fat12;
    case 0x04: case 0x06: case 0x0E: case 0x86: case 0x90: case 0x92: case 0x9B: case 0xB6:
    case 0xF2:
        return fs_fat16;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: case 0x1E: case 0x8B: case 0x8C: case 0x97:
    case 0x98: case 0xBC: case 0xCB: case 0xD0:
        return fs_fat32;
    case 0x07: case 0x27: case 0x87: case 0xB7: case 0xC7:
        return fs_ntfs;
    default:
        return 0;
    }
}

bool sector_is_master_boot_record(const uint8_t* sector) {
    return has(sector, "Invalid partition") || has(sector, "Missing operating system") ||
           find_text_ci(sector + 416, "Apple iPod", 64);
}

bool read_transfer_unit(Session& s, uint64_t sector, uint8_t* buffer) {
    const uint32_t unit = s.device.transfer_unit;
    // The 32-bit limit comes from the cast below; the read must return exactly unit × 512 bytes,
    // so a short read counts as a failure.
    if (!s.device.handle || unit == 0 || sector > 0xFFFFFFFFull) return false;
    return sector_read(s, *s.device.handle, static_cast<uint32_t>(sector), unit, buffer) ==
           unit * kSectorSize;
}

bool volume_start_test(Session& s, uint32_t sector) {
    // Devices under 3000 sectors are accepted without reading anything.
    if (s.device.highest_sector < 3000) return true;
    // With a transfer unit of 0 the buffer still holds one sector, but read_transfer_unit then
    // refuses every read, so no test below fires and the result is true.
    std::vector<uint8_t> buffer(size_t{s.device.transfer_unit == 0 ? 1 : s.device.transfer_unit} *
                                kSectorSize);
    uint8_t* b = buffer.data();
    const uint64_t start = sector;

    if (read_transfer_unit(s, start, b)) {
        // A partition table's boot code wins over any file-system name the same sector also holds.
        if (sector_is_master_boot_record(b)) return false;
        if (has(b, "NTFS")) return true;
        if (has(b, "FAT12") || has(b, "FAT16")) return true;
        if (has(b, "FAT32") || has(b, "MSDOS") || has(b, "IBMBIO") || has(b, "IBMDOS") ||
            has(b, "KERNEL  SYS"))
            return true;
    }
    if (read_transfer_unit(s, start + 1, b)) {
        if (fat32_is_info_sector(b)) return true;
        // The letters N, T, F and D at every other byte from offset 2 also mark a volume start.
        if (b[2] == 'N' && b[4] == 'T' && b[6] == 'F' && b[8] == 'D') return true;
    }
    // A volume 63 or 2,048 sectors further on means this sector holds its partition table.
    if (read_transfer_unit(s, start + 63, b) && holds_fs_text(b)) return false;
    if (read_transfer_unit(s, start + 2048, b) && holds_fs_text(b)) return false;
    // The reserved sectors of a FAT volume are followed by its table; anything else readable
    // before sector 63 is not the inside of a volume.
    for (uint64_t i = 1; i <= 62; ++i)
        if (read_transfer_unit(s, start + i, b) && !(b[0] == 0xF8 && b[1] == 0xFF && b[2] == 0xFF))
            return false;
    return true;
}

VolumeRecognition volume_recognise(const uint8_t* sector) {
    VolumeRecognition v;
    if (has(sector, "NTFS")) {
        v.fs_name = "NTFS";
        v.type_code = 7;
        // NTFS keeps its full 64-bit total; its serial is cut to the low 32 bits.
        v.size = ntfs_total_sectors(sector);
        v.serial = static_cast<uint32_t>(ntfs_volume_serial(sector));
    } else {
        // The FAT tests run in turn and each overwrites the last, so FAT12 beats FAT16, which
        // beats FAT32, when several names appear.
        if (has(sector, "FAT32")) {
            v.fs_name = "FAT 32";
            v.type_code = 0x0B;
            v.serial = fat32_volume_serial(sector);
        }
        if (has(sector, "FAT16")) {
            v.fs_name = "FAT 16";
            v.type_code = 6;
            v.serial = fat16_volume_serial(sector);
        }
        if (has(sector, "FAT12")) {
            v.fs_name = "FAT 12";
            v.type_code = 1;
            v.serial = fat16_volume_serial(sector);
        }
        if (v.type_code != 0) {
            // The extent (last sector minus first), as NTFS's total already is, whichever total
            // field holds the count: a restore writes the extent plus one, and a volume taken
            // one sector long would reach over whatever follows it. Sector counts are 32-bit: a
            // total of 0 wraps to the largest count, which the finders clamp to the disk.
            const uint16_t small = fat_total_sectors16(sector);
            // Example: a 16-bit total of 2880 gives 2879; a 16-bit total of 0 takes the 32-bit
            // field, so 1,000,000 gives 999,999.
            v.size = static_cast<uint32_t>((small != 0 ? small : fat_total_sectors32(sector)) - 1u);
        }
    }
    // A serial of 0 leaves volume_text empty; 0x1234ABCD gives "Serial number 1234ABCD - ".
    if (v.serial != 0) v.volume_text = text_format("Serial number %X - ", v.serial);
    return v;
}

}  // namespace halvora
