#pragma once
// The three boot images of the recovery disk: the start of a disk up to the first sector of
// ROLLBACK.RBK's data. Laid out at build time (tools/boot_images) from our own DOS-side files
// and compiled in; the program only draws a fresh serial number into a copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

enum class BootImageKind { floppy, small_disk, large_disk };

struct BootImageGeometry {
    const char* name;
    uint32_t volume_start;       // 0, or the sector of the one active partition
    uint32_t total_sectors;      // of the FAT12 volume
    uint8_t sectors_per_cluster;
    uint16_t sectors_per_fat;
    uint16_t root_entries;
    uint8_t media;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint8_t drive_number;
    const char* label;           // the boot sector's, 11 characters
    uint32_t rollback_start;     // disk sector of ROLLBACK.RBK's data = sectors in the image
    // The partition entry's CHS addresses (head, sector, cylinder), for the two disk images.
    uint8_t first_chs[3];
    uint8_t last_chs[3];
};

constexpr uint32_t kRollbackFileSectors = 2000;
constexpr uint32_t kRollbackFileBytes = kRollbackFileSectors * 512;
// The copy's zero sectors stop short of this sector.
constexpr uint32_t kBootDiskZeroLimit = 2800;
// ROLLBACK.RBK's sectors the image is written with as zeros: its header and first record header.
constexpr uint32_t kBootDiskClearedSectors = 2;
constexpr size_t kBootSerialOffset = 39;
// The largest highest sector (Part of the drive's size) that takes each image.
constexpr uint32_t kFloppyHighestSector = 16000;
constexpr uint32_t kSmallDiskHighestSector = 2597152;

constexpr BootImageGeometry kBootImages[] = {
    {"floppy", 0, 2880, 1, 9, 224, 0xF0, 18, 2, 0x00, "NO NAME    ", 293, {0, 0, 0}, {0, 0, 0}},
    {"small disk", 32, 16352, 8, 6, 512, 0xF8, 32, 4, 0xFF, "NO NAME    ", 365, {1, 1, 0},
     {3, 32, 127}},
    {"large disk", 63, 16065, 8, 6, 512, 0xF8, 63, 16, 0xFF, "KELVANEKIT ", 436, {1, 1, 0},
     {15, 63, 15}},
};

const BootImageGeometry& boot_image_geometry(BootImageKind kind);

// The image for a target whose highest sector is given.
BootImageKind boot_image_kind(uint32_t highest_sector);

// The files our DOS side is made of.
struct BootDiskFiles {
    std::vector<uint8_t> kernel_sys;
    std::vector<uint8_t> command_com;
    std::vector<uint8_t> autoexec_bat;
    std::vector<uint8_t> kv_exe;
};

// Lays out one image: the master boot record (disk images), the FAT12 volume's boot sector with
// the given volume boot code (448 bytes from offset 62) and serial 0, both FATs, the root
// directory in its order, and the files' data in consecutive clusters in front of ROLLBACK.RBK.
// Returns rollback_start sectors; empty, with why in *error, when the files do not fit there.
std::vector<uint8_t> boot_image_layout(BootImageKind kind, const BootDiskFiles& files,
                                       const uint8_t* mbr_code, const uint8_t* volume_code,
                                       std::string* error);

// The compiled-in image (rollback_start sectors, serial 0).
const uint8_t* boot_image_bytes(BootImageKind kind);

}  // namespace halvora
