#pragma once
// Boot sectors and partition tables read through named little-endian accessors over the
// sector's bytes. Every accessor takes the start of a 512-byte sector.
#include <cstdint>
#include <string>

namespace halvora {

struct Session;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline void put_le16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void put_le32(uint8_t* p, uint32_t v) { put_le16(p, static_cast<uint16_t>(v)); put_le16(p + 2, static_cast<uint16_t>(v >> 16)); }
inline void put_le64(uint8_t* p, uint64_t v) { put_le32(p, static_cast<uint32_t>(v)); put_le32(p + 4, static_cast<uint32_t>(v >> 32)); }

// Every boot sector.
inline uint8_t boot_jump(const uint8_t* s) { return s[0]; }
inline std::string boot_oem_name(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 3), 8); }
inline uint16_t boot_bytes_per_sector(const uint8_t* s) { return le16(s + 11); }
inline uint8_t boot_sectors_per_cluster(const uint8_t* s) { return s[13]; }
inline uint8_t boot_media_descriptor(const uint8_t* s) { return s[21]; }
inline uint16_t boot_sectors_per_track(const uint8_t* s) { return le16(s + 24); }
inline uint16_t boot_heads(const uint8_t* s) { return le16(s + 26); }
inline uint32_t boot_hidden_sectors(const uint8_t* s) { return le32(s + 28); }
inline bool boot_signature_ok(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }
// A jump instruction in the first byte marks a boot sector rather than a partition table.
inline bool boot_starts_with_jump(const uint8_t* s) { return s[0] == 0xE9 || s[0] == 0xEA || s[0] == 0xEB; }

// FAT, all kinds.
inline uint16_t fat_reserved_sectors(const uint8_t* s) { return le16(s + 14); }
inline uint8_t fat_number_of_fats(const uint8_t* s) { return s[16]; }
inline uint16_t fat_root_entries(const uint8_t* s) { return le16(s + 17); }
inline uint16_t fat_total_sectors16(const uint8_t* s) { return le16(s + 19); }
inline uint16_t fat_sectors_per_fat16(const uint8_t* s) { return le16(s + 22); }
inline uint32_t fat_total_sectors32(const uint8_t* s) { return le32(s + 32); }
// FAT12 and FAT16.
inline uint8_t fat16_drive_number(const uint8_t* s) { return s[36]; }
inline uint8_t fat16_extended_signature(const uint8_t* s) { return s[38]; }
inline uint32_t fat16_volume_serial(const uint8_t* s) { return le32(s + 39); }
inline std::string fat16_volume_label(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 43), 11); }
inline std::string fat16_fs_type(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 54), 8); }
// FAT32.
inline uint32_t fat32_sectors_per_fat(const uint8_t* s) { return le32(s + 36); }
inline uint16_t fat32_flags(const uint8_t* s) { return le16(s + 40); }
inline uint16_t fat32_version(const uint8_t* s) { return le16(s + 42); }
inline uint32_t fat32_root_cluster(const uint8_t* s) { return le32(s + 44); }
inline uint16_t fat32_info_sector(const uint8_t* s) { return le16(s + 48); }
inline uint16_t fat32_backup_boot_sector(const uint8_t* s) { return le16(s + 50); }
inline uint8_t fat32_drive_number(const uint8_t* s) { return s[64]; }
inline uint8_t fat32_extended_signature(const uint8_t* s) { return s[66]; }
inline uint32_t fat32_volume_serial(const uint8_t* s) { return le32(s + 67); }
inline std::string fat32_volume_label(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 71), 11); }
inline std::string fat32_fs_type(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 82), 8); }
// The FAT32 information sector begins with "RRaA".
inline bool fat32_is_info_sector(const uint8_t* s) { return s[0] == 'R' && s[1] == 'R' && s[2] == 'a' && s[3] == 'A' && boot_signature_ok(s); }

// NTFS.
inline uint64_t ntfs_total_sectors(const uint8_t* s) { return le64(s + 40); }
inline uint64_t ntfs_mft_cluster(const uint8_t* s) { return le64(s + 48); }
inline uint64_t ntfs_mft_mirror_cluster(const uint8_t* s) { return le64(s + 56); }
inline uint32_t ntfs_clusters_per_file_record(const uint8_t* s) { return le32(s + 64); }
inline uint32_t ntfs_clusters_per_index_buffer(const uint8_t* s) { return le32(s + 68); }
inline uint64_t ntfs_volume_serial(const uint8_t* s) { return le64(s + 72); }

// Partition tables: entry i (0 to 3) at 446 + 16 i.
inline const uint8_t* mbr_entry(const uint8_t* s, int i) { return s + 446 + 16 * i; }
inline uint8_t mbr_entry_boot_indicator(const uint8_t* s, int i) { return mbr_entry(s, i)[0]; }
inline uint8_t mbr_entry_type(const uint8_t* s, int i) { return mbr_entry(s, i)[4]; }
inline uint32_t mbr_entry_start(const uint8_t* s, int i) { return le32(mbr_entry(s, i) + 8); }
inline uint32_t mbr_entry_count(const uint8_t* s, int i) { return le32(mbr_entry(s, i) + 12); }
inline bool mbr_entry_is_extended(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The orders in which the file-system texts are tested; the last text found wins.
enum class FsOrder {
    layout,       // "FAT32", "FAT12", "FAT16", "NTFS"; nothing found: not recognised
    checks,       // the same order; nothing found: FAT12
    probe,        // "NTFS" first and alone, else "FAT32", "FAT16", "FAT12"; nothing: not a volume
    fixed_fields, // exact fields: "NTFS" at 3, "FAT32" at 82, "FAT16"/"FAT12" at 54; first match
};

// The file-system kind (1 FAT12 .. 4 NTFS) of a sector, or 0xFF for none.
uint8_t fs_recognise(const uint8_t* sector, FsOrder order);

// The file-system kind a partition type byte calls for (the kind table), or 0 for none.
uint8_t fs_kind_of_type(uint8_t type);

// FAT12, FAT16, FAT32 or NTFS: a file system the kind table knows.
inline bool fs_kind_is_windows(uint8_t kind) { return kind >= 1 && kind <= 4; }

// The kind a type calls for, a hidden type (0x11, 0x16, 0x1B ...) the kind of the type it hides:
// a volume under either is where its type says.
inline uint8_t fs_kind_called_for(uint8_t type) {
    const uint8_t kind = fs_kind_of_type(type);
    return kind != 0 ? kind : fs_kind_of_type(static_cast<uint8_t>(type & 0xEF));
}

// "Invalid partition" or "Missing operating system" anywhere, or "Apple iPod" in the 64 bytes
// from offset 416: the sector is a master boot record.
bool sector_is_master_boot_record(const uint8_t* sector);

// Whether sector s of the current device begins a volume rather than holding a partition table.
bool volume_start_test(Session& s, uint32_t sector);

// Reads one transfer unit of the current device at `sector` into `buffer` (transfer unit x 512
// bytes). True only when all of it arrived; false for a transfer unit of 0, no device, or a
// sector beyond the 32-bit range.
bool read_transfer_unit(Session& s, uint64_t sector, uint8_t* buffer);

// What the lost-volume probe makes of a boot sector (the caller has seen 0x55 0xAA): "NTFS"
// first and alone, else "FAT32", "FAT16", "FAT12" with the last found winning.
struct VolumeRecognition {
    uint8_t type_code = 0;    // 7, 0x0B, 6 or 1; 0 when no file-system text is there
    uint64_t size = 0;        // NTFS total sectors; FAT total - 1 (from either field)
    uint32_t serial = 0;
    std::string fs_name;      // "NTFS", "FAT 32", "FAT 16", "FAT 12" or empty
    std::string volume_text;  // "Serial number %X - " or empty
};
VolumeRecognition volume_recognise(const uint8_t* sector);

}  // namespace halvora
