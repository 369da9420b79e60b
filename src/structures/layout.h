#pragma once
// The partition layout of the selected drive: the tables, the extended chain, the gaps searched
// for lost volumes, and the per-drive state reset before each analysis.
#include <cstdint>
#include <string>

#include "structures/partition.h"

namespace halvora {

struct Session;

// Who is building the layout; it decides whether the gaps are searched for lost volumes.
enum class LayoutCaller {
    drive_change,     // the main window on a drive change (or the command line)
    clear_scan,       // suppresses the gap searches
    wizard,           // a wizard is open: suppresses the gap searches
    scan_worker,      // the scan worker at the start of a scan
    lost_drive_scan,  // the lost drive scan
};

// Builds the layout of the drive named by drive_text. Returns false when the drive cannot be
// opened (nothing is shown then). With close_after, the device is closed at the end.
bool layout_build(Session& s, const std::string& drive_text, bool close_after,
                  LayoutCaller caller = LayoutCaller::drive_change);

// Reads the four entries of the table in `sector` into new records; returns whether any was
// added. `master_pass` tells the master table from the extended ones.
bool table_parse(Session& s, const uint8_t* sector, bool master_pass, int logical_counter,
                 int master_number);

// Looks forward from sector `from` for a sector ending 0x55 0xAA and describes what it found
// in s.probe; returns the type code (0 when nothing was found).
uint8_t lost_volume_probe(Session& s, uint64_t from);

// Empties the partition and result lists and zeroes the layout state and scan statistics.
void drive_state_reset(Session& s);

// The most records the partition list holds: 100, and on a disk listed from its GUID table one
// more for each entry in use (at most 8,192 in the largest array read), so that every entry is
// listed and the lost volumes found beside them still have room.
size_t layout_partition_limit(const Session& s);

// Recounts the online and corrupt partitions of the list.
void layout_count_partitions(Session& s);

// The partition name texts.
std::string partition_name_primary(int entry_index, uint64_t start, uint64_t end);
std::string partition_name_logical(int master_number, int logical_number, uint64_t start, uint64_t end);
std::string partition_name_lost(uint64_t gap_sectors);

}  // namespace halvora
