/*
 * Builds and writes a replacement boot sector, or new master-boot-record code, for a check-48
 * result. rebuild_boot_sector takes a copy of the result and reads the sector as it stands, then
 * asks write_guard and repair_content_refusal for leave. Only when both allow it does
 * rebuild_build_sector patch a built-in template or copy the backup boot sector into that buffer.
 * The before-image goes to the rollback file ahead of any write, and the after-image follows
 * whether or not the write succeeded. For FAT32 and NTFS template builds, write_backup then writes
 * the backup copy as a second change pair. The written sector is checked again, and the outcome is
 * recorded on the shared results list (under its lock) and on the session's partition records.
 */
#include "repair/rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "app/session.h"
#include "diagnostics/boot_checks.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/backend.h"
#include "repair/boot_code.h"
#include "repair/content_guard.h"
#include "repair/rollback_file.h"
#include "repair/write_guard.h"
#include "structures/boot_sector.h"
#include "structures/fat_geometry.h"
#include "structures/fat_label.h"
#include "structures/lost_search.h"
#include "structures/partition.h"

namespace halvora {

namespace {

// The values put_fat_template writes into the parameter block. per_fat16 goes to the 16-bit
// sectors-per-FAT field and per_fat32 to the FAT32 one; drive, label and type go to the extended
// block, whose offsets differ between FAT32 and the other kinds.
struct FatTemplate {
    uint8_t jump;
    const char* oem;
    uint8_t per_cluster;
    uint16_t reserved;
    uint16_t root_entries;
    uint16_t total16;
    uint32_t total32;
    uint8_t media;
    uint16_t per_fat16;
    uint32_t per_fat32;
    uint16_t per_track;
    uint16_t heads;
    uint8_t drive;
    const char* label;
    const char* type;
};

// These are the layouts boot_template returns. rebuild_build_sector overwrites the geometry fields
// with recovered values, so jump, OEM name, sectors per track, heads and boot code are what reach
// the disk unchanged.
constexpr FatTemplate kFat12Template{0x3C, "MSWIN4.1", 1, 1, 224, 2880, 2880, 0xF0, 9, 0, 18, 2,
                                     0x00, "DISK", "FAT12"};
constexpr FatTemplate kFat16Template{0x3C, "MSDOS5.0", 32, 6, 512, 0, 1970176, 0xF8, 241, 0, 63,
                                     255, 0x80, "NO NAME", "FAT16"};
constexpr FatTemplate kFat32Template{0x58, "MSDOS5.0", 8, 4358, 0, 0, 1970176, 0xF8, 0, 1917, 63,
                                     255, 0x80, "NO NAME", "FAT32"};

// Only boot_template's output carries these; a rebuild from check 48 replaces the total, MFT,
// mirror and serial fields.
constexpr uint64_t kNtfsTemplateTotal = 1970175;
constexpr uint64_t kNtfsTemplateMft = 82090;
constexpr uint64_t kNtfsTemplateMirror = 123135;
constexpr uint64_t kNtfsTemplateSerial = 0x3E660D3E660CF883ull;
constexpr uint32_t kNtfsFileRecord1024 = 0xF6;  // 2^10 bytes, whatever the cluster size

// Seconds from 1601 to 1970, to turn the clock's file time into calendar time.
constexpr uint64_t kSeconds1601To1970 = 11644473600ull;

// Each reason completes "Error could not be repaired because %s", so each is a clause ending in a
// period.
constexpr const char* kReasonBackupUnreadable = "the backup boot sector could not be read.";
constexpr const char* kReasonNotWritten = "the new boot sector could not be written to the disk.";
constexpr const char* kReasonGuarded = "the sector may not be written on this drive.";
constexpr const char* kReasonMbrReadBack = "the master boot record does not read back as written.";
constexpr const char* kReasonBackupNotWritten =
    "the backup copy of the boot sector could not be written to the disk.";
constexpr const char* kReasonUnconfirmed = "the layout of the volume could not be confirmed.";

// Pads with spaces and writes no terminator; text longer than `width` is cut, and "NTFS" in a
// width of 8 becomes "NTFS" plus four spaces.
void put_padded(uint8_t* at, const char* text, size_t width) {
    std::memset(at, ' ', width);
    std::memcpy(at, text, std::min(width, std::strlen(text)));
}

// The jump is EB xx 90, with 512 bytes per sector, two FATs and zero hidden sectors. Any byte not
// written stays zero, because boot_template starts from a zeroed image.
void put_fat_template(SectorImage& b, const FatTemplate& t, bool fat32) {
    b[0] = 0xEB;
    b[1] = t.jump;
    b[2] = 0x90;
    put_padded(&b[3], t.oem, 8);
    put_le16(&b[11], 512);
    b[13] = t.per_cluster;
    put_le16(&b[14], t.reserved);
    b[16] = 2;
    put_le16(&b[17], t.root_entries);
    put_le16(&b[19], t.total16);
    b[21] = t.media;
    put_le16(&b[22], t.per_fat16);
    put_le16(&b[24], t.per_track);
    put_le16(&b[26], t.heads);
    put_le32(&b[28], 0);
    put_le32(&b[32], t.total32);
    // The FAT32 extended block begins at 64 instead of 36, so drive, signature, label and type sit
    // 28 bytes later. It also sets root cluster 2, FSInfo sector 1 and backup boot sector 6.
    if (fat32) {
        put_le32(&b[36], t.per_fat32);
        put_le16(&b[40], 0);
        put_le16(&b[42], 0);
        put_le32(&b[44], 2);
        put_le16(&b[48], 1);
        put_le16(&b[50], 6);
        b[64] = t.drive;
        b[66] = 0x29;
        put_padded(&b[71], t.label, 11);
        put_padded(&b[82], t.type, 8);
        std::memcpy(&b[kFat32CodeOffset], kFat32BootCode, sizeof kFat32BootCode);
    } else {
        b[36] = t.drive;
        b[38] = 0x29;
        put_padded(&b[43], t.label, 11);
        put_padded(&b[54], t.type, 8);
        std::memcpy(&b[kFatCodeOffset], kFatBootCode, sizeof kFatBootCode);
    }
}

// Uses 8 sectors per cluster and media F8, and writes the total, MFT cluster and mirror cluster as
// 64-bit fields at 40, 48 and 56. Fields not written stay zero.
void put_ntfs_template(SectorImage& b) {
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    put_padded(&b[3], "NTFS", 8);
    put_le16(&b[11], 512);
    b[13] = 8;
    b[21] = 0xF8;
    put_le16(&b[24], 63);
    put_le16(&b[26], 255);
    b[36] = 0x80;  // the BIOS drive number and a copy of it, where NTFS keeps them
    b[38] = 0x80;
    put_le64(&b[40], kNtfsTemplateTotal);
    put_le64(&b[48], kNtfsTemplateMft);
    put_le64(&b[56], kNtfsTemplateMirror);
    put_le32(&b[64], kNtfsFileRecord1024);
    put_le32(&b[68], 1);
    put_le64(&b[72], kNtfsTemplateSerial);
    std::memcpy(&b[kNtfsCodeOffset], kNtfsBootCode, sizeof kNtfsBootCode);
}

// Writes exactly 512 bytes; in a larger transfer unit, the bytes beyond the first sector keep what
// was read from the disk.
void put_template(uint8_t* sector, uint8_t kind) {
    const SectorImage t = boot_template(kind);
    std::memcpy(sector, t.data(), t.size());
}

// Seconds since 1970 in universal time, from the session's clock.
uint32_t calendar_seconds(Session& s) {
    // File time counts 100-nanosecond ticks since 1601, so dividing by 10^7 gives seconds.
    // Subtracting the 1601-to-1970 gap gives local seconds since 1970, and subtracting the offset
    // in seconds gives UTC. For example, an offset of +60 minutes takes 3600 off.
    const uint64_t local = file_time_from_local(s.clock.local_now()) / 10000000ull;
    const int64_t utc = static_cast<int64_t>(local - kSeconds1601To1970) -
                        int64_t{s.clock.utc_offset_minutes()} * 60;
    return static_cast<uint32_t>(utc);
}

// The values the serial generator draws lie from 0 to 32767.
uint32_t draw(Random& r) { return r.next() & 0x7FFFu; }

// Returns a copy taken under the lock, so callers work on it without holding the lock; an index
// past the end gives nothing.
std::optional<DiagnosticResult> result_at(const Session& s, size_t index) {
    std::lock_guard<std::mutex> hold(s.diag.results.lock);
    if (index >= s.diag.results.items.size()) return std::nullopt;
    return s.diag.results.items[index];
}

// An index past the end is ignored, so a list shortened meanwhile changes nothing.
template <typename Change>
void change_result(Session& s, size_t index, Change change) {
    std::lock_guard<std::mutex> hold(s.diag.results.lock);
    if (index < s.diag.results.items.size()) change(s.diag.results.items[index]);
}

// Partition records that begin at the sector; the first record (the whole device) counts too.
template <typename Visit>
bool for_records_at(Session& s, uint64_t sector, Visit visit) {
    // Every record starting at `sector` is visited, which may be more than one; the return value
    // says whether any was.
    bool found = false;
    for (PartitionRecord& p : s.partitions) {
        if (p.start != sector) continue;
        visit(p);
        found = true;
    }
    return found;
}

// Unreadable, a backup would put zeros in place of the boot sector.
bool copy_backup(Session& s, uint64_t sector, uint32_t unit, uint8_t* b) {
    // Reads the whole transfer unit at the backup's sector and replaces `b` entirely; on a failed
    // read `b` keeps what it held.
    AlignedBuffer backup(size_t{unit} * kSectorSize);
    if (!read_transfer_unit(s, sector, backup.data())) return false;
    std::memcpy(b, backup.data(), size_t{unit} * kSectorSize);
    return true;
}

// One image of the change pair; the after-image carries no sector.
bool save_image(RollbackFile* rollback, uint64_t sector, uint32_t unit, const uint8_t* data) {
    // Every image is tagged with check code 48; callers pass sector 0 for the after-image.
    return rollback_write_record(rollback, sector, unit, kRebuildCheckCode, data);
}

// A new boot sector goes to its backup copy too, as a change pair of its own.
bool write_backup(Session& s, RollbackFile* rollback, uint8_t kind, uint64_t sector, uint8_t* boot) {
    // A FAT copy with no valid backup location needs no write, but NTFS must have one. A backup
    // that already matches is left alone and costs no pair. The before-image is saved before the
    // write, so a failed save leaves the backup untouched.
    const std::optional<uint64_t> at = boot_backup_sector(s, kind, sector, boot);
    if (!at) return kind != rebuild_ntfs;
    const uint32_t unit = s.device.transfer_unit;
    if (!s.device.handle) return false;
    AlignedBuffer before(size_t{unit} * kSectorSize);
    if (!read_transfer_unit(s, *at, before.data())) return false;
    if (std::memcmp(before.data(), boot, before.size()) == 0) return true;
    if (!save_image(rollback, *at, unit, before.data())) return false;
    const bool written =
        sector_write(s, *s.device.handle, static_cast<uint32_t>(*at), unit, boot) == unit;
    save_image(rollback, 0, unit, boot);
    return written;
}

// The label field repeats the root directory's label entry; the template's "NO NAME" stands
// only where the directory holds none, as the formatters leave it.
void put_root_label(Session& s, uint64_t sector, uint8_t kind, uint8_t* b) {
    // The reader's offsets count in transfer units: offset 3 with a unit of 8 reads device sector
    // `sector + 24`.
    const uint32_t unit = s.device.transfer_unit;
    const FatSectorReader read = [&](uint64_t offset, uint8_t* out) {
        return read_transfer_unit(s, sector + offset * unit, out);
    };
    const std::optional<FatLabel> label = fat_root_label(b, kind, read);
    uint8_t* field = b + (kind == rebuild_fat32 ? 71 : 43);
    if (label) std::memcpy(field, label->data(), label->size());
    else put_padded(field, "NO NAME", 11);
}

}  // namespace

// Starts zeroed; an unknown kind returns before the 55 AA signature, so it stays all zeros.
SectorImage boot_template(uint8_t kind) {
    SectorImage b{};
    switch (kind) {
        case rebuild_fat12: put_fat_template(b, kFat12Template, false); break;
        case rebuild_fat16: put_fat_template(b, kFat16Template, false); break;
        case rebuild_fat32: put_fat_template(b, kFat32Template, true); break;
        case rebuild_ntfs: put_ntfs_template(b); break;
        default: return b;
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

// For NTFS, the copy sits right after the counted sectors: a volume at 2048 with a total of 1000
// and a unit of 1 gives 3048. For FAT32, the named sector must be nonzero, not FFFF, inside the
// reserved area and not the FSInfo sector. Either result must lie on the device and fit 32 bits.
std::optional<uint64_t> boot_backup_sector(const Session& s, uint8_t kind, uint64_t sector,
                                        const uint8_t* boot) {
    const uint32_t unit = s.device.transfer_unit;
    uint64_t at = 0;
    if (kind == rebuild_ntfs) {
        at = sector + ntfs_total_sectors(boot) * unit;
    } else if (kind == rebuild_fat32) {
        const uint16_t backup = fat32_backup_boot_sector(boot);
        if (backup == 0 || backup == 0xFFFF || backup >= fat_reserved_sectors(boot) ||
            backup == fat32_info_sector(boot))
            return std::nullopt;
        at = sector + uint64_t{backup} * unit;
    } else {
        return std::nullopt;
    }
    if (at > s.device.highest_sector || at > 0xFFFFFFFFull) return std::nullopt;
    return at;
}

// The seed is the calendar seconds times one draw from the session's random source. Four further
// draws each apply only when nonzero, so the division never divides by zero, and all the
// arithmetic wraps modulo 2^32.
uint32_t serial_generate(Session& s) {
    uint32_t v = calendar_seconds(s) * draw(s.random);
    SeededRandom generator(v);
    const uint32_t r1 = draw(generator), r2 = draw(generator), r3 = draw(generator),
                   r4 = draw(generator);
    if (r1 > 0) v *= r1;
    if (r2 > 0) v /= r2;
    if (r3 > 0) v ^= r3;
    if (r4 > 0) v *= r4;
    return v;
}

std::string rebuild_build_sector(Session& s, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4,
                                 uint32_t unit, uint8_t* b) {
    const uint8_t kind = static_cast<uint8_t>(p1);
    // 512 bytes per sector times the unit, held to 16 bits: a unit of 8 gives 4096.
    const uint16_t sector_bytes = static_cast<uint16_t>(kSectorSize * unit);
    switch (kind) {
        case rebuild_fat12:
        case rebuild_fat16:
        case rebuild_fat32: {
            // A confirmed FAT32 result pointing at its backup takes that sector verbatim from p3,
            // so the template's fields play no part.
            if (kind == rebuild_fat32 && p2 == kNtfsBackupMarker && (p1 & kCheck48Confirmed)) {
                if (!copy_backup(s, p3, unit, b)) return kReasonBackupUnreadable;
                break;
            }
            // Values the volume did not confirm would move its data area: nothing is written.
            FatGeometry g;
            if (!fat_geometry_unpack(p1, p2, p3, p4, g)) return kReasonUnconfirmed;
            put_template(b, kind);
            put_le16(b + 11, sector_bytes);
            b[13] = static_cast<uint8_t>(g.sectors_per_cluster);
            put_le16(b + 14, g.reserved);
            b[16] = g.fats;
            b[21] = g.media;
            // Both totals are cleared first so that exactly one of them is set below, whichever
            // branch runs.
            put_le32(b + 32, 0);
            put_le16(b + 19, 0);
            // FAT32 keeps its root directory in a cluster, so root entries and the 16-bit per-FAT
            // field stay 0. A root cluster of 0 would name no cluster, so 2 is written in its
            // place.
            if (kind == rebuild_fat32) {
                put_le32(b + 67, serial_generate(s));
                put_le16(b + 17, 0);
                put_le16(b + 22, 0);
                put_le32(b + 32, g.total);
                put_le32(b + 36, g.sectors_per_fat);
                put_le32(b + 44, g.root_cluster == 0 ? 2 : g.root_cluster);
                break;
            }
            put_le32(b + 39, serial_generate(s));
            // The floppy template's label names no label the root directory holds, which the
            // checkers take for damage.
            if (kind == rebuild_fat12) put_padded(b + 43, "NO NAME", 11);
            put_le16(b + 17, g.root_entries);
            put_le16(b + 22, static_cast<uint16_t>(g.sectors_per_fat));
            // A total of 40000 goes to the 16-bit field at 19, leaving 32 at zero; a total of
            // 70000 goes to the 32-bit field at 32.
            if (g.total < 65536) put_le16(b + 19, static_cast<uint16_t>(g.total));
            else put_le32(b + 32, g.total);
            break;
        }
        case rebuild_ntfs: {
            // An NTFS result pointing at its backup is copied without the confirmed bit, unlike
            // FAT32 above.
            if (p2 == kNtfsBackupMarker) {
                if (!copy_backup(s, p3, unit, b)) return kReasonBackupUnreadable;
                break;
            }
            if ((p1 & kCheck48Confirmed) == 0) return kReasonUnconfirmed;
            put_template(b, kind);
            put_le32(b + 72, serial_generate(s));
            // Bits 16 to 23 of p1 give sectors per cluster, with 0 read as 1.
            const uint32_t per_cluster = (p1 >> 16 & 0xFF) == 0 ? 1 : (p1 >> 16 & 0xFF);
            // p4 and p2 are sector offsets and become cluster numbers: an MFT at 6291456 with 8
            // sectors per cluster gives 786432.
            put_le64(b + 48, p4 / per_cluster);
            put_le64(b + 56, p2 / per_cluster);
            // The volume's last sector holds the backup boot sector and lies outside the
            // total, so a partition of p3 sectors holds a volume of p3 - 1.
            put_le64(b + 40, p3 == 0 ? 0 : p3 - 1);
            b[13] = static_cast<uint8_t>(per_cluster);
            // Eight sectors per index buffer, counted in clusters: 8 sectors per cluster gives 1.
            // With 16 or more the quotient is 0, and 1 is written.
            const uint32_t per_index = 8 / per_cluster;
            put_le32(b + 68, per_index == 0 ? 1 : per_index);
            // With one-sector clusters, a record of 2 clusters is 2 × 512 = 1024 bytes, the same
            // size the template's value gives.
            if (per_cluster == 1) put_le32(b + 64, 2);
            break;
        }
        case rebuild_master_boot_record:
            // Bytes past kMbrCodeSize keep what was read from the disk.
            std::memcpy(b, kMbrBootCode, kMbrCodeSize);
            b[510] = 0x55;
            b[511] = 0xAA;
            break;
        default:
            break;
    }
    return {};
}

RebuildOutcome rebuild_boot_sector(Session& s, size_t index, RollbackFile* rollback) {
    RebuildOutcome out;
    const std::optional<DiagnosticResult> result = result_at(s, index);
    // Any result that is missing or not check 48 returns the default outcome: device ready,
    // nothing repaired.
    if (!result || result->check_code != kRebuildCheckCode) return out;
    const uint64_t sector = result->sector;
    const uint8_t kind = static_cast<uint8_t>(result->parameter1);
    const uint32_t unit = s.device.transfer_unit;

    // Set as soon as a check-48 result is taken up, whether or not the rebuild later succeeds.
    s.diag.disk_formatted = true;

    // The sector as it was, for the rollback file and the volume match; the new one is built
    // in `buffer`.
    AlignedBuffer before(size_t{unit == 0 ? 1 : unit} * kSectorSize);
    if (!read_transfer_unit(s, sector, before.data())) {
        out.device_ready = false;
        return out;
    }
    const size_t bytes = size_t{unit} * kSectorSize;
    AlignedBuffer buffer(bytes);
    std::memcpy(buffer.data(), before.data(), bytes);

    // A write_guard refusal takes precedence over everything else. The content check runs only
    // when the guard allows the write, and the build only when both are empty.
    out.refusal = write_guard(s, static_cast<uint32_t>(sector), unit);
    std::string reason = out.refusal.empty() ? repair_content_refusal(s, *result) : kReasonGuarded;
    if (reason.empty())
        reason = rebuild_build_sector(s, result->parameter1, result->parameter2, result->parameter3,
                                      result->parameter4, unit, buffer.data());
    // Backup copies skip the hidden-sector and label stamping below, and also the backup write
    // after the main one.
    const bool from_template = result->parameter2 != kNtfsBackupMarker;
    // As the formatters write it: the volume's first sector counted from the disk's start.
    if (reason.empty() && from_template && kind >= rebuild_fat12 && kind <= rebuild_fat32) {
        // The hidden-sectors field gets the volume's start: a volume at sector 2048 gets 2048.
        put_le32(buffer.data() + 28, static_cast<uint32_t>(sector));
        put_root_label(s, sector, kind, buffer.data());
    }

    bool raised_boot = false, raised_table = false, raised_online = false;
    if (reason.empty()) {
        // When a volume handle opens, the write goes to its sector 0; otherwise it goes to the
        // absolute sector on the device. The handle is closed on every path, including a failed
        // before-image save.
        std::unique_ptr<Device> volume = volume_handle(s, sector, before.data(), unit);
        if (!save_image(rollback, sector, unit, before.data())) {
            device_close(volume);
            out.rollback_failed = true;
            return out;
        }
        rollback_note_sector_zero(rollback, sector, buffer.data());

        if (kind >= rebuild_fat12 && kind <= rebuild_ntfs) {
            // Indexed by kind 1 to 4, giving partition types 1, 6, 0x0B and 7; index 0 is unused.
            static constexpr uint8_t kTypes[] = {0, 1, 6, 11, 7};
            raised_boot = true;
            const bool matched = for_records_at(s, sector, [&](PartitionRecord& p) {
                p.online = true;
                p.type = kTypes[kind];
                p.fs_kind = kind;
            });
            out.partitions_changed = matched;
            // A FAT12 rebuild counts one partition online even when no record starts at its
            // sector.
            raised_online = matched || kind == rebuild_fat12;
        } else if (kind == rebuild_master_boot_record) {
            raised_table = true;
            raised_online = true;
        }

        bool written;
        if (volume) {
            written = sector_write(s, *volume, 0, unit, buffer.data()) == unit;
            device_close(volume);
        } else {
            written = s.device.handle &&
                      sector_write(s, *s.device.handle, static_cast<uint32_t>(sector), unit,
                                   buffer.data()) == unit;
        }
        // Written or not, the pair stays whole so the rollback file can still be walked.
        save_image(rollback, 0, unit, buffer.data());
        out.written = written;
        // The backup copy is written only after the main sector was written, and only for template
        // builds.
        if (!written) reason = kReasonNotWritten;
        else if (from_template && !write_backup(s, rollback, kind, sector, buffer.data()))
            reason = kReasonBackupNotWritten;
    }

    // Verification runs only on a written sector; otherwise `reason` already says why.
    if (out.written) {
        if (kind == rebuild_master_boot_record) {
            // The boot-sector checks would read the loader code as a parameter block; what
            // has to hold is that the disk gives back the sector as it was written.
            AlignedBuffer back(bytes);
            if (!read_transfer_unit(s, sector, back.data()) ||
                std::memcmp(back.data(), buffer.data(), bytes) != 0)
                reason = kReasonMbrReadBack;
        } else {
            // The boot-sector checks run again on the written sector; their failure text becomes
            // the reason.
            const BootCheckVerdict verdict = check_boot_sector(s, sector, true);
            if (verdict.check_failed) reason = verdict.failure_reason;
        }
    }

    // Set on failure too: the caller counts every rebuild that got this far, and reads `verified`
    // to log REPAIRED! or FAILED!.
    out.repaired = true;
    out.verified = reason.empty();
    if (out.verified) {
        out.boot_sector_repairs = raised_boot ? 1 : 0;
        out.partition_table_repairs = raised_table ? 1 : 0;
        out.partitions_online = raised_online ? 1 : 0;
        out.restart_needed = true;
        change_result(s, index, [](DiagnosticResult& r) {
            r.repaired = true;
            r.severity = severity_pass;
        });
        return out;
    }

    // A failed rebuild keeps the result's severity. Its report is appended to the detail, which is
    // cut to kMaxDetailLength.
    out.failure_reason = reason;
    out.not_fixed = 1;
    const std::string report = text_format(
        "Recovery Report - Error could not be repaired because %s The error requires a manual "
        "repair.",
        reason.c_str());
    change_result(s, index, [&](DiagnosticResult& r) {
        r.repaired = true;
        r.repair_failed = true;
        r.detail += "\r\n" + report;
        if (r.detail.size() > kMaxDetailLength) r.detail.resize(kMaxDetailLength);
    });
    log_append(s, " " + report + "\r\n");
    // Any records at the sector go offline, including ones the matching above had just set online.
    if (for_records_at(s, sector, [](PartitionRecord& p) { p.online = false; }))
        out.partitions_changed = true;
    return out;
}

}  // namespace halvora
