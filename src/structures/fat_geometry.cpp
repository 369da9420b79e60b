#include "structures/fat_geometry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "diagnostics/boot_checks.h"
#include "disk/sector_device.h"
#include "structures/boot_sector.h"
#include "structures/lost_search.h"
#include "structures/partition.h"

namespace halvora {

namespace {

// The cluster counts that make a volume FAT12 or FAT16; the count, not any text, decides how
// every reader takes the tables.
constexpr uint64_t kFat12Clusters = 4085;
constexpr uint64_t kFat16Clusters = 65525;
constexpr uint64_t kFat32Clusters = 0x0FFFFFF5;
// Where the first allocation table is looked for: reserved sectors are counted in 16 bits, but
// no formatter leaves thousands of them.
constexpr uint64_t kFatStartReach = 4096;
// A FAT32 volume keeps a copy of its boot sector here.
constexpr uint64_t kFat32BackupOffset = 6;
// The longest root directory chain read on FAT32, in clusters.
constexpr size_t kRootClustersRead = 64;
// A file's chain is followed this far; a longer file is confirmed by its first links.
constexpr uint64_t kChainStepsRead = 1u << 16;
// Beyond this many geometries weighed, the volume is not worked out at all.
constexpr uint64_t kMostCandidates = 1u << 20;
// The sectors kept in memory while the geometries are weighed (16 MiB of 512-byte sectors).
constexpr size_t kCachedSectors = 32768;

struct Entry {
    bool directory = false;
    uint32_t cluster = 0;
    uint32_t size = 0;
    uint64_t index = 0;  // the root directory sector (FAT12, FAT16) that holds it
};

struct Candidate {
    uint8_t kind = 0;
    uint8_t fats = 0;
    uint64_t reserved = 0;
    uint64_t per_fat = 0;
    uint64_t root_sectors = 0;  // FAT12, FAT16
    uint64_t per_cluster = 0;
    uint64_t total = 0;
    uint64_t data = 0;  // the first sector of cluster 2
    uint64_t clusters = 0;
    uint32_t root_cluster = 2;  // FAT32
};

struct Volume {
    Volume(Session& session, const FatSectorReader& r, uint64_t n, uint32_t b)
        : s(session), read(r), sectors(n), bytes(b) {}
    Session& s;
    const FatSectorReader& read;
    uint64_t sectors;
    uint32_t bytes;
    std::map<uint64_t, std::vector<uint8_t>> cache;  // empty: unreadable
    std::map<uint64_t, bool> directory_like;
    // Chains already followed, by kind and first cluster: their length and highest cluster.
    std::map<std::pair<uint8_t, uint32_t>, std::pair<uint64_t, uint64_t>> chains;

    // The sector, valid until the next call.
    const uint8_t* sector(uint64_t n) {
        if (n >= sectors) return nullptr;
        auto at = cache.find(n);
        if (at == cache.end()) {
            if (cache.size() >= kCachedSectors) cache.clear();
            std::vector<uint8_t> b(bytes);
            if (!read(n, b.data())) b.clear();
            at = cache.emplace(n, std::move(b)).first;
        }
        return at->second.empty() ? nullptr : at->second.data();
    }

    bool zeros(uint64_t n) {
        const uint8_t* b = sector(n);
        return b && std::all_of(b, b + bytes, [](uint8_t v) { return v == 0; });
    }

    // Every 512 bytes of the sector read as directory entries.
    bool directory(uint64_t n) {
        auto at = directory_like.find(n);
        if (at != directory_like.end()) return at->second;
        const uint8_t* b = sector(n);
        bool ok = b != nullptr;
        for (uint32_t part = 0; ok && part < bytes; part += kSectorSize)
            ok = check_directory_sector(s, b + part);
        directory_like.emplace(n, ok);
        return ok;
    }
};

uint32_t bits_of(uint8_t kind) { return kind == fs_fat12 ? 12 : kind == fs_fat16 ? 16 : 32; }

uint8_t kind_of_clusters(uint64_t clusters) {
    if (clusters < kFat12Clusters) return fs_fat12;
    if (clusters < kFat16Clusters) return fs_fat16;
    return fs_fat32;
}

// The clusters one allocation table of `per_fat` sectors can describe, the two reserved
// entries included.
uint64_t table_capacity(uint64_t per_fat, uint32_t bytes, uint8_t kind) {
    return per_fat * bytes * 8 / bits_of(kind);
}

// The first two entries of a table: the media descriptor, then an end-of-chain value.
bool table_head_fits(const uint8_t* b, uint8_t kind) {
    if (b[0] < 0xF0 || b[1] != 0xFF || b[2] != 0xFF) return false;
    if (kind == fs_fat16) return (b[3] & 0x3F) == 0x3F;  // the top bits are the clean flags
    if (kind == fs_fat32) return (b[3] & 0x0F) == 0x0F && b[4] == 0xFF && b[5] == 0xFF;
    return true;
}

// Entry `cluster` of the first table, or none when a sector of it cannot be read.
bool fat_entry(Volume& v, const Candidate& c, uint64_t cluster, uint32_t* out) {
    const uint32_t bits = bits_of(c.kind);
    const uint64_t offset = bits == 12 ? cluster + cluster / 2 : cluster * bits / 8;
    uint32_t value = 0;
    for (uint32_t i = 0; i < std::max<uint32_t>(2, bits / 8); ++i) {
        const uint64_t at = offset + i;
        const uint8_t* b = v.sector(c.reserved + at / v.bytes);
        if (!b) return false;
        value |= uint32_t{b[at % v.bytes]} << (8 * i);
    }
    if (bits == 12) value = (cluster & 1) ? (value >> 4) & 0xFFF : value & 0xFFF;
    else if (bits == 16) value &= 0xFFFF;
    else value &= 0x0FFFFFFF;
    *out = value;
    return true;
}

bool end_of_chain(const Candidate& c, uint32_t value) {
    const uint32_t bits = bits_of(c.kind);
    return value >= (bits == 12 ? 0xFF8u : bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
}

bool in_data(const Candidate& c, uint64_t cluster) {
    return cluster >= 2 && cluster < c.clusters + 2;
}

uint64_t first_sector_of(const Candidate& c, uint64_t cluster) {
    return c.data + (cluster - 2) * c.per_cluster;
}

// The entries of one directory sector that name files and directories; false once the end of
// the directory was met.
bool collect_entries(const uint8_t* b, uint32_t bytes, uint64_t index, bool fat32,
                     std::vector<Entry>& out) {
    for (uint32_t at = 0; at + 32 <= bytes; at += 32) {
        const uint8_t* e = b + at;
        if (e[0] == 0) return false;
        const uint8_t attribute = e[11];
        if (e[0] == 0xE5 || attribute == 0x0F || (attribute & 0x08) != 0) continue;
        if (e[0] == '.') continue;
        Entry entry;
        entry.directory = (attribute & 0x10) != 0;
        entry.cluster = le16(e + 26) | (fat32 ? uint32_t{le16(e + 20)} << 16 : 0);
        entry.size = le32(e + 28);
        entry.index = index;
        out.push_back(entry);
    }
    return true;
}

// The root directory of FAT12 and FAT16 at a table end: its entries, the sectors up to its end
// mark, and how many sectors from there on read as directory sectors.
struct FixedRoot {
    std::vector<Entry> entries;
    uint64_t used = 0;
    uint64_t directory_run = 0;
};

FixedRoot read_fixed_root(Volume& v, uint64_t start, uint64_t most) {
    FixedRoot root;
    bool ended = false;
    for (uint64_t i = 0; i < most; ++i) {
        if (!v.directory(start + i)) break;
        root.directory_run = i + 1;
        if (ended) continue;
        ended = !collect_entries(v.sector(start + i), v.bytes, i, false, root.entries);
        root.used = i + 1;
    }
    return root;
}

bool dot_entries(const uint8_t* b) {
    return b && std::memcmp(b, ".          ", 11) == 0 && (b[11] & 0x10) != 0 &&
           std::memcmp(b + 32, "..         ", 11) == 0 && (b[32 + 11] & 0x10) != 0;
}

// The length of the chain from `first` (0: broken) and its highest cluster. The chain depends
// only on the tables' place and kind, so it is followed once for all the geometries weighed.
std::pair<uint64_t, uint64_t> chain_of(Volume& v, const Candidate& c, uint32_t first) {
    const auto key = std::make_pair(c.kind, first);
    const auto known = v.chains.find(key);
    if (known != v.chains.end()) return known->second;
    uint64_t length = 1, highest = first;
    uint32_t cluster = first;
    for (;;) {
        uint32_t next = 0;
        if (!fat_entry(v, c, cluster, &next)) {
            length = 0;
            break;
        }
        if (end_of_chain(c, next)) break;
        if (next < 2 || next == cluster) {
            length = 0;
            break;
        }
        highest = std::max<uint64_t>(highest, next);
        if (++length >= kChainStepsRead) break;
        cluster = next;
    }
    v.chains.emplace(key, std::make_pair(length, highest));
    return {length, highest};
}

// Whether the volume agrees with the geometry, and by how much: each subdirectory found where
// the geometry puts it and each file whose first sector holds data count once. -1: it does
// not agree.
int64_t weigh(Volume& v, const Candidate& c, const std::vector<Entry>* fixed_root) {
    std::vector<Entry> fat32_root;
    const std::vector<Entry>* entries = fixed_root;
    if (c.kind == fs_fat32) {
        uint64_t cluster = c.root_cluster;
        bool ended = false;
        for (size_t n = 0; n < kRootClustersRead; ++n) {
            if (!in_data(c, cluster)) return -1;
            for (uint64_t i = 0; i < c.per_cluster && !ended; ++i) {
                const uint64_t at = first_sector_of(c, cluster) + i;
                if (!v.directory(at)) return -1;
                ended = !collect_entries(v.sector(at), v.bytes, 0, true, fat32_root);
            }
            uint32_t next = 0;
            if (!fat_entry(v, c, cluster, &next)) return -1;
            if (end_of_chain(c, next)) break;
            cluster = next;
        }
        entries = &fat32_root;
    }

    const uint64_t cluster_bytes = c.per_cluster * v.bytes;
    int64_t weight = 0;
    for (const Entry& e : *entries) {
        if (c.kind != fs_fat32 && e.index >= c.root_sectors) continue;
        if (e.directory) {
            if (!in_data(c, e.cluster) || !dot_entries(v.sector(first_sector_of(c, e.cluster))))
                return -1;
            ++weight;
            continue;
        }
        if (e.size == 0) continue;
        if (!in_data(c, e.cluster)) return -1;
        const uint64_t needed = (uint64_t{e.size} + cluster_bytes - 1) / cluster_bytes;
        const auto [length, highest] = chain_of(v, c, e.cluster);
        if (length == 0 || !in_data(c, highest)) return -1;
        if (length != needed && length < kChainStepsRead) return -1;
        if (!v.zeros(first_sector_of(c, e.cluster))) ++weight;
    }
    return weight;
}

// Completes a candidate from its tables, root size and cluster size; false when the volume's
// room and tables cannot hold it.
bool shape(Volume& v, Candidate& c, const uint8_t* head) {
    c.data = c.reserved + c.fats * c.per_fat + c.root_sectors;
    if (c.data >= c.total) return false;
    c.clusters = (c.total - c.data) / c.per_cluster;
    if (c.clusters == 0 || c.clusters > kFat32Clusters) return false;
    c.kind = kind_of_clusters(c.clusters);
    if ((c.kind == fs_fat32) != (c.root_sectors == 0)) return false;
    if (!table_head_fits(head, c.kind)) return false;
    // The tables hold every cluster, and are not twice as large as they need be: a formatter
    // sizes them to the clusters, at most rounding them up to whole clusters.
    if (c.clusters + 2 > table_capacity(c.per_fat, v.bytes, c.kind)) return false;
    const uint64_t needed = ((c.clusters + 2) * bits_of(c.kind) + 8 * v.bytes - 1) / (8 * v.bytes);
    const uint64_t rounded = (needed + c.per_cluster - 1) / c.per_cluster * c.per_cluster;
    return c.per_fat < 2 * needed || (c.per_fat % c.per_cluster == 0 && c.per_fat <= rounded);
}

FatGeometry geometry_of(const Candidate& c, uint8_t media) {
    FatGeometry g;
    g.kind = c.kind;
    g.media = media;
    g.fats = c.fats;
    g.reserved = static_cast<uint16_t>(c.reserved);
    g.sectors_per_fat = static_cast<uint32_t>(c.per_fat);
    g.sectors_per_cluster = static_cast<uint32_t>(c.per_cluster);
    g.total = static_cast<uint32_t>(c.total);
    if (c.kind == fs_fat32) g.root_cluster = c.root_cluster;
    return g;
}

// A FAT32 backup boot sector whose fields describe a volume that holds together.
bool backup_sound(Volume& v, FatGeometryResult& out) {
    const uint8_t* read = v.sector(kFat32BackupOffset);
    if (!read) return false;
    const std::vector<uint8_t> copy(read, read + v.bytes);
    const uint8_t* b = copy.data();
    if (!boot_signature_ok(b) || (b[0] != 0xEB && b[0] != 0xE9)) return false;
    if (std::memcmp(b + 82, "FAT32", 5) != 0) return false;
    if (boot_bytes_per_sector(b) != v.bytes) return false;
    Candidate c;
    c.per_cluster = boot_sectors_per_cluster(b);
    c.reserved = fat_reserved_sectors(b);
    c.fats = fat_number_of_fats(b);
    c.per_fat = fat32_sectors_per_fat(b);
    c.total = fat_total_sectors32(b);
    c.root_cluster = fat32_root_cluster(b);
    if (c.per_cluster == 0 || (c.per_cluster & (c.per_cluster - 1)) != 0) return false;
    if (c.reserved <= kFat32BackupOffset || (c.fats != 1 && c.fats != 2) || c.per_fat == 0)
        return false;
    if (c.total == 0 || c.total > v.sectors) return false;
    const uint8_t* head = v.sector(c.reserved);
    if (!head || head[0] != boot_media_descriptor(b)) return false;
    if (!shape(v, c, head) || c.kind != fs_fat32) return false;
    if (weigh(v, c, nullptr) < 0) return false;
    out.finding = FatFinding::backup;
    out.geometry = geometry_of(c, head[0]);
    out.backup_offset = kFat32BackupOffset;
    return true;
}

uint8_t kind_of_head(const uint8_t* head) {
    if (table_head_fits(head, fs_fat32) && (head[3] == 0x0F || head[7] != 0xFF)) return fs_fat32;
    if (table_head_fits(head, fs_fat16)) return fs_fat16;
    return fs_fat12;
}

}  // namespace

FatGeometryResult fat_geometry_find(Session& s, const FatSectorReader& read, uint64_t sectors,
                                    uint32_t sector_bytes, uint64_t first_table) {
    FatGeometryResult out;
    if (sector_bytes == 0 || sectors < 8) return out;
    Volume v(s, read, sectors, sector_bytes);
    if (backup_sound(v, out)) return out;

    uint64_t first = 0;
    const uint8_t* hinted = first_table > 0 ? v.sector(first_table) : nullptr;
    if (hinted && table_head_fits(hinted, fs_fat12)) first = first_table;
    for (uint64_t n = 1; first == 0 && n < std::min(sectors, kFatStartReach); ++n) {
        const uint8_t* b = v.sector(n);
        if (b && table_head_fits(b, fs_fat12)) {
            first = n;
            break;
        }
    }
    if (first == 0) return out;
    const std::vector<uint8_t> head(v.sector(first), v.sector(first) + sector_bytes);
    out.finding = FatFinding::unconfirmed;
    out.kind_guess = kind_of_head(head.data());

    // The tables' size: where the second table starts over with the first one's first sector,
    // or, with only one table, each size that leaves a directory right behind it.
    const uint64_t largest = std::min<uint64_t>(std::max<uint64_t>(256, sectors * 4 / sector_bytes + 2),
                                                (sectors - first) / 2);
    // These scans may cover a large table and keep nothing.
    std::vector<std::pair<uint8_t, uint64_t>> tables;
    std::vector<uint8_t> scratch(sector_bytes);
    for (uint64_t l = first + 1; l <= first + largest; ++l) {
        if (read(l, scratch.data()) && scratch == head) {
            tables.emplace_back(2, l - first);
            break;
        }
    }
    if (tables.empty()) {
        for (uint64_t size = 1; size <= largest; ++size) {
            if (!read(first + size, scratch.data()) || scratch[0] == 0) continue;
            bool directory = true;
            for (uint32_t part = 0; directory && part < sector_bytes; part += kSectorSize)
                directory = check_directory_sector(s, scratch.data() + part);
            if (directory) tables.emplace_back(1, size);
        }
    }

    const uint64_t most_root = std::max<uint64_t>(1, 65535ull * 32 / sector_bytes);
    uint64_t weighed = 0;
    int64_t best = -1;
    std::vector<Candidate> leaders;
    for (const auto& [fats, per_fat] : tables) {
        Candidate base;
        base.fats = fats;
        base.reserved = first;
        base.per_fat = per_fat;
        base.total = std::min<uint64_t>(sectors, 0xFFFFFFFFu);
        const uint64_t root_start = first + fats * per_fat;
        const FixedRoot root = read_fixed_root(v, root_start, std::min(most_root, sectors - root_start));
        for (uint64_t per_cluster = 1; per_cluster <= 128 && per_cluster * sector_bytes <= 65536;
             per_cluster *= 2) {
            // Root sizes from none (FAT32) to the sectors that read as directory sectors.
            const uint64_t from = root.used;
            for (uint64_t root_sectors = 0; root_sectors <= root.directory_run; ++root_sectors) {
                if (root_sectors != 0 && root_sectors < from) continue;
                Candidate c = base;
                c.per_cluster = per_cluster;
                c.root_sectors = root_sectors;
                if (!shape(v, c, head.data())) continue;
                if (++weighed > kMostCandidates) return out;
                const int64_t weight = weigh(v, c, &root.entries);
                if (weight < 0 || weight < best) continue;
                if (weight > best) leaders.clear();
                best = weight;
                leaders.push_back(c);
            }
        }
    }
    if (leaders.size() != 1) {
        if (!leaders.empty() &&
            std::all_of(leaders.begin(), leaders.end(),
                        [&](const Candidate& c) { return c.kind == leaders[0].kind; }))
            out.kind_guess = leaders[0].kind;
        return out;
    }
    const Candidate& c = leaders[0];
    out.finding = FatFinding::confirmed;
    out.geometry = geometry_of(c, head[0]);
    out.geometry.root_entries = static_cast<uint16_t>(c.root_sectors * sector_bytes / 32);
    return out;
}

Check48Parameters fat_geometry_pack(const FatGeometryResult& r, uint64_t volume_start,
                                    uint32_t unit) {
    Check48Parameters p;
    const FatGeometry& g = r.geometry;
    if (r.finding == FatFinding::backup) {
        p.p1 = g.kind | kCheck48Confirmed;
        p.p2 = kNtfsBackupMarker;
        p.p3 = volume_start + r.backup_offset * unit;
        return p;
    }
    if (r.finding != FatFinding::confirmed) {
        p.p1 = r.kind_guess;
        return p;
    }
    p.p1 = g.kind | kCheck48Confirmed | uint64_t{g.fats} << 16 | uint64_t{g.media} << 24;
    p.p2 = g.reserved;
    p.p3 = uint64_t{g.total} << 32 | g.sectors_per_fat;
    p.p4 = (g.sectors_per_cluster & 0xFF) | uint64_t{g.root_entries} << 16 |
           uint64_t{g.root_cluster} << 32;
    return p;
}

bool fat_geometry_unpack(uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4, FatGeometry& out) {
    const uint8_t kind = static_cast<uint8_t>(p1);
    if ((p1 & kCheck48Confirmed) == 0 || kind < fs_fat12 || kind > fs_fat32) return false;
    if (p2 == kNtfsBackupMarker) return false;
    out.kind = kind;
    out.fats = static_cast<uint8_t>(p1 >> 16);
    out.media = static_cast<uint8_t>(p1 >> 24);
    out.reserved = static_cast<uint16_t>(p2);
    out.sectors_per_fat = static_cast<uint32_t>(p3);
    out.total = static_cast<uint32_t>(p3 >> 32);
    out.sectors_per_cluster = static_cast<uint32_t>(p4 & 0xFF);
    out.root_entries = static_cast<uint16_t>(p4 >> 16);
    out.root_cluster = static_cast<uint32_t>(p4 >> 32);
    if (out.sectors_per_cluster == 0 || (out.fats != 1 && out.fats != 2)) return false;
    return true;
}

}  // namespace halvora
