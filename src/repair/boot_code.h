#pragma once
// Our own boot code, assembled from resources/*.asm when the program is built.
#include <cstddef>
#include <cstdint>

namespace halvora {

// Where each boot-sector layout's code begins: the jump at offset 0 lands there, and the code
// runs up to the signature at offset 510.
constexpr size_t kFatCodeOffset = 62;    // FAT12 and FAT16
constexpr size_t kFat32CodeOffset = 90;
constexpr size_t kNtfsCodeOffset = 84;
constexpr size_t kBootSignatureOffset = 510;

// The 446 bytes in front of a partition table: the loader of the active partition's boot
// sector, its three messages, and the disk signature CB CA CB CA at 440 followed by two zeros.
constexpr size_t kMbrCodeSize = 446;
extern const uint8_t kMbrBootCode[kMbrCodeSize];

// Volume boot code that says the volume is not bootable.
extern const uint8_t kFatBootCode[kBootSignatureOffset - kFatCodeOffset];
extern const uint8_t kFat32BootCode[kBootSignatureOffset - kFat32CodeOffset];
extern const uint8_t kNtfsBootCode[kBootSignatureOffset - kNtfsCodeOffset];

// The boot recovery disk's volume boot code (offset 62 of its FAT12 boot sector): loads
// KERNEL.SYS from the root directory.
extern const uint8_t kBootDiskVolumeCode[kBootSignatureOffset - kFatCodeOffset];

}  // namespace halvora
