#include "repair/repair_engine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/drive_list.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/clock.h"
#include "repair/boot_disk.h"
#include "repair/chain_link.h"
#include "repair/content_guard.h"
#include "repair/gpt_repair.h"
#include "repair/interrupt.h"
#include "repair/rebuild.h"
#include "repair/restore.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/serial_repair.h"
#include "repair/system_drive.h"
#include "repair/write_guard.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"

namespace halvora {

namespace {

constexpr const char* kBusyText =
    "Another operation is in progress.\r\nPlease wait for it to complete before scanning a drive.";
constexpr const char* kNothingSelectedTail =
    " : No errors or deleted drives have been selected for repair.";
constexpr const char* kRollbackDisabledText =
    "Rollback has been disabled. You will not be able to reverse any changes once these have "
    "been committed to the drive.  Are you sure you want to proceed?";
constexpr const char* kAdviceText =
    "It is recommended that the data should be recovered with Tressel's Varnic Professional. If "
    "the data cannot be recovered then the computer should be reviewed by a computer repair "
    "technician.";
constexpr const char* kRestartMessage =
    "This system will automatically restart. All selected drive changes will be enabled after "
    "the system restart.";

constexpr size_t kTableOffset = 446;

bool never_repaired(int32_t code) { return code == 4 || code == 14 || code == 41; }

bool waiting(const DiagnosticResult& r) {
    return r.selected && r.severity >= 2 && !never_repaired(r.check_code) && !r.repaired;
}

std::optional<DiagnosticResult> result_copy(const Session& s, size_t index) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    if (index >= s.diag.results.items.size()) return std::nullopt;
    return s.diag.results.items[index];
}

template <typename F>
void change_result(Session& s, size_t index, F f) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    if (index < s.diag.results.items.size()) f(s.diag.results.items[index]);
}

void set_status(Session& s, const std::string& text) {
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = text;
}

long long as_ll(uint64_t v) { return static_cast<long long>(v); }

void log_repaired(Session& s, int32_t code, uint64_t sector) {
    log_append(s, text_format("Diagnostic check %i at sector %lld REPAIRED!\r\n", code, as_ll(sector)));
}

void log_failed(Session& s, int32_t code, uint64_t sector) {
    log_append(s, text_format("Diagnostic check %i at sector %lld repair FAILED!\r\n", code, as_ll(sector)));
}

// A repair that did not happen as it should: the result keeps its severity, carries the
// recovery report, and counts as not fixed.
void mark_failed(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                 const DiagnosticResult& r, const std::string& reason) {
    const std::string report = text_format(
        "Recovery Report - Error could not be repaired because %s The error requires a manual "
        "repair.",
        reason.c_str());
    change_result(s, index, [&](DiagnosticResult& x) {
        x.repaired = true;
        x.repair_failed = true;
        x.detail += "\r\n" + report;
        if (x.detail.size() > kMaxDetailLength) x.detail.resize(kMaxDetailLength);
    });
    log_append(s, " " + report + "\r\n");
    ++run.repaired;
    ++stats.not_fixed;
    log_failed(s, r.check_code, r.sector);
}

void mark_repaired(Session& s, RepairRun& run, size_t index) {
    change_result(s, index, [](DiagnosticResult& x) {
        x.repaired = true;
        x.repair_failed = false;
        x.severity = severity_pass;
    });
    ++run.repaired;
}

// Whether the device still answers after a write failed.
bool device_answers(Session& s) {
    const uint32_t unit = s.device.transfer_unit == 0 ? 1 : s.device.transfer_unit;
    std::vector<uint8_t> b(size_t{unit} * kSectorSize);
    return s.device.handle && sector_read(s, *s.device.handle, 0, unit, b.data()) == b.size();
}

bool contains(const uint8_t* b, size_t n, const char* text) {
    const size_t len = std::strlen(text);
    return std::search(b, b + n, text, text + len) != b + n;
}

void log_restored(Session& s, const DiagnosticResult& r) {
    const uint32_t unit = s.device.transfer_unit == 0 ? 1 : s.device.transfer_unit;
    std::vector<uint8_t> b(size_t{unit} * kSectorSize);
    const long long first = as_ll(r.sector), last = as_ll(r.sector + r.parameter4);
    size_t at = 0;
    if (r.sector <= 0xFFFFFFFFull && s.device.handle &&
        sector_read(s, *s.device.handle, static_cast<uint32_t>(r.sector), unit, b.data()) == b.size() &&
        b[510] == 0x55 && b[511] == 0xAA) {
        if (contains(b.data(), 512, "NTFS")) {
            at = 72;
        } else {
            if (contains(b.data(), 512, "FAT32")) at = 67;
            if (contains(b.data(), 512, "FAT16")) at = 39;
            if (contains(b.data(), 512, "FAT12")) at = 39;
        }
    }
    if (at == 0) {
        log_append(s, text_format("Deleted partition detected - Sector %lld to %lld RESTORED!\r\n", first, last));
        return;
    }
    log_append(s, text_format("Deleted partition detected - Sector %lld to %lld - Serial number %X RESTORED!\r\n",
                              first, last, le32(b.data() + at)));
}

// The change each field repair makes to its sector, or why it cannot be made.
struct FieldRepair {
    uint32_t target = 0;
    // The sector the result names before it is held to 32 bits: a repair never writes a sector
    // that no 32-bit number (of a table or of the rollback file) can name.
    uint64_t named = 0;
    // A partition-table repair; the kernel is asked to read the table again after the run
    // (Linux drops a whole table whose boot indicator is neither 0x00 nor 0x80).
    bool table = false;
    std::string refusal;    // set by the change when the repair cannot be made
    std::string note;       // what the repair did, for the event log, when its line says too little
};

bool entry_ok(uint64_t n) { return n < 4; }

uint8_t* entry(uint8_t* b, uint64_t n) { return b + kTableOffset + 16 * n; }

// The protective entry of a GUID partition table: every table repair leaves it as it stands.
bool protective(uint8_t* b, uint64_t n) { return entry(b, n)[4] == 0xEE; }
constexpr const char* kProtectiveRefusal = "the entry protects a GUID partition table.";
constexpr const char* kCountTooLargeRefusal =
    "the size does not fit the partition entry's 32-bit sector count.";

void clear_chs(uint8_t* e) {
    std::memset(e + 1, 0, 3);
    std::memset(e + 5, 0, 3);
}

// The first sector after `first` that belongs to another partition or table.
uint64_t next_used_sector(const Session& s, uint64_t first) {
    uint64_t next = uint64_t{s.device.highest_sector} + 1;
    for (size_t i = 1; i < s.partitions.size(); ++i) {
        const PartitionRecord& p = s.partitions[i];
        if (!p.lost && !p.is_extended && p.start > first) next = std::min<uint64_t>(next, p.start);
    }
    for (uint32_t t : s.diag.table_sectors)
        if (t > first) next = std::min<uint64_t>(next, t);
    return next;
}

std::function<bool(uint8_t*)> field_change(Session& s, const DiagnosticResult& r, FieldRepair& f) {
    const uint64_t p1 = r.parameter1, p2 = r.parameter2, p3 = r.parameter3, p4 = r.parameter4;
    f.named = r.sector;
    f.target = static_cast<uint32_t>(r.sector);
    switch (r.check_code) {
        case 5:
            f.table = true;
            return [p1, &f](uint8_t* b) {
                if (!entry_ok(p1)) return f.refusal = "the partition entry is not one of the four.", false;
                if (protective(b, p1)) return f.refusal = kProtectiveRefusal, false;
                entry(b, p1)[0] = 0;
                return true;
            };
        case 6:
            f.named = f.target = 0;
            f.table = true;
            return [&f](uint8_t* b) {
                // Marking an empty entry or an extended link bootable would start nothing.
                for (uint64_t i = 0; i < 4; ++i) {
                    const uint8_t type = entry(b, i)[4];
                    if (type != 0 && type != 0x05 && type != 0x0F && type != 0xEE) {
                        entry(b, i)[0] = 0x80;
                        return true;
                    }
                }
                f.refusal = "the master boot record holds no partition that can be marked bootable.";
                return false;
            };
        case 11:
            // A link past the disk's end: a count of 0 would leave it there.
            if (const ChainLinkPlan plan = chain_link_plan(s, r.sector, p1); plan.beyond_disk) {
                f.table = true;
                f.note = chain_link_note(plan, r.sector);
                return chain_link_change(plan, p1, &f.refusal);
            }
            [[fallthrough]];
        case 7:
            f.table = true;
            return [p1, p2, &f](uint8_t* b) {
                if (!entry_ok(p1)) return f.refusal = "the partition entry is not one of the four.", false;
                if (protective(b, p1)) return f.refusal = kProtectiveRefusal, false;
                // No count brings a partition that starts beyond the disk back onto it.
                if (p2 == 0)
                    return f.refusal = "the partition starts beyond the end of the disk; a size of 0 "
                                       "would leave it there.",
                           false;
                if (p2 > UINT32_MAX) return f.refusal = kCountTooLargeRefusal, false;
                put_le32(entry(b, p1) + 12, static_cast<uint32_t>(p2));
                clear_chs(entry(b, p1));
                return true;
            };
        case 9:
            // A link back to a table already read: the chain ends at this table instead, which
            // keeps every partition it lists.
            f.table = true;
            return [p1, &f](uint8_t* b) {
                if (!entry_ok(p1)) return f.refusal = "the partition entry is not one of the four.", false;
                const uint8_t type = entry(b, p1)[4];
                if (type != 0x05 && type != 0x0F)
                    return f.refusal = "the entry no longer links to another table.", false;
                std::memset(entry(b, p1), 0, 16);
                return true;
            };
        case 28:
            f.named = p1;
            f.target = static_cast<uint32_t>(p1);
            f.table = true;
            return [p2, p3, p4, &f](uint8_t* b) {
                if (!entry_ok(p2)) return f.refusal = "the partition entry is not one of the four.", false;
                // Only the type the scan saw is changed: anything else was changed since.
                if (entry(b, p2)[4] != static_cast<uint8_t>(p4))
                    return f.refusal = "the partition entry has changed since the scan.", false;
                entry(b, p2)[4] = static_cast<uint8_t>(p3);
                return true;
            };
        case 29:
            f.named = p1;
            f.target = static_cast<uint32_t>(p1);
            f.table = true;
            return [&s, p1, p2, p3, &f](uint8_t* b) {
                if (!entry_ok(p2)) return f.refusal = "the partition entry is not one of the four.", false;
                if (protective(b, p2)) return f.refusal = kProtectiveRefusal, false;
                const uint64_t first = p1 + le32(entry(b, p2) + 8);
                const uint64_t last = first + p3 - 1;
                if (p3 == 0 || last > s.device.highest_sector || last >= next_used_sector(s, first))
                    return f.refusal = "the size the boot sector reports would reach past the end of "
                                       "the disk or into the next partition.",
                           false;
                if (p3 > UINT32_MAX) return f.refusal = kCountTooLargeRefusal, false;
                put_le32(entry(b, p2) + 12, static_cast<uint32_t>(p3));
                return true;
            };
        case 110:
            // The entry moves to its volume's boot sector and keeps its last sector.
            f.named = p1;
            f.target = static_cast<uint32_t>(p1);
            f.table = true;
            return [p1, p2, p3, p4, sector = r.sector, &f](uint8_t* b) {
                if (!entry_ok(p2)) return f.refusal = "the partition entry is not one of the four.", false;
                if (protective(b, p2)) return f.refusal = kProtectiveRefusal, false;
                if (p1 + le32(entry(b, p2) + 8) != sector)
                    return f.refusal = "the partition entry has changed since the scan.", false;
                if (p3 <= p1 || p3 - p1 > UINT32_MAX || p4 > UINT32_MAX)
                    return f.refusal = kCountTooLargeRefusal, false;
                put_le32(entry(b, p2) + 8, static_cast<uint32_t>(p3 - p1));
                put_le32(entry(b, p2) + 12, static_cast<uint32_t>(p4));
                clear_chs(entry(b, p2));
                return true;
            };
        case 32:
            return [p1, p2, &f](uint8_t* b) {
                // The check names the sector size a volume was made for when its tables are
                // laid out in it: every other field counts in those sectors.
                if (p2 != 0 && p2 != p1)
                    return f.refusal = "the volume was made for sectors of another size; another "
                                       "size in its boot sector would make it unreadable.",
                           false;
                put_le16(b + 11, static_cast<uint16_t>(p1));
                return true;
            };
        case 52:
            return [p1](uint8_t* b) {
                put_le32(b + 64, static_cast<uint32_t>(p1));
                return true;
            };
        case 53:
            return [p1](uint8_t* b) {
                put_le32(b + 68, static_cast<uint32_t>(p1));
                return true;
            };
        default:
            return {};
    }
}

bool repair_restore(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                    const DiagnosticResult& r) {
    run.restart_needed = true;
    run.restore_attempted = true;
    const RestoreOutcome o = restore_partition(s, index, run.rollback);
    if (!o.device_ready) return false;
    if (o.rollback_failed) {
        run.rollback_failed = true;
        return false;
    }
    if (o.refused) return true;
    if (!o.restored) {
        mark_failed(s, run, stats, index, r, o.failure_reason);
        return device_answers(s);
    }
    mark_repaired(s, run, index);
    ++run.restored;
    ++stats.restored_partitions;
    ++stats.partition_table_repairs;
    run.restored_results.push_back(index);
    return true;
}

bool gpt_entry_starts_at(const GptDisk& g, uint64_t sector) {
    return (g.primary.usable() || g.backup.usable()) &&
           std::any_of(g.entries.begin(), g.entries.end(), [sector](const GptEntry& e) { return e.first_lba == sector; });
}

// A restore counts once the tables, read back as the next scan reads them, list the partition
// at its first sector; one that is not listed is reported as failed, not as recovered.
void verify_restores(Session& s, RepairRun& run, RepairStatistics& stats) {
    if (run.restored_results.empty()) return;
    const uint32_t online = s.layout.online_count, corrupt = s.layout.corrupt_count;
    const bool read_back = layout_build(s, s.main.selected_drive_text, false, LayoutCaller::clear_scan);
    // A GPT disk's entries, read as they now stand, whatever the list makes of them.
    const GptDisk gpt_table = read_back && s.layout.gpt ? gpt_read_device(s) : GptDisk{};
    s.layout.online_count = online;
    s.layout.corrupt_count = corrupt;
    if (s.device.handle) device_lock(*s.device.handle);
    for (size_t index : run.restored_results) {
        const std::optional<DiagnosticResult> r = result_copy(s, index);
        if (!r) continue;
        const bool listed =
            read_back && (std::any_of(s.partitions.begin() + (s.partitions.empty() ? 0 : 1), s.partitions.end(),
                                      [&](const PartitionRecord& p) {
                                          return !p.lost && !p.is_extended && p.start == r->sector;
                                      }) ||
                          gpt_entry_starts_at(gpt_table, r->sector));
        if (listed) {
            log_restored(s, *r);
            continue;
        }
        --run.restored;
        --run.repaired;
        --stats.restored_partitions;
        --stats.partition_table_repairs;
        change_result(s, index, [](DiagnosticResult& x) { x.severity = x.initial_severity; });
        mark_failed(s, run, stats, index, *r,
                    read_back ? "the partition tables do not list the partition after the restore."
                              : "the partition tables could not be read back after the restore.");
    }
    run.restored_results.clear();
}

// Check 45: the serial repair chooses which of the two volumes takes the new serial number, and
// the result's detail says which did.
bool repair_serial(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                   const DiagnosticResult& r) {
    const SerialRepairOutcome o = serial_repair(s, run.rollback, r);
    if (o.change == SectorChange::not_read) return false;
    if (o.change == SectorChange::rollback_failed) {
        run.rollback_failed = true;
        return false;
    }
    if (!o.note.empty())
        change_result(s, index, [&](DiagnosticResult& x) {
            x.detail += "\r\n" + o.note;
            if (x.detail.size() > kMaxDetailLength) x.detail.resize(kMaxDetailLength);
        });
    if (o.change != SectorChange::done) {
        mark_failed(s, run, stats, index, r, o.refusal);
        return o.change != SectorChange::not_written || device_answers(s);
    }
    mark_repaired(s, run, index);
    if (o.written) ++stats.boot_sector_repairs;
    log_repaired(s, r.check_code, r.sector);
    return true;
}

bool repair_rebuild(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                    const DiagnosticResult& r) {
    const RebuildOutcome o = rebuild_boot_sector(s, index, run.rollback);
    if (!o.device_ready) return false;
    if (o.rollback_failed) {
        run.rollback_failed = true;
        return false;
    }
    if (!o.repaired) return true;
    ++run.repaired;
    stats.boot_sector_repairs += o.boot_sector_repairs;
    stats.partition_table_repairs += o.partition_table_repairs;
    stats.not_fixed += o.not_fixed;
    run.online_by_rebuilds += o.partitions_online;
    if (o.restart_needed) run.restart_needed = true;
    if (o.verified) log_repaired(s, r.check_code, r.sector);
    else log_failed(s, r.check_code, r.sector);
    return o.written || device_answers(s);
}

// Why an MBR-entry repair is not made on a partition the GUID table lists.
constexpr const char* kGuidEntryNotWritten =
    "the partition entry belongs to a GUID partition table, which this repair does not write.";

// Writes a change to a GUID partition table for result `r`, or reports why it was not made.
bool repair_gpt_change(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                       const DiagnosticResult& r, const GptWrites& change, const std::string& refusal) {
    if (!refusal.empty()) {
        mark_failed(s, run, stats, index, r, refusal);
        return true;
    }
    const GptChangeOutcome o = gpt_write_change(s, run.rollback, change, r.check_code);
    if (!o.refusal.empty()) {
        mark_failed(s, run, stats, index, r, o.refusal);
        return true;
    }
    switch (o.change) {
        case SectorChange::not_read: return false;
        case SectorChange::rollback_failed: run.rollback_failed = true; return false;
        case SectorChange::unchanged:
        case SectorChange::refused:
            mark_failed(s, run, stats, index, r, "the sector may not be written on this drive.");
            return true;
        case SectorChange::not_written:
            mark_failed(s, run, stats, index, r, "the sector could not be written to the disk.");
            return device_answers(s);
        case SectorChange::done: break;
    }
    mark_repaired(s, run, index);
    ++stats.partition_table_repairs;
    if (o.written > 0) run.restart_needed = true;
    log_repaired(s, r.check_code, r.sector);
    return true;
}

// Rebuilds a GUID partition table copy or its protective record: the disk is read again, as an
// earlier result of the run may have mended it already.
bool repair_gpt_table(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                      const DiagnosticResult& r) {
    std::string refusal;
    const GptWrites change = gpt_repair_writes(s, r, &refusal);
    return repair_gpt_change(s, run, stats, index, r, change, refusal);
}

// The repairs that write a master-boot-record entry.
bool mbr_table_repair(int32_t code) {
    return code == 5 || code == 6 || code == 7 || code == 9 || code == 11 || code == 28 ||
           code == 29 || code == 110;
}

// On a disk whose partitions the GUID table lists, the size repair writes the GUID entry (its
// slot in parameter 2); the type repair would need a type GUID chosen for the person, and the
// others would write the protective record, which stays as it is.
bool repair_gpt_entry(Session& s, RepairRun& run, RepairStatistics& stats, size_t index,
                      const DiagnosticResult& r) {
    if (r.check_code == 28) {
        mark_failed(s, run, stats, index, r, kGuidEntryNotWritten);
        return true;
    }
    if (r.check_code != 29) {
        mark_failed(s, run, stats, index, r,
                    "the partitions of this disk are listed in its GUID partition table, and its "
                    "master boot record only protects it.");
        return true;
    }
    std::string refusal;
    const GptWrites change = gpt_size_writes(s, r.parameter2, r.parameter3, &refusal);
    return repair_gpt_change(s, run, stats, index, r, change, refusal);
}

// The change pairs result `r` may write, counted on the disk as it stands; restores are
// counted all together (restore_planned_pairs), each on the tables the ones before it leave.
uint64_t expected_pairs(Session& s, const DiagnosticResult& r) {
    if (r.check_code == kRestoreCheckCode) return 0;
    // The boot sector, and an NTFS or FAT32 volume's backup of it.
    if (r.check_code == kRebuildCheckCode || r.check_code == kSerialCheckCode) return 2;
    if (r.check_code == 107 || r.check_code == 108) return 1;
    if (gpt_table_check(r.check_code) && !gpt_check_repairable(r.check_code)) return 0;
    if (gpt_table_check(r.check_code)) {
        // By the time the run gets here an earlier result may have mended either copy, so
        // either may be the one rebuilt: the larger of the two, a pair for each sector that
        // the disk does not hold yet.
        const std::shared_ptr<const GptDisk> table = gpt_device_table(s);
        const GptDisk& d = *table;
        const uint64_t total = gpt_device_sectors(s);
        std::string why;
        return std::max<uint64_t>({gpt_sectors_to_write(s, gpt_copy_rebuild(d.backup, true, total, &why)),
                                   gpt_sectors_to_write(s, gpt_copy_rebuild(d.primary, false, total, &why)),
                                   gpt_sectors_to_write(s, gpt_backup_relocate(d.primary, total, &why)),
                                   1});
    }
    if (mbr_table_repair(r.check_code) && gpt_lists_partitions(s)) {
        if (r.check_code != 29) return 0;
        std::string why;
        return gpt_sectors_to_write(s, gpt_size_writes(s, r.parameter2, r.parameter3, &why));
    }
    return 1;
}

// How large the run's rollback file may grow, header included.
uint64_t expected_rollback_bytes(Session& s) {
    uint64_t pairs = restore_planned_pairs(s);
    const size_t count = results_count(s);
    for (size_t i = 0; i < count; ++i)
        if (const std::optional<DiagnosticResult> r = result_copy(s, i); r && waiting(*r))
            pairs += expected_pairs(s, *r);
    return boot_disk_rollback_bytes(pairs, s.device.transfer_unit);
}

void refresh_partition_records(Session& s) {
    std::vector<uint8_t> mine(8 * kSectorSize);
    for (size_t i = 1; i < s.partitions.size(); ++i) {
        PartitionRecord& p = s.partitions[i];
        if (s.device.handle && sector_read(s, *s.device.handle, p.start, 8, mine.data()) == mine.size()) {
            if (std::all_of(mine.begin(), mine.begin() + kSectorSize, [](uint8_t c) { return c == 0; })) {
                p.drive_letter = 0;
            } else if (s.device.identity.physical) {
                // By where the volume lies, not by what it holds (see partition_drive_letter).
                if (const MachineVolume* v =
                        machine_volume_at(s.machine, s.device.identity.number, p.start))
                    p.drive_letter = static_cast<uint8_t>(v->letter);
            }
        }
        // A GUID partition keeps the name its entry gives it.
        if (p.gpt_entry) continue;
        const std::string size = format_size(static_cast<int64_t>(std::min<uint64_t>(p.end - p.start, INT64_MAX)));
        p.name = p.logical_number == 253
                     ? text_format("Partition %i (%s)", p.primary_number, size.c_str())
                     : text_format("Partition %i Logical %i (%s)", p.primary_number, p.logical_number,
                                   size.c_str());
    }
}

// Marks the command as running, and clears the mark and lets go of the drive however it ends.
struct OperationMark {
    Session& s;
    explicit OperationMark(Session& session) : s(session) {
        s.main.operation_kind = op_repair;
        s.main.operation_running = true;
    }
    void end() {
        if (s.device.handle) {
            device_unlock(*s.device.handle);
            device_close(s.device.handle);
        }
        s.main.operation_running = false;
        s.main.operation_kind = op_none;
    }
    ~OperationMark() { end(); }
};

// The results in list order, duplicate serial numbers last: a rebuild earlier in the run may
// give one of the two volumes a serial number of its own.
std::vector<size_t> repair_order(const Session& s) {
    std::vector<size_t> order, serials;
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (size_t i = 0; i < s.diag.results.items.size(); ++i)
        (s.diag.results.items[i].check_code == kSerialCheckCode ? serials : order).push_back(i);
    order.insert(order.end(), serials.begin(), serials.end());
    return order;
}

WizardPages plain_pages(const WizardPages& given) {
    WizardPages p = given;
    if (!p.summary) p.summary = [](Session& s, RepairSummary& page) { return repair_summary_next(s, page) && page.committed; };
    if (!p.selection) p.selection = [](Session& s, RollbackSelection& page) { return rollback_selection_next(s, page); };
    if (!p.file)
        p.file = [](Session& s, RollbackFilePage& page) {
            return rollback_file_page_finish(s, page).value_or(WizardResult::cancel);
        };
    return p;
}

}  // namespace

std::string repair_run_summary(int32_t r, int32_t k, int32_t f, bool restore_attempted) {
    if (k == 0) {
        if (restore_attempted && r == 0) return "Successfully Repaired: Lost Drives: 0\r\n";
        if (f == 0) return text_format("Successfully Repaired: Errors: %i\r\n", r);
        return text_format("Successfully Repaired: Errors: %i - Not Fixed: %i\r\n", r - f, f);
    }
    if (k == r) return text_format("Successfully Repaired: Lost Drives: %i\r\n", k);
    if (f == 0) return text_format("Successfully Repaired: Errors: %i - Lost Drives: %i\r\n", r - k, k);
    return text_format("Successfully Repaired: Errors: %i - Lost Drives: %i - Not Fixed: %i\r\n",
                       r - k - f, k, f);
}

std::string repair_result_message(const std::string& drive_text, int32_t r, int32_t k, int32_t f) {
    if (r == 0 && k == 0) return {};
    std::string m = rollback_drive_name(drive_text) + " : ";
    bool added = false;
    if (k > 0) {
        m += k == 1 ? std::string("1 deleted drive") : text_format("%i deleted drives", k);
        added = true;
    }
    const int32_t e = r - k - f;
    if (e > 0) {
        if (added) m += " and ";
        m += e == 1 ? std::string("1 error") : text_format("%i errors", e);
        added = true;
    }
    if (added) m += r - f < 2 ? " has been recovered." : " have been recovered.";
    if (f == 1) m += std::string(" 1 error could not be repaired. \r\n") + kAdviceText;
    else if (f > 1) m += text_format(" %i errors could not be repaired.\r\n", f) + kAdviceText;
    return m;
}

bool repair_result(Session& s, RepairRun& run, size_t index) {
    RepairStatistics& stats = s.repair_stats;
    const std::optional<DiagnosticResult> r = result_copy(s, index);
    if (!r) return true;
    if (r->check_code == kRestoreCheckCode) return repair_restore(s, run, stats, index, *r);
    if (r->check_code == kRebuildCheckCode && !catalogue_repair_offered(r->check_code, r->parameter1)) {
        mark_failed(s, run, stats, index, *r,
                    "the sector holds no partition table to repair; restore the lost partitions "
                    "found instead.");
        return true;
    }
    if (r->check_code == kRebuildCheckCode) return repair_rebuild(s, run, stats, index, *r);
    if (r->check_code == kSerialCheckCode) return repair_serial(s, run, stats, index, *r);
    if (gpt_table_check(r->check_code)) return repair_gpt_table(s, run, stats, index, *r);
    if (mbr_table_repair(r->check_code) && gpt_lists_partitions(s)) return repair_gpt_entry(s, run, stats, index, *r);

    FieldRepair f;
    const std::function<bool(uint8_t*)> change = field_change(s, *r, f);
    if (!change) return true;
    // On a disk listed from its GUID table these name a GUID entry, which the MBR entry
    // writes below would miss and damage whatever lies at the named sector.
    if ((r->check_code == 28 || r->check_code == 29 || r->check_code == 110) && s.layout.gpt_listed) {
        mark_failed(s, run, stats, index, *r, kGuidEntryNotWritten);
        return true;
    }
    if (r->check_code == 29 && r->parameter1 > 0xFFFFFFFFull) {
        mark_failed(s, run, stats, index, *r, "the partition table lies beyond the disk.");
        return true;
    }
    if (f.named > UINT32_MAX) {
        mark_failed(s, run, stats, index, *r, "the sector lies beyond the sectors a repair can write.");
        return true;
    }
    if (const std::string why = repair_content_refusal(s, *r); !why.empty()) {
        mark_failed(s, run, stats, index, *r, why);
        return true;
    }
    std::string refusal;
    const SectorChange c = repair_change_sector(s, run.rollback, f.target, r->check_code, false, change, &refusal);
    switch (c) {
        case SectorChange::not_read: return false;
        case SectorChange::rollback_failed: run.rollback_failed = true; return false;
        case SectorChange::unchanged: mark_failed(s, run, stats, index, *r, f.refusal); return true;
        case SectorChange::refused:
            mark_failed(s, run, stats, index, *r, "the sector may not be written on this drive.");
            return true;
        case SectorChange::not_written:
            mark_failed(s, run, stats, index, *r, "the sector could not be written to the disk.");
            return device_answers(s);
        case SectorChange::done: break;
    }
    mark_repaired(s, run, index);
    if (f.table) ++stats.partition_table_repairs;
    else ++stats.boot_sector_repairs;
    if (f.table) run.restart_needed = true;
    log_repaired(s, r->check_code, r->sector);
    if (!f.note.empty()) log_append(s, f.note);
    return true;
}

RepairOutcome automated_recovery(Session& s, const RepairPages& pages) {
    RepairStatistics& stats = s.repair_stats;
    RepairOutcome out;
    if (s.main.operation_running.load()) {
        ui_inform(s.ui, kBusyText, "Operation in progress", Icon::warning);
        return out;
    }

    int32_t n = 0, d = 0;
    bool any_to_repair = false;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (const DiagnosticResult& r : s.diag.results.items) {
            if (!r.selected) continue;
            if (r.check_code != 4 && (!r.repaired || r.repair_failed)) any_to_repair = true;
            if (never_repaired(r.check_code)) continue;
            ++n;
            if (r.check_code == kRestoreCheckCode) ++d;
        }
        if (d > 1) {
            // Deleted partitions are restored in the order of their start sectors.
            auto late = [](const DiagnosticResult& r) { return r.check_code == -1 || r.check_code == 50; };
            std::stable_sort(s.diag.results.items.begin(), s.diag.results.items.end(),
                             [&](const DiagnosticResult& a, const DiagnosticResult& b) {
                                 if (late(a) != late(b)) return late(b);
                                 return a.sector < b.sector;
                             });
        }
    }
    if (n == d && d > 0) set_status(s, text_format("Selected for repair: Lost Drives: %i", n));
    else if (d == 0) set_status(s, text_format("Selected for repair: Errors: %i", n));
    else set_status(s, text_format("Selected for repair: Errors: %i - Lost Drives: %i", n - d, d));

    if (!any_to_repair) {
        ui_inform(s.ui, rollback_drive_name(s.main.selected_drive_text) + kNothingSelectedTail,
                  "Information", Icon::information);
        return out;
    }
    if (!check_restore_overlaps(s)) {
        out.refused = true;
        return out;
    }

    OperationMark mark(s);
    if (!open_selected_drive(s, s.main.selected_drive_text)) return out;
    if (s.device.transfer_unit == 0) s.device.transfer_unit = transfer_unit_probe(s, *s.device.handle);
    // A drive in use, or one of sectors larger than the changes are made in, is never written:
    // the person is told why, before anything is asked.
    std::string refusal = sector_size_refusal(s);
    if (refusal.empty()) refusal = device_lock(*s.device.handle);
    if (!refusal.empty()) {
        ui_inform(s.ui, refusal, "Error", Icon::warning);
        return out;
    }
    if ((n == d && d > 0 && !check_primary_room(s)) || (d > 0 && !check_restore_plan(s))) {
        out.refused = true;
        return out;
    }

    const WizardPages wizard = plain_pages(pages.wizard);
    RollbackFile file;
    RollbackWizard w = rollback_wizard_for_repair(false);
    if (s.settings.load() & rollback_enabled) {
        w.system_drive = is_system_drive(s, s.device.identity);
        w.expected_rollback_bytes = expected_rollback_bytes(s);
        if (!rollback_wizard_run(s, w, wizard) || w.path.empty()) return out;
        rollback_make_folders(w.path);
        if (!rollback_create(s, file, w.path, *s.device.handle, rollback_drive_id(s.device.identity))) {
            ui_inform(s.ui, kRollbackCreateFailedText, kRollbackFileErrorCaption, Icon::warning);
            return out;
        }
        // A boot disk keeps every record before the change it guards, whichever rollback
        // kind this run chose: one that cannot be written stops the run before any change.
        if (boot_disk_in_use(s) && !boot_disk_write_through(s, file)) {
            ui_inform(s.ui, kBootDiskNotReadyText, "Error", Icon::warning);
            return out;
        }
    } else {
        RepairSummary summary = repair_summary_open(s);
        if (!wizard.summary(s, summary)) return out;
        const Message m{kRollbackDisabledText, "Confirm", Icon::warning, Buttons::yes_no, {}, Answer::no};
        if (s.ui.ask(m).answer != Answer::yes) return out;
    }

    out.started = true;
    log_append(s, "\r\n");
    log_append(s, "Repair Process Started\r\n");
    s.ui.status_show("Repairing errors...");

    RepairRun run;
    run.rollback = file.fd >= 0 ? &file : nullptr;
    stats.not_fixed = 0;
    for (size_t i : repair_order(s)) {
        const std::optional<DiagnosticResult> r = result_copy(s, i);
        if (!r || !waiting(*r)) continue;
        if (interrupt_requested.load()) {
            const std::string text =
                "The repair was interrupted. The results not yet repaired are left as they were.";
            log_append(s, text + "\r\n");
            s.ui.status_close();
            ui_inform(s.ui, text, "Warning", Icon::warning);
            break;
        }
        if (repair_result(s, run, i)) continue;
        s.ui.status_close();
        if (run.rollback_failed) {
            out.rollback_failed = true;
            log_append(s, std::string(kRepairRollbackFailedText) + "\r\n");
            ui_inform(s.ui, kRepairRollbackFailedText, kRollbackFileErrorCaption, Icon::warning);
        } else {
            out.device_not_ready = true;
            ui_inform(s.ui, kRepairNotReadyText, "Error", Icon::warning);
        }
        break;
    }

    verify_restores(s, run, stats);
    const std::string summary = repair_run_summary(run.repaired, run.restored, stats.not_fixed, run.restore_attempted);
    log_append(s, summary);
    out.summary_line = summary.substr(0, summary.find("\r\n"));
    set_status(s, out.summary_line);
    out.repaired = run.repaired;
    out.restored = run.restored;
    out.not_fixed = stats.not_fixed;

    const LocalTime now = s.clock.local_now();
    const uint64_t file_time = file_time_from_local(now);
    DriveDates dates = drive_dates_read(s);
    dates.last_repair = file_time;
    drive_dates_write(s, dates);
    if (file_time != 0) s.layout.repair_date_text = drive_date_text(file_time);

    device_unlock(*s.device.handle);
    if (file.fd >= 0) {
        rollback_refresh_header(s, file, *s.device.handle);
        if (boot_disk_in_use(s)) copy_rollback_to_boot_disk(s, file);
        rollback_close(file);
    }
    s.ui.status_close();
    refresh_partition_records(s);

    stats.online_after = static_cast<int32_t>(s.layout.online_count) + run.restored + run.online_by_rebuilds;
    stats.corrupt_after = std::max(0, static_cast<int32_t>(s.layout.corrupt_count) - run.online_by_rebuilds);
    stats.lost_after = static_cast<int32_t>(s.diag.stats.lost_drives.load()) - run.restored;
    if (run.repaired > 0) stats.repairs_performed = true;

    // Let go of the disk first: the kernel does not read a table again while it is claimed.
    const bool tables_changed = run.restart_needed && run.repaired > 0;
    mark.end();
    const bool reread = tables_changed && rollback_kernel_reread(s);

    std::string message = repair_result_message(s.main.selected_drive_text, run.repaired, run.restored, stats.not_fixed);
    if (!message.empty()) {
        out.message = message;
        if (tables_changed && !reread) {
            out.restart_needed = true;
            if (pages.may_restart) {
                const Message m{message + kRepairRestartQuestion, "Repair Status", Icon::information,
                                Buttons::yes_no, {}, Answer::no};
                if (s.ui.ask(m).answer == Answer::yes) {
                    log_append(s, std::string(kRestartMessage) + "\r\n");
                    if (s.shell.restart()) out.restart_needed = false;
                }
            } else {
                ui_inform(s.ui, message, "Repair Status", Icon::information);
            }
        } else {
            ui_inform(s.ui, message, "Repair Status", Icon::information);
        }
    }

    rollback_wizard_log_pending(s, w);
    drive_list_build(s);
    return out;
}

}  // namespace halvora
