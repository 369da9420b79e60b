#pragma once
// Rebuilding a boot sector that check 48 found corrupt or missing: a built-in template patched
// with the geometry the boot-sector search recovered and a fresh serial number, a copy of the
// NTFS backup boot sector, or new code for a master boot record. The written sector is checked
// again and the repair reported as failed when it still does not hold.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace halvora {

struct Session;
struct RollbackFile;

// What parameter 1 of check 48 names (bits 0 to 7).
enum RebuildKind : uint8_t {
    rebuild_fat12 = 1,
    rebuild_fat16 = 2,
    rebuild_fat32 = 3,
    rebuild_ntfs = 4,
    rebuild_master_boot_record = 5,
};

constexpr int32_t kRebuildCheckCode = 48;

using SectorImage = std::array<uint8_t, 512>;

// The built-in template of a FAT12, FAT16, FAT32 or NTFS boot sector (kinds 1 to 4), ending in
// 55 AA; any other kind gives a sector of zeros.
SectorImage boot_template(uint8_t kind);

// Where a file system keeps the copy of its boot sector that its tools want alike with it: NTFS
// (kind 4) in the sector behind the volume, FAT32 (kind 3) in the reserved sector its boot
// sector names. Nothing for other kinds, or when the copy would lie outside the reserved
// sectors or the current device.
std::optional<uint64_t> boot_backup_sector(const Session& s, uint8_t kind, uint64_t sector,
                                           const uint8_t* boot);

// A fresh volume serial number from the session's clock and random source.
uint32_t serial_generate(Session& s);

// Builds the new sector for check 48's parameters into `sector` (the transfer unit's bytes, as
// read from the disk; `unit` is the transfer unit). A backup boot sector (NTFS, FAT32) is read
// through the current device. FAT and NTFS geometries are built only from parameters the volume
// confirmed (structures/fat_geometry.h); others are refused, the sector left as it was.
// Returns an empty text, or why no sector could be built.
std::string rebuild_build_sector(Session& s, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4,
                                 uint32_t unit, uint8_t* sector);

// What one rebuild did, for the repair run to add to its counters and its summary.
struct RebuildOutcome {
    // False only when the result's sector could not be read: the device is not ready, and
    // nothing was changed.
    bool device_ready = true;
    // The before-image could not be saved to the rollback file: nothing was written and the
    // result is left as it was.
    bool rollback_failed = false;
    // The result's repaired flag was set: the run's repaired count goes up by one and the run
    // logs REPAIRED! or repair FAILED! by `verified`.
    bool repaired = false;
    bool verified = false;
    bool written = false;       // the new sector reached the disk
    std::string failure_reason; // why it was not repaired, as the recovery report gives it
    // Why the drive may not be written at that sector, in words for the person; the recovery
    // report gives only the short reason, as the event log takes no longer lines.
    std::string refusal;
    // Changes to the repair statistics and to the run's state.
    int32_t boot_sector_repairs = 0;
    int32_t partition_table_repairs = 0;
    int32_t not_fixed = 0;
    int32_t partitions_online = 0;  // partitions brought online by this rebuild
    bool restart_needed = false;
    bool partitions_changed = false;  // a partition record changed: redraw the drive view
};

// Rebuilds the sector of result `index` (check 48) on the current device, saving the change
// pair with tag 48 in `rollback` (none when rollback is off). Sets the result's repaired and
// repair-failed flags, its severity and its recovery report, and logs the report.
RebuildOutcome rebuild_boot_sector(Session& s, size_t index, RollbackFile* rollback);

}  // namespace halvora
