#include "repair/restore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "disk/sector_device.h"
#include "platform/backend.h"
#include "repair/boot_code.h"
#include "repair/gpt_repair.h"
#include "repair/rollback_file.h"
#include "repair/write_guard.h"
#include "structures/boot_sector.h"
#include "structures/gpt.h"
#include "structures/gpt_device.h"
#include "structures/gpt_write.h"

namespace halvora {

namespace {

constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;

uint8_t* entry_at(uint8_t* b, int i) { return b + kTableOffset + kEntrySize * static_cast<size_t>(i); }
const uint8_t* entry_at(const uint8_t* b, int i) {
    return b + kTableOffset + kEntrySize * static_cast<size_t>(i);
}
uint8_t entry_type(const uint8_t* b, int i) { return entry_at(b, i)[4]; }
uint32_t entry_first(const uint8_t* b, int i) { return le32(entry_at(b, i) + 8); }
uint32_t entry_count(const uint8_t* b, int i) { return le32(entry_at(b, i) + 12); }
bool is_link_type(uint8_t t) { return t == 0x05 || t == 0x0F; }

int first_free(const uint8_t* b, int skip = -1) {
    for (int i = 0; i < 4; ++i)
        if (i != skip && entry_type(b, i) == 0) return i;
    return -1;
}
int first_link(const uint8_t* b) {
    for (int i = 0; i < 4; ++i)
        if (is_link_type(entry_type(b, i))) return i;
    return -1;
}

// Boot indicator and CHS bytes 0: the entry is addressed by its sector numbers alone.
void fill_entry(uint8_t* b, int i, uint8_t type, uint32_t first, uint32_t count) {
    uint8_t* e = entry_at(b, i);
    std::memset(e, 0, kEntrySize);
    e[4] = type;
    put_le32(e + 8, first);
    put_le32(e + 12, count);
}

bool has_signature(const uint8_t* b) { return b[510] == 0x55 && b[511] == 0xAA; }

uint32_t unit_of(const Session& s) { return s.device.transfer_unit == 0 ? 1 : s.device.transfer_unit; }

bool read_sector(Session& s, uint32_t sector, std::vector<uint8_t>& b) {
    const uint32_t unit = unit_of(s);
    b.assign(size_t{unit} * kSectorSize, 0);
    return s.device.handle &&
           sector_read(s, *s.device.handle, sector, unit, b.data()) == unit * kSectorSize;
}

// A deleted partition selected for restoring, with the span the restore writes.
struct Selected {
    size_t index;
    uint64_t first;
    uint64_t last;
};

bool waiting_restore(const DiagnosticResult& r) {
    return r.check_code == kRestoreCheckCode && r.selected && r.severity >= 2 &&
           (!r.repaired || r.repair_failed);
}

std::vector<Selected> selected_restores(const Session& s) {
    std::vector<Selected> out;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    const auto& items = s.diag.results.items;
    for (size_t i = 0; i < items.size(); ++i)
        if (waiting_restore(items[i]))
            out.push_back({i, items[i].sector, items[i].sector + items[i].parameter4});
    return out;
}

bool served_by_any(const Session& s, uint64_t first) {
    return std::any_of(s.diag.table_sectors.begin(), s.diag.table_sectors.end(),
                       [first](uint32_t e) { return restore_table_serves(e, first); });
}

bool intersects(uint64_t a_first, uint64_t a_last, uint64_t b_first, uint64_t b_last) {
    return a_first <= b_last && b_first <= a_last;
}

void warn(Session& s, const char* text) {
    ui_inform(s.ui, text, "Warning", Icon::warning);
    update_selection_status(s);
}

std::optional<DiagnosticResult> result_copy(const Session& s, size_t index) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    if (index >= s.diag.results.items.size()) return std::nullopt;
    return s.diag.results.items[index];
}

RestoreOutcome failed_with(RestoreOutcome out, SectorChange c, const char* reason) {
    if (c == SectorChange::rollback_failed) {
        out.rollback_failed = true;
        return out;
    }
    out.failed = true;
    if (c == SectorChange::not_written) out.failure_reason = "a partition table could not be written to the disk.";
    else if (c == SectorChange::refused) out.failure_reason = "the sector may not be written on this drive.";
    else out.failure_reason = reason;
    return out;
}

}  // namespace

SectorChange repair_change_sector(Session& s, RollbackFile* rollback, uint32_t sector, int32_t tag,
                                  bool keep_sector_in_after,
                                  const std::function<bool(uint8_t*)>& change, std::string* refusal,
                                  const GptWritePermit& permit) {
    const uint32_t unit = unit_of(s);
    const size_t bytes = size_t{unit} * kSectorSize;
    AlignedBuffer buffer(bytes);
    if (!s.device.handle || sector_read(s, *s.device.handle, sector, unit, buffer.data()) != bytes)
        return SectorChange::not_read;
    if (!change(buffer.data())) return SectorChange::unchanged;
    if (std::string why = write_guard(s, sector, unit, permit); !why.empty()) {
        if (refusal) *refusal = why;
        return SectorChange::refused;
    }
    // The before-image must be on stable storage before the disk is touched.
    AlignedBuffer before(bytes);
    if (sector_read(s, *s.device.handle, sector, unit, before.data()) != bytes)
        return SectorChange::not_read;
    if (!rollback_write_record(rollback, sector, unit, tag, before.data()))
        return SectorChange::rollback_failed;
    rollback_note_sector_zero(rollback, sector, buffer.data());
    const bool written = sector_write(s, *s.device.handle, sector, unit, buffer.data()) == unit;
    // Written or not, the pair stays whole so that the rollback file can still be walked.
    rollback_write_record(rollback, keep_sector_in_after ? sector : 0, unit, tag, buffer.data());
    return written ? SectorChange::done : SectorChange::not_written;
}

bool restore_table_serves(uint32_t table, uint64_t first) {
    // The master boot record is the primary table: a partition behind it is a primary one.
    return table != 0 && first > table && first - table <= kRestoreServeWindow;
}

bool check_restore_overlaps(Session& s) {
    const std::vector<Selected> sel = selected_restores(s);
    // A FAT volume's size as found counts its sectors, so a volume that fills its gap seems to
    // reach the first sector of the next; its restore ends it one sector earlier.
    auto touching = [](const Selected& a, const Selected& b) { return a.first < b.first && a.last == b.first; };
    for (const Selected& i : sel)
        for (const Selected& j : sel)
            if (i.index != j.index && intersects(i.first, i.last, j.first, j.last) && !touching(i, j) &&
                !touching(j, i)) {
                update_selection_status(s);
                ui_inform(s.ui, kRestoreOverlapSelectedText, "Warning", Icon::warning);
                return false;
            }
    for (size_t r = 1; r < s.partitions.size(); ++r) {
        const PartitionRecord& p = s.partitions[r];
        if (p.lost) continue;
        // The protective entry of a GUID table that is lost: the volumes go into a new GUID
        // table behind it, not beside it.
        if (s.layout.gpt && p.type == 0xEE) continue;
        for (const Selected& j : sel) {
            // A partition inside the extended partition goes into its chain when a known table
            // serves it; otherwise it would become a primary entry overlapping it.
            if (p.is_extended && served_by_any(s, j.first)) continue;
            if (intersects(j.first, j.last, p.start, p.end)) {
                warn(s, kRestoreOverlapExistingText);
                return false;
            }
        }
    }
    return true;
}

bool check_primary_room(Session& s) {
    std::vector<uint8_t> b;
    if (!read_sector(s, 0, b)) return true;  // the restore itself reports the device
    int used = 0;
    bool link = false;
    // A sector 0 without the signature holds no partitions (data written over the disk's
    // start, say): the restore writes a fresh table there, with every entry free.
    for (int i = 0; i < 4 && has_signature(b.data()); ++i) {
        if (entry_type(b.data(), i) != 0) ++used;
        if (is_link_type(entry_type(b.data(), i))) link = true;
    }
    bool served = false;
    for (const Selected& j : selected_restores(s)) served = served || served_by_any(s, j.first);
    if (used > 4 || (served && !link && used == 4)) {
        warn(s, kRestoreOverlapExistingText);
        return false;
    }
    return true;
}

namespace {

// The sectors a plan has changed so far, over the disk as it is: later restores of the same
// run are planned on the tables the earlier ones leave.
struct PlannedSectors {
    Session& s;
    std::map<uint32_t, std::vector<uint8_t>> changed;

    bool read(uint32_t sector, std::vector<uint8_t>& b) {
        if (auto it = changed.find(sector); it != changed.end()) {
            b = it->second;
            return true;
        }
        return read_sector(s, sector, b);
    }
};

// A sector about to receive entries: one without the signature is no table for any reader (ours
// and the kernel's included), so its entry bytes are not taken for entries, and it gets the
// boot-code template and the signature.
void prepare_table(uint8_t* b) {
    if (has_signature(b)) return;
    std::memcpy(b, kMbrBootCode, kMbrCodeSize);
    std::memset(b + kTableOffset, 0, 4 * kEntrySize);
    b[510] = 0x55;
    b[511] = 0xAA;
}

// The first sectors of the partitions the tables list, as the layout reads them: the master
// boot record and the chain of its extended entry, each table only with its signature; with
// the sectors of the chain's tables.
struct Listing {
    std::vector<uint64_t> starts;
    std::vector<uint64_t> tables;
};

Listing listed(PlannedSectors& d) {
    Listing out;
    std::vector<uint8_t> b;
    if (!d.read(0, b) || !has_signature(b.data())) return out;
    uint64_t base = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t t = entry_type(b.data(), i);
        if (t == 0) continue;
        if (is_link_type(t)) {
            if (base == 0) base = entry_first(b.data(), i);
        } else {
            out.starts.push_back(entry_first(b.data(), i));
        }
    }
    uint64_t cur = base;
    for (int steps = 0; cur != 0 && cur <= 0xFFFFFFFFull && steps < 64; ++steps) {
        if (!d.read(static_cast<uint32_t>(cur), b) || !has_signature(b.data())) break;
        out.tables.push_back(cur);
        uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t t = entry_type(b.data(), i);
            if (t == 0) continue;
            if (is_link_type(t)) {
                if (next == 0) next = base + entry_first(b.data(), i);
            } else {
                out.starts.push_back(cur + entry_first(b.data(), i));
            }
        }
        cur = next;
    }
    return out;
}

std::vector<uint64_t> listed_starts(PlannedSectors& d) { return listed(d).starts; }

// The first sector after `first` that another partition or a table of the chain holds.
uint64_t next_used(PlannedSectors& d, uint64_t first) {
    const Listing l = listed(d);
    uint64_t next = UINT64_MAX;
    for (const std::vector<uint64_t>* v : {&l.starts, &l.tables})
        for (uint64_t at : *v)
            if (at > first) next = std::min(next, at);
    return next;
}

bool is_listed(PlannedSectors& d, uint64_t first) {
    const std::vector<uint64_t> starts = listed_starts(d);
    return std::find(starts.begin(), starts.end(), first) != starts.end();
}

// The sector after the last one that the chain starting at table e claims, with e as the
// extended partition's base: the whole chain has to lie inside the extended entry.
uint64_t chain_end(PlannedSectors& d, uint32_t e) {
    uint64_t end = e + 1;
    uint64_t cur = e;
    std::vector<uint8_t> b;
    for (int steps = 0; cur <= 0xFFFFFFFFull && steps < 64; ++steps) {
        if (!d.read(static_cast<uint32_t>(cur), b) || !has_signature(b.data())) break;
        uint64_t next = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t t = entry_type(b.data(), i);
            if (t == 0 || entry_count(b.data(), i) == 0) continue;
            const uint64_t at = is_link_type(t) ? uint64_t{e} + entry_first(b.data(), i)
                                                : cur + entry_first(b.data(), i);
            end = std::max(end, at + entry_count(b.data(), i));
            if (is_link_type(t) && next == 0) next = at;
        }
        if (next <= cur) break;
        cur = next;
    }
    return end;
}

void plan_write(PlannedSectors& d, RestorePlan& plan, uint32_t sector, std::vector<uint8_t> bytes) {
    d.changed[sector] = bytes;
    plan.writes.push_back({sector, std::move(bytes)});
}

// Sector 0 as the earlier planned writes leave it; false, with the device not ready, when it
// cannot be read.
bool plan_read_mbr(PlannedSectors& d, RestorePlan& plan, std::vector<uint8_t>& mbr) {
    if (d.read(0, mbr)) return true;
    plan.device_ready = false;
    return false;
}

RestorePlan refused_with(RestorePlan plan, std::string reason) {
    plan.reason = std::move(reason);
    return plan;
}

// Behind table sector e: linked into the extended chain, or with a new extended entry in the
// master boot record when there is none.
RestorePlan plan_logical(PlannedSectors& d, uint32_t e, uint64_t first, uint64_t extent, uint8_t type) {
    RestorePlan plan;
    std::vector<uint8_t> mbr;
    if (!plan_read_mbr(d, plan, mbr)) return plan;
    prepare_table(mbr.data());
    const int base_entry = first_link(mbr.data());
    const uint32_t base = base_entry < 0 ? 0 : entry_first(mbr.data(), base_entry);
    const uint64_t end = first + extent + 1;  // the sector after the partition

    if (base == 0) {
        const int slot = first_free(mbr.data());
        if (slot < 0) {
            plan.warning = kRestoreTableFullText;
            return plan;
        }
        // The tables behind e still link the logical drives after it: they come back with it,
        // as far as the disk reaches.
        const uint64_t disk_end = uint64_t{d.s.device.highest_sector} + 1;
        const uint64_t last = std::max(end, std::min(chain_end(d, e), disk_end));
        if (last > 0xFFFFFFFFull + uint64_t{e})
            return refused_with(plan, "the extended partition would reach beyond the sectors a partition table can address.");
        fill_entry(mbr.data(), slot, 0x05, e, static_cast<uint32_t>(last - e));
        plan_write(d, plan, 0, mbr);
    } else {
        // Walk the chain to the table that is to link to e.
        uint32_t cur = base, l = 0;
        int slot = -1;
        std::vector<uint8_t> b;
        for (int steps = 0;; ++steps) {
            if (steps > 64 || !d.read(cur, b))
                return refused_with(plan, "the extended partition chain could not be read.");
            prepare_table(b.data());
            const int link = first_link(b.data());
            if (link >= 0 && entry_first(b.data(), link) != 0) {
                l = entry_first(b.data(), link);
                if (uint64_t{base} + l > e) {
                    slot = link;
                    break;
                }
                cur = base + l;
                continue;
            }
            l = 0;
            slot = first_free(b.data());
            break;
        }
        const uint32_t k = slot >= 0 && l != 0 ? entry_count(b.data(), slot) : 0;
        if (e != cur) {
            if (slot < 0) return refused_with(plan, "the extended partition chain has no free entry to link the partition.");
            fill_entry(b.data(), slot, 0x05, e - base, static_cast<uint32_t>(first + extent - e));
            plan_write(d, plan, cur, b);
        }
        // The extended partition grows to hold the partition.
        std::vector<uint8_t> m;
        if (d.read(0, m)) {
            const int link = first_link(m.data());
            const uint64_t start = link < 0 ? 0 : entry_first(m.data(), link);
            if (link >= 0 && end > start + entry_count(m.data(), link)) {
                put_le32(entry_at(m.data(), link) + 12, static_cast<uint32_t>(end - start));
                plan_write(d, plan, 0, m);
            }
        }
        // e keeps the link on to the tables after it.
        std::vector<uint8_t> t;
        if (!d.read(e, t)) return refused_with(plan, "the new extended table could not be read.");
        prepare_table(t.data());
        const bool link_needed = l != 0 && uint64_t{base} + l > e;
        int part = -1;
        for (int i = 0; i < 4 && part < 0; ++i)
            if (entry_type(t.data(), i) == type) part = i;
        if (part < 0) part = first_free(t.data());
        int link_slot = -1;
        if (link_needed) {
            link_slot = first_link(t.data());
            if (link_slot < 0) link_slot = first_free(t.data(), part);
        }
        if (part < 0 || (link_needed && link_slot < 0))
            return refused_with(plan, "the extended table has no free entry for the partition.");
        fill_entry(t.data(), part, type, static_cast<uint32_t>(first - e), static_cast<uint32_t>(extent + 1));
        if (link_needed)
            fill_entry(t.data(), link_slot,
                       is_link_type(entry_type(t.data(), link_slot)) ? entry_type(t.data(), link_slot) : 0x05, l, k);
        plan_write(d, plan, e, t);
        return plan;
    }

    std::vector<uint8_t> t;
    if (!d.read(e, t)) return refused_with(plan, "the new extended table could not be read.");
    prepare_table(t.data());
    int part = -1;
    for (int i = 0; i < 4 && part < 0; ++i)
        if (entry_type(t.data(), i) == type) part = i;
    if (part < 0) part = first_free(t.data());
    if (part < 0) return refused_with(plan, "the extended table has no free entry for the partition.");
    fill_entry(t.data(), part, type, static_cast<uint32_t>(first - e), static_cast<uint32_t>(extent + 1));
    plan_write(d, plan, e, t);
    return plan;
}

RestorePlan plan_primary(PlannedSectors& d, const DiagnosticResult& r, uint64_t first, uint64_t extent,
                         uint8_t type) {
    RestorePlan plan;
    std::vector<uint8_t> mbr;
    if (!plan_read_mbr(d, plan, mbr)) return plan;
    prepare_table(mbr.data());
    if (first_free(mbr.data()) < 0) {
        plan.warning = kRestoreTableFullText;
        return plan;
    }
    // Inside the extended partition, a primary entry would claim the sectors of its chain.
    if (const int link = first_link(mbr.data()); link >= 0) {
        const uint64_t start = entry_first(mbr.data(), link);
        const uint64_t count = entry_count(mbr.data(), link);
        if (count > 0 && intersects(first, first + extent, start, start + count - 1)) {
            plan.warning = kRestoreOverlapExistingText;
            return plan;
        }
    }
    const uint64_t table = r.parameter1;
    if (table > first || table > 0xFFFFFFFFull)
        return refused_with(plan, "the partition table named for the partition lies behind it.");
    std::vector<uint8_t> t;
    if (!d.read(static_cast<uint32_t>(table), t)) {
        if (table == 0) plan.device_ready = false;
        return refused_with(plan, "the partition table could not be read.");
    }
    prepare_table(t.data());
    const int slot = first_free(t.data());
    if (slot < 0) {
        plan.warning = kRestoreTableFullText;
        return plan;
    }
    // First sectors in a table other than the master boot record are relative to it.
    fill_entry(t.data(), slot, type, static_cast<uint32_t>(first - table), static_cast<uint32_t>(extent + 1));
    plan_write(d, plan, static_cast<uint32_t>(table), t);

    if (r.parameter2 == kLostMarkDataScan) {
        std::vector<uint8_t> backup;
        if (!d.read(static_cast<uint32_t>(first + extent), backup))
            return refused_with(RestorePlan{}, "the backup boot sector could not be read.");
        plan_write(d, plan, static_cast<uint32_t>(first), backup);
    }
    return plan;
}

// The disk's GUID partition table as the restores planned so far leave it.
GptDisk planned_gpt(PlannedSectors& d) {
    if (unit_of(d.s) != 1) return {};
    const GptSectorReader read = [&d](uint64_t lba, uint32_t count, uint8_t* out) {
        std::vector<uint8_t> b;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = lba + i;
            if (at > 0xFFFFFFFFull) {
                if (!d.s.device.handle || sector_read(d.s, *d.s.device.handle, at, 1, out + size_t{i} * kSectorSize) != kSectorSize)
                    return false;
                continue;
            }
            if (!d.read(static_cast<uint32_t>(at), b)) return false;
            std::memcpy(out + size_t{i} * kSectorSize, b.data(), kSectorSize);
        }
        return true;
    };
    return gpt_read(read, gpt_device_sectors(d.s));
}

// Whether the partitions of the disk are the GUID table's: a protective entry in the master
// boot record and a copy of the table to trust.
bool gpt_lists_partitions(PlannedSectors& d, GptDisk& g) {
    std::vector<uint8_t> mbr;
    if (!d.read(0, mbr) || !gpt_protective_entry(mbr.data())) return false;
    g = planned_gpt(d);
    return g.primary.usable() || g.backup.usable();
}

// The label in a FAT boot sector's extended parameter block, or empty (NTFS keeps its label
// in a file, not in the boot sector).
std::string fat_label(const uint8_t* b) {
    if (std::memcmp(b + 82, "FAT32", 5) == 0 && b[66] == 0x29) return std::string(reinterpret_cast<const char*>(b + 71), 11);
    if (std::memcmp(b + 54, "FAT1", 4) == 0 && b[38] == 0x29) return std::string(reinterpret_cast<const char*>(b + 43), 11);
    return {};
}

GptGuid fresh_guid(Session& s) {
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
        const uint32_t v = s.random.next();
        std::memcpy(bytes + 4 * i, &v, 4);
    }
    return gpt_random_guid(bytes);
}

// Whether the disk's table, as it stands before the run's restores, has an entry starting at
// `first`.
bool gpt_entry_on_disk(Session& s, uint64_t first) {
    const std::shared_ptr<const GptDisk> g = gpt_device_table(s);
    return std::any_of(g->entries.begin(), g->entries.end(), [first](const GptEntry& e) { return e.first_lba == first; });
}

// A deleted partition of a GPT disk comes back as a new basic-data entry in both copies of the
// table, ending before the next entry and inside the usable sectors.
RestorePlan plan_gpt(PlannedSectors& d, const DiagnosticResult& r, const GptDisk& g) {
    RestorePlan plan;
    plan.gpt_table = true;
    const uint64_t first = r.sector;
    const uint64_t extent = r.parameter4;
    const GptHeader& h = g.primary.usable() ? g.primary : g.backup;
    uint64_t boundary = h.last_usable + 1;
    for (const GptEntry& e : g.entries) {
        if (e.first_lba == first) {
            // Listed by a restore planned before this one, there is nothing left to write; listed
            // on the disk already, there was nothing to restore, and saying it was restored
            // would report a success that wrote nothing.
            if (gpt_entry_on_disk(d.s, first))
                return refused_with(plan, "the GUID partition table already lists a partition at this sector.");
            plan.listed = true;
            return plan;
        }
        if (e.first_lba < first && first <= e.last_lba) {
            plan.warning = kRestoreOverlapExistingText;
            return plan;
        }
        if (e.first_lba > first) boundary = std::min(boundary, e.first_lba);
    }
    // A volume found behind this one bounds it as an entry does: a FAT volume that fills its gap
    // seems to reach the first sector of the next.
    for (const PartitionRecord& p : d.s.partitions)
        if (p.lost && p.start > first) boundary = std::min(boundary, p.start);
    if (first < h.first_usable || first >= boundary)
        return refused_with(plan, "the partition lies outside the usable sectors of the GUID partition table.");
    // As for the MBR: a volume that fills its gap ends one sector before what follows it.
    if (first + extent > boundary) {
        plan.warning = kRestoreOverlapExistingText;
        return plan;
    }
    std::vector<uint8_t> boot;
    const std::string label = d.read(static_cast<uint32_t>(first), boot) ? fat_label(boot.data()) : std::string();
    const uint64_t last = std::min(first + extent, boundary - 1);
    std::string reason;
    const GptWrites writes = gpt_entry_add(g, {first, last, fresh_guid(d.s), label}, &reason);
    if (writes.empty()) return refused_with(plan, reason);
    for (const GptSectorWrite& w : writes)
        if (w.lba > 0xFFFFFFFFull)
            return refused_with(plan, "the backup GUID partition table lies beyond the sectors a repair can write.");
    for (const GptSectorWrite& w : writes) plan_write(d, plan, static_cast<uint32_t>(w.lba), w.bytes);
    return plan;
}

// Whether sector 0 still protects a GUID table of which neither copy is left (both headers
// wiped): the partitions are the GUID table's, but there is no table to enter them into.
bool gpt_table_lost(PlannedSectors& d) {
    std::vector<uint8_t> mbr;
    if (!d.read(0, mbr) || !gpt_protective_entry(mbr.data())) return false;
    const GptDisk g = planned_gpt(d);
    return !g.primary.usable() && !g.backup.usable();
}

// A new, empty GUID table with the volume entered into it: the restores that follow find the
// table and add theirs, so the volumes found come back as GUID partitions rather than as MBR
// entries the protective entry overlaps.
RestorePlan plan_gpt_new_table(PlannedSectors& d, const DiagnosticResult& r) {
    RestorePlan plan;
    plan.gpt_table = true;
    const GptWrites table = gpt_table_new(gpt_device_sectors(d.s), fresh_guid(d.s));
    if (table.empty()) return refused_with(plan, "the disk is too small to hold a GUID partition table.");
    for (const GptSectorWrite& w : table)
        if (w.lba > 0xFFFFFFFFull)
            return refused_with(plan, "the backup GUID partition table lies beyond the sectors a repair can write.");
    PlannedSectors trial = d;
    for (const GptSectorWrite& w : table) trial.changed[static_cast<uint32_t>(w.lba)] = w.bytes;
    const GptDisk g = planned_gpt(trial);
    RestorePlan entry = plan_gpt(trial, r, g);
    if (entry.refused() || entry.listed || !entry.device_ready) return entry;
    // Each sector once, with its final bytes, in the order the table is laid down (the backup
    // first): the entry's sectors are the table's array and headers again.
    for (const GptSectorWrite& w : table) plan.writes.push_back({static_cast<uint32_t>(w.lba), w.bytes});
    for (RestoreSectorWrite& w : entry.writes) {
        const auto same = std::find_if(plan.writes.begin(), plan.writes.end(),
                                       [&w](const RestoreSectorWrite& t) { return t.sector == w.sector; });
        if (same != plan.writes.end()) same->bytes = std::move(w.bytes);
        else plan.writes.push_back(std::move(w));
    }
    d.changed = std::move(trial.changed);
    return plan;
}

RestorePlan plan_one(PlannedSectors& d, const DiagnosticResult& r) {
    RestorePlan plan;
    const uint64_t first = r.sector;
    const uint64_t extent = r.parameter4;
    const uint8_t type = static_cast<uint8_t>(r.parameter3);
    if (first > 0xFFFFFFFFull || first + extent > 0xFFFFFFFFull)
        return refused_with(plan, "the partition lies beyond the sectors a partition table can address.");
    std::vector<uint8_t> mbr;
    if (!plan_read_mbr(d, plan, mbr)) return plan;
    if (GptDisk g; gpt_lists_partitions(d, g)) return plan_gpt(d, r, g);
    if (gpt_table_lost(d)) return plan_gpt_new_table(d, r);
    // An earlier restore brought back the chain that holds it: entering it again would give
    // two devices over one file system.
    if (is_listed(d, first)) {
        plan.listed = true;
        return plan;
    }
    // The nearest known table below the partition is the one whose chain it belongs to.
    std::vector<uint32_t> tables = d.s.diag.table_sectors;
    std::sort(tables.begin(), tables.end());
    std::optional<uint32_t> serving;
    for (uint32_t e : tables)
        if (restore_table_serves(e, first)) serving = e;
    auto attempt = [&](PlannedSectors& trial, uint64_t span) {
        return serving ? plan_logical(trial, *serving, first, span, type) : plan_primary(trial, r, first, span, type);
    };
    PlannedSectors trial = d;
    plan = attempt(trial, extent);
    if (!plan.device_ready || plan.refused()) return plan;
    // A FAT boot sector's total counts its sectors, not its last one: a volume that fills its
    // partition would claim the next table or partition by one sector. It ends before them.
    // Anything deeper inside is another partition's: the restore would make them share sectors.
    if (const uint64_t next = next_used(trial, first); next <= first + extent) {
        if (next < first + extent) {
            RestorePlan overlap;
            overlap.warning = kRestoreOverlapExistingText;
            return overlap;
        }
        trial.changed = d.changed;
        plan = attempt(trial, extent - 1);
        if (!plan.device_ready || plan.refused()) return plan;
    }
    if (!is_listed(trial, first))
        return refused_with(RestorePlan{}, "the partition tables would not list the partition after the restore.");
    d.changed = std::move(trial.changed);
    return plan;
}

std::string refusal_text(const DiagnosticResult& r, const RestorePlan& plan) {
    if (plan.warning) return plan.warning;
    return text_format("Unable to recover the deleted partition at sector %lld because %s",
                       static_cast<long long>(r.sector), plan.reason.c_str());
}

}  // namespace

RestorePlan restore_plan(Session& s, size_t index) {
    const std::optional<DiagnosticResult> r = result_copy(s, index);
    if (!r) return {};
    PlannedSectors d{s, {}};
    return plan_one(d, *r);
}

namespace {

// Plans every selected restore in the order of their start sectors, each on the tables the ones
// before leave, and gives each plan to `visit` until it returns false.
template <typename F>
void plan_selected_restores(Session& s, F visit) {
    std::vector<Selected> sel = selected_restores(s);
    std::sort(sel.begin(), sel.end(), [](const Selected& a, const Selected& b) { return a.first < b.first; });
    PlannedSectors d{s, {}};
    for (const Selected& j : sel) {
        const std::optional<DiagnosticResult> r = result_copy(s, j.index);
        // The run leaves a failed restore as it is, so the plan does too.
        if (!r || r->repaired) continue;
        if (!visit(*r, plan_one(d, *r))) return;
    }
}

}  // namespace

bool check_restore_plan(Session& s) {
    bool ok = true;
    plan_selected_restores(s, [&](const DiagnosticResult& r, const RestorePlan& plan) {
        if (!plan.device_ready) return false;  // the run reports the device
        if (!plan.refused()) return true;
        ui_inform(s.ui, refusal_text(r, plan), "Warning", Icon::warning);
        update_selection_status(s);
        ok = false;
        return false;
    });
    return ok;
}

uint64_t restore_planned_pairs(Session& s) {
    uint64_t pairs = 0;
    plan_selected_restores(s, [&](const DiagnosticResult&, const RestorePlan& plan) {
        if (!plan.refused()) pairs += plan.writes.size();
        return true;
    });
    return pairs;
}

RestoreOutcome restore_partition(Session& s, size_t index, RollbackFile* rollback) {
    RestoreOutcome out;
    const std::optional<DiagnosticResult> r = result_copy(s, index);
    if (!r) return out;
    const RestorePlan plan = restore_plan(s, index);
    if (!plan.device_ready) {
        out.device_ready = false;
        return out;
    }
    if (plan.warning) {
        s.ui.status_close();
        warn(s, plan.warning);
        out.refused = true;
        return out;
    }
    if (plan.refused()) {
        out.failed = true;
        out.failure_reason = plan.reason;
        return out;
    }
    GptWrites gpt_change;
    if (plan.gpt_table)
        for (const RestoreSectorWrite& w : plan.writes) gpt_change.push_back({w.sector, w.bytes});
    const GptWritePermit permit{plan.gpt_table ? &gpt_change : nullptr, 0};
    for (const RestoreSectorWrite& w : plan.writes) {
        const SectorChange c = repair_change_sector(s, rollback, w.sector, kRestoreCheckCode, true, [&](uint8_t* t) {
            std::memcpy(t, w.bytes.data(), w.bytes.size());
            return true;
        }, nullptr, permit);
        if (c == SectorChange::not_read && w.sector == 0) {
            out.device_ready = false;
            return out;
        }
        if (c != SectorChange::done) return failed_with(out, c, "a partition table could not be read.");
    }
    out.restored = true;
    return out;
}

}  // namespace halvora
