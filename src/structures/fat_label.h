#pragma once
// The volume label of a FAT volume lives twice: in the root directory's label entry and in the
// boot sector's label field. The file system's checkers take the two differing for damage, so a
// boot sector written anew repeats what the root directory holds.
#include <array>
#include <cstdint>
#include <optional>

#include "structures/fat_geometry.h"

namespace halvora {

using FatLabel = std::array<uint8_t, 11>;

// The 11 bytes of the root directory's label entry, found through the parameter block of
// `boot` (FAT12, FAT16 or FAT32 by `kind`, one of the FsKind values); `read` gives one sector of
// the volume's bytes per sector. Nothing when the directory holds no label or cannot be read.
std::optional<FatLabel> fat_root_label(const uint8_t* boot, uint8_t kind, const FatSectorReader& read);

}  // namespace halvora
