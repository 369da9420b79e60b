#pragma once
// Whether a drive holds what this machine needs to start and run: the root file system, /boot,
// the EFI system partition, /usr or an active swap, directly or under device-mapper, RAID or
// LVM layers. A boot disk is recommended before changing such a drive.
#include <string>
#include <vector>

namespace halvora {

struct Session;
struct Machine;
struct DriveId;

// One block device as /sys/class/block shows it.
struct BlockNode {
    std::string name;                  // "sda2", "dm-0", "md0"
    std::string numbers;               // "8:2" (the dev file)
    int partition = 0;                 // the partition file; 0 for a whole device
    std::string parent;                // the disk of a partition ("sda"); empty otherwise
    std::string dm_name;               // dm/name of a device-mapper device ("vg-root")
    std::vector<std::string> holders;  // devices stacked on this one
    std::vector<std::string> slaves;   // devices this one is stacked on
};

// What the rule reads from the kernel, as texts and listings, so that any machine's state can
// be given to it.
struct BlockTopology {
    std::string mountinfo;  // /proc/self/mountinfo
    std::string swaps;      // /proc/swaps
    std::vector<BlockNode> nodes;
};

// This machine's state; a file or folder that cannot be read is left empty.
BlockTopology block_topology_read();

// The rule over a given state. A volume is a system drive when its own device carries one of
// those mounts or swaps; a physical disk when the disk or any of its partitions does. Drives
// that are image files are never system drives.
bool is_system_drive_in(const Machine& m, const DriveId& id, const BlockTopology& t);

// The rule over this machine's state.
bool is_system_drive(const Session& s, const DriveId& id);

}  // namespace halvora
