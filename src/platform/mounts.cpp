/*
 * Works out which mounts use the bytes behind a path, whether directly, through a partition of it,
 * or through another loop device over the same backing file or device. Mount tables are parsed
 * with libmount into MountEntry values, either from text (mountinfo_parse) or from a file.
 * mounts_of then identifies the path by stat, follows it through its loop backing when it has one,
 * and gathers the candidate block devices as Carriers from sysfs, each with a MountReach and an
 * offset in the path's own bytes. Each mount is matched to a carrier by device number, or by its
 * source path when it has no device number, and mount_use_text turns a match into a sentence.
 */
#include "platform/mounts.h"

#include <dirent.h>
#include <libmount/libmount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace halvora {

namespace {

// Deleters for the unique_ptr wrappers below, so every early return releases the libmount object,
// FILE or DIR.
struct TableFree {
    void operator()(libmnt_table* t) const { mnt_unref_table(t); }
};
struct IterFree {
    void operator()(libmnt_iter* i) const { mnt_free_iter(i); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct DirClose {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string text_or_empty(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// A line the table parser would take for a mount line: two numbers first.
bool mount_line(const std::string& line) {
    unsigned a = 0;
    unsigned b = 0;
    // A mountinfo line opens with its mount ID and parent ID, so "36 35 98:0 ..." counts and a
    // header or blank line does not.
    return std::sscanf(line.c_str(), "%u %u", &a, &b) == 2;
}

// libmount decides the format from the first line it reads and skips lines it cannot parse.
std::vector<MountEntry> table_entries(libmnt_table* table) {
    std::vector<MountEntry> out;
    std::unique_ptr<libmnt_iter, IterFree> it(mnt_new_iter(MNT_ITER_FORWARD));
    if (!it) return out;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table, it.get(), &fs) == 0) {
        MountEntry e;
        const dev_t dev = mnt_fs_get_devno(fs);
        e.major = major(dev);
        e.minor = minor(dev);
        e.mount_point = text_or_empty(mnt_fs_get_target(fs));
        e.source = text_or_empty(mnt_fs_get_source(fs));
        e.fs_type = text_or_empty(mnt_fs_get_fstype(fs));
        // Entries with no target are dropped, so every returned entry has a mount point.
        if (e.mount_point.empty()) continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::unique_ptr<libmnt_table, TableFree> new_table() {
    std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table());
    // Every line that cannot be parsed is skipped, whatever the library's default is.
    if (table) mnt_table_set_parser_errcb(table.get(), [](libmnt_table*, const char*, int) { return 1; });
    return table;
}

// Returns an empty string both for a file that cannot be opened and for one whose first line is
// empty; callers treat the two alike.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return line;
}

std::optional<uint64_t> read_number(const std::string& path) {
    const std::string text = read_line(path);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // Rejects text with no digits or with trailing junk; a value followed by a space is still
    // taken, as "2048 " gives 2048.
    if (end == text.c_str() || (*end != '\0' && *end != ' ')) return std::nullopt;
    return static_cast<uint64_t>(v);
}

// What a path's bytes are: a block device (its device number) or a file (its inode).
struct Identity {
    bool block = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

// Only block devices and regular files have an identity. A device is known by st_rdev with inode
// 0, and a file by its file system and inode, so two paths to one file compare equal and a device
// never equals a file.
std::optional<Identity> identity_of(const struct stat& st) {
    if (S_ISBLK(st.st_mode)) return Identity{true, st.st_rdev, 0};
    if (S_ISREG(st.st_mode)) return Identity{false, st.st_dev, st.st_ino};
    return std::nullopt;
}

std::optional<Identity> identity_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identity_of(st);
}

// Resolves /sys/dev/block/MAJ:MIN to the device's own sysfs folder; empty when the link cannot be
// resolved.
std::string sysfs_dir(dev_t dev) {
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    char resolved[PATH_MAX];
    return ::realpath(link.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::optional<dev_t> dev_numbers(const std::string& text) {
    unsigned a = 0;
    unsigned b = 0;
    char tail = 0;
    // Exactly two conversions are required: "8:1" gives makedev(8, 1), while "8:1x" fills tail,
    // returns 3 and is refused.
    if (std::sscanf(text.c_str(), "%u:%u%c", &a, &b, &tail) != 2) return std::nullopt;
    return makedev(a, b);
}

// A block device whose mounts count, with where its bytes begin in the backing file's bytes.
struct Carrier {
    dev_t dev = 0;
    std::string name;  // /dev/loop5p1
    MountReach reach = MountReach::itself;
    std::optional<uint64_t> offset;
};

// Returns nothing when the base is unknown or the sum would pass UINT64_MAX, rather than wrapping.
std::optional<uint64_t> shifted(std::optional<uint64_t> base, uint64_t by) {
    if (!base || *base > UINT64_MAX - by) return std::nullopt;
    return *base + by;
}

// The device of a sysfs block folder and its partitions (their starts are in 512-byte units
// whatever the device's sector size).
void add_with_partitions(std::vector<Carrier>& out, const std::string& dir, MountReach reach,
                         MountReach partition_reach, std::optional<uint64_t> offset) {
    if (const auto dev = dev_numbers(read_line(dir + "/dev")))
        out.push_back({*dev, "/dev/" + base_name(dir), reach, offset});
    std::unique_ptr<DIR, DirClose> d(::opendir(dir.c_str()));
    if (!d) return;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string sub = dir + "/" + name;
        // Only subfolders with a numeric "partition" file are partitions; the rest of the folder
        // is skipped.
        if (!read_number(sub + "/partition")) continue;
        const auto dev = dev_numbers(read_line(sub + "/dev"));
        const auto start = read_number(sub + "/start");
        if (!dev) continue;
        // A partition's offset is the parent's offset plus start times 512; with offset 1048576
        // and start 2048 that gives 2097152. An unknown start or a start too big to multiply
        // leaves it unknown.
        out.push_back({*dev, "/dev/" + name, partition_reach,
                       start && *start <= UINT64_MAX / 512 ? shifted(offset, *start * 512)
                                                           : std::nullopt});
    }
}

// The loop devices set up over the backing file or device, with their offsets in its bytes.
struct Loop {
    std::string dir;  // its sysfs folder
    uint64_t offset = 0;
};

std::vector<Loop> loops_over(const Identity& backing) {
    std::vector<Loop> loops;
    std::unique_ptr<DIR, DirClose> d(::opendir("/sys/block"));
    if (!d) return loops;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        // Only entries whose names begin with "loop" are examined; a loop device without a
        // readable offset is taken to start at 0.
        if (name.rfind("loop", 0) != 0) continue;
        const std::string dir = "/sys/block/" + name;
        const std::string file = read_line(dir + "/loop/backing_file");
        // A deleted backing file shows as "path (deleted)" and is no one's file any longer.
        if (file.empty()) continue;
        const auto id = identity_of(file);
        if (!id || !(*id == backing)) continue;
        loops.push_back({dir, read_number(dir + "/loop/offset").value_or(0)});
    }
    return loops;
}

}  // namespace

std::vector<MountEntry> mountinfo_parse(const std::string& text) {
    // The format is taken from the first line; start at the first mount line.
    size_t from = 0;
    // Walks line by line until the first mount line; if none is found the result is empty.
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (mount_line(line)) break;
        from = end == std::string::npos ? text.size() : end + 1;
    }
    if (from >= text.size()) return {};
    std::string rest = text.substr(from);
    // The stream reads a copy of the remaining text, so the caller's string is not handed to
    // fmemopen.
    std::unique_ptr<FILE, FileClose> stream(::fmemopen(rest.data(), rest.size(), "r"));
    auto table = new_table();
    if (!stream || !table || mnt_table_parse_stream(table.get(), stream.get(), "mountinfo") != 0)
        return {};
    return table_entries(table.get());
}

std::vector<MountEntry> mountinfo_read(const std::string& path) {
    auto table = new_table();
    if (!table || mnt_table_parse_file(table.get(), path.c_str()) != 0) return {};
    return table_entries(table.get());
}

// Reads the mount table of the running process.
std::vector<MountEntry> mounts_read() { return mountinfo_read("/proc/self/mountinfo"); }

std::vector<MountUse> mounts_of(const std::string& path, const std::vector<MountEntry>& mounts) {
    std::vector<MountUse> uses;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return uses;
    const auto self = identity_of(st);
    if (!self) return uses;

    // What the path's bytes are copies of: a loop device's backing file or device at its
    // offset, or the path itself.
    Identity backing = *self;
    std::string backing_name = path;
    uint64_t self_offset = 0;
    std::vector<Carrier> carriers;
    std::string self_dir;
    // Only a block device can be a loop device; a regular file keeps itself as its backing, with
    // offset 0.
    if (self->block) {
        self_dir = sysfs_dir(self->dev);
        if (!self_dir.empty()) {
            const std::string file = read_line(self_dir + "/loop/backing_file");
            if (const auto id = file.empty() ? std::nullopt : identity_of(file)) {
                backing = *id;
                backing_name = file;
                self_offset = read_number(self_dir + "/loop/offset").value_or(0);
            }
            // The device itself reaches as itself and its partitions as held by it, all offsets
            // measured in the backing's bytes from self_offset.
            add_with_partitions(carriers, self_dir, MountReach::itself, MountReach::holds, self_offset);
        }
    }
    // True only when the path is a loop device whose backing file or device was identified.
    const bool through_loop = !(backing == *self);
    // Turns an offset in the backing's bytes into one in the path's bytes; a carrier starting
    // before the path's first byte gets no offset. With self_offset 1048576, an offset of 2097152
    // becomes 1048576 and 0 becomes nothing.
    auto relative = [&](uint64_t at) -> std::optional<uint64_t> {
        if (at < self_offset) return std::nullopt;
        return at - self_offset;
    };
    // When the loop sits over a block device, that device reaches as backing and its partitions as
    // sharing it.
    if (through_loop && backing.block) {
        const std::string dir = sysfs_dir(backing.dev);
        if (!dir.empty()) add_with_partitions(carriers, dir, MountReach::backing, MountReach::shares, 0);
    }
    for (const Loop& loop : loops_over(backing)) {
        // The path's own loop device is already listed with reach itself, so it is not added
        // again.
        if (self->block && dev_numbers(read_line(loop.dir + "/dev")) == std::optional<dev_t>(self->dev)) continue;
        // Other loops over the same backing share it with a loop path, but are held by a path that
        // is itself the backing.
        const MountReach reach = through_loop ? MountReach::shares : MountReach::holds;
        add_with_partitions(carriers, loop.dir, reach, reach, loop.offset);
    }
    // Until here offsets are in the backing's bytes; from here on they are in the path's bytes.
    for (Carrier& c : carriers) c.offset = c.offset ? relative(*c.offset) : std::nullopt;

    for (const MountEntry& m : mounts) {
        const dev_t dev = makedev(m.major, m.minor);
        const Carrier* found = nullptr;
        // Major 0 marks file systems without a real device, which are matched by source below
        // instead.
        if (m.major != 0) {
            for (const Carrier& c : carriers)
                if (c.dev == dev) {
                    found = &c;
                    break;
                }
        }
        if (found) {
            // The backing name is filled in only for reaches whose message names the backing file.
            uses.push_back({m, found->reach, found->name,
                            found->reach == MountReach::shares || found->reach == MountReach::backing
                                ? backing_name
                                : std::string(),
                            found->offset});
            continue;
        }
        // File systems without a device number of their own (FUSE, btrfs) name what they stand
        // on by their source: a file for ntfs-3g over an image, or a device.
        if (m.major != 0 || m.source.empty() || m.source[0] != '/') continue;
        const auto id = identity_of(m.source);
        if (!id) continue;
        // A source that is the backing itself is reported as backing for a loop path, with the
        // backing's start in the path's bytes, or as the path itself otherwise.
        if (*id == backing) {
            if (through_loop)
                uses.push_back({m, MountReach::backing, m.source, backing_name, relative(0)});
            else
                uses.push_back({m, MountReach::itself, m.source, {}, 0});
            continue;
        }
        // A file source other than the backing cannot be one of the carriers, which are all block
        // devices.
        if (!id->block) continue;
        for (const Carrier& c : carriers)
            if (c.dev == id->dev) {
                uses.push_back({m, c.reach, c.name,
                                c.reach == MountReach::shares || c.reach == MountReach::backing
                                    ? backing_name
                                    : std::string(),
                                c.offset});
                break;
            }
    }
    return uses;
}

// Checks the path against the current mount table.
std::vector<MountUse> mounts_of(const std::string& path) { return mounts_of(path, mounts_read()); }

// Builds the message for a use from its reach, naming the mounted device and, for shares and
// backing, the backing file.
std::string mount_use_text(const std::string& path, const MountUse& use) {
    const std::string& point = use.mount.mount_point;
    switch (use.reach) {
        case MountReach::itself: return path + " is mounted on " + point + ".";
        case MountReach::holds:
            return path + " holds " + use.mounted + ", which is mounted on " + point + ".";
        case MountReach::shares:
            return path + " shares its backing file " + use.backing + " with " + use.mounted +
                   ", which is mounted on " + point + ".";
        case MountReach::backing:
            return path + " lies on " + use.backing + ", which is mounted on " + point + ".";
    }
    // Reached only by a reach value outside the four named ones, which gives an empty message.
    return {};
}

}  // namespace halvora
