#pragma once
// Before a repair rebuilds a boot sector or changes a partition entry's type or extent, it looks
// at what the sectors concerned hold now. One wrong field (a link typed as a volume, a copy of
// a boot sector in a table's place, an entry started a few sectors late) would otherwise steer
// the write: a boot sector over a partition table, a type that hides every logical drive, a
// boot sector inside a volume's allocation tables.
#include <string>

namespace halvora {

struct Session;
struct DiagnosticResult;

// Why the repair of `r` does not suit what the disk holds, as the recovery report gives it
// ("... could not be repaired because %s ..."), or empty when it may go ahead. Looks at:
// - a boot-sector rebuild (check 48, FAT and NTFS kinds): never over a sector that holds a
//   partition table or that an extended entry points at, and never at a sector that a valid
//   boot sector in front of it places inside its volume;
// - a type change (28): an extended entry keeps its type while its first sector holds a
//   table or lays out no volume; an entry becomes a link only when it points at an extended
//   table; no entry that points at a table is given a volume's type;
// - a size change (7, 11, 29): never of an entry whose partition starts with a partition table;
// - a start change (110): only to a volume's boot sector that holds the entry's old start, with
//   the partition kept clear of the other partitions and tables.
// Reads the current device.
std::string repair_content_refusal(Session& s, const DiagnosticResult& r);

}  // namespace halvora
