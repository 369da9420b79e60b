#pragma once
// What sectors of the current device hold, told from their contents alone and not from the
// partition entries that point at them: a volume whose boot sector lays it out where it lies,
// and partition tables. A repair steered by one wrong field of an entry asks these first.
#include <cstdint>

namespace halvora {

struct Session;

// A FAT or NTFS volume found from its boot sector.
struct VolumeSpan {
    bool found = false;
    uint64_t first = 0;    // its boot sector
    uint64_t sectors = 0;  // its size in 512-byte sectors as the boot sector counts it (NTFS:
                           // with the backup boot sector behind it)
    uint8_t kind = 0;      // fs_fat12 .. fs_ntfs
};

// The volume whose boot sector is at `sector`, when that boot sector's own fields put its
// first allocation table (FAT) or its master file table (NTFS) where the disk holds one: a copy
// of a boot sector, or one read at the wrong place, does not count. Reads the current device.
VolumeSpan contents_volume_at(Session& s, uint64_t sector);

// The volume whose boot sector lies in the `reach` sectors in front of `sector`, no lower than
// `lowest`, and which holds `sector`; the nearest such boot sector wins. Nothing when
// `sector` itself begins a volume.
VolumeSpan contents_volume_holding(Session& s, uint64_t sector, uint64_t lowest, uint64_t reach);

// How far in front of a partition's first sector its volume's boot sector is looked for: the
// sectors between the two usual starts (63 and 2,048) and a little more.
constexpr uint64_t kVolumeLookBack = 2048;

// Whether the 512 bytes read as a partition table that lists something: the 0x55 0xAA
// signature, every entry empty or with a boot indicator of 0 or 0x80, a type, a first sector
// and a count that stay within `disk_sectors`, and at least one entry used. A FAT or NTFS boot
// sector's code does not read so.
bool contents_lists_partitions(const uint8_t* sector, uint64_t disk_sectors);

// Whether sector `sector` of the current device holds an extended partition table: entries
// 3 and 4 empty, the first a partition (no link) and the second a link or empty, as every
// partitioning tool writes them, and the 0x55 0xAA signature.
bool contents_extended_table_at(Session& s, uint64_t sector);

}  // namespace halvora
