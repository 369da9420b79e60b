#include "structures/gpt.h"

#include <algorithm>
#include <cstring>

#include "disk/text.h"
#include "structures/partition.h"

namespace halvora {

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMinHeaderSize = 92;
constexpr uint32_t kMinEntrySize = 128;
constexpr size_t kNameOffset = 56;

uint32_t rd32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t rd64(const uint8_t* p) { return uint64_t{rd32(p)} | uint64_t{rd32(p + 4)} << 32; }

struct Crc32Table {
    std::array<uint32_t, 256> v{};
    constexpr Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
constexpr Crc32Table kCrcTable;

// The 36 UTF-16LE code units of an entry's name, up to the first zero; a lone surrogate reads
// as U+FFFD.
std::string name_utf8(const uint8_t* p) {
    std::string out;
    for (size_t i = 0; i < 36; ++i) {
        const uint32_t u = uint32_t{p[2 * i]} | uint32_t{p[2 * i + 1]} << 8;
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < 36) {
            const uint32_t low = uint32_t{p[2 * i + 2]} | uint32_t{p[2 * i + 3]} << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                text_put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        text_put_utf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

struct TypeName {
    const char* guid;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
    {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
};

// Whether the array a header names lies whole on the disk, outside both headers' sectors, and
// is of a size worth reading.
bool array_sane(const GptHeader& h, uint64_t sector_count) {
    if (h.entry_size < kMinEntrySize || h.entry_size % 8 != 0 || h.entry_count == 0) return false;
    const uint64_t bytes = uint64_t{h.entry_count} * h.entry_size;
    if (bytes > kGptMaxArrayBytes) return false;
    const uint64_t sectors = (bytes + kSector - 1) / kSector;
    if (h.entries_lba < 2 || h.entries_lba >= sector_count || sectors > sector_count - h.entries_lba) return false;
    // The array never overlaps the header that names it.
    return !(h.my_lba >= h.entries_lba && h.my_lba < h.entries_lba + sectors);
}

void read_array(const GptSectorReader& read, GptHeader& h) {
    if (!h.sane) return;
    const uint64_t bytes = uint64_t{h.entry_count} * h.entry_size;
    const auto sectors = static_cast<uint32_t>((bytes + kSector - 1) / kSector);
    std::vector<uint8_t> buffer(size_t{sectors} * kSector);
    if (!read(h.entries_lba, sectors, buffer.data())) return;
    buffer.resize(static_cast<size_t>(bytes));
    h.entries_read = true;
    h.entries_crc_ok = gpt_crc32(buffer.data(), buffer.size()) == h.entries_crc;
    h.array = std::move(buffer);
}

}  // namespace

uint32_t gpt_crc32(const uint8_t* data, size_t length, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = kCrcTable.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

GptHeader gpt_header_parse(const uint8_t* sector, uint64_t at_lba, uint64_t sector_count) {
    GptHeader h;
    h.present = std::memcmp(sector, "EFI PART", 8) == 0;
    if (!h.present) return h;
    h.revision = rd32(sector + 8);
    h.header_size = rd32(sector + 12);
    h.header_crc = rd32(sector + 16);
    h.my_lba = rd64(sector + 24);
    h.alternate_lba = rd64(sector + 32);
    h.first_usable = rd64(sector + 40);
    h.last_usable = rd64(sector + 48);
    std::memcpy(h.disk_guid.data(), sector + 56, 16);
    h.entries_lba = rd64(sector + 72);
    h.entry_count = rd32(sector + 80);
    h.entry_size = rd32(sector + 84);
    h.entries_crc = rd32(sector + 88);
    if (h.header_size >= kMinHeaderSize && h.header_size <= kSector) {
        uint8_t copy[kSector];
        std::memcpy(copy, sector, h.header_size);
        std::memset(copy + 16, 0, 4);
        h.header_crc_ok = gpt_crc32(copy, h.header_size) == h.header_crc;
    }
    // A primary on a disk cut short names a backup and usable sectors past the end; it is sound
    // all the same (the tools and the kernel read it), and it is the backup that is missing.
    const bool on_disk = h.alternate_lba < sector_count && h.last_usable < sector_count;
    const bool cut_short = at_lba == 1 && h.alternate_lba >= sector_count && h.last_usable < h.alternate_lba;
    h.sane = h.header_size >= kMinHeaderSize && h.header_size <= kSector && h.my_lba == at_lba &&
             (on_disk || cut_short) && h.first_usable <= h.last_usable && h.first_usable < sector_count &&
             array_sane(h, sector_count);
    return h;
}

std::vector<GptEntry> gpt_entries_parse(const std::vector<uint8_t>& array, uint32_t entry_size) {
    std::vector<GptEntry> out;
    if (entry_size < kMinEntrySize) return out;
    const size_t count = array.size() / entry_size;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = array.data() + i * entry_size;
        GptEntry entry;
        std::memcpy(entry.type_guid.data(), e, 16);
        if (std::all_of(entry.type_guid.begin(), entry.type_guid.end(), [](uint8_t b) { return b == 0; }))
            continue;
        entry.slot = static_cast<uint32_t>(i);
        std::memcpy(entry.unique_guid.data(), e + 16, 16);
        entry.first_lba = rd64(e + 32);
        entry.last_lba = rd64(e + 40);
        entry.attributes = rd64(e + 48);
        entry.name = name_utf8(e + kNameOffset);
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const GptEntry& a, const GptEntry& b) { return a.first_lba < b.first_lba; });
    return out;
}

GptDisk gpt_read(const GptSectorReader& read, uint64_t sector_count) {
    GptDisk d;
    if (sector_count < 3) return d;
    uint8_t sector[kSector];
    if (read(1, 1, sector)) d.primary = gpt_header_parse(sector, 1, sector_count);
    // The backup is where the primary says, or else at the disk's last sector.
    uint64_t backup_lba = sector_count - 1;
    if (d.primary.present && d.primary.header_crc_ok && d.primary.alternate_lba > 1 &&
        d.primary.alternate_lba < sector_count)
        backup_lba = d.primary.alternate_lba;
    if (read(backup_lba, 1, sector)) d.backup = gpt_header_parse(sector, backup_lba, sector_count);
    if (!d.backup.present && backup_lba != sector_count - 1 && read(sector_count - 1, 1, sector))
        d.backup = gpt_header_parse(sector, sector_count - 1, sector_count);
    d.found = d.primary.present || d.backup.present;
    if (d.primary.header_crc_ok) read_array(read, d.primary);
    if (d.backup.header_crc_ok) read_array(read, d.backup);
    if (d.primary.header_crc_ok && d.primary.sane && backup_lba != gpt_backup_home(sector_count)) {
        // A sound table of another disk at the start, and the disk's own backup at its end: an
        // image with a table of its own was written over the disk, and the end is the disk's.
        GptHeader end;
        if (read(gpt_backup_home(sector_count), 1, sector))
            end = gpt_header_parse(sector, gpt_backup_home(sector_count), sector_count);
        if (end.header_crc_ok && end.sane && end.alternate_lba == 1 && end.disk_guid != d.primary.disk_guid) {
            read_array(read, end);
            if (end.usable()) {
                d.backup = std::move(end);
                d.primary.sane = false;
                d.primary_foreign = true;
            }
        }
    }
    if (d.primary.usable()) {
        d.entries = gpt_entries_parse(d.primary.array, d.primary.entry_size);
    } else if (d.backup.usable()) {
        d.from_backup = true;
        d.entries = gpt_entries_parse(d.backup.array, d.backup.entry_size);
    }
    return d;
}

bool gpt_backup_at_end(const GptSectorReader& read, uint64_t sector_count) {
    if (sector_count < 3) return false;
    uint8_t sector[kSector];
    if (!read(gpt_backup_home(sector_count), 1, sector)) return false;
    GptHeader h = gpt_header_parse(sector, gpt_backup_home(sector_count), sector_count);
    if (!h.header_crc_ok || h.alternate_lba != 1) return false;
    read_array(read, h);
    return h.usable();
}

bool gpt_backup_misplaced(const GptDisk& d, uint64_t sector_count) {
    return sector_count >= 3 && d.backup.present && d.backup.header_crc_ok && d.backup.sane &&
           d.backup.my_lba != gpt_backup_home(sector_count);
}

std::string gpt_type_name(const GptGuid& type) {
    const std::string text = gpt_guid_text(type);
    for (const TypeName& t : kTypeNames)
        if (text == t.guid) return t.name;
    return {};
}

bool gpt_type_suits(const GptGuid& type, uint8_t fs_kind) {
    const bool fat = fs_kind == fs_fat12 || fs_kind == fs_fat16 || fs_kind == fs_fat32;
    const std::string name = gpt_type_name(type);
    if (name.empty() || name == "Linux filesystem") return fat || fs_kind == fs_ntfs;
    if (name == "Microsoft basic data") return fat || fs_kind == fs_ntfs;
    if (name == "EFI System") return fat;
    if (name == "Windows recovery") return fs_kind == fs_ntfs;
    return false;
}

uint8_t gpt_type_byte(const GptGuid& type, uint8_t fs_kind) {
    if (gpt_type_suits(type, fs_kind)) {
        switch (fs_kind) {
            case fs_fat12: return 0x01;
            case fs_fat16: return 0x0E;
            case fs_fat32: return 0x0C;
            default: return 0x07;
        }
    }
    const std::string name = gpt_type_name(type);
    if (name == "Microsoft basic data") return 0x07;
    if (name == "Windows recovery") return 0x27;
    // The firmware reads nothing but FAT from an EFI System partition: one whose volume is
    // not recognised is a FAT volume in need of its boot sector, as a blank basic-data
    // partition is an NTFS one, so that the boot-sector checks and the rebuild take it.
    if (name == "EFI System") return 0x0C;
    if (name == "Linux filesystem") return 0x83;
    if (name == "Linux swap") return 0x82;
    if (name == "Linux LVM") return 0x8E;
    if (name == "Linux RAID") return 0xFD;
    if (name == "Apple HFS+" || name == "Apple APFS") return 0xAF;
    // Microsoft reserved, BIOS boot and the types not in the table hold no file system the
    // system mounts.
    return 0xDA;
}

std::string gpt_guid_text(const GptGuid& g) {
    // The first three groups are stored little-endian, the last two as they are written.
    return text_format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", rd32(g.data()),
                       unsigned{g[4]} | unsigned{g[5]} << 8, unsigned{g[6]} | unsigned{g[7]} << 8,
                       g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

}  // namespace halvora
