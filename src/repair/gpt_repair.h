#pragma once
// The repairs of a GUID partition table (checks 100 to 108) and the writing of any change to
// its sectors: each sector's before-image saved into the rollback file and made durable before
// the sector is written, the whole change weighed by the write guard first.
#include <cstdint>
#include <string>

#include "repair/restore.h"
#include "structures/gpt_device.h"
#include "structures/gpt_write.h"

namespace halvora {

struct Session;
struct RollbackFile;
struct DiagnosticResult;

constexpr bool gpt_table_check(int32_t code) { return code >= 100 && code <= 108; }
// The table checks a repair mends: the entries out of range (105) and overlapping (106) are
// left to the person.
constexpr bool gpt_check_repairable(int32_t code) { return gpt_table_check(code) && code != 105 && code != 106; }

struct GptChangeOutcome {
    SectorChange change = SectorChange::done;  // how the last sector written went
    // Set when the change was refused before anything was written: why, as the recovery
    // report gives it.
    std::string refusal;
    int32_t written = 0;  // sectors written
};

// The sectors of `change` that the disk does not hold yet (a sector that cannot be read counts):
// what writing it takes.
uint64_t gpt_sectors_to_write(Session& s, const GptWrites& change);

// Writes the sectors of `change` that do not already hold their contents, in order, each
// through repair_change_sector with the change as the guard's permit, saved under `tag`.
GptChangeOutcome gpt_write_change(Session& s, RollbackFile* rollback, const GptWrites& change,
                                  int32_t tag);

// The change the repair of table result `r` makes to the disk as it stands now (it may have
// been mended since the scan): the primary rebuilt from the backup (100, 102), the backup from
// the primary (101, 103, 104), or a protective record in sector 0 (107, 108). Empty with
// `refusal` set when it cannot be made; empty and no refusal when there is nothing to change.
GptWrites gpt_repair_writes(Session& s, const DiagnosticResult& r, std::string* refusal);

// Whether the current device's partitions are its GUID table's: a protective entry in sector 0
// and a copy of the table to trust. The repairs of MBR entries do not apply to such a disk.
bool gpt_lists_partitions(Session& s);

// The size repair of a GPT partition (check 29 with the GUID entry standing in for the MBR
// entry): the entry in `slot` made `count` sectors long in both copies.
GptWrites gpt_size_writes(Session& s, uint64_t slot, uint64_t count, std::string* refusal);

}  // namespace halvora
