#pragma once
// Kelvane on Linux: the BIOS disks 0x80, 0x81 ... are image files or block devices, the
// rollback files are the .RBK files of a folder or the ROLLBACK.RBK of a boot disk, and the
// screen and keyboard are whatever the caller passes (a terminal for the `kelvane` command,
// a script in the tests).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "repair/kelvane.h"

namespace halvora {

struct KelvaneHost {
    std::vector<std::string> disks;  // BIOS disk 0x80 first
    // The folder whose .RBK files are offered (upper- or lower-case extension, by name).
    std::string folder;
    // A boot disk (image or device): its ROLLBACK.RBK is offered instead of the folder's files,
    // read from the disk's own sectors and no further than the file's size.
    std::string boot_disk;
    std::function<void(const std::string&)> print;
    // The next key (kKelvaneKey* for Enter, Escape and Backspace); -1 when input has ended,
    // which the tool takes as Escape.
    std::function<int()> read_key;

    // Filled by kelvane_host_run.
    std::vector<std::string> names;
    std::vector<std::string> paths;
    int fd = -1;
    uint64_t file_start = 0;         // where the open file's bytes begin
    uint64_t file_size = 0;
    std::vector<int> disk_fds;
};

// Where ROLLBACK.RBK's data lies on a boot disk and its directory size, found through the FAT12
// volume at sector 0 or in the first partition; false when the disk holds no such file.
bool kelvane_boot_disk_file(int fd, uint64_t* start, uint64_t* size);

// Runs Kelvane over the host; disks that cannot be opened for writing count as absent.
KelvaneEnd kelvane_host_run(KelvaneHost& host);

}  // namespace halvora
