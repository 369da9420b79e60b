#pragma once
// Writing the GUID partition table: one copy rebuilt from the other, the protective master
// boot record, and an entry added to both copies. Pure: each function returns the sectors to
// write (512 bytes each) and touches no disk, so the repair engine can save every before-image
// and the write guard can weigh the whole change before one sector is written.
#include <cstdint>
#include <string>
#include <vector>

#include "structures/gpt.h"

namespace halvora {

struct GptSectorWrite {
    uint64_t lba = 0;
    std::vector<uint8_t> bytes;  // 512 bytes
};

using GptWrites = std::vector<GptSectorWrite>;

// The header sector of `h` as its fields stand, with its header CRC32 recomputed.
std::vector<uint8_t> gpt_header_sector(const GptHeader& h);

// The entry array of a copy, padded with zeros to whole sectors, from `lba` on.
GptWrites gpt_array_sectors(const std::vector<uint8_t>& array, uint64_t lba);

// The header and entry array of the other copy rebuilt from `from` (a usable header with its
// array): to the primary (header at 1, array at 2) when `to_primary`, else to the backup (header
// where `from` names its alternate, array just below it). My and alternate LBA are swapped and
// both CRCs recomputed. Empty with `refusal` set when the copy has no room where it belongs.
GptWrites gpt_copy_rebuild(const GptHeader& from, bool to_primary, uint64_t sector_count,
                           std::string* refusal);

// The backup rebuilt from `primary` at the disk's last sector, for a disk cut short or grown
// since the table was made: its array just below it, the usable sectors ending just before
// that array, and the primary's header naming the new place. The backup goes first, so that a
// write cut short leaves the primary as it was. Empty with `refusal` set when an entry reaches
// into the sectors the backup needs.
GptWrites gpt_backup_relocate(const GptHeader& primary, uint64_t sector_count, std::string* refusal);

// A new, empty GUID partition table for a disk of `sector_count` sectors, laid out as the
// partitioning tools lay it out: 128 entries of 128 bytes, the primary array at 2, usable
// sectors from 34 to 34 before the end, the backup at the last sector. Both copies' headers and
// arrays, the backup first. Empty for a disk too small to hold it.
GptWrites gpt_table_new(uint64_t sector_count, const GptGuid& disk_guid);

// Sector 0 as a protective master boot record: the boot code and disk signature (bytes 0-445)
// kept, one 0xEE entry from sector 1 to the disk's last sector (or as far as a 32-bit count
// reaches), the other three entries empty.
std::vector<uint8_t> gpt_protective_mbr(const uint8_t* sector0, uint64_t sector_count);

// Whether sector 0 is a protective master boot record as gpt_protective_mbr makes it: one 0xEE
// entry, the other entries empty.
bool gpt_is_protective_mbr(const uint8_t* sector0);

// The type GUID of "Microsoft basic data", as stored.
GptGuid gpt_basic_data_type();

// A version 4 GUID from 16 random bytes.
GptGuid gpt_random_guid(const uint8_t (&random)[16]);

// An entry's name from a volume label in Windows-1252 bytes (trailing spaces dropped), as the
// 72 bytes of UTF-16LE the entry stores; "Basic data partition" when the label is empty or
// "NO NAME".
std::vector<uint8_t> gpt_name_from_label(const std::string& label);

struct GptNewEntry {
    uint64_t first_lba = 0;
    uint64_t last_lba = 0;
    GptGuid unique_guid{};
    std::string label;  // Windows-1252
};

// A Microsoft basic data entry written into the first free slot of both copies: the changed
// array sectors and both headers with their CRCs. Both copies must be usable and hold the same
// entries, and the new entry must lie in the usable range clear of every entry; otherwise
// empty with `refusal` set.
GptWrites gpt_entry_add(const GptDisk& disk, const GptNewEntry& entry, std::string* refusal);

// The entry in `slot` given a new last sector in both copies: the changed array sectors and
// both headers. Refused like gpt_entry_add when the copies differ, the slot is empty, or the
// entry would leave the usable range or reach into another entry.
GptWrites gpt_entry_set_last(const GptDisk& disk, uint32_t slot, uint64_t last_lba, std::string* refusal);

// The disk as it would read after `writes`: `read` with the written sectors laid over it.
GptSectorReader gpt_reader_with(GptSectorReader read, const GptWrites& writes);

}  // namespace halvora
