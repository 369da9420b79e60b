#pragma once
// The repair of check 45, two volumes with one serial number. On Linux that serial number is
// the volume's UUID, which /etc/fstab and boot loaders find it by, so the new one goes where it
// harms least: to the damaged copy when the run rebuilds one of the two, else away from a volume
// that is mounted or named in /etc/fstab; nothing is written when the run has already parted
// the two. A boot sector's backup copy (NTFS, FAT32) gets the new serial number too.
#include <cstdint>
#include <string>

#include "repair/restore.h"

namespace halvora {

struct Session;
struct RollbackFile;
struct DiagnosticResult;

constexpr int32_t kSerialCheckCode = 45;

struct SerialRepairOutcome {
    // How the last sector change went; `done` also when nothing had to be written.
    SectorChange change = SectorChange::done;
    bool written = false;   // a new serial number reached the disk
    std::string refusal;    // why no serial number was written, completing the recovery report
    std::string note;       // for the result's detail text: which volume took the new serial
};

// Gives one of the two volumes of result `r` (check 45: parameter 1 the new serial number,
// parameter 2 the serial's offset in the boot sector at r.sector, parameter 3 the shared serial)
// the new serial number, through the current device, each sector written as a change pair.
SerialRepairOutcome serial_repair(Session& s, RollbackFile* rollback, const DiagnosticResult& r);

}  // namespace halvora
