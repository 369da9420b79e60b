// The boot images' layout. Built into the image generator as well, so it stands on nothing but
// its own header.
#include <cstring>

#include "repair/boot_image.h"

namespace halvora {

namespace {

// The MBR code runs up to the partition table at 446; the volume boot code fills offset 62 up to
// the signature at 510, which is 448 bytes.
constexpr uint32_t kMbrCode = 446;
constexpr uint32_t kFatCodeAt = 62;
constexpr uint32_t kFatCodeSize = 448;
constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                  kAttrLabel = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Little-endian stores, as FAT and MBR fields are; put32 writes the low half first.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// A root or folder entry: an 8.3 name as 11 characters, and the date of the project's first
// boot disk, so that the image is the same on every build.
void put_entry(uint8_t* e, const char* name11, uint8_t attributes, uint32_t cluster, uint32_t size) {
    // Fields follow the FAT directory entry: attributes at 11, times at 14 and 22, dates at 16, 18
    // and 24, first cluster at 26, size at 28.
    std::memcpy(e, name11, 11);
    e[11] = attributes;
    const uint32_t time = (12u << 11) | (0u << 5);
    const uint32_t date = ((2026u - 1980u) << 9) | (12u << 5) | 16u;
    put16(e + 14, time);
    put16(e + 16, date);
    put16(e + 18, date);
    put16(e + 22, time);
    put16(e + 24, date);
    put16(e + 26, cluster);
    put32(e + 28, size);
}

// Two 12-bit entries share three bytes, so entry n starts at byte n*3/2 and each write keeps its
// neighbour's nibble. Cluster 2 takes byte 3 and byte 4's low nibble; cluster 3 takes byte 4's
// high nibble and byte 5.
void fat_set(uint8_t* fat, uint32_t cluster, uint32_t value) {
    uint8_t* p = fat + cluster * 3 / 2;
    if (cluster & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
        p[1] = static_cast<uint8_t>(value >> 4);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

// The long name entries in front of a short entry, as VFAT has them, last part first.
size_t put_long_name(uint8_t* slot, const char* long_name, const char* name11) {
    // The short name's checksum, rotated right and added per character, ties each long entry to
    // the short entry after it.
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(name11[i]));
    const size_t len = std::strlen(long_name);
    const size_t parts = (len + 13) / 13;  // room for the terminating zero when it fits
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t p = 0; p < parts; ++p) {
        // Part 1 lands just before the short entry, and the last part, flagged 0x40, comes first.
        // "System Volume Information" has 25 characters, giving (25 + 13) / 13 = 2 parts; the
        // second holds characters 13 to 24 and the zero.
        uint8_t* e = slot + (parts - 1 - p) * 32;
        e[0] = static_cast<uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (int k = 0; k < 13; ++k) {
            const size_t at = p * 13 + static_cast<size_t>(k);
            const uint32_t c = at < len ? static_cast<uint8_t>(long_name[at]) : at == len ? 0 : 0xFFFF;
            put16(e + kOffsets[k], c);
        }
    }
    return parts;
}

// One root entry to lay out; kind picks its case in the root loop.
struct Item {
    const char* name11;
    uint8_t attributes;
    const std::vector<uint8_t>* data;  // null for the label, the folder and ROLLBACK.RBK
    enum { file, label, folder, rollback } kind;
};

}  // namespace

const BootImageGeometry& boot_image_geometry(BootImageKind kind) {
    return kBootImages[static_cast<int>(kind)];
}

// The bounds are inclusive: 16000 gives floppy, 16001 gives the small disk, and anything above
// 2597152 gives the large disk.
BootImageKind boot_image_kind(uint32_t highest_sector) {
    if (highest_sector <= kFloppyHighestSector) return BootImageKind::floppy;
    if (highest_sector <= kSmallDiskHighestSector) return BootImageKind::small_disk;
    return BootImageKind::large_disk;
}

std::vector<uint8_t> boot_image_layout(BootImageKind kind, const BootDiskFiles& files,
                                       const uint8_t* mbr_code, const uint8_t* volume_code,
                                       std::string* error) {
    const BootImageGeometry& g = boot_image_geometry(kind);
    // All zero at first, so anything not set below, such as unused root slots and the tail of a
    // last cluster, reads as zero.
    std::vector<uint8_t> image(size_t{g.rollback_start} * 512, 0);

    // Only the disk images have a partition table; the floppy's volume boot sector is sector 0.
    // Its one entry is marked active (0x80), starts at volume_start and spans the volume.
    if (g.volume_start != 0) {
        uint8_t* mbr = image.data();
        std::memcpy(mbr, mbr_code, kMbrCode);
        uint8_t* e = mbr + kMbrCode;
        e[0] = 0x80;
        e[1] = g.first_chs[0];
        e[2] = g.first_chs[1];
        e[3] = g.first_chs[2];
        e[4] = 0x01;
        e[5] = g.last_chs[0];
        e[6] = g.last_chs[1];
        e[7] = g.last_chs[2];
        put32(e + 8, g.volume_start);
        put32(e + 12, g.total_sectors);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
    }

    uint8_t* boot = image.data() + size_t{g.volume_start} * 512;
    // A short jump of 60, counted from offset 2, lands on offset 62, where volume_code goes.
    const uint8_t jump[3] = {0xEB, kFatCodeAt - 2, 0x90};
    std::memcpy(boot, jump, 3);
    std::memcpy(boot + 3, "FreeDOS ", 8);
    put16(boot + 11, 512);
    boot[13] = g.sectors_per_cluster;
    put16(boot + 14, 1);
    boot[16] = 2;
    put16(boot + 17, g.root_entries);
    // Every volume has fewer than 65,536 sectors, so this 16-bit count holds it and the 32-bit
    // count at 32 stays 0.
    put16(boot + 19, g.total_sectors);
    boot[21] = g.media;
    put16(boot + 22, g.sectors_per_fat);
    put16(boot + 24, g.sectors_per_track);
    put16(boot + 26, g.heads);
    put32(boot + 28, g.volume_start);
    put32(boot + 32, 0);
    boot[36] = g.drive_number;
    boot[38] = 0x29;
    // The serial is 0 here; boot_image_with_serial draws a fresh one into a copy.
    put32(boot + kBootSerialOffset, 0);
    std::memcpy(boot + 43, g.label, 11);
    std::memcpy(boot + 54, "FAT12   ", 8);
    std::memcpy(boot + kFatCodeAt, volume_code, kFatCodeSize);
    boot[510] = 0x55;
    boot[511] = 0xAA;

    // The volume holds two FATs, then the root, then clusters from 2. Floppy: FATs at 1, root at
    // 19, data at 33, so ROLLBACK.RBK's sector 293 is cluster 2 + 260 = 262. Large disk: data at
    // 108, so sector 436 is cluster 2 + 328 / 8 = 43.
    const uint32_t fat_start = g.volume_start + 1;
    const uint32_t root_start = fat_start + 2u * g.sectors_per_fat;
    const uint32_t data_start = root_start + g.root_entries * 32u / 512u;
    const uint32_t cluster_bytes = g.sectors_per_cluster * 512u;
    const uint32_t rollback_cluster = 2 + (g.rollback_start - data_start) / g.sectors_per_cluster;
    const uint32_t rollback_clusters = kRollbackFileSectors / g.sectors_per_cluster;

    const Item kernel{"KERNEL  SYS", kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive,
                      &files.kernel_sys, Item::file};
    const Item command{"COMMAND COM", kAttrArchive, &files.command_com, Item::file};
    const Item autoexec{"AUTOEXECBAT", kAttrArchive, &files.autoexec_bat, Item::file};
    const Item kv{"KV      EXE", kAttrArchive, &files.kv_exe, Item::file};
    const Item rollback{"ROLLBACKRBK", kAttrArchive, nullptr, Item::rollback};
    const Item label{"KELVANEKIT ", kAttrLabel, nullptr, Item::label};
    const Item folder{"SYSTEM~1   ", kAttrHidden | kAttrSystem | kAttrDirectory, nullptr, Item::folder};
    std::vector<Item> order;
    switch (kind) {
        case BootImageKind::floppy: order = {kv, command, kernel, rollback, autoexec}; break;
        case BootImageKind::small_disk: order = {kernel, command, autoexec, kv, rollback, label}; break;
        case BootImageKind::large_disk:
            order = {label, kernel, command, kv, folder, autoexec, rollback};
            break;
    }

    uint8_t* fat = image.data() + size_t{fat_start} * 512;
    // Entry 0 holds the media byte with the top nibble set, and entry 1 an end mark; files start
    // at cluster 2.
    fat_set(fat, 0, 0xF00u | g.media);
    fat_set(fat, 1, 0xFFF);
    uint32_t next = 2;
    // chain(5, 3) sets 5 to 6, 6 to 7, and 7 to 0xFFF, the end of the chain.
    auto chain = [&](uint32_t first, uint32_t clusters) {
        for (uint32_t c = 0; c < clusters; ++c) fat_set(fat, first + c, c + 1 < clusters ? first + c + 1 : 0xFFF);
    };
    auto cluster_data = [&](uint32_t cluster) {
        return image.data() + (size_t{data_start} + size_t{cluster - 2} * g.sectors_per_cluster) * 512;
    };

    uint8_t* root = image.data() + size_t{root_start} * 512;
    size_t slot = 0;
    for (const Item& it : order) {
        // The long name entries go first, so they sit directly in front of the folder's short
        // entry.
        if (it.kind == Item::folder) slot += put_long_name(root + slot * 32, "System Volume Information", it.name11);
        uint8_t* e = root + slot++ * 32;
        switch (it.kind) {
            case Item::label: put_entry(e, it.name11, it.attributes, 0, 0); break;
            case Item::rollback:
                // Only its entry and chain are laid out: its data starts at rollback_start, the
                // first sector past the image.
                put_entry(e, it.name11, it.attributes, rollback_cluster, kRollbackFileBytes);
                chain(rollback_cluster, rollback_clusters);
                break;
            case Item::folder: {
                if (next + 1 > rollback_cluster) break;
                const uint32_t c = next++;
                chain(c, 1);
                put_entry(e, it.name11, it.attributes, c, 0);
                uint8_t* d = cluster_data(c);
                put_entry(d, ".          ", kAttrDirectory, c, 0);
                put_entry(d + 32, "..         ", kAttrDirectory, 0, 0);
                break;
            }
            case Item::file: {
                const uint32_t size = static_cast<uint32_t>(it.data->size());
                // Rounded up: 40,000 bytes in 4,096-byte clusters take 10. An empty file takes
                // none and gets first cluster 0 with no chain.
                const uint32_t clusters = (size + cluster_bytes - 1) / cluster_bytes;
                // The file may end at the cluster before rollback_cluster but must not reach it.
                if (next + clusters > rollback_cluster) {
                    if (error)
                        *error = std::string(it.name11) + " does not fit in front of ROLLBACK.RBK in the " +
                                 g.name + " image";
                    return {};
                }
                put_entry(e, it.name11, it.attributes, clusters ? next : 0, size);
                if (clusters) {
                    chain(next, clusters);
                    std::memcpy(cluster_data(next), it.data->data(), size);
                }
                next += clusters;
                break;
            }
        }
    }
    if (next > rollback_cluster) {
        if (error) *error = std::string("the files do not fit in front of ROLLBACK.RBK in the ") + g.name + " image";
        return {};
    }
    // The second FAT is copied from the first only now, once every chain is in it.
    std::memcpy(fat + size_t{g.sectors_per_fat} * 512, fat, size_t{g.sectors_per_fat} * 512);
    return image;
}

}  // namespace halvora
