#pragma once
// The GUID partition table: the primary header at LBA 1, the backup at the disk's last LBA,
// their entry arrays and the entries in use. Reading only; every value comes from the disk and
// is checked before it is used, so hostile counts, sizes and LBAs read nothing past the device
// and allocate nothing out of proportion.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvora {

using GptGuid = std::array<uint8_t, 16>;

// The CRC32 of the headers and entry arrays (the reflected 0xEDB88320 polynomial), continued
// from `crc` (0 to start).
uint32_t gpt_crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

// The largest entry array read: 128 entries of 128 bytes is the usual; partitioning tools make
// larger ones on request (sgdisk -S 16384 makes 2 MiB), and this bounds what a hostile count
// can make us allocate.
constexpr uint64_t kGptMaxArrayBytes = 4u << 20;

struct GptHeader {
    bool present = false;        // "EFI PART" at the start of the sector
    bool header_crc_ok = false;  // the header's own CRC32 matches
    bool sane = false;           // sizes, LBAs and counts make sense for this disk
    bool entries_read = false;   // the entry array could be read whole
    bool entries_crc_ok = false; // and its CRC32 matches
    uint32_t revision = 0;
    uint32_t header_size = 0;
    uint32_t header_crc = 0;
    uint64_t my_lba = 0;
    uint64_t alternate_lba = 0;
    uint64_t first_usable = 0;
    uint64_t last_usable = 0;
    GptGuid disk_guid{};
    uint64_t entries_lba = 0;
    uint32_t entry_count = 0;
    uint32_t entry_size = 0;
    uint32_t entries_crc = 0;
    std::vector<uint8_t> array;  // the entry array as read (entry_count * entry_size bytes)
    // Whether the header and its array can be trusted.
    bool usable() const { return present && header_crc_ok && sane && entries_read && entries_crc_ok; }
};

struct GptEntry {
    uint32_t slot = 0;  // its place in the array
    GptGuid type_guid{};
    GptGuid unique_guid{};
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    uint64_t attributes = 0;
    std::string name;   // UTF-8, from the UTF-16LE name
};

struct GptDisk {
    bool found = false;    // either header is present
    GptHeader primary;
    GptHeader backup;
    bool from_backup = false;  // the entries come from the backup array
    // The header at LBA 1 is sound but belongs to another table than the sound backup at the
    // disk's last sector (a smaller disk image, an ISO with its own table, written over the
    // disk's start): the backup is the disk's table and the primary counts as damaged.
    bool primary_foreign = false;
    std::vector<GptEntry> entries;  // the used entries in LBA order
};

// Reads `count` sectors of 512 bytes at `lba` into `out`; false when they cannot be read.
using GptSectorReader = std::function<bool(uint64_t lba, uint32_t count, uint8_t* out)>;

// Parses a header sector for a disk of `sector_count` sectors; at_lba is where it was read.
GptHeader gpt_header_parse(const uint8_t* sector, uint64_t at_lba, uint64_t sector_count);

// Reads both headers and their arrays; the entries come from the primary array when it is
// usable, else from the backup's. A primary that points elsewhere than the disk's last sector
// while a usable backup of another disk GUID lies there is foreign (GptDisk::primary_foreign).
GptDisk gpt_read(const GptSectorReader& read, uint64_t sector_count);

// Where the backup header of a disk of `sector_count` sectors belongs: its last sector.
constexpr uint64_t gpt_backup_home(uint64_t sector_count) { return sector_count - 1; }

// Whether the disk's last sector holds a usable backup header (its array read and sound): a
// table to go by when sectors 0 and 1 were overwritten.
bool gpt_backup_at_end(const GptSectorReader& read, uint64_t sector_count);

// Whether the backup header is not where it belongs: a disk grown since the table was made,
// whose backup still lies where its old end was.
bool gpt_backup_misplaced(const GptDisk& d, uint64_t sector_count);

// The used entries of an array in LBA order (an entry is used when its type GUID is not zero).
std::vector<GptEntry> gpt_entries_parse(const std::vector<uint8_t>& array, uint32_t entry_size);

// "EFI System", "Microsoft basic data", ... or empty for a type not in the table.
std::string gpt_type_name(const GptGuid& type);
// Whether a volume of file-system kind `fs_kind` (FsKind: FAT12 to NTFS) suits a partition of
// this type. Types that say nothing of their contents (Linux filesystem, and every type not in
// the table) suit any: tools make Linux filesystem partitions by default and the system mounts
// whatever is in them.
bool gpt_type_suits(const GptGuid& type, uint8_t fs_kind);
// The type byte an MBR entry would carry for a partition of this type holding a volume of
// `fs_kind` (fs_unknown for none): a FAT or NTFS volume the type suits gets its own kind's byte.
uint8_t gpt_type_byte(const GptGuid& type, uint8_t fs_kind);
// The partition's number as the system and the partitioning tools count it: its slot plus one.
inline uint32_t gpt_partition_number(const GptEntry& e) { return e.slot + 1; }
// The GUID in its usual text form, upper case: "C12A7328-F81F-11D2-BA4B-00A0C93EC93B".
std::string gpt_guid_text(const GptGuid& guid);

}  // namespace halvora
