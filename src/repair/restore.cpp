#include "repair/restore.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/sector_device.h"
#include "platform/backend.h"
#include "repair/boot_code.h"
#include "repair/rollback_file.h"
#include "repair/write_guard.h"
#include "structures/boot_sector.h"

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

void make_table_sector(uint8_t* b) {
    if (has_signature(b)) return;
    std::memcpy(b, kMbrBootCode, kMbrCodeSize);
    b[510] = 0x55;
    b[511] = 0xAA;
}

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
                                  const std::function<bool(uint8_t*)>& change, std::string* refusal) {
    const uint32_t unit = unit_of(s);
    const size_t bytes = size_t{unit} * kSectorSize;
    AlignedBuffer buffer(bytes);
    if (!s.device.handle || sector_read(s, *s.device.handle, sector, unit, buffer.data()) != bytes)
        return SectorChange::not_read;
    if (!change(buffer.data())) return SectorChange::unchanged;
    if (std::string why = write_guard(s, sector, unit); !why.empty()) {
        if (refusal) *refusal = why;
        return SectorChange::refused;
    }
    // The before-image must be on stable storage before the disk is touched.
    AlignedBuffer before(bytes);
    if (sector_read(s, *s.device.handle, sector, unit, before.data()) != bytes)
        return SectorChange::not_read;
    if (!rollback_write_record(rollback, sector, unit, tag, before.data()))
        return SectorChange::rollback_failed;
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
    for (const Selected& i : sel)
        for (const Selected& j : sel)
            if (i.index != j.index && intersects(i.first, i.last, j.first, j.last)) {
                update_selection_status(s);
                ui_inform(s.ui, kRestoreOverlapSelectedText, "Warning", Icon::warning);
                return false;
            }
    for (size_t r = 1; r < s.partitions.size(); ++r) {
        const PartitionRecord& p = s.partitions[r];
        if (p.lost) continue;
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
    for (int i = 0; i < 4; ++i) {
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

RestoreOutcome insert_logical(Session& s, RollbackFile* rollback, uint32_t e, uint64_t first,
                              uint64_t extent, uint8_t type) {
    RestoreOutcome out;
    std::vector<uint8_t> b;
    if (!read_sector(s, 0, b)) return failed_with(out, SectorChange::not_read, "the master boot record could not be read.");
    const int base_entry = first_link(b.data());
    const uint32_t base = base_entry < 0 ? 0 : entry_first(b.data(), base_entry);

    // Walk the chain to the table that is to link to e.
    uint32_t cur = base, l = 0, k = 0;
    int slot = -1;
    for (int steps = 0;; ++steps) {
        if (steps > 200 || !read_sector(s, cur, b))
            return failed_with(out, SectorChange::not_read, "the extended partition chain could not be read.");
        const int link = first_link(b.data());
        if (link >= 0) {
            l = entry_first(b.data(), link);
            k = entry_count(b.data(), link);
            if (uint64_t{base} + l > e) {
                slot = link;
                break;
            }
            cur = base + l;
            continue;
        }
        l = 0;
        k = 0;
        slot = first_free(b.data());
        break;
    }
    if (e != cur && slot < 0) {
        out.failed = true;
        out.failure_reason = "the extended partition chain has no free entry to link the partition.";
        return out;
    }

    // Decide e's entries before anything is written.
    const bool link_needed = l != 0 && uint64_t{base} + l > e;
    auto plan_e = [&](const uint8_t* t, int& part, int& link_slot) {
        part = -1;
        for (int i = 0; i < 4 && part < 0; ++i)
            if (entry_type(t, i) == type) part = i;
        if (part < 0) part = first_free(t);
        link_slot = -1;
        if (link_needed) {
            link_slot = first_link(t);
            if (link_slot < 0) link_slot = first_free(t, part);
        }
        return part >= 0 && (!link_needed || link_slot >= 0);
    };
    {
        std::vector<uint8_t> t;
        if (!read_sector(s, e, t)) return failed_with(out, SectorChange::not_read, "the new extended table could not be read.");
        if (!has_signature(t.data())) std::memset(t.data() + kTableOffset, 0, 4 * kEntrySize);
        int part = -1, link_slot = -1;
        if (!plan_e(t.data(), part, link_slot)) {
            out.failed = true;
            out.failure_reason = "the extended table has no free entry for the partition.";
            return out;
        }
    }

    if (e != cur) {
        const SectorChange c = repair_change_sector(s, rollback, cur, kRestoreCheckCode, true, [&](uint8_t* t) {
            fill_entry(t, slot, 0x05, e - base, static_cast<uint32_t>(first + extent - e));
            return true;
        });
        if (c != SectorChange::done) return failed_with(out, c, "the extended partition chain could not be read.");
    }

    const uint64_t end = first + extent + 1;
    const SectorChange grow = repair_change_sector(s, rollback, 0, kRestoreCheckCode, true, [&](uint8_t* t) {
        const int link = first_link(t);
        if (link < 0) return false;
        const uint64_t start = entry_first(t, link);
        if (end <= start + entry_count(t, link)) return false;
        put_le32(entry_at(t, link) + 12, static_cast<uint32_t>(end - start));
        return true;
    });
    if (grow != SectorChange::done && grow != SectorChange::unchanged && grow != SectorChange::not_read)
        return failed_with(out, grow, "");

    const SectorChange c = repair_change_sector(s, rollback, e, kRestoreCheckCode, true, [&](uint8_t* t) {
        if (!has_signature(t)) {
            make_table_sector(t);
            std::memset(t + kTableOffset, 0, 4 * kEntrySize);
        }
        int part = -1, link_slot = -1;
        if (!plan_e(t, part, link_slot)) return false;
        fill_entry(t, part, type, static_cast<uint32_t>(first - e), static_cast<uint32_t>(extent + 1));
        if (link_needed) fill_entry(t, link_slot, is_link_type(entry_type(t, link_slot)) ? entry_type(t, link_slot) : 0x05, l, k);
        return true;
    });
    if (c != SectorChange::done)
        return failed_with(out, c, "the new extended table could not be written.");
    out.restored = true;
    return out;
}

RestoreOutcome restore_partition(Session& s, size_t index, RollbackFile* rollback) {
    RestoreOutcome out;
    const std::optional<DiagnosticResult> r = result_copy(s, index);
    if (!r) return out;
    std::vector<uint8_t> mbr;
    if (!read_sector(s, 0, mbr)) {
        out.device_ready = false;
        return out;
    }
    const uint64_t first = r->sector;
    const uint64_t extent = r->parameter4;
    const uint8_t type = static_cast<uint8_t>(r->parameter3);
    if (first > 0xFFFFFFFFull || first + extent > 0xFFFFFFFFull) {
        out.failed = true;
        out.failure_reason = "the partition lies beyond the sectors a partition table can address.";
        return out;
    }
    const int free_entry = first_free(mbr.data());

    // The nearest known table below the partition is the one whose chain it belongs to.
    std::sort(s.diag.table_sectors.begin(), s.diag.table_sectors.end());
    std::optional<uint32_t> serving;
    for (uint32_t e : s.diag.table_sectors)
        if (restore_table_serves(e, first)) serving = e;
    if (serving) return insert_logical(s, rollback, *serving, first, extent, type);

    if (free_entry < 0) {
        s.ui.status_close();
        warn(s, kRestoreTableFullText);
        out.refused = true;
        return out;
    }
    // Inside the extended partition, a primary entry would claim the sectors of its chain.
    if (const int link = first_link(mbr.data()); link >= 0) {
        const uint64_t start = entry_first(mbr.data(), link);
        const uint64_t count = entry_count(mbr.data(), link);
        if (count > 0 && intersects(first, first + extent, start, start + count - 1)) {
            s.ui.status_close();
            warn(s, kRestoreOverlapExistingText);
            out.refused = true;
            return out;
        }
    }

    const uint64_t table = r->parameter1;
    if (table > first || table > 0xFFFFFFFFull) {
        out.failed = true;
        out.failure_reason = "the partition table named for the partition lies behind it.";
        return out;
    }
    bool full = false;
    const SectorChange c = repair_change_sector(
        s, rollback, static_cast<uint32_t>(table), kRestoreCheckCode, true, [&](uint8_t* t) {
            if (!has_signature(t)) {
                make_table_sector(t);
                std::memset(t + kTableOffset, 0, 4 * kEntrySize);
            }
            const int slot = first_free(t);
            if (slot < 0) {
                full = true;
                return false;
            }
            // First sectors in a table other than the master boot record are relative to it.
            fill_entry(t, slot, type, static_cast<uint32_t>(first - table), static_cast<uint32_t>(extent + 1));
            return true;
        });
    if (full) {
        s.ui.status_close();
        warn(s, kRestoreTableFullText);
        out.refused = true;
        return out;
    }
    if (c == SectorChange::not_read && table == 0) {
        out.device_ready = false;
        return out;
    }
    if (c != SectorChange::done) return failed_with(out, c, "the partition table could not be read.");

    if (r->parameter2 == kLostMarkDataScan) {
        std::vector<uint8_t> backup;
        if (!read_sector(s, static_cast<uint32_t>(first + extent), backup)) {
            out.failed = true;
            out.failure_reason = "the backup boot sector could not be read.";
            return out;
        }
        const SectorChange copy = repair_change_sector(
            s, rollback, static_cast<uint32_t>(first), kRestoreCheckCode, true, [&](uint8_t* t) {
                std::memcpy(t, backup.data(), backup.size());
                return true;
            });
        if (copy != SectorChange::done) return failed_with(out, copy, "the boot sector could not be read.");
    }
    out.restored = true;
    return out;
}

}  // namespace halvora
