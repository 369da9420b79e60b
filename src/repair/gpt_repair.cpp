/*
 * Turns GUID partition table results into lists of whole-sector writes and carries them out.
 * gpt_repair_writes and gpt_size_writes derive the bytes from the parsed table that
 * gpt_device_table returns. gpt_sectors_to_write and gpt_write_change compare each target sector
 * with what the disk holds now. gpt_write_change first checks the whole set, then writes only the
 * sectors that differ and whose set passes gpt_change_refusal, through repair_change_sector with a
 * permit naming that set.
 */
#include "repair/gpt_repair.h"

#include <algorithm>
#include <cstring>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "repair/write_guard.h"

namespace halvora {

namespace {

// Fails without a device handle, or when the read returns less than one sector.
bool read_one(Session& s, uint64_t lba, uint8_t* out) {
    return s.device.handle && sector_read(s, *s.device.handle, lba, 1, out) == kSectorSize;
}

// Whether the sector already holds the bytes; false when it cannot be read (*unread set).
bool holds(Session& s, const GptSectorWrite& w, std::vector<uint8_t>& now, bool* unread) {
    if (!read_one(s, w.lba, now.data())) {
        if (unread) *unread = true;
        return false;
    }
    return std::memcmp(now.data(), w.bytes.data(), kSectorSize) == 0;
}

}  // namespace

// An unreadable sector is counted as one to write, because holds returns false for it.
uint64_t gpt_sectors_to_write(Session& s, const GptWrites& change) {
    std::vector<uint8_t> now(kSectorSize);
    return static_cast<uint64_t>(std::count_if(change.begin(), change.end(), [&](const GptSectorWrite& w) {
        return !holds(s, w, now, nullptr);
    }));
}

GptChangeOutcome gpt_write_change(Session& s, RollbackFile* rollback, const GptWrites& change,
                                  int32_t tag) {
    GptChangeOutcome out;
    // Sectors that already hold what the change writes are left alone: a second result that
    // asks for the same rebuild writes nothing, and the rollback file holds no empty pairs.
    GptWrites needed;
    std::vector<uint8_t> now(kSectorSize);
    for (const GptSectorWrite& w : change) {
        // repair_change_sector takes a 32-bit sector number. The check covers every sector before
        // any write, so one out-of-range sector stops the change with nothing written.
        if (w.lba > UINT32_MAX) {
            out.refusal = text_format("sector %llu of the GUID partition table lies beyond the sectors a "
                                      "repair can write.",
                                      static_cast<unsigned long long>(w.lba));
            return out;
        }
        bool unread = false;
        if (!holds(s, w, now, &unread)) {
            // Any unreadable sector stops the change before anything is written.
            if (unread) {
                out.change = SectorChange::not_read;
                return out;
            }
            needed.push_back(w);
        }
    }
    // When every sector already matches, nothing is written and written stays 0.
    if (needed.empty()) return out;
    // Only the sectors that will really change are judged, and the guard's own reason is replaced
    // by this general sentence.
    if (!gpt_change_refusal(s, needed).empty()) {
        out.refusal = "the change would not leave a sound GUID partition table on this disk.";
        return out;
    }
    const GptWritePermit permit{&needed, 0};
    for (const GptSectorWrite& w : needed) {
        out.change = repair_change_sector(
            s, rollback, static_cast<uint32_t>(w.lba), tag, false,
            [&w](uint8_t* b) {
                std::memcpy(b, w.bytes.data(), kSectorSize);
                return true;
            },
            nullptr, permit);
        // Writing stops at the first sector that is not done. Sectors written before it stay
        // written, and written counts them.
        if (out.change != SectorChange::done) return out;
        ++out.written;
    }
    return out;
}

bool gpt_lists_partitions(Session& s) {
    std::vector<uint8_t> mbr(kSectorSize);
    // Sector 0 must carry the protective entry before either copy of the table is consulted.
    if (!read_one(s, 0, mbr.data()) || !gpt_protective_entry(mbr.data())) return false;
    const std::shared_ptr<const GptDisk> d = gpt_device_table(s);
    return d->primary.usable() || d->backup.usable();
}

GptWrites gpt_size_writes(Session& s, uint64_t slot, uint64_t count, std::string* refusal) {
    const std::shared_ptr<const GptDisk> table = gpt_device_table(s);
    const GptDisk& d = *table;
    const auto entry = std::find_if(d.entries.begin(), d.entries.end(),
                                    [slot](const GptEntry& e) { return e.slot == slot; });
    if (entry == d.entries.end() || count == 0) {
        if (refusal) *refusal = "the GUID partition table entry is empty.";
        return {};
    }
    // The new last sector is first plus count minus one: first 2048 with count 1000 gives 3047.
    return gpt_entry_set_last(d, static_cast<uint32_t>(slot), entry->first_lba + count - 1, refusal);
}

GptWrites gpt_repair_writes(Session& s, const DiagnosticResult& r, std::string* refusal) {
    if (!gpt_check_repairable(r.check_code)) {
        if (refusal) *refusal = "no repair mends this check.";
        return {};
    }
    const uint64_t total = gpt_device_sectors(s);
    const std::shared_ptr<const GptDisk> table = gpt_device_table(s);
    const GptDisk& d = *table;
    switch (r.check_code) {
        case 100:
        case 102:
            // Checks 100 and 102 rebuild from the backup copy.
            return gpt_copy_rebuild(d.backup, true, total, refusal);
        case 104:
            // Two whole copies that disagree: the one whose entries hold the volumes is kept.
            switch (gpt_copy_holding_volumes(gpt_device_reader(s), d)) {
                case GptTrust::backup: return gpt_copy_rebuild(d.backup, true, total, refusal);
                case GptTrust::unsure:
                    if (refusal)
                        *refusal = "the two copies of the GUID partition table list different "
                                   "partitions, and the volumes on the disk do not show which copy "
                                   "is right.";
                    return {};
                case GptTrust::primary: break;
            }
            [[fallthrough]];
        case 101:
        case 103:
            // A disk cut short or grown since: the backup goes to the disk's end, where the
            // tools and the firmware look for it.
            if (d.primary.alternate_lba != gpt_backup_home(total))
                return gpt_backup_relocate(d.primary, total, refusal);
            return gpt_copy_rebuild(d.primary, false, total, refusal);
        case 107:
        case 108: {
            std::vector<uint8_t> sector0(kSectorSize);
            if (!read_one(s, 0, sector0.data())) {
                if (refusal) *refusal = "the master boot record could not be read.";
                return {};
            }
            // A single write at sector 0: the protective record, built from the sector's current
            // bytes and the disk's size.
            return {{0, gpt_protective_mbr(sector0.data(), total)}};
        }
        default:
            if (refusal) *refusal = "no repair mends this check.";
            return {};
    }
}

}  // namespace halvora
