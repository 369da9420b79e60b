#include "repair/serial_repair.h"

#include <mutex>
#include <optional>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/fstab.h"
#include "repair/rebuild.h"
#include "structures/boot_sector.h"
#include "structures/partition.h"

namespace halvora {

namespace {

constexpr const char* kGuardedReason = "the sector may not be written on this drive.";
constexpr const char* kChangedReason = "the boot sector has changed since the scan.";
constexpr const char* kBackupNotWrittenReason =
    "the backup copy of the boot sector could not be written to the disk.";

// One volume's boot sector as the current device holds it now.
struct Boot {
    uint64_t sector = 0;
    const MachineVolume* volume = nullptr;
    std::vector<uint8_t> bytes;
    uint8_t kind = fs_fat12;
    size_t offset = 39;  // of the serial number
    uint32_t serial() const { return le32(bytes.data() + offset); }
};

size_t serial_offset(uint8_t kind) { return kind == fs_ntfs ? 72 : kind == fs_fat32 ? 67 : 39; }

uint8_t kind_of_offset(uint64_t offset) { return offset == 72 ? fs_ntfs : offset == 67 ? fs_fat32 : fs_fat16; }

bool read_boot(Session& s, uint64_t sector, Boot& b) {
    const uint32_t unit = s.device.transfer_unit == 0 ? 1 : s.device.transfer_unit;
    b.sector = sector;
    b.bytes.assign(size_t{unit} * kSectorSize, 0);
    return read_transfer_unit(s, sector, b.bytes.data());
}

bool serial_known(VolumeFs fs) {
    return fs == VolumeFs::fat12 || fs == VolumeFs::fat16 || fs == VolumeFs::fat32 || fs == VolumeFs::ntfs;
}

// The lettered volume that the current device holds at `sector`.
const MachineVolume* volume_at(const Session& s, uint64_t sector) {
    const DriveId& id = s.device.identity;
    if (id.physical) return machine_volume_at(s.machine, id.number, sector);
    return sector == 0 ? machine_volume(s.machine, id.letter) : nullptr;
}

bool on_this_drive(const Session& s, const MachineVolume& v) {
    return s.device.identity.physical && v.disk == s.device.identity.number && v.partition > 0;
}

// The other volume of the machine that carries `serial`.
const MachineVolume* partner_of(const Session& s, const Boot& x, uint32_t serial) {
    for (const MachineVolume& v : s.machine.volumes) {
        if (&v == x.volume || !serial_known(v.fs) || v.serial != serial) continue;
        if (on_this_drive(s, v) && v.first_sector == x.sector) continue;
        return &v;
    }
    return nullptr;
}

std::string name_of(const MachineVolume* v, uint64_t sector) {
    if (v) return text_format("%c:", v->letter);
    return text_format("the volume at sector %llu", static_cast<unsigned long long>(sector));
}

bool rebuild_recorded(const Session& s, uint64_t sector) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items)
        if (r.check_code == kRebuildCheckCode && r.sector == sector) return true;
    return false;
}

// How much this system depends on a volume's serial number, and in what words.
struct Use {
    int weight = 0;      // 2 mounted, 1 named by its UUID in /etc/fstab, 0 neither
    std::string words;   // "is mounted on /data"
};

Use use_of(const Session& s, const MachineVolume* v, const std::string& uuid) {
    if (v && !v->mounted_on.empty()) return {2, "is mounted on " + v->mounted_on};
    if (fstab_names_uuid(s.machine.fstab, uuid)) return {1, "is named in /etc/fstab (UUID=" + uuid + ")"};
    return {};
}

std::string uuid_of(const Boot& b) {
    return b.kind == fs_ntfs ? ntfs_volume_uuid(ntfs_volume_serial(b.bytes.data())) : fat_volume_uuid(b.serial());
}

// A volume of another drive: its UUID as far as the machine's list tells it (the low half of an
// NTFS serial number only, which no fstab line names alone).
std::string uuid_of(const MachineVolume& v) { return v.fs == VolumeFs::ntfs ? std::string() : fat_volume_uuid(v.serial); }

// Puts the new serial number where the old one stands; a sector that no longer carries the old
// one is left as it is.
SectorChange put_serial(Session& s, RollbackFile* rollback, uint64_t sector, size_t offset,
                        uint32_t shared, uint32_t fresh) {
    return repair_change_sector(s, rollback, static_cast<uint32_t>(sector), kSerialCheckCode, false,
                                [&](uint8_t* b) {
                                    if (le32(b + offset) != shared) return false;
                                    put_le32(b + offset, fresh);
                                    return true;
                                });
}

}  // namespace

SerialRepairOutcome serial_repair(Session& s, RollbackFile* rollback, const DiagnosticResult& r) {
    SerialRepairOutcome out;
    const uint32_t shared = static_cast<uint32_t>(r.parameter3), fresh = static_cast<uint32_t>(r.parameter1);
    if (r.parameter2 > 508 || r.sector > 0xFFFFFFFFull) {
        out.change = SectorChange::unchanged;
        out.refusal = r.parameter2 > 508 ? "the serial number lies outside the boot sector."
                                         : "the sector lies beyond the sectors a repair can write.";
        return out;
    }
    Boot x;
    if (!read_boot(s, r.sector, x)) {
        out.change = SectorChange::not_read;
        return out;
    }
    x.offset = r.parameter2;
    x.kind = kind_of_offset(r.parameter2);
    x.volume = volume_at(s, r.sector);
    const std::string x_name = name_of(x.volume, r.sector);
    if (x.serial() != shared) {
        out.note = text_format("%s no longer carries the serial number %X: nothing was written.",
                               x_name.c_str(), shared);
        return out;
    }

    const MachineVolume* partner = partner_of(s, x, shared);
    const std::string y_name = partner ? name_of(partner, partner->first_sector) : "the other volume";
    std::optional<Boot> y;
    if (partner && on_this_drive(s, *partner)) {
        Boot b;
        if (read_boot(s, partner->first_sector, b)) {
            b.volume = partner;
            b.kind = fs_recognise(b.bytes.data(), FsOrder::checks);
            b.offset = serial_offset(b.kind);
            y = std::move(b);
        }
    }
    if (y && y->serial() != shared) {
        out.note = rebuild_recorded(s, y->sector)
                       ? text_format("%s was given a serial number of its own by its boot-sector rebuild: "
                                     "the duplicate is gone, and %s keeps its serial number.",
                                     y_name.c_str(), x_name.c_str())
                       : text_format("%s no longer carries the serial number %X: the duplicate is gone, and "
                                     "%s keeps its serial number.",
                                     y_name.c_str(), shared, x_name.c_str());
        return out;
    }

    // The new serial number goes to the damaged copy, else to the volume this system depends on
    // less (mounted, then named in /etc/fstab); on a tie to the volume the check scanned.
    const Boot* target = &x;
    std::string because;
    const Use x_use = use_of(s, x.volume, uuid_of(x));
    const Use y_use = y ? use_of(s, partner, uuid_of(*y)) : partner ? use_of(s, partner, uuid_of(*partner)) : Use{};
    if (y && rebuild_recorded(s, y->sector)) {
        target = &*y;
        because = text_format(", the damaged copy; %s keeps %X", x_name.c_str(), shared);
    } else if (x_use.weight > y_use.weight) {
        if (!y) {
            out.change = SectorChange::unchanged;
            out.refusal = text_format("%s %s, and %s, which shares its serial number, is not on this drive.",
                                      x_name.c_str(), x_use.words.c_str(), y_name.c_str());
            return out;
        }
        target = &*y;
        because = text_format("; %s keeps %X, as it %s", x_name.c_str(), shared, x_use.words.c_str());
    } else if (x_use.weight == 2 && y_use.weight == 2) {
        out.change = SectorChange::unchanged;
        out.refusal = text_format("%s %s and %s %s, so neither may take a new serial number while the "
                                  "system uses it.",
                                  x_name.c_str(), x_use.words.c_str(), y_name.c_str(), y_use.words.c_str());
        return out;
    } else if (y_use.weight > x_use.weight) {
        because = text_format("; %s keeps %X, as it %s", y_name.c_str(), shared, y_use.words.c_str());
    } else if (partner) {
        because = text_format("; %s keeps %X", y_name.c_str(), shared);
    }
    const std::string target_name = target == &x ? x_name : y_name;
    const std::string note =
        text_format("The new serial number %X was written to %s%s.", fresh, target_name.c_str(), because.c_str());

    out.change = put_serial(s, rollback, target->sector, target->offset, shared, fresh);
    if (out.change == SectorChange::refused) out.refusal = kGuardedReason;
    if (out.change == SectorChange::unchanged) out.refusal = kChangedReason;
    if (out.change == SectorChange::not_written) out.refusal = "the sector could not be written to the disk.";
    if (out.change != SectorChange::done) return out;
    out.written = true;
    out.note = note;

    // Its file system's tools want the backup copy alike with the boot sector.
    if (const std::optional<uint64_t> backup = boot_backup_sector(s, target->kind, target->sector, target->bytes.data())) {
        const SectorChange c = put_serial(s, rollback, *backup, target->offset, shared, fresh);
        if (c == SectorChange::unchanged || c == SectorChange::done) return out;
        // The boot sector is written: a backup that cannot be read is a write that failed, not a
        // drive that went away.
        out.change = c == SectorChange::not_read ? SectorChange::not_written : c;
        out.refusal = c == SectorChange::refused ? kGuardedReason : kBackupNotWrittenReason;
    }
    return out;
}

}  // namespace halvora
