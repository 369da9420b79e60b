#pragma once
// The rules every writer of the current device obeys before a sector is written, whoever
// writes it: the repair engine, the restore, the editor or the rollback.
#include <cstdint>
#include <memory>
#include <string>

#include "structures/gpt_write.h"

namespace halvora {

struct Session;
struct Device;

// What lets a write into a GUID partition table's area through on a GPT disk. Nothing else
// does: every master-boot-record table write to such a disk stays refused.
struct GptWritePermit {
    // A table repair's whole change: a sector of it is written when the change, laid over the
    // disk as it stands, leaves a sound table in both copies (and sector 0, where written, a
    // protective record alone), and touches nothing but those tables' sectors.
    const GptWrites* change = nullptr;
    // The rollback of a pair saved by a table repair (its tag): the sectors it wrote are given
    // back their before-images.
    int32_t rollback_tag = 0;
};

// Whether a rollback pair of this tag was saved by a change the permit let through: the table
// checks' repairs, the size repair of a GUID entry (29) and the restore of a lost partition as
// a new table entry (31).
bool gpt_permit_tag(int32_t tag);

// Why a table repair's change may not be written to the current device, or empty when it may.
std::string gpt_change_refusal(Session& s, const GptWrites& change);

// Why nothing may be written to the current device because of its sector size, or empty: a
// device of logical sectors larger than 512 bytes (4,096 by the kernel's count, or a transfer
// unit of 8 or more) is never written, since every change is made in 512-byte sectors.
std::string sector_size_refusal(const Session& s);

// Whether count sectors from `sector` may be written to the current device. Empty when they
// may; otherwise the reason, in words for the person:
// - sector_size_refusal;
// - on a physical disk with a GUID partition table (a protective 0xEE entry or "EFI PART" in
//   sector 1), its first 34 and last 33 sectors hold the table and its backup.
// Reads sectors 0 and 1 of the current device; s.device.transfer_unit must be known. A permit
// lifts the second rule for what it names.
std::string write_guard(Session& s, uint32_t sector, uint32_t count, const GptWritePermit& permit = {});

// The volume device through which a change at `sector` of the current physical disk is written,
// so that the volume's own view of its first sector stays coherent; nothing when the change is
// to be written through the disk. A volume is taken only when a partition record after the
// first starts at the sector with a letter, and that letter's volume is the partition of this
// disk that starts there (checked against where the machine found it, never guessed from its
// contents), and, when `expected` is given, its first sector holds those 512 bytes. `unit` is
// the number of sectors read from it. A later match replaces an earlier one; the kept volume
// is locked where the platform allows it.
std::unique_ptr<Device> volume_handle(Session& s, uint64_t sector, const uint8_t* expected,
                                      uint32_t unit);

}  // namespace halvora
