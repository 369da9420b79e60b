#pragma once
// The system's device database (libudev): the facts of a disk, a partition, a loop device or
// an image file, and the events of disks coming and going. Only the platform talks to udev;
// the rest of the program sees DeviceFacts.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_facts.h"

struct udev;
struct udev_monitor;

namespace halvora {

// What udev knows of one block device, as its database and sysfs give it.
struct UdevRecord {
    std::string devnode;   // /dev/sda1
    std::string sysname;   // sda1
    std::string devtype;   // "disk" or "partition"
    // Subsystems of the device's parents, nearest first ("scsi", "pci", "usb", ...).
    std::vector<std::string> parent_subsystems;
    // The udev database's properties (ID_MODEL, ID_SERIAL_SHORT, ID_WWN, ID_BUS, ...); empty
    // on a machine without udevd.
    std::map<std::string, std::string> properties;
    // sysfs attributes of the whole disk (queue/rotational, removable, device/model, ...),
    // except "size", which is the device's own (in 512-byte sectors).
    std::map<std::string, std::string> attributes;
};

// The facts a record states: the database's properties first, sysfs where it has none.
DeviceFacts udev_facts_from_record(const UdevRecord& r);

// The facts of a path: a block device through udev, an image file by what a file has (its
// path and size; it is read in 512-byte sectors). Nothing is opened: udev and sysfs are read,
// and a file is only looked at with stat. A path that is neither gives only the path.
DeviceFacts udev_facts_of(const std::string& path);

// A disk or partition came, went or changed (a loop device got or lost its file, a card was
// put in). Listens to udevd's events, or straight to the kernel's where no udevd runs.
struct UdevEvent {
    // "add", "remove", "change"; a change that leaves the device without bytes (a card taken
    // out, a loop device detached) is given as "remove".
    std::string action;
    std::string devnode;  // /dev/sdb
    std::string devtype;  // "disk" or "partition"
};

class UdevWatch {
public:
    // Nothing when the events cannot be listened to (no netlink, no rights).
    static std::unique_ptr<UdevWatch> open();
    ~UdevWatch();
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;
    // Readable when events wait; never blocks.
    int fd() const;
    // Every block device event waiting now.
    std::vector<UdevEvent> drain();
    // "udev" when udevd's events are heard, "kernel" when the kernel's are.
    const char* source() const { return source_; }

private:
    UdevWatch() = default;
    ::udev* udev_ = nullptr;
    ::udev_monitor* monitor_ = nullptr;
    const char* source_ = "kernel";
};

}  // namespace halvora
