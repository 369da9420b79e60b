#pragma once
// The rules every writer of the current device obeys before a sector is written, whoever
// writes it: the repair engine, the restore, the editor or the rollback.
#include <cstdint>
#include <string>

namespace halvora {

struct Session;

// Whether count sectors from `sector` may be written to the current device. Empty when they
// may; otherwise the reason, in words for the person:
// - a device of 4,096-byte (or larger) logical sectors (transfer unit 8 or more) is never
//   written, since every change is made in 512-byte sectors;
// - on a physical disk with a GUID partition table (a protective 0xEE entry or "EFI PART" in
//   sector 1), its first 34 and last 33 sectors hold the table and its backup.
// Reads sectors 0 and 1 of the current device; s.device.transfer_unit must be known.
std::string write_guard(Session& s, uint32_t sector, uint32_t count);

}  // namespace halvora
