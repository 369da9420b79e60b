#pragma once
// What the system knows about the device behind a drive: where it is, what it is and how it
// is built. A plain record: the platform fills it (platform/udev.h), tests give their own, and
// everything that shows it reads only this.
#include <cstdint>
#include <optional>
#include <string>

namespace halvora {

struct DeviceFacts {
    // /dev/sda, /dev/sda1, /dev/loop0, or the image file's path; empty when none is known.
    std::string path;
    std::optional<uint64_t> bytes;
    std::optional<std::string> model;
    std::optional<std::string> serial;
    std::optional<std::string> wwn;
    // "USB", "SATA", "ATA", "SCSI", "NVMe", "virtio", "MMC", "loop", ...; none for an image file.
    std::optional<std::string> bus;
    std::optional<bool> rotational;
    std::optional<bool> removable;
    std::optional<uint32_t> logical_sector_size;
    std::optional<uint32_t> physical_sector_size;
};

// One line for a person: the path, then what is known of model, serial, WWN, bus, kind and
// sector sizes, e.g. "/dev/sda: QEMU HARDDISK, serial QM00001, SATA, rotational, 512-byte
// sectors". Empty when nothing is known.
std::string device_facts_text(const DeviceFacts& f);

}  // namespace halvora
