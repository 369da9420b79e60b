/*
 * Builds the Machine record: the disks, and the volumes with their letters, found through sysfs,
 * libblkid probes and the mount table, plus the text of /etc/fstab. machine_probe lists the
 * floppies and the machine's own disks first, unless probing is off. Attached disks come next,
 * then attached single volumes. All of these share one Letters counter that hands out C to Z in
 * that order. A disk volume is kept only when its probe finds FAT or NTFS or its partition entry
 * marks such a volume. Lookups then find disks by number and volumes by letter, or by disk and
 * start sector.
 */
#include "platform/machine.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fstab.h"
#include "platform/udev.h"

namespace halvora {

namespace {

// Probing never writes: every descriptor here is read-only.
struct Fd {
    int fd = -1;
    // A failed open leaves fd at -1, which operator bool reports as false. O_CLOEXEC keeps the
    // descriptor out of child processes.
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::optional<uint64_t> read_number(const std::string& path) {
    const std::string text = read_text(path);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // The whole text must be base-10 digits: "512" parses, while "512x" or empty text gives none.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(v);
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// "8:1" as in sysfs dev files.
std::optional<std::pair<unsigned, unsigned>> parse_dev_numbers(const std::string& text) {
    const size_t colon = text.find(':');
    // Needs at least one character on each side of the colon, so "8:" and ":1" fail.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == colon) continue;
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        unsigned& target = i < colon ? major : minor;
        // Refuses a further digit once a part exceeds 100000000. The largest accepted value
        // therefore stays near 1e9, well inside unsigned range.
        if (target > 100000000u) return std::nullopt;
        target = target * 10u + static_cast<unsigned>(c - '0');
    }
    return std::make_pair(major, minor);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The kernel numbers sdz before sdaa.
bool kernel_order(const std::string& a, const std::string& b) {
    // Shorter names sort first, then by text, so sdz (three characters) comes before sdaa (four).
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

uint32_t le32(const std::array<uint8_t, 512>& s, size_t at) {
    // An offset past the sector yields 0 instead of reading beyond the array.
    if (at + 4 > s.size()) return 0;
    return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(s[at + 2]) << 16 | static_cast<uint32_t>(s[at + 3]) << 24;
}

uint16_t le16(const std::array<uint8_t, 512>& s, size_t at) {
    if (at + 2 > s.size()) return 0;
    return static_cast<uint16_t>(s[at] | s[at + 1] << 8);
}

// When libblkid gives no FAT version, the boot sector decides by its cluster count.
VolumeFs fat_kind_from_boot(const std::array<uint8_t, 512>& boot) {
    const uint32_t bytes_per_sector = le16(boot, 11);
    const uint32_t per_cluster = boot[13];
    const uint32_t reserved = le16(boot, 14);
    const uint32_t fats = boot[16];
    const uint32_t root_entries = le16(boot, 17);
    uint32_t total = le16(boot, 19);
    if (total == 0) total = le32(boot, 32);
    const uint32_t fat_size16 = le16(boot, 22);
    // A zero 16-bit FAT size is taken as FAT32 before any clusters are counted.
    if (fat_size16 == 0) return VolumeFs::fat32;
    // A zero sector or cluster size would divide by zero below, so such a boot sector falls back
    // to FAT16.
    if (bytes_per_sector == 0 || per_cluster == 0) return VolumeFs::fat16;
    const uint64_t root_sectors =
        (uint64_t{root_entries} * 32 + bytes_per_sector - 1) / bytes_per_sector;
    const uint64_t meta = uint64_t{reserved} + uint64_t{fats} * fat_size16 + root_sectors;
    // When the metadata fills the volume there are no clusters to count, and total - meta would
    // wrap.
    if (meta >= total) return VolumeFs::fat16;
    const uint64_t clusters = (total - meta) / per_cluster;
    // Example: 2880 sectors, 1 per cluster, 1 reserved, 2 FATs of 9 sectors, 224 root entries.
    // Then meta is 1 + 18 + 14 = 33 and clusters are 2847, below 4085, so FAT12.
    return clusters < 4085 ? VolumeFs::fat12 : VolumeFs::fat16;
}

struct FsProbe {
    VolumeFs fs = VolumeFs::none;
    std::string label;
    uint32_t serial = 0;
};

std::string probe_value(blkid_probe pr, const char* name) {
    const char* data = nullptr;
    size_t len = 0;
    if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || data == nullptr) return {};
    std::string value(data, len);
    while (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
}

// Reads what file system the bytes [offset, offset + length) hold; length 0 means up to the
// end of the file or device.
FsProbe probe_fs(const std::string& path, uint64_t offset, uint64_t length) {
    FsProbe out;
    Fd f(path);
    if (!f) return out;
    struct stat st {};
    // Only regular files and block devices are probed. Anything else returns fs none, no label and
    // serial 0.
    if (::fstat(f.fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) return out;

    std::string type;
    std::string version;
    blkid_probe pr = blkid_new_probe();
    if (pr == nullptr) return out;
    // Offset and length confine the probe to one volume inside an image. Length 0 extends to the
    // end, as used for whole devices and partitions.
    if (blkid_probe_set_device(pr, f.fd, static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(length)) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(
            pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_VERSION);
        // Only superblocks are probed here; partition tables are read separately by
        // image_partitions.
        blkid_probe_enable_partitions(pr, 0);
        // Only FAT and NTFS labels are wanted; the ZFS probe alone reads four 256 KiB labels.
        {
            char zfs[] = "zfs_member";
            char* skip[] = {zfs, nullptr};
            blkid_probe_filter_superblocks_type(pr, BLKID_FLTR_NOTIN, skip);
        }
        // A nonzero result leaves type empty, which ends in the last branch below: fs none with no
        // label.
        if (blkid_do_safeprobe(pr) == 0) {
            type = probe_value(pr, "TYPE");
            version = probe_value(pr, "VERSION");
            out.label = probe_value(pr, "LABEL");
        }
    }
    blkid_free_probe(pr);

    std::array<uint8_t, 512> boot{};
    // The boot sector is read directly at the volume's offset, apart from libblkid. A short read
    // leaves have_boot false, and the serial stays 0.
    const ssize_t got = ::pread(f.fd, boot.data(), boot.size(), static_cast<off_t>(offset));
    const bool have_boot = got == static_cast<ssize_t>(boot.size());

    if (type == "vfat" || type == "msdos") {
        if (version == "FAT12") {
            out.fs = VolumeFs::fat12;
        } else if (version == "FAT16") {
            out.fs = VolumeFs::fat16;
        } else if (version == "FAT32") {
            out.fs = VolumeFs::fat32;
        } else {
            // Without a version from libblkid, the cluster count decides. Without a readable boot
            // sector, FAT16 is assumed.
            out.fs = have_boot ? fat_kind_from_boot(boot) : VolumeFs::fat16;
        }
        // The serial lies at a different offset for FAT32 than for FAT12/16, so the FAT kind must
        // be settled first.
        if (have_boot) out.serial = le32(boot, out.fs == VolumeFs::fat32 ? 67 : 39);
    } else if (type == "ntfs") {
        out.fs = VolumeFs::ntfs;
        if (have_boot) out.serial = le32(boot, 72);
    } else if (!type.empty()) {
        out.fs = VolumeFs::other;
        // Labels are kept only for FAT and NTFS. Other file systems, and unrecognised bytes, get
        // none.
        out.label.clear();
    } else {
        out.label.clear();
    }
    return out;
}

bool holds_fat_or_ntfs(VolumeFs fs) {
    return fs == VolumeFs::fat12 || fs == VolumeFs::fat16 || fs == VolumeFs::fat32 ||
           fs == VolumeFs::ntfs;
}

std::string mount_point_of(const std::vector<MountEntry>& mounts, const std::string& dev_text) {
    const auto numbers = parse_dev_numbers(dev_text);
    if (!numbers) return {};
    for (const MountEntry& e : mounts)
        if (e.major == numbers->first && e.minor == numbers->second) return e.mount_point;
    return {};
}

// A volume inside an image file is mounted when a mount stands on the bytes it begins with
// (through a loop device at its offset, or the file itself as a FUSE mount's source).
std::string mount_point_at(const std::vector<MountUse>& uses, uint64_t offset) {
    for (const MountUse& u : uses)
        if (u.offset && *u.offset == offset) return u.mount.mount_point;
    return {};
}

std::optional<uint64_t> path_size(const std::string& path) {
    Fd f(path);
    if (!f) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // fstat gives no size for a block device, so BLKGETSIZE64 is asked. If it fails, or the
        // path is another kind of file, the size is none.
        if (::ioctl(f.fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    }
    return std::nullopt;
}

// A partition as found on a disk, in 512-byte sectors.
struct FoundPartition {
    int number = 0;
    uint64_t start = 0;
    uint64_t sectors = 0;
    std::string device;    // /dev/sda1 for the machine's own partitions, else empty
    std::string dev_text;  // "8:1" from sysfs, for the mount table
    bool volume_type = false;  // its table entry marks a FAT or NTFS volume
};

// Entry types that the platform mounts as volumes, so that a volume whose boot sector is
// damaged still has its letter and can be checked and repaired by it.
bool volume_type(blkid_partition par) {
    const blkid_parttable table = blkid_partition_get_table(par);
    const char* kind = table != nullptr ? blkid_parttable_get_type(table) : nullptr;
    if (kind == nullptr) return false;
    if (std::string(kind) == "dos") {
        switch (blkid_partition_get_type(par)) {
        case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E:
            return true;
        default:
            return false;
        }
    }
    if (std::string(kind) == "gpt") {
        const char* guid = blkid_partition_get_type_string(par);
        return guid != nullptr &&
               ::strcasecmp(guid, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") == 0;
    }
    return false;
}

bool lies_within(const FoundPartition& p, uint64_t disk_sectors) {
    // The subtraction avoids overflow in start + sectors. For example, start 100 with 50 sectors
    // on a 120-sector disk fails, because 50 > 20.
    return p.start < disk_sectors && p.sectors <= disk_sectors - p.start;
}

std::vector<FoundPartition> sysfs_partitions(const std::string& sys_disk) {
    std::vector<FoundPartition> parts;
    for (const std::string& name : list_dir(sys_disk)) {
        const std::string dir = sys_disk + "/" + name;
        // Only entries with a partition file are partitions; the disk's other sysfs entries are
        // skipped.
        const auto number = read_number(dir + "/partition");
        if (!number) continue;
        FoundPartition p;
        // Caps the number at 2^30 so that the conversion to int stays positive.
        p.number = static_cast<int>(std::min<uint64_t>(*number, 1u << 30));
        p.start = read_number(dir + "/start").value_or(0);
        p.sectors = read_number(dir + "/size").value_or(0);
        p.device = "/dev/" + name;
        p.dev_text = read_text(dir + "/dev");
        parts.push_back(p);
    }
    std::sort(parts.begin(), parts.end(),
              [](const FoundPartition& a, const FoundPartition& b) { return a.number < b.number; });
    return parts;
}

// The partitions that a disk's own tables describe. Tables nested inside a partition (a BSD
// label) are not the platform's partitions and are left out.
std::vector<FoundPartition> image_partitions(const std::string& path) {
    std::vector<FoundPartition> parts;
    Fd f(path);
    if (!f) return parts;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))) return parts;
    blkid_probe pr = blkid_new_probe();
    if (pr == nullptr) return parts;
    if (blkid_probe_set_device(pr, f.fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(pr, 0);
        blkid_probe_enable_partitions(pr, 1);
        if (blkid_partlist list = blkid_probe_get_partitions(pr)) {
            const int n = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < n; ++i) {
                blkid_partition par = blkid_partlist_get_partition(list, i);
                // Extended partitions only contain logical ones and hold no volume themselves, so
                // they are skipped.
                if (par == nullptr || blkid_partition_is_extended(par)) continue;
                const blkid_parttable table = blkid_partition_get_table(par);
                if (table != nullptr && blkid_parttable_get_parent(table) != nullptr) continue;
                const blkid_loff_t start = blkid_partition_get_start(par);
                const blkid_loff_t size = blkid_partition_get_size(par);
                // Entries with a negative start or no size are dropped.
                if (start < 0 || size <= 0) continue;
                FoundPartition p;
                p.number = blkid_partition_get_partno(par);
                p.start = static_cast<uint64_t>(start);
                p.sectors = static_cast<uint64_t>(size);
                p.volume_type = volume_type(par);
                parts.push_back(p);
            }
        }
    }
    blkid_free_probe(pr);
    // The stable sort keeps libblkid's order among entries with equal numbers.
    std::stable_sort(parts.begin(), parts.end(), [](const FoundPartition& a,
                                                    const FoundPartition& b) {
        return a.number < b.number;
    });
    return parts;
}

// Virtual and optical devices that no one would pick as a disk to repair.
bool left_out(const std::string& name) {
    for (const char* prefix : {"loop", "ram", "zram", "dm-", "sr", "fd", "nbd"})
        if (starts_with(name, prefix)) return true;
    return read_text("/sys/block/" + name + "/device/type") == "5";
}

struct Letters {
    char next = 'C';
    // Letters run from C to Z. After Z, take() returns none, and every later volume goes without a
    // letter.
    std::optional<char> take() {
        if (next > 'Z') return std::nullopt;
        return next++;
    }
};

void add_floppies(Machine& m, const std::vector<MountEntry>& mounts) {
    for (int i = 0; i < 2; ++i) {
        const std::string name = "fd" + std::to_string(i);
        const std::string sys = "/sys/block/" + name;
        // Only fd0 and fd1 are looked for. Each present one takes A or B directly, outside the
        // Letters sequence, and is listed whatever its contents.
        if (::access(sys.c_str(), F_OK) != 0) continue;
        MachineVolume v;
        v.letter = static_cast<char>('A' + i);
        v.where.path = "/dev/" + name;
        v.size_bytes = read_number(sys + "/size").value_or(0) * 512;
        v.removable = true;
        v.floppy = true;
        v.facts = udev_facts_of(v.where.path);
        // A drive reporting size 0 is not probed, so it keeps fs none, no label and serial 0.
        if (v.size_bytes > 0) {
            const FsProbe fs = probe_fs(v.where.path, 0, 0);
            v.fs = fs.fs;
            v.label = fs.label;
            v.serial = fs.serial;
        }
        v.mounted_on = mount_point_of(mounts, read_text(sys + "/dev"));
        m.volumes.push_back(v);
    }
}

// by_type: the partition's entry marks a FAT or NTFS volume and the partition lies on the disk.
void add_volume(Machine& m, Letters& letters, MachineVolume v, const FsProbe& fs, bool by_type) {
    // A volume that neither probes as FAT or NTFS nor is marked by its entry is dropped without
    // using a letter. Once letters run out, every later volume is dropped as well.
    if (!holds_fat_or_ntfs(fs.fs) && !by_type) return;
    const auto letter = letters.take();
    if (!letter) return;
    v.letter = *letter;
    v.fs = fs.fs;
    v.label = fs.label;
    v.serial = fs.serial;
    m.volumes.push_back(std::move(v));
}

void add_own_disks(Machine& m, Letters& letters, const std::vector<MountEntry>& mounts) {
    std::vector<std::string> names;
    for (const std::string& name : list_dir("/sys/block"))
        if (!left_out(name)) names.push_back(name);
    std::sort(names.begin(), names.end(), kernel_order);

    for (const std::string& name : names) {
        const std::string sys = "/sys/block/" + name;
        MachineDisk d;
        // Disk numbers are positions in m.disks, so own disks, in kernel order, come before
        // attached ones.
        d.number = static_cast<int>(m.disks.size());
        d.where.path = "/dev/" + name;
        d.kernel_name = name;
        d.removable = read_text(sys + "/removable") == "1";
        d.facts = udev_facts_of(d.where.path);
        m.disks.push_back(d);

        const uint64_t disk_sectors = read_number(sys + "/size").value_or(0);
        // A disk with size 0 stays listed as a disk but gets no volumes.
        if (disk_sectors == 0) continue;
        const std::vector<FoundPartition> parts = sysfs_partitions(sys);
        if (parts.empty()) {
            // A disk formatted whole, with no partition table, is one volume.
            MachineVolume v;
            v.where.path = d.where.path;
            v.disk = d.number;
            v.size_bytes = disk_sectors * 512;
            v.removable = d.removable;
            v.mounted_on = mount_point_of(mounts, read_text(sys + "/dev"));
            v.facts = d.facts;
            // A whole-disk volume has no partition entry, so only a FAT or NTFS probe keeps it.
            add_volume(m, letters, v, probe_fs(v.where.path, 0, 0), false);
            continue;
        }
        // The kernel's list has no entry types; the table itself has them.
        const std::vector<FoundPartition> entries = image_partitions(d.where.path);
        for (const FoundPartition& p : parts) {
            // by_type is set only when the table entry's number and start both match the kernel's
            // partition and the partition fits on the disk. The last matching entry decides.
            bool by_type = false;
            for (const FoundPartition& e : entries)
                if (e.number == p.number && e.start == p.start)
                    by_type = e.volume_type && lies_within(p, disk_sectors);
            MachineVolume v;
            v.where.path = p.device;
            v.disk = d.number;
            v.partition = p.number;
            v.first_sector = p.start;
            v.size_bytes = p.sectors * 512;
            v.removable = d.removable;
            v.mounted_on = mount_point_of(mounts, p.dev_text);
            v.facts = udev_facts_of(p.device);
            // The partition's own device node begins at its first byte, so the probe starts at
            // offset 0.
            add_volume(m, letters, v, probe_fs(p.device, 0, 0), by_type);
        }
    }
}

// For an attached block device, the kernel's view of it: its name and the mount numbers of
// its partitions, so that a mounted one is known as mounted.
struct AttachedDevice {
    std::string kernel_name;
    std::string dev_text;
    std::vector<FoundPartition> partitions;
};

std::optional<AttachedDevice> attached_block_device(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    AttachedDevice dev;
    dev.dev_text = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const std::string sys = "/sys/dev/block/" + dev.dev_text;
    std::array<char, 4096> target{};
    // The /sys/dev/block link ends in the kernel name, e.g. .../block/sda/sda1 gives sda1. One
    // byte is held back from the buffer. On failure the name stays empty.
    const ssize_t n = ::readlink(sys.c_str(), target.data(), target.size() - 1);
    if (n > 0) {
        const std::string link(target.data(), static_cast<size_t>(n));
        dev.kernel_name = link.substr(link.find_last_of('/') + 1);
    }
    // Lists the partitions sysfs shows under this device: none for a partition or for a disk
    // without a table.
    dev.partitions = sysfs_partitions(sys);
    return dev;
}

void add_attached_disks(Machine& m, Letters& letters, const std::vector<Attachment>& attachments,
                        const std::vector<MountEntry>& mounts) {
    for (const Attachment& a : attachments) {
        // Single-volume attachments are handled by add_attached_volumes, which runs afterwards, so
        // their letters follow every disk volume.
        if (a.volume) continue;
        MachineDisk d;
        d.number = static_cast<int>(m.disks.size());
        d.where.path = a.path;
        d.removable = a.removable;
        d.attached = true;
        const auto device = attached_block_device(a.path);
        if (device) d.kernel_name = device->kernel_name;
        d.facts = udev_facts_of(a.path);
        m.disks.push_back(d);
        // For an image file, uses of the file itself are looked up and later matched by byte
        // offset. A block device is matched through its device numbers instead.
        const std::vector<MountUse> uses = device ? std::vector<MountUse>{} : mounts_of(a.path, mounts);

        // Partitions come from the tables in the attached bytes themselves, so image files are
        // covered as well as devices.
        const std::vector<FoundPartition> parts = image_partitions(a.path);
        const auto size = path_size(a.path);
        if (parts.empty()) {
            // With no partition table and no size, the attachment is a disk with no volumes.
            if (!size || *size == 0) continue;
            MachineVolume v;
            v.where.path = a.path;
            v.disk = d.number;
            v.size_bytes = *size;
            v.removable = a.removable;
            v.mounted_on = device ? mount_point_of(mounts, device->dev_text) : mount_point_at(uses, 0);
            v.facts = d.facts;
            add_volume(m, letters, v, probe_fs(a.path, 0, 0), false);
            continue;
        }
        for (const FoundPartition& p : parts) {
            // Skips entries whose byte offset or length would overflow when multiplied by 512.
            if (p.start > UINT64_MAX / 512 || p.sectors > UINT64_MAX / 512) continue;
            MachineVolume v;
            v.where.path = a.path;
            v.where.offset = p.start * 512;
            v.where.length = p.sectors * 512;
            v.disk = d.number;
            v.partition = p.number;
            v.first_sector = p.start;
            v.size_bytes = p.sectors * 512;
            v.removable = a.removable;
            // A partition of an image is a stretch of its file; a device's partition the
            // kernel knows has facts of its own.
            v.facts = d.facts;
            v.facts.bytes = v.size_bytes;
            if (device) {
                for (const FoundPartition& k : device->partitions)
                    if (k.number == p.number && k.start == p.start) {
                        v.mounted_on = mount_point_of(mounts, k.dev_text);
                        v.facts = udev_facts_of(k.device);
                    }
            } else {
                v.mounted_on = mount_point_at(uses, v.where.offset);
            }
            // The entry must fit within the file's size in 512-byte sectors. An unknown size
            // counts as 0, so the entry never fits and only a FAT or NTFS probe can keep the
            // volume.
            const bool by_type = p.volume_type && lies_within(p, size.value_or(0) / 512);
            // The probe is confined to the partition's window of the file.
            add_volume(m, letters, v, probe_fs(a.path, v.where.offset, p.sectors * 512), by_type);
        }
    }
}

void add_attached_volumes(Machine& m, Letters& letters,
                          const std::vector<Attachment>& attachments,
                          const std::vector<MountEntry>& mounts) {
    for (const Attachment& a : attachments) {
        if (!a.volume) continue;
        const auto letter = letters.take();
        // When letters run out, the attachment is skipped. Unlike add_volume, this makes no file
        // system check, so a volume of any content keeps its letter.
        if (!letter) continue;
        MachineVolume v;
        v.letter = *letter;
        v.where.path = a.path;
        v.size_bytes = path_size(a.path).value_or(0);
        v.removable = a.removable;
        const FsProbe fs = probe_fs(a.path, 0, 0);
        v.fs = fs.fs;
        v.label = fs.label;
        v.serial = fs.serial;
        v.facts = udev_facts_of(a.path);
        if (const auto device = attached_block_device(a.path))
            v.mounted_on = mount_point_of(mounts, device->dev_text);
        else
            v.mounted_on = mount_point_at(mounts_of(a.path, mounts), 0);
        m.volumes.push_back(v);
    }
}

}  // namespace

Machine machine_probe(const std::vector<Attachment>& attachments, bool no_probe) {
    Machine m;
    Letters letters;
    const std::vector<MountEntry> mounts = mounts_read();
    // With no_probe, floppies and the machine's own disks are left out, so attachments alone take
    // letters from C.
    if (!no_probe) {
        add_floppies(m, mounts);
        add_own_disks(m, letters, mounts);
    }
    add_attached_disks(m, letters, attachments, mounts);
    add_attached_volumes(m, letters, attachments, mounts);
    // Empty when /etc/fstab cannot be read.
    m.fstab = fstab_read();
    return m;
}

std::string attachments_refusal(const std::vector<Attachment>& attachments) {
    struct Seen {
        dev_t dev;
        ino_t ino;
        const std::string* path;
    };
    std::vector<Seen> seen;
    for (const Attachment& a : attachments) {
        struct stat st {};
        // A path that cannot be stat'ed is not refused here.
        if (stat(a.path.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
            return a.path + " is not a disk image or a block device.";
        // Image files under 512 bytes are refused. Block devices are not size-checked.
        if (S_ISREG(st.st_mode) && st.st_size < 512)
            return a.path + " holds no whole sector and cannot be used as a drive.";
        // A block device is the same device under any of its names; a file, the same inode.
        const Seen here{S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev,
                        S_ISBLK(st.st_mode) ? 0 : st.st_ino, &a.path};
        // The refusal names the later path and the earlier one it repeats. The first repeat found
        // stops the check.
        for (const Seen& other : seen)
            if (other.dev == here.dev && other.ino == here.ino)
                return a.path + " is attached twice (also as " + *other.path + ").";
        seen.push_back(here);
    }
    return {};
}

const MachineDisk* machine_disk(const Machine& m, int number) {
    for (const MachineDisk& d : m.disks)
        if (d.number == number) return &d;
    return nullptr;
}

const MachineVolume* machine_volume(const Machine& m, char letter) {
    // Only ASCII a to z are folded to upper case, and volumes are compared by upper-case letter.
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A')
                                                         : letter;
    for (const MachineVolume& v : m.volumes)
        if (v.letter == upper) return &v;
    return nullptr;
}

const MachineVolume* machine_volume_at(const Machine& m, int disk, uint64_t first_sector) {
    for (const MachineVolume& v : m.volumes)
        if (v.disk == disk && v.disk >= 0 && v.partition > 0 && !v.floppy &&
            v.first_sector == first_sector)
            return &v;
    return nullptr;
}

}  // namespace halvora
