#include "repair/system_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/session.h"
#include "disk/drive_id.h"
#include "platform/machine.h"

namespace halvora {

namespace {

namespace fs = std::filesystem;

// /efi is where systemd puts the EFI system partition when /boot is separate.
bool system_mount_point(const std::string& point) {
    for (const char* p : {"/", "/boot", "/boot/efi", "/efi", "/usr"})
        if (point == p) return true;
    return false;
}

const BlockNode* node_named(const BlockTopology& t, const std::string& name) {
    for (const BlockNode& n : t.nodes)
        if (n.name == name) return &n;
    return nullptr;
}

const BlockNode* node_by_numbers(const BlockTopology& t, unsigned major, unsigned minor) {
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    for (const BlockNode& n : t.nodes)
        if (n.numbers == numbers) return &n;
    return nullptr;
}

const BlockNode* node_by_dm_name(const BlockTopology& t, const std::string& dm_name) {
    for (const BlockNode& n : t.nodes)
        if (!n.dm_name.empty() && n.dm_name == dm_name) return &n;
    return nullptr;
}

// LVM names its mapper devices "vg-lv" with each "-" inside a name doubled.
std::string lvm_dm_name(const std::string& vg, const std::string& lv) {
    std::string out;
    for (const std::string* part : {&vg, &lv}) {
        if (!out.empty()) out += '-';
        for (char c : *part) {
            out += c;
            if (c == '-') out += '-';
        }
    }
    return out;
}

// "/dev/sda2", "/dev/mapper/vg-root" or "/dev/vg/root" to its device.
const BlockNode* node_by_path(const BlockTopology& t, const std::string& path) {
    const std::string dev = "/dev/";
    if (path.compare(0, dev.size(), dev) != 0) return nullptr;
    const std::string rest = path.substr(dev.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return node_named(t, rest);
    const std::string first = rest.substr(0, slash);
    const std::string second = rest.substr(slash + 1);
    if (second.empty() || second.find('/') != std::string::npos) return nullptr;
    if (first == "mapper") return node_by_dm_name(t, second);
    return node_by_dm_name(t, lvm_dm_name(first, second));
}

// File systems without a device of their own (btrfs, overlay) show major 0; their source
// names the device then, when there is one.
const BlockNode* node_of_mount(const BlockTopology& t, const MountEntry& e) {
    if (e.major != 0) {
        if (const BlockNode* n = node_by_numbers(t, e.major, e.minor)) return n;
    }
    return node_by_path(t, e.source);
}

bool under_mount_point(const std::string& path, const std::string& point) {
    if (point == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, point.size(), point) == 0 &&
           (path.size() == point.size() || path[point.size()] == '/');
}

// A swap file lives on the file system mounted at the longest mount point above it; of
// mounts stacked on one point the last one is the one in use.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, const std::string& path) {
    const MountEntry* best = nullptr;
    for (const MountEntry& e : mounts)
        if (under_mount_point(path, e.mount_point) &&
            (!best || e.mount_point.size() >= best->mount_point.size()))
            best = &e;
    return best;
}

// The devices that carry the system mounts and active swaps.
std::vector<const BlockNode*> system_carriers(const BlockTopology& t) {
    std::vector<const BlockNode*> out;
    const std::vector<MountEntry> mounts = mountinfo_parse(t.mountinfo);
    for (const MountEntry& e : mounts)
        if (system_mount_point(e.mount_point))
            if (const BlockNode* n = node_of_mount(t, e)) out.push_back(n);

    std::istringstream lines(t.swaps);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string path, type;
        if (!(words >> path >> type) || path == "Filename") continue;
        if (type == "file") {
            if (const MountEntry* e = mount_holding(mounts, path))
                if (const BlockNode* n = node_of_mount(t, *e)) out.push_back(n);
        } else if (const BlockNode* n = node_by_path(t, path)) {
            out.push_back(n);
        }
    }
    return out;
}

// Every device the system carriers stand on, through any number of layers. A device's lower
// layers are its slaves and the devices that list it as a holder; the visited set bounds the
// walk even when the listings loop.
std::set<std::string> system_devices(const BlockTopology& t) {
    std::set<std::string> seen;
    std::vector<std::string> todo;
    for (const BlockNode* n : system_carriers(t)) todo.push_back(n->name);
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second) continue;
        if (const BlockNode* n = node_named(t, name))
            for (const std::string& lower : n->slaves) todo.push_back(lower);
        for (const BlockNode& n : t.nodes)
            for (const std::string& upper : n.holders)
                if (upper == name) todo.push_back(n.name);
    }
    return seen;
}

// The kernel devices that make up the drive; empty for image files.
std::vector<std::string> drive_devices(const Machine& m, const DriveId& id,
                                       const BlockTopology& t) {
    if (id.physical) {
        const MachineDisk* d = machine_disk(m, id.number);
        if (!d || d->kernel_name.empty()) return {};
        std::vector<std::string> names{d->kernel_name};
        for (const BlockNode& n : t.nodes)
            if (n.partition > 0 && n.parent == d->kernel_name) names.push_back(n.name);
        return names;
    }
    const MachineVolume* v = machine_volume(m, id.letter);
    if (!v) return {};
    if (v->disk < 0) {
        // A volume given by its own device; a window onto a larger file is never one.
        if (v->where.offset != 0 || v->where.length) return {};
        const BlockNode* n = node_by_path(t, v->where.path);
        return n ? std::vector<std::string>{n->name} : std::vector<std::string>{};
    }
    const MachineDisk* d = machine_disk(m, v->disk);
    if (!d || d->kernel_name.empty()) return {};
    if (v->partition == 0) return {d->kernel_name};
    for (const BlockNode& n : t.nodes)
        if (n.partition == v->partition && n.parent == d->kernel_name) return {n.name};
    return {};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_line(const fs::path& path) {
    std::string text = read_text(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace

BlockTopology block_topology_read() {
    BlockTopology t;
    t.mountinfo = read_text("/proc/self/mountinfo");
    t.swaps = read_text("/proc/swaps");
    const fs::path classes = "/sys/class/block";
    for (const std::string& name : list_names(classes)) {
        const fs::path sys = classes / name;
        BlockNode n;
        n.name = name;
        n.numbers = read_line(sys / "dev");
        n.partition = std::atoi(read_line(sys / "partition").c_str());
        if (n.partition > 0) {
            std::error_code ec;
            const fs::path real = fs::canonical(sys, ec);
            if (!ec) n.parent = real.parent_path().filename().string();
        }
        n.dm_name = read_line(sys / "dm" / "name");
        n.holders = list_names(sys / "holders");
        n.slaves = list_names(sys / "slaves");
        t.nodes.push_back(std::move(n));
    }
    return t;
}

bool is_system_drive_in(const Machine& m, const DriveId& id, const BlockTopology& t) {
    const std::vector<std::string> names = drive_devices(m, id, t);
    if (names.empty()) return false;
    const std::set<std::string> system = system_devices(t);
    for (const std::string& name : names)
        if (system.count(name)) return true;
    return false;
}

bool is_system_drive(const Session& s, const DriveId& id) {
    return is_system_drive_in(s.machine, id, block_topology_read());
}

}  // namespace halvora
