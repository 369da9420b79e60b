#pragma once
// Which mounted file systems stand on a file or a block device: read from the kernel's mount
// table through libmount, with the loop devices and partitions between them from sysfs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

// One mount of the mount table.
struct MountEntry {
    unsigned major = 0;  // of the mounted device; 0 for file systems without one (FUSE, btrfs)
    unsigned minor = 0;
    std::string mount_point;
    std::string source;
    std::string fs_type;  // "vfat", "fuseblk", "fuse" ...
};

// The mounts of a mount table given as the text of /proc/self/mountinfo; lines that are not
// mount lines are left out.
std::vector<MountEntry> mountinfo_parse(const std::string& text);
// The same from a file in that format; empty when it cannot be read.
std::vector<MountEntry> mountinfo_read(const std::string& path);
// This process's mount table.
std::vector<MountEntry> mounts_read();

// How a mount reaches the bytes of the path asked about.
enum class MountReach {
    itself,   // the path is what is mounted (a device, or a file as a FUSE mount's source)
    holds,    // what is mounted lies on the path: one of its partitions, or a loop device over it
    shares,   // the path is a loop device, and what is mounted lies on the same backing file
    backing,  // the path is a loop device, and its backing file or device is what is mounted
};

// A mount standing on the bytes of a file or block device.
struct MountUse {
    MountEntry mount;
    MountReach reach = MountReach::itself;
    std::string mounted;  // the mounted device or file: "/dev/loop5p1", "/dev/sdb1", the file
    std::string backing;  // the backing file or device, for `shares` and `backing`
    // Where the mounted bytes begin, counted in the path's own bytes; none when they begin
    // before the path's first byte or cannot be told.
    std::optional<uint64_t> offset;
};

// Every mount standing on the bytes of `path`, in mount table order: the path itself mounted
// (a device, or an image file named as a FUSE mount's source); a partition of it; a loop
// device over it (at any offset) or a partition of that; and for a loop device, every mount
// of that kind on its backing file. Empty when the path cannot be looked at.
std::vector<MountUse> mounts_of(const std::string& path, const std::vector<MountEntry>& mounts);
std::vector<MountUse> mounts_of(const std::string& path);

// The sentence that tells why `path` may not be written because of the mount: "/dev/sdb1 is
// mounted on /mnt.", "disk.img holds /dev/loop5, which is mounted on /mnt." ...
std::string mount_use_text(const std::string& path, const MountUse& use);

}  // namespace halvora
