#pragma once
// The GUID partition table of the current device: its sector count as the table counts it, a
// reader over it, the table as it stands, and whether the master boot record protects one.
#include <cstdint>
#include <memory>

#include "structures/gpt.h"

namespace halvora {

struct Session;

// The sectors of the current device, as the table's backup counts them (0 with no device).
uint64_t gpt_device_sectors(const Session& s);

// Reads whole sectors of the current device; false when any of them cannot be read.
GptSectorReader gpt_device_reader(Session& s);

// Both copies of the current device's table as they stand, the entries taken from the copy
// that holds the volumes when the two disagree (gpt_prefer_volumes). Read once and kept until the
// session writes a sector or opens another device: a scan or a repair of a table of thousands
// of entries asks for it once a result, and a 1 MiB array parsed each time makes that quadratic.
std::shared_ptr<const GptDisk> gpt_device_table(Session& s);
// The same, as a copy of its own.
GptDisk gpt_read_device(Session& s);

// Of two usable copies whose entries differ, the one to trust: the one whose entries, where
// they differ from the other's, start where volumes start (a FAT or NTFS boot sector, an
// ext2/3/4 superblock) while the other's do not. Copies with the same entries, or entries of
// the same extents, trust the primary; `unsure` when the volumes do not tell them apart.
enum class GptTrust { primary, backup, unsure };
GptTrust gpt_copy_holding_volumes(const GptSectorReader& read, const GptDisk& d);

// Takes the entries from the backup when the copies disagree and the volumes side with it.
void gpt_prefer_volumes(const GptSectorReader& read, GptDisk& d);

// Sector 0 carries the boot signature and a 0xEE entry among its four.
bool gpt_protective_entry(const uint8_t* sector0);

// Sector 0 holds a partition table of its own: the boot signature and an entry in use, none of
// them starting at sector 0 (as an ISO image's entries over the whole image do).
bool gpt_mbr_holds_table(const uint8_t* sector0);

// Whether the disk's partitions are a GUID table's rather than sector 0's: a protective entry
// there, or a header of `g` and no MBR table, or a table at the start that an image brought
// along with it. A sound header behind an ordinary MBR is a leftover, as the kernel takes it.
bool gpt_owns_disk(const uint8_t* sector0, const GptDisk& g);

}  // namespace halvora
