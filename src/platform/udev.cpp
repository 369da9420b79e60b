/*
 * Gathers the facts of a block device or image file, and reports block device events. For a device
 * node, record_of copies udev's database properties and sysfs attributes into a UdevRecord; for a
 * partition, the attributes come from its disk. udev_facts_from_record then picks each fact from
 * the properties first and from sysfs otherwise, through helpers that trim and check every value.
 * UdevWatch owns a udev context and a netlink monitor: open must succeed before fd or drain can be
 * used, and the destructor releases the monitor before the context.
 */
#include "platform/udev.h"

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace halvora {

namespace {

// Returns a pointer, or null when the key is missing, so that text_of can treat a missing key and
// a blank value alike.
const std::string* find(const std::map<std::string, std::string>& m, const char* key) {
    const auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

// Removes spaces, tabs and newlines at both ends, so "  WDC  \n" becomes "WDC". Text that is all
// blanks becomes empty.
std::string trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// A value of the database, or of sysfs, with blanks around it removed; none when empty.
std::optional<std::string> text_of(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    std::string t = trimmed(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

// udev writes the model as the device gave it into ID_MODEL_ENC, with blanks as \x20.
std::string decode_udev_escapes(const std::string& encoded) {
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        // The check needs four characters from i onward. A sequence only counts when both
        // characters after "\x" parse as hex; otherwise the backslash is copied as it is.
        if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
            const std::string hex = encoded.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out.push_back(static_cast<char>(value));
                // Moving i by 3 here, plus the loop's own step, skips all four characters. So
                // "My\x20Disk" becomes "My Disk".
                i += 3;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return out;
}

std::optional<uint64_t> number_of(const std::string* value) {
    const auto t = text_of(value);
    if (!t) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(t->c_str(), &end, 10);
    // The whole trimmed text must be consumed, so "512 " (after trimming) or "12abc" gives nothing
    // instead of a partial number.
    if (end == t->c_str() || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(v);
}

std::optional<bool> flag_of(const std::string* value) {
    const auto t = text_of(value);
    // Any value other than exactly "0" or "1" counts as unknown, not as false.
    if (!t || (*t != "0" && *t != "1")) return std::nullopt;
    return *t == "1";
}

std::optional<uint32_t> sector_size_of(const std::string* value) {
    const auto n = number_of(value);
    // Zero and sizes above 1 MiB (1048576) are rejected as implausible, so the narrowing to
    // uint32_t cannot lose bits.
    if (!n || *n == 0 || *n > (1u << 20)) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

// Matches any ancestor, not only the nearest one.
bool has_parent(const UdevRecord& r, const char* subsystem) {
    for (const std::string& s : r.parent_subsystems)
        if (s == subsystem) return true;
    return false;
}

// Known ID_BUS values are mapped to display names, and an unknown one is passed on as written.
std::optional<std::string> bus_of(const UdevRecord& r) {
    if (const auto bus = text_of(find(r.properties, "ID_BUS"))) {
        if (*bus == "usb") return "USB";
        if (*bus == "ata") {
            const std::string* sata = find(r.properties, "ID_ATA_SATA");
            // Only the exact string "1" marks SATA; any other value, or none, gives "ATA".
            return sata != nullptr && *sata == "1" ? "SATA" : "ATA";
        }
        if (*bus == "scsi") return "SCSI";
        if (*bus == "nvme") return "NVMe";
        if (*bus == "ieee1394") return "FireWire";
        if (*bus == "mmc") return "MMC";
        return *bus;
    }
    // Loop devices are recognised by the sysname prefix, since they have no bus parent.
    if (r.sysname.rfind("loop", 0) == 0) return "loop";
    // Without the database, the devices the disk hangs from say it. USB disks are SCSI disks
    // too, so USB is asked first.
    if (has_parent(r, "usb")) return "USB";
    if (has_parent(r, "nvme")) return "NVMe";
    if (has_parent(r, "virtio")) return "virtio";
    if (has_parent(r, "mmc")) return "MMC";
    if (has_parent(r, "scsi")) {
        // libata presents its disks as SCSI disks of the vendor "ATA".
        const auto vendor = text_of(find(r.attributes, "device/vendor"));
        return vendor && *vendor == "ATA" ? "ATA" : "SCSI";
    }
    return std::nullopt;
}

}  // namespace

DeviceFacts udev_facts_from_record(const UdevRecord& r) {
    DeviceFacts f;
    f.path = r.devnode;
    // sysfs counts size in 512-byte units whatever the logical sector size is. For example,
    // 1953525168 gives 1000204886016 bytes.
    if (const auto sectors = number_of(find(r.attributes, "size"))) f.bytes = *sectors * 512;

    // The encoded model keeps the device's own spacing. If it decodes to nothing but blanks,
    // ID_MODEL is tried next.
    if (const auto enc = text_of(find(r.properties, "ID_MODEL_ENC"))) {
        const std::string decoded = decode_udev_escapes(*enc);
        f.model = text_of(&decoded);
    }
    if (!f.model) f.model = text_of(find(r.properties, "ID_MODEL"));
    if (!f.model) f.model = text_of(find(r.attributes, "device/model"));

    // Each fact takes the first source that gives non-blank text, in the order written.
    f.serial = text_of(find(r.properties, "ID_SERIAL_SHORT"));
    if (!f.serial) f.serial = text_of(find(r.attributes, "device/serial"));
    if (!f.serial) f.serial = text_of(find(r.attributes, "serial"));

    f.wwn = text_of(find(r.properties, "ID_WWN_WITH_EXTENSION"));
    if (!f.wwn) f.wwn = text_of(find(r.properties, "ID_WWN"));
    if (!f.wwn) f.wwn = text_of(find(r.attributes, "wwid"));
    if (!f.wwn) f.wwn = text_of(find(r.attributes, "device/wwid"));

    f.bus = bus_of(r);
    f.rotational = flag_of(find(r.attributes, "queue/rotational"));
    f.removable = flag_of(find(r.attributes, "removable"));
    f.logical_sector_size = sector_size_of(find(r.attributes, "queue/logical_block_size"));
    f.physical_sector_size = sector_size_of(find(r.attributes, "queue/physical_block_size"));
    return f;
}

namespace {

struct UdevHandle {
    // May be null. Callers check u before using it.
    struct udev* u = udev_new();
    ~UdevHandle() {
        if (u) udev_unref(u);
    }
};

// Only attributes that exist are stored, so a missing attribute stays absent and text_of gives
// none.
void put(std::map<std::string, std::string>& m, struct udev_device* d, const char* key) {
    if (const char* v = udev_device_get_sysattr_value(d, key)) m[key] = v;
}

UdevRecord record_of(struct udev_device* dev) {
    UdevRecord r;
    if (const char* node = udev_device_get_devnode(dev)) r.devnode = node;
    if (const char* name = udev_device_get_sysname(dev)) r.sysname = name;
    if (const char* type = udev_device_get_devtype(dev)) r.devtype = type;
    udev_list_entry* e = nullptr;
    udev_list_entry_foreach(e, udev_device_get_properties_list_entry(dev)) {
        const char* name = udev_list_entry_get_name(e);
        const char* value = udev_list_entry_get_value(e);
        if (name && value) r.properties[name] = value;
    }
    // A partition's make and kind are its disk's.
    struct udev_device* disk = dev;
    // A partition takes its disk's descriptive attributes; if no parent disk is found, the
    // partition's own are used.
    if (r.devtype == "partition") {
        if (struct udev_device* p = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk"))
            disk = p;
    }
    for (const char* key : {"queue/rotational", "removable", "queue/logical_block_size",
                            "queue/physical_block_size", "device/model", "device/vendor",
                            "device/serial", "serial", "wwid", "device/wwid"})
        put(r.attributes, disk, key);
    // Size is read from the device itself, so a partition reports its own length and not its
    // disk's.
    put(r.attributes, dev, "size");
    // The walk starts from the disk, nearest parent first, which bus_of relies on to test USB
    // before SCSI.
    for (struct udev_device* p = udev_device_get_parent(disk); p != nullptr;
         p = udev_device_get_parent(p))
        if (const char* sub = udev_device_get_subsystem(p)) r.parent_subsystems.push_back(sub);
    return r;
}

}  // namespace

DeviceFacts udev_facts_of(const std::string& path) {
    DeviceFacts f;
    f.path = path;
    struct stat st {};
    // A path that cannot be stat'ed yields facts holding only the path.
    if (::stat(path.c_str(), &st) != 0) return f;
    if (S_ISREG(st.st_mode)) {
        // An image has no make, bus or physical sectors; it is read in 512-byte sectors.
        f.bytes = static_cast<uint64_t>(st.st_size);
        f.logical_sector_size = 512;
        return f;
    }
    if (!S_ISBLK(st.st_mode)) return f;
    UdevHandle udev;
    if (udev.u == nullptr) return f;
    // The device is looked up by its device number, so any node or link naming the device finds
    // the same record.
    struct udev_device* dev = udev_device_new_from_devnum(udev.u, 'b', st.st_rdev);
    if (dev == nullptr) return f;
    f = udev_facts_from_record(record_of(dev));
    // The record holds copies of the strings, so the device can be released right after it is
    // read.
    udev_device_unref(dev);
    // A device with no devnode keeps the path it was asked about.
    if (f.path.empty()) f.path = path;
    return f;
}

// The constructor is private, so open is the only way to get a watch. On each failure path,
// dropping w frees whatever was already acquired.
std::unique_ptr<UdevWatch> UdevWatch::open() {
    std::unique_ptr<UdevWatch> w(new UdevWatch);
    w->udev_ = udev_new();
    if (w->udev_ == nullptr) return nullptr;
    // udevd announces a device once its database entry is written; without udevd only the
    // kernel's own announcements come.
    w->source_ = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    w->monitor_ = udev_monitor_new_from_netlink(w->udev_, w->source_);
    if (w->monitor_ == nullptr) return nullptr;
    // Receives every block subsystem event, disks and partitions alike.
    if (udev_monitor_filter_add_match_subsystem_devtype(w->monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(w->monitor_) < 0)
        return nullptr;
    return w;
}

UdevWatch::~UdevWatch() {
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
}

int UdevWatch::fd() const { return udev_monitor_get_fd(monitor_); }

std::vector<UdevEvent> UdevWatch::drain() {
    std::vector<UdevEvent> events;
    // Keeps taking events until the monitor has none left, so one readable fd is answered with
    // everything that is queued.
    while (struct udev_device* d = udev_monitor_receive_device(monitor_)) {
        UdevEvent e;
        if (const char* a = udev_device_get_action(d)) e.action = a;
        if (const char* n = udev_device_get_devnode(d)) e.devnode = n;
        if (const char* t = udev_device_get_devtype(d)) e.devtype = t;
        // A card taken out of its reader, or a loop device losing its file, leaves the device
        // with no bytes: for what stood on it, that is a removal.
        if (e.action == "change") {
            const char* size = udev_device_get_sysattr_value(d, "size");
            // Only a size of exactly "0" turns a change into a removal; a missing size leaves the
            // action as "change".
            if (size != nullptr && std::string(size) == "0") e.action = "remove";
        }
        udev_device_unref(d);
        events.push_back(std::move(e));
    }
    return events;
}

}  // namespace halvora
