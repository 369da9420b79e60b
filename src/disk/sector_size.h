#pragma once
// The logical sector size of the current device, for the code that counts in it.
#include <cstdint>

namespace halvora {

struct Session;

// 512-byte sectors per logical sector of the current device as the kernel reports it (8 on a
// disk of 4,096-byte sectors, whose partition tables count in those); 1 when it is 512 bytes
// or not known.
uint32_t device_sector_factor(const Session& s);

}  // namespace halvora
