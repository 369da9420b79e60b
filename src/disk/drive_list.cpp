/*
 * Builds the drive list the user picks from, and the list of removable targets. Each candidate is
 * opened in probe mode, its first sectors are read, and it is kept only when the read is complete.
 * drive_list_build fills s.drives in a fixed order: fixed volumes, then removable volumes, then
 * physical disks, each group under a header that is added only once a member is readable. The
 * selected index, removable_position and the captions all depend on that order, so
 * drive_caption_update and drive_long_caption must read the list from the last build.
 * removable_targets_build matches each removable volume to the physical disk whose sector 0, or
 * whose primary partition's first sector, equals the volume's sector 0, and leaves out anything on
 * the disk under analysis.
 */
#include "disk/drive_list.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "structures/boot_sector.h"

namespace halvora {

namespace {

// Disk numbers 0 to 19 are tried; a number that fails to open is skipped without ending the
// search.
constexpr int kPhysicalDisksProbed = 20;
// Only disks 0 to 9 are searched, so a removable volume held on a higher disk number is never
// matched, and removable_targets_build skips it unless it is A or B.
constexpr int kTargetDisksSearched = 10;
// These are the sectors read from the start of each candidate. A candidate is kept only when all
// of them read, so a device shorter than its count is left out.
constexpr uint32_t kFixedProbeSectors = 64;
constexpr uint32_t kRemovableProbeSectors = 16;
constexpr uint32_t kTargetProbeSectors = 64;
constexpr uint32_t kDiskProbeSectors = 4;
// Entry text longer than this is cut to its first 127 characters before the caption prefix is
// added.
constexpr size_t kMaxCaptionSource = 127;

// The buffer is zero-filled to count sectors before the read. Success means the device returned
// exactly count * kSectorSize bytes.
bool read_full(Session& s, Device& d, uint32_t sector, uint32_t count, std::vector<uint8_t>& buffer) {
    buffer.assign(size_t{count} * kSectorSize, 0);
    return sector_read(s, d, sector, count, buffer.data()) == count * kSectorSize;
}

// Only these two errno values count as a refusal for want of rights; any other open failure just
// skips the drive.
bool access_denied(int error) { return error == EACCES || error == EPERM; }

int volume_icon(const MachineVolume& v) {
    if (v.floppy) return kIconFloppy;
    return v.removable ? kIconRemovable : kIconFixed;
}

std::string volume_text(const MachineVolume& v, uint64_t bytes) {
    const std::string root = text_format("%c:\\", v.letter);
    const std::string size = bytes ? format_byte_size(bytes) : std::string();
    if (v.label.empty()) return text_format("%s (%s)", root.c_str(), size.c_str());
    return text_format("%s %s (%s)", root.c_str(), v.label.c_str(), size.c_str());
}

// A disk's size text is its highest sector times 512, as the partition layout's whole-disk
// record counts it; the highest sector is taken in 64 bits, so a disk beyond the reach of
// 32-bit sector numbers still shows its true size.
std::string disk_text(int number, const Device* d) {
    const uint64_t highest = d && d->sector_count > 0 ? d->sector_count - 1 : 0;
    return text_format("Disk %i (%s)", number, format_byte_size(highest * kSectorSize).c_str());
}

// Header rows carry no drive id and no icon, and drive_id_from_text reads no drive from their
// text.
DriveEntry header(const char* text) { return DriveEntry{DriveKind::header, {}, text, kIconNone}; }

// Returns false when no drive is remembered; otherwise kind, letter and number are compared
// through the defaulted ==.
bool is_remembered(const Session& s, const DriveId& id) {
    return s.remembered_drive && *s.remembered_drive == id;
}

// Appends the volumes of one kind, each after a successful probe read, under their header.
void add_volumes(Session& s, DriveList& list, bool removable, int& last_fixed_icon) {
    bool header_added = false;
    for (const MachineVolume& v : s.machine.volumes) {
        if (v.removable != removable) continue;
        const DriveId id{false, v.letter, 0};
        int error = 0;
        auto d = device_open(s, id, OpenMode::probe, &error);
        if (!d) {
            if (!removable && access_denied(error)) {
                // Only the first fixed volume refused for rights shows the message and asks the
                // list to close; later refusals only set access_denied_seen. Removable volumes
                // that fail to open are skipped with no message.
                if (!list.access_denied_seen) {
                    ui_inform(s.ui, administrator_rights_text(s.is_xp_or_later), "Information",
                              Icon::information);
                    list.close_requested = true;
                }
                list.access_denied_seen = true;
            }
            continue;
        }
        std::vector<uint8_t> buffer;
        const bool read = read_full(s, *d, 0, removable ? kRemovableProbeSectors : kFixedProbeSectors, buffer);
        const uint64_t bytes = d->sector_count * kSectorSize;
        device_close(d);
        if (!read) continue;
        // A group with no readable member gets no header. Example: fixed C and D, then removable
        // E, give header 0, C 1, D 2, removable header 3 (removable_position) and E 4.
        if (!header_added) {
            if (removable) list.removable_position = static_cast<int>(list.entries.size());
            list.entries.push_back(header(removable ? "Removable Drives:" : "Logical Drives:"));
            header_added = true;
        }
        // The index is taken before the push, so it is the position the remembered drive's entry
        // is about to occupy.
        if (is_remembered(s, id)) list.selected = static_cast<int>(list.entries.size());
        const int icon = volume_icon(v);
        // drive_list_build passes the last fixed volume's icon on to every physical disk.
        if (!removable) last_fixed_icon = icon;
        list.entries.push_back({removable ? DriveKind::removable : DriveKind::logical, id,
                                volume_text(v, bytes), icon});
    }
}

void add_physical_disks(Session& s, DriveList& list, int icon) {
    bool header_added = false;
    for (int n = 0; n < kPhysicalDisksProbed; ++n) {
        const DriveId id{true, 0, n};
        int error = 0;
        auto d = device_open(s, id, OpenMode::probe, &error);
        if (!d) {
            // If the failed disk number is known to the machine as not attached and was refused
            // for rights, its path is collected in denied_disks.
            const MachineDisk* disk = machine_disk(s.machine, n);
            if (disk && !disk->attached && access_denied(error))
                list.denied_disks.push_back(disk->where.path);
            continue;
        }
        const uint32_t highest = device_highest_sector(*d, nullptr);
        const std::string text = disk_text(n, d.get());
        device_close(d);
        // A disk whose highest sector reads as 0 is not listed.
        if (highest == 0) continue;
        if (!header_added) {
            list.entries.push_back(header("Physical Drives:"));
            header_added = true;
        }
        if (is_remembered(s, id)) list.selected = static_cast<int>(list.entries.size());
        list.entries.push_back({DriveKind::physical, id, text, icon});
    }
}

// Whether a disk's sector 0 holds a partition table rather than a boot sector.
bool looks_like_partition_table(const uint8_t* sector) {
    // A sector the MBR test accepts counts as a table. Otherwise any of these boot-sector markers,
    // found with case ignored, marks a boot sector, and a sector holding none of them is still
    // taken as a table.
    if (sector_is_master_boot_record(sector)) return true;
    for (const char* text : {"NTFS", "FAT12", "FAT16", "FAT32", "MSDOS", "IBMBIO", "IBMDOS", "KERNEL  SYS"})
        if (find_text_ci(sector, text, kSectorSize)) return false;
    return true;
}

struct FoundVolume {
    bool found = false;
    int disk = -1;           // set when a partition entry of this disk holds the volume
};

// Looks on physical disks 0 to 9 for the one that holds the volume whose sector 0 is `volume`.
FoundVolume find_volume_disk(Session& s, char letter, const std::vector<uint8_t>& volume,
                             RemovableTargets& targets) {
    FoundVolume out;
    std::vector<uint8_t> sector0, entry_sector;
    // The search stops at the first disk that matches.
    for (int n = 0; n < kTargetDisksSearched && !out.found; ++n) {
        auto d = device_open(s, DriveId{true, 0, n}, OpenMode::probe);
        if (!d) continue;
        if (!read_full(s, *d, 0, kDiskProbeSectors, sector0)) {
            device_close(d);
            continue;
        }
        // Sector 0 of the disk equals the volume's, so the volume fills the disk with no partition
        // table. It counts as found, but disk stays -1 and the caller offers it by letter.
        if (std::memcmp(sector0.data(), volume.data(), kSectorSize) == 0) {
            out.found = true;
        } else if (looks_like_partition_table(sector0.data())) {
            // Only the four primary entries are searched, and type 0 marks an empty entry. A match
            // sets the disk and, while there is room, adds a (letter, disk, first sector) row to
            // targets.table.
            for (int i = 0; i < 4 && !out.found; ++i) {
                if (mbr_entry_type(sector0.data(), i) == 0) continue;
                const uint32_t first = mbr_entry_start(sector0.data(), i);
                if (!read_full(s, *d, first, kDiskProbeSectors, entry_sector)) continue;
                if (std::memcmp(entry_sector.data(), volume.data(), kSectorSize) != 0) continue;
                out.found = true;
                out.disk = n;
                if (targets.table.size() < kMaxRemovableTargets)
                    targets.table.push_back({letter, n, first});
            }
        }
        device_close(d);
    }
    return out;
}

// The physical disk that holds the drive under analysis, or -1.
int analysed_disk(const Session& s) {
    // Returns -1 when nothing is remembered or when the remembered volume's disk is unknown.
    if (!s.remembered_drive) return -1;
    if (s.remembered_drive->physical) return s.remembered_drive->number;
    const MachineVolume* v = machine_volume(s.machine, s.remembered_drive->letter);
    return v ? v->disk : -1;
}

bool is_partition_of_analysed_drive(const Session& s, char letter) {
    // True when any partition record found for the drive under analysis carries this letter.
    for (const PartitionRecord& r : s.partitions)
        if (r.drive_letter == static_cast<uint8_t>(letter)) return true;
    return false;
}

}  // namespace

bool drive_list_build(Session& s) {
    DriveList& list = s.drives;
    // While an operation runs the list is left untouched and false is returned.
    if (s.main.operation_running.load()) {
        ui_inform(s.ui, "Drive list cannot be refreshed at this time.", "Unable to update", Icon::warning);
        return false;
    }
    list.entries.clear();
    list.selected = -1;
    list.removable_position = kNoRemovablePosition;
    list.denied_disks.clear();

    // No status window is shown during startup.
    const bool status = !s.startup_in_progress;
    if (status) s.ui.status_show("Scanning for disk devices...");

    int last_fixed_icon = kIconDefault;
    add_volumes(s, list, false, last_fixed_icon);
    add_volumes(s, list, true, last_fixed_icon);
    add_physical_disks(s, list, last_fixed_icon);

    if (status) s.ui.status_close();

    // When nothing is selected, selection_label keeps its previous text; only the main view's text
    // is cleared.
    if (list.selected >= 0) {
        list.selection_label = list.entries[static_cast<size_t>(list.selected)].text;
        s.main.selected_drive_text = list.selection_label;
    } else {
        s.main.selected_drive_text.clear();
    }
    drive_caption_update(list);
    return true;
}

void drive_caption_update(DriveList& list) {
    if (list.selected < 0 || static_cast<size_t>(list.selected) >= list.entries.size()) {
        list.caption.clear();
        return;
    }
    std::string text = list.entries[static_cast<size_t>(list.selected)].text;
    if (text.size() > kMaxCaptionSource) text.resize(kMaxCaptionSource);
    // An entry with no colon after its first character is a disk, so the caption reads "Physical
    // Disk 1 (...)". For volumes, a position after the removable header picks the removable group.
    if (text.size() < 2 || text[1] != ':') list.caption = "Physical " + text;
    else if (list.selected > list.removable_position) list.caption = "Removable Drive: " + text;
    else list.caption = "Logical Drive: " + text;
}

std::string drive_long_caption(const DriveList& list, int position) {
    if (position < 0 || static_cast<size_t>(position) >= list.entries.size()) return {};
    const std::string& text = list.entries[static_cast<size_t>(position)].text;
    // The grouping matches drive_caption_update, but the text is not cut and disks get "Physical
    // Drive: ".
    if (text.size() < 2 || text[1] != ':') return "Physical Drive: " + text;
    if (position > list.removable_position) return "Removable Drive: " + text;
    return "Logical Drive: " + text;
}

RemovableTargets removable_targets_build(Session& s) {
    RemovableTargets out;
    // Entries on this disk are never offered; with no drive remembered it is -1.
    const int skipped_disk = analysed_disk(s);
    std::vector<uint8_t> volume;
    for (const MachineVolume& v : s.machine.volumes) {
        if (!v.removable) continue;
        const DriveId id{false, v.letter, 0};
        // The remembered drive itself is never a target.
        if (is_remembered(s, id)) continue;
        auto d = device_open(s, id, OpenMode::probe);
        if (!d) continue;
        const bool read = read_full(s, *d, 0, kTargetProbeSectors, volume);
        const uint64_t volume_bytes = d->sector_count * kSectorSize;
        device_close(d);
        if (!read) continue;

        FoundVolume found;
        // A and B count as found without a disk search, so they are offered by letter.
        if (v.letter == 'A' || v.letter == 'B') found.found = true;
        else found = find_volume_disk(s, v.letter, volume, out);
        if (!found.found) continue;

        if (found.disk >= 0) {
            // Writing the boot image replaces the whole disk, so a disk that holds the drive
            // under analysis is never offered.
            if (found.disk == skipped_disk) continue;
            auto disk = device_open(s, DriveId{true, 0, found.disk}, OpenMode::probe);
            if (disk) device_highest_sector(*disk, nullptr);
            out.entries.push_back({DriveKind::physical, DriveId{true, 0, found.disk},
                                   disk_text(found.disk, disk.get()), volume_icon(v)});
            continue;
        }
        // A volume offered by letter is still left out when the analysed drive's partitions carry
        // its letter, or when it lies on the analysed disk.
        if (is_partition_of_analysed_drive(s, v.letter)) continue;
        if (v.disk >= 0 && v.disk == skipped_disk) continue;
        out.entries.push_back({DriveKind::removable, id, volume_text(v, volume_bytes), volume_icon(v)});
    }
    // A removable disk with no volume on it (a new or wiped medium) has no letter to be found
    // by: it is offered as the whole disk.
    for (const MachineDisk& md : s.machine.disks) {
        if (!md.removable || md.number == skipped_disk) continue;
        bool shown = false;
        // A disk already offered, or holding any known volume, is not added again.
        for (const DriveEntry& e : out.entries) shown = shown || (e.id.physical && e.id.number == md.number);
        for (const MachineVolume& v : s.machine.volumes) shown = shown || v.disk == md.number;
        if (shown) continue;
        auto disk = device_open(s, DriveId{true, 0, md.number}, OpenMode::probe);
        if (!disk) continue;
        device_highest_sector(*disk, nullptr);
        out.entries.push_back({DriveKind::physical, DriveId{true, 0, md.number},
                               disk_text(md.number, disk.get()), kIconRemovable});
    }
    // With at least one target, the first is selected and OK is enabled. With none, a single
    // header row asks for a drive and OK stays off.
    if (!out.entries.empty()) {
        out.ok_enabled = true;
        out.selected = 0;
        return out;
    }
    out.entries.push_back(header("Please attach a removable drive"));
    out.ok_enabled = false;
    out.selected = 0;
    return out;
}

// The pointer points into s.machine and is null for a drive the machine does not know.
const DeviceFacts* drive_facts(const Session& s, const DriveId& id) {
    if (id.physical) {
        const MachineDisk* d = machine_disk(s.machine, id.number);
        return d ? &d->facts : nullptr;
    }
    const MachineVolume* v = machine_volume(s.machine, id.letter);
    return v ? &v->facts : nullptr;
}

std::string drive_facts_text(const Session& s, const DriveId& id) {
    const DeviceFacts* f = drive_facts(s, id);
    if (f == nullptr) return {};
    // A volume inside an image file is a stretch of it: the line says which.
    const MachineVolume* v = id.physical ? nullptr : machine_volume(s.machine, id.letter);
    // The plain facts line is used for disks, for a volume whose facts name another path, and for
    // a volume spanning its whole file (offset 0 and no length).
    if (v == nullptr || f->path != v->where.path || (v->where.offset == 0 && !v->where.length))
        return device_facts_text(*f);
    DeviceFacts shown = *f;
    shown.path = device_path_text(v->where);
    return device_facts_text(shown);
}

}  // namespace halvora
