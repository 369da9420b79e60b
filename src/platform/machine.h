#pragma once
// Which drives this machine has, and where each one's bytes live.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/device_facts.h"
#include "platform/mounts.h"

namespace halvora {

// A physical disk: the machine's own (from /sys/block) or an attached image or device.
struct MachineDisk {
    int number = 0;          // 0, 1, 2 ... as the system numbers physical disks
    DeviceLocation where;    // /dev/sda, or the image file
    std::string kernel_name; // "sda"; empty for an attached image file
    bool removable = false;
    bool attached = false;   // given with --disk
    DeviceFacts facts;       // what the system knows of it (an image: its path and size)
};

enum class VolumeFs { none, fat12, fat16, fat32, ntfs, other };

// A volume with a drive letter: a partition of a listed disk that holds a FAT or NTFS file
// system or whose table entry says it should (a volume with a destroyed boot sector must stay
// reachable for its repair), a table-less disk holding one, or an attached volume image.
struct MachineVolume {
    char letter = 'C';
    DeviceLocation where;    // /dev/sda1, or a window onto a disk image, or a volume image
    int disk = -1;           // number of the disk it lives on; -1 for an attached volume image
    int partition = 0;       // 1-based partition number on that disk; 0 for a volume image
    uint64_t first_sector = 0;  // on its disk
    uint64_t size_bytes = 0;
    bool removable = false;
    bool floppy = false;
    VolumeFs fs = VolumeFs::none;
    std::string label;       // from libblkid
    uint32_t serial = 0;     // volume serial number from the boot sector
    std::string mounted_on;  // mount point when mounted (also through a loop device), else empty
    // What the system knows of the partition or device (a partition's make is its disk's); a
    // volume inside an image file has its image's facts and its own size.
    DeviceFacts facts;
};

// What the person attached on the command line, in order.
struct Attachment {
    std::string path;
    bool volume = false;    // --volume rather than --disk
    bool removable = false;
};

// Opens the bytes behind a location; the real one is backend_open. Tests put a fault-injecting
// back-end here.
using BackendOpener =
    std::function<std::unique_ptr<Backend>(const DeviceLocation&, OpenMode, int* error)>;

struct Machine {
    std::vector<MachineDisk> disks;
    std::vector<MachineVolume> volumes;
    BackendOpener opener;  // empty: backend_open
    // /etc/fstab's text (platform/fstab.h), read by machine_probe; tests give their own.
    std::string fstab;
};

// Lists the machine's own disks (unless no_probe) and then the attachments. Physical disks in
// kernel name order leaving out loop, ram, zram, device-mapper and optical devices; volumes get
// letters A: and B: for floppy drives, then from C: in disk and partition order, attached
// volume images last. Attachments that cannot be read are still listed (their open fails
// later with the usual message).
Machine machine_probe(const std::vector<Attachment>& attachments, bool no_probe);

// Why the attachments cannot be used, or empty: each must be a regular file of at least one
// sector or a block device (a pipe or a terminal would block the probe's open for ever), and no
// file or device may be attached twice (its serials would all look duplicated, and a repair
// would rewrite them). Looks at the paths without opening them; a path that does not exist is
// left for the open to report.
std::string attachments_refusal(const std::vector<Attachment>& attachments);

const MachineDisk* machine_disk(const Machine& m, int number);
const MachineVolume* machine_volume(const Machine& m, char letter);
// The volume that is the partition of the disk starting at first_sector, or nothing. A letter
// names one partition, found by where it lies: two partitions whose boot sectors are the same
// bytes (a backup restored to the wrong one) are still two volumes.
const MachineVolume* machine_volume_at(const Machine& m, int disk, uint64_t first_sector);


}  // namespace halvora
