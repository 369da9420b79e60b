#pragma once
// Working out the geometry of a FAT volume whose boot sector is lost, from what lies behind it,
// and trusting a geometry only once the volume itself agrees with it: a boot sector written with
// other values moves the data area and every file reads back as other bytes.
//
// How check 48 carries a FAT geometry in its parameters (the NTFS and master boot record kinds
// keep their own packing):
//   parameter 1  bits 0-7: the kind (1 FAT12, 2 FAT16, 3 FAT32)
//                bit 8: the geometry was confirmed by the volume (kCheck48Confirmed); without it
//                       the rebuild refuses to write
//                bits 16-23: the number of allocation tables; bits 24-31: the media descriptor
//   parameter 2  the reserved sectors (bits 0-15), or the marker 0x27BC86AA: restore the sector
//                from the FAT32 backup boot sector named by parameter 3
//   parameter 3  bits 0-31: sectors per allocation table; bits 32-63: total sectors
//   parameter 4  bits 0-7: sectors per cluster; bits 16-31: root directory entries (FAT12 and
//                FAT16); bits 32-63: the root directory's first cluster (FAT32)
// All counts are in sectors of the device (512 bytes times its transfer unit).
#include <cstdint>
#include <functional>

namespace halvora {

struct Session;

// Parameter 1 of check 48: the parameters hold values the volume confirmed.
constexpr uint64_t kCheck48Confirmed = 0x100;

struct FatGeometry {
    uint8_t kind = 0;  // 1 FAT12, 2 FAT16, 3 FAT32
    uint8_t media = 0xF8;
    uint8_t fats = 2;
    uint16_t reserved = 0;
    uint32_t sectors_per_fat = 0;
    uint16_t root_entries = 0;  // 0 on FAT32
    uint32_t sectors_per_cluster = 0;
    uint32_t total = 0;
    uint32_t root_cluster = 0;  // FAT32
};

enum class FatFinding : uint8_t {
    none,         // no allocation table where the volume starts
    confirmed,    // exactly one geometry agrees with the volume
    backup,       // FAT32 with a sound backup boot sector
    unconfirmed,  // tables found, but no geometry, or more than one, agrees with the volume
};

struct FatGeometryResult {
    FatFinding finding = FatFinding::none;
    uint8_t kind_guess = 0;  // what the tables look like, when nothing was confirmed
    FatGeometry geometry;
    uint64_t backup_offset = 0;  // the backup boot sector, in device sectors from the start
};

// Reads the device sector `offset` sectors behind the volume's start; false when it cannot.
using FatSectorReader = std::function<bool(uint64_t offset, uint8_t* sector)>;

// `sectors`: the room of the volume (its partition) in device sectors of `sector_bytes`;
// `first_table`: where a scan already met the first allocation table (0: look for it).
FatGeometryResult fat_geometry_find(Session& s, const FatSectorReader& read, uint64_t sectors,
                                    uint32_t sector_bytes, uint64_t first_table = 0);

// Check 48's parameters for a finding at `volume_start` (an absolute sector, for the backup).
struct Check48Parameters {
    uint64_t p1 = 0, p2 = 0, p3 = 0, p4 = 0;
};
Check48Parameters fat_geometry_pack(const FatGeometryResult& r, uint64_t volume_start,
                                    uint32_t unit);
// The geometry carried by confirmed parameters of kinds 1 to 3; false when they carry none.
bool fat_geometry_unpack(uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4, FatGeometry& out);

}  // namespace halvora
