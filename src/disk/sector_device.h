#pragma once
// Sector devices: every byte the system reads from or writes to a disk passes through here.
// Sectors are 512 bytes, numbered by unsigned 32-bit values where the model computes with them;
// reads take 64-bit sector numbers so that partitions beyond 2^32 sectors can be looked at, while
// writes stay within 32 bits, the reach of the tables and of the rollback file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk/drive_id.h"
#include "platform/backend.h"

namespace halvora {

struct Session;

constexpr uint32_t kSectorSize = 512;

struct Device {
    std::unique_ptr<Backend> backend;
    DeviceLocation where;
    OpenMode mode = OpenMode::probe;
    bool locked = false;
    // True size in sectors (may be 2^32 or more; the model itself stops at 0xFFFFFFFF).
    uint64_t sector_count = 0;
};

struct CurrentDevice {
    std::unique_ptr<Device> handle;
    DriveId identity;
    std::string title;  // "Logical Disk Drive %c:" or "Physical Disk Drive #%i"
    uint32_t highest_sector = 0;
    uint32_t transfer_unit = 0;
    Geometry geometry;
};

// Where the drive's bytes live, or none when the machine has no such drive.
std::optional<DeviceLocation> device_path(const Session& s, const DriveId& id);
// The same as a text for messages: "/dev/sdb", or "disk.img" with its window in bytes.
std::string device_path_text(const DeviceLocation& where);

// Opens the drive in the given mode; returns the device, or nothing with *error set (errno).
// Shows nothing.
std::unique_ptr<Device> device_open(const Session& s, const DriveId& id, OpenMode mode,
                                    int* error = nullptr);
std::unique_ptr<Device> device_open_location(const DeviceLocation& where, OpenMode mode,
                                             int* error = nullptr);
void device_close(std::unique_ptr<Device>& d);

// Reads count sectors (count modulo 65,536). Returns count * 512 on success, also when the
// device ended early; 0 on failure. The first sector of the buffer is zeroed before the read,
// and whatever the device did not transfer is zeroed as well.
uint32_t sector_read(Session& s, Device& d, uint64_t sector, uint32_t count, uint8_t* buffer);

// Where a search moving forward over a device may skip: the holes of a sparse image file,
// which read as zeros, hold no boot sector and never fail. It asks the device once a stretch.
struct HoleMap {
    // Sectors in [asked, end) below `first` are holes; the rest of the stretch may hold data.
    uint64_t asked = 0;
    uint64_t first = 0;
    uint64_t end = 0;
};

// The first sector at or after `sector` that may hold anything but zeros; `sector` itself on
// any device that knows of no holes.
uint64_t next_data_sector(Device& d, HoleMap& map, uint64_t sector);

// Writes count sectors. Returns count only when every byte reached the device, else 0. A device
// opened for analysis only, or one that holds a mounted file system, is never written.
uint32_t sector_write(Session& s, Device& d, uint32_t sector, uint32_t count,
                      const uint8_t* buffer);

// The highest addressable sector (count minus one, the count first rounded down to even); 0
// when the size cannot be found or the device has fewer than two sectors; 0xFFFFFFFF for a
// device of 2^32 sectors or more. Fills the geometry when the device reports one.
uint32_t device_highest_sector(Device& d, Geometry* geometry);

// Sectors per physical sector: the smallest n in 1..64 for which a read of n sectors at sector
// 0 succeeds; 0 when none does.
uint32_t transfer_unit_probe(Session& s, Device& d);

// Lets the device's writes return before they are durable, until device_flush: for a run of
// many small writes that is made durable as a whole. False when the device cannot; its writes
// then stay durable one by one.
bool device_defer_durability(Device& d);
// Makes every write since device_defer_durability durable, and every later write durable on
// its own again. False when some write did not reach the device.
bool device_flush(Device& d);

// Claims the device for exclusive use. Returns an empty text on success, or why it cannot be
// written now (mounted, in use), in words for the person.
std::string device_lock(Device& d);
void device_unlock(Device& d);

// Makes the drive named by the text the current device, asking to try again while it is not
// ready. Returns false (with the message shown) when it cannot be opened.
bool open_selected_drive(Session& s, const std::string& drive_text);

// Opens the drive named by the text for reading only, on a handle of the caller's own: the
// current device, and whatever operation holds it, stay as they are. Asks and tells as
// open_selected_drive does; nothing when the drive cannot be opened.
std::unique_ptr<Device> open_drive_for_reading(Session& s, const std::string& drive_text);

// Name of the drive's entry in the settings store: the letter, or the character whose code is
// the disk number (so disk 0's name is empty), then the highest sector in upper-case hex.
std::string drive_entry_name(const DriveId& id, uint32_t highest_sector);

// The message for missing rights to the raw device, in the wording for this platform.
std::string administrator_rights_text(bool is_xp_or_later);

}  // namespace halvora
