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

// Both copies of the current device's table as they stand. Read once and kept until the
// session writes a sector or opens another device: a scan or a repair of a table of thousands
// of entries asks for it once a result, and a 1 MiB array parsed each time makes that quadratic.
std::shared_ptr<const GptDisk> gpt_device_table(Session& s);
// The same, as a copy of its own.
GptDisk gpt_read_device(Session& s);

// Sector 0 carries the boot signature and a 0xEE entry among its four.
bool gpt_protective_entry(const uint8_t* sector0);

}  // namespace halvora
