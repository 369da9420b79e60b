#pragma once
// /etc/fstab, as far as it names file systems by their UUID. On Linux a FAT or NTFS volume's
// serial number is its UUID, so a volume fstab names that way must keep its serial number, or
// the system no longer finds it at the next start.
#include <cstdint>
#include <string>

namespace halvora {

// The text of /etc/fstab, or empty when it cannot be read.
std::string fstab_read();

// Whether a line of `fstab` names the file system by the UUID `uuid` (UUID=, quoted or not, or
// /dev/disk/by-uuid/), letter case aside. PARTUUID and labels name other things.
bool fstab_names_uuid(const std::string& fstab, const std::string& uuid);

// The UUID of a FAT volume with this serial number: "1234-ABCD".
std::string fat_volume_uuid(uint32_t serial);
// The UUID of an NTFS volume with this 64-bit serial number: 16 upper-case hex digits.
std::string ntfs_volume_uuid(uint64_t serial);

}  // namespace halvora
