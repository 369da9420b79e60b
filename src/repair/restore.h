#pragma once
// Writing a deleted partition (check 31) back into the partition tables: as a logical
// partition behind the known extended table that serves it, else into a free primary entry.
// Every sector is changed through repair_change_sector, so each one is saved as a change pair
// with tag 31 before it is written.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "repair/write_guard.h"

namespace halvora {

struct Session;
struct RollbackFile;

constexpr int32_t kRestoreCheckCode = 31;
// A table sector serves a deleted partition that starts 1 to this many sectors after it: a
// table at the start of a 1 MiB-aligned logical partition lies 2,048 sectors before it.
constexpr uint32_t kRestoreServeWindow = 2048;

constexpr const char* kRestoreOverlapSelectedText =
    "Deleted partitions with overlapping sector values have been selected for recovery.\r\nOnly "
    "one deleted partition with an overlapping sector value can be selected for recovery.";
constexpr const char* kRestoreOverlapExistingText =
    "A partition you are attempting to recover will overlap with an existing partition on the "
    "disk. To recover the partition the online partition must be modified, or the files "
    "recovered with Tressel\x92s Varnic Professional.";
constexpr const char* kRestoreTableFullText =
    "Unable to recover partition because the primary partition table for this disk is full. To "
    "recover the partition the online partition must be modified, or the files recovered with "
    "Tressel\x92s Varnic Professional.";

// How one sector change went.
enum class SectorChange {
    done,            // the pair is saved and the sector written
    not_read,        // the sector could not be read: the device is not ready; nothing changed
    unchanged,       // the change chose not to change it; nothing written
    refused,         // the drive may not be written there; nothing written
    rollback_failed, // the before-image could not be saved; nothing written
    not_written,     // the write failed; the pair is still saved whole
};

// Reads one transfer unit at `sector` of the current device, lets `change` alter it (false:
// leave the sector as it is), and then saves the before-image, writes the sector and saves the
// after-image (which keeps the sector number when keep_sector_in_after is set, as restores do).
// `refusal` receives write_guard's words when the drive may not be written there; `permit`
// goes to write_guard with the sector.
SectorChange repair_change_sector(Session& s, RollbackFile* rollback, uint32_t sector,
                                  int32_t tag, bool keep_sector_in_after,
                                  const std::function<bool(uint8_t*)>& change,
                                  std::string* refusal = nullptr,
                                  const GptWritePermit& permit = {});

// Whether the table sector `table` serves a partition that starts at `first`.
bool restore_table_serves(uint32_t table, uint64_t first);

// Before anything is asked: selected deleted partitions that overlap one another or a partition
// on the disk. False after showing the warning.
bool check_restore_overlaps(Session& s);

// When only deleted partitions are selected: room in the master boot record. False after
// showing the warning (the caller closes the device).
bool check_primary_room(Session& s);

// One sector a restore writes, with its whole new contents (one transfer unit).
struct RestoreSectorWrite {
    uint32_t sector = 0;
    std::vector<uint8_t> bytes;
};

// Every sector the restore of one deleted partition writes, worked out before anything is
// written, on the tables the restores before it leave.
struct RestorePlan {
    std::vector<RestoreSectorWrite> writes;  // in the order they are made
    bool device_ready = true;                // sector 0 could be read
    // The tables already list the partition (an earlier restore brought its chain back): there
    // is nothing to write.
    bool listed = false;
    // The writes are a new entry in both copies of a GUID partition table: the write guard
    // weighs them as one change.
    bool gpt_table = false;
    const char* warning = nullptr;  // refused with one of the warnings above
    std::string reason;             // refused for this reason, as the recovery report gives it
    bool refused() const { return warning != nullptr || !reason.empty(); }
};

// The plan for result `index` on the disk as it is now.
RestorePlan restore_plan(Session& s, size_t index);

// Before anything is asked: plans every selected restore in the order of their start sectors,
// each on the tables the ones before leave. False after showing why one cannot be made.
bool check_restore_plan(Session& s);

// The change pairs the selected restores will write, each planned on the tables the ones before
// it leave (a refused one writes none).
uint64_t restore_planned_pairs(Session& s);

struct RestoreOutcome {
    bool device_ready = true;     // sector 0 could be read
    bool restored = false;        // every write of the restore happened
    bool refused = false;         // a warning was shown; nothing written, the result left as it was
    bool rollback_failed = false; // a before-image could not be saved; that change not made
    bool failed = false;          // the restore was begun and did not all happen
    std::string failure_reason;   // for failed: why, as the recovery report gives it
};

// Restores the deleted partition of result `index` on the current device. Sets no flag of the
// result and no counter: the repair engine does that from the outcome.
RestoreOutcome restore_partition(Session& s, size_t index, RollbackFile* rollback);

}  // namespace halvora
