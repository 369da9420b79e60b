/*
 * Finds the volume label entry in the root directory, locating the directory from the boot
 * sector's parameter block. For FAT12 and FAT16 it reads the fixed root directory right after the
 * tables. For FAT32 it follows the root's cluster chain through the first table. Each sector goes
 * through scan_entries, which ends the search at the first label entry or at the directory's end
 * mark. A failed read, bad parameters or a cluster outside the volume yields nothing.
 */
#include "structures/fat_label.h"

#include <cstring>
#include <vector>

#include "structures/boot_sector.h"
#include "structures/partition.h"

namespace halvora {

namespace {

// A directory holds at most 65,536 entries, whatever its cluster size.
constexpr uint64_t kMaxDirectoryBytes = 65536ull * 32;
constexpr uint32_t kFat32EndOfChain = 0x0FFFFFF8;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolume = 0x08;

enum class Entries { more, end, label };

// Looks through one sector of directory entries; `label` is filled when the label entry is in it.
Entries scan_entries(const uint8_t* sector, size_t bytes, FatLabel& label) {
    for (size_t at = 0; at + 32 <= bytes; at += 32) {
        const uint8_t* e = sector + at;
        if (e[0] == 0) return Entries::end;
        // Deleted entries and long-name pieces are passed over; a long-name piece's attribute has
        // the volume bit set too, so it must be tested first.
        if (e[0] == 0xE5 || e[11] == kAttrLongName || (e[11] & kAttrVolume) == 0) continue;
        std::memcpy(label.data(), e, label.size());
        return Entries::label;
    }
    return Entries::more;
}

}  // namespace

std::optional<FatLabel> fat_root_label(const uint8_t* boot, uint8_t kind, const FatSectorReader& read) {
    const uint32_t bytes = boot_bytes_per_sector(boot);
    const uint64_t per_cluster = boot_sectors_per_cluster(boot);
    // A sector must hold whole 32-byte entries, or the scan would read past it.
    if (bytes < 512 || bytes % 32 != 0 || per_cluster == 0) return std::nullopt;
    const uint64_t reserved = fat_reserved_sectors(boot);
    const uint64_t per_fat = kind == fs_fat32 ? fat32_sectors_per_fat(boot) : fat_sectors_per_fat16(boot);
    const uint64_t first_data = reserved + uint64_t{fat_number_of_fats(boot)} * per_fat;
    std::vector<uint8_t> sector(bytes);
    FatLabel label{};

    if (kind != fs_fat32) {
        // The root's entries are rounded up to whole sectors: 512 entries of 512-byte sectors give
        // 32 sectors.
        const uint64_t count = (uint64_t{fat_root_entries(boot)} * 32 + bytes - 1) / bytes;
        for (uint64_t n = 0; n < count; ++n) {
            if (!read(first_data + n, sector.data())) return std::nullopt;
            const Entries found = scan_entries(sector.data(), bytes, label);
            if (found == Entries::label) return label;
            if (found == Entries::end) return std::nullopt;
        }
        return std::nullopt;
    }

    const uint64_t total = fat_total_sectors32(boot);
    if (total <= first_data) return std::nullopt;
    // The highest cluster number: with 1000 sectors, data at 200 and 8 sectors per cluster, 100
    // clusters are numbered 2 to 101.
    const uint64_t last_cluster = (total - first_data) / per_cluster + 1;
    // With 8 sectors of 512 bytes per cluster: 2 MiB / 4096 + 1 = 513 clusters at most.
    const uint64_t max_clusters = kMaxDirectoryBytes / (per_cluster * bytes) + 1;
    uint64_t cluster = fat32_root_cluster(boot);
    // The chain is followed no further than a directory can reach, so a loop in it ends.
    for (uint64_t walked = 0; walked < max_clusters; ++walked) {
        if (cluster < 2 || cluster > last_cluster) return std::nullopt;
        for (uint64_t n = 0; n < per_cluster; ++n) {
            if (!read(first_data + (cluster - 2) * per_cluster + n, sector.data())) return std::nullopt;
            const Entries found = scan_entries(sector.data(), bytes, label);
            if (found == Entries::label) return label;
            if (found == Entries::end) return std::nullopt;
        }
        // Each FAT32 entry is 4 bytes of the first table, which starts right after the reserved
        // sectors.
        const uint64_t at = cluster * 4;
        if (!read(reserved + at / bytes, sector.data())) return std::nullopt;
        cluster = le32(sector.data() + at % bytes) & 0x0FFFFFFF;
        if (cluster >= kFat32EndOfChain) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace halvora
