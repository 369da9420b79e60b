#include "diagnostics/table_checks.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>
#include <span>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/boot_checks.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/gpt_device.h"
#include "structures/layout.h"
#include "structures/lost_search.h"
#include "structures/sector_contents.h"

namespace halvora {

namespace {

constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kStateCode = 5;
constexpr int32_t kSizeCode = 7;
constexpr int32_t kOverlapCode = 9;
constexpr int32_t kInformationCode = -1;
constexpr int32_t kEndCode = 11;
constexpr int32_t kSystemSectorCode = 24;
constexpr int32_t kTypeCode = 28;
constexpr int32_t kSizeMatchCode = 29;
constexpr int32_t kEntryStartCode = 110;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBootSectorCode = 48;

constexpr const char* kTableLabel = "Partition Table ";

// The entry of a GUID partition table's protective master boot record. It covers the disk (or
// its first 2 TiB) by design and points at the GUID header, so neither the entry tests nor the
// boot-sector checks apply to it.
constexpr uint8_t kProtectiveType = 0xEE;

constexpr uint64_t kLastSector32 = 0xFFFFFFFFu;
// Starts of this value or more never count as the first partition of the gap probe.
constexpr uint32_t kNoFirstStart = 0x7FFFFFFF;
// Only a first partition beyond this sector leaves room for a lost volume worth probing for.
constexpr uint32_t kGapProbeAbove = 4096;

// The step codes the event log prints with a failure, one for each test.
enum StepCode : uint32_t {
    step_table_unreadable = 26,
    step_table_read = 27,
    step_lost_volume = 28,
    step_state_bad = 29,
    step_state_sound = 30,
    step_size = 31,
    step_size_sound = 32,
    step_end_bad = 33,
    step_end_sound = 34,
    step_overlap = 36,
    step_system_sector = 37,
    step_ntfs_size_bad = 38,
    step_ntfs_size_sound = 39,
    step_no_sectors = 49,
    step_no_table = 35,
    step_type_bad = 58,
    step_link_type = 110,
    step_entry_start = 111,
    step_second_active = 59,
    step_chain_loops = 65,
    step_chain_cut = 66,
};

// Partition types whose boot-sector size is not compared with the entry, whatever the file system.
constexpr uint8_t kSizeTestExempt[] = {0x05, 0x07, 0x27, 0x87, 0xB7, 0xC7};

constexpr uint8_t kFat32Types[] = {0x0B, 0x0C, 0x1B, 0x1C, 0x1E, 0x27, 0x8B,
                                   0x8C, 0x97, 0x98, 0xBC, 0xCB, 0xCC, 0xD0};
constexpr uint8_t kFat16Types[] = {0x04, 0x06, 0x86, 0x90, 0x92, 0x9B,
                                   0xB6, 0xC6, 0xCE, 0xD4, 0xD6, 0xF2};
constexpr uint8_t kFat12Types[] = {0x01, 0x8D, 0xD0, 0xD1, 0xF2};

// A FAT text of the boot sector, the partition types that suit it and its step codes.
struct FatKind {
    const char* text;
    std::span<const uint8_t> types;
    uint32_t step_size_bad;
    uint32_t step_size_sound;
    uint32_t step_type;
    const char* size_detail;
};

constexpr FatKind kFatKinds[] = {
    {"FAT32", kFat32Types, 40, 41, 42, catalogue_find(kSizeMatchCode)->failure_detail},
    {"FAT16", kFat16Types, 43, 44, 45, kSizeMismatchDetailFat16},
    {"FAT12", kFat12Types, 46, 47, 48, catalogue_find(kSizeMatchCode)->failure_detail},
};

bool listed(std::span<const uint8_t> types, uint8_t type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool cancelled(const Session& s) { return s.main.cancel_requested.load(); }

void step(Session& s, uint32_t code) { s.diag.step_code = code; }

// The detail texts print sector numbers and counts as the 32-bit values the tables hold.
int as_int(uint64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }

// One device sector. A transfer unit not known yet is read as one sector, so that the read
// still moves; a sector beyond the 32-bit sector numbers is no sector of the device.
bool read_device_sector(Session& s, uint64_t sector, std::vector<uint8_t>& buffer) {
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    buffer.assign(size_t{unit} * kSectorSize, 0);
    if (!s.device.handle || sector > kLastSector32) return false;
    return sector_read(s, *s.device.handle, static_cast<uint32_t>(sector), unit, buffer.data()) ==
           unit * kSectorSize;
}

void record_pass(Session& s, int32_t code, uint64_t sector, const std::string& detail = {}) {
    record_result(s, code, sector, severity_pass, catalogue_find(code)->pass_message, 0, 0, 0, 0,
                  detail);
}

// A passed entry test whose detail names the entry and its table.
void record_entry_pass(Session& s, int32_t code, uint64_t sector, int entry, uint64_t table) {
    record_pass(s, code, sector,
                text_format(catalogue_find(code)->pass_detail, entry, as_int(table)));
}

void record_failure(Session& s, int32_t code, uint64_t sector, uint32_t severity, uint64_t p1,
                    uint64_t p2 = 0, uint64_t p3 = 0, const std::string& detail = {}) {
    record_result(s, code, sector, severity, catalogue_find(code)->failure_message, p1, p2, p3, 0,
                  detail);
}

const char* fs_kind_name(uint8_t kind) {
    switch (kind) {
        case fs_fat12: return "FAT12";
        case fs_fat16: return "FAT16";
        case fs_fat32: return "FAT32";
        default: return "NTFS";
    }
}

// The type byte a repair gives an entry for a volume of this kind.
uint8_t type_for_kind(uint8_t kind) {
    switch (kind) {
        case fs_fat12: return 0x01;
        case fs_fat16: return 0x0E;
        case fs_fat32: return 0x0C;
        default: return 0x07;
    }
}

bool already_visited(const TableWalk& walk, uint64_t table) {
    return std::find(walk.visited.begin(), walk.visited.end(), table) != walk.visited.end();
}

bool check_48_recorded(const Session& s, uint64_t sector) {
    return result_recorded(s, kNoBootSectorCode, sector);
}

void add_lost_partition(Session& s, uint32_t found, uint64_t size, uint8_t type) {
    if (s.partitions.size() >= layout_partition_limit(s)) return;
    PartitionRecord r;
    r.start = found;
    r.end = uint64_t{found} + size;
    r.name = partition_name_lost(size);
    r.type = type;
    r.lost = true;
    r.found_by_scan = true;
    r.volume_text = s.probe.volume_text.substr(0, 31);
    const auto later = [](uint64_t start, const PartitionRecord& p) { return start < p.start; };
    const auto at = std::upper_bound(s.partitions.begin() + 1, s.partitions.end(), r.start, later);
    s.partitions.insert(at, std::move(r));
}

// A volume that no entry points to any more, in front of the table's first partition.
void gap_probe(Session& s, uint64_t table, const uint8_t* entries) {
    uint32_t first_start = kNoFirstStart;
    for (int i = 0; i < 4; ++i)
        if (mbr_entry_type(entries, i) != 0)
            first_start = std::min(first_start, mbr_entry_start(entries, i));
    if (first_start <= kGapProbeAbove || first_start == kNoFirstStart) return;

    const uint8_t code = lost_volume_probe(s, 1);
    LostVolumeProbe& p = s.probe;
    if (code == 0 || p.size <= 1) return;
    // The volume lies in front of the first partition: its last sector (found + size) comes
    // before that partition's first, whatever its boot sector claims, so that restoring it
    // never makes two partitions share sectors.
    if (uint64_t{p.found_sector} + 1 < first_start) {
        const uint64_t size = std::min<uint64_t>(p.size, first_start - p.found_sector - 1);
        const std::string detail =
            text_format(kLostVolumeDetail, static_cast<int64_t>(p.found_sector), p.fs_name.c_str(),
                        p.volume_text.c_str()) +
            format_size(static_cast<int64_t>(size)) + ".";
        step(s, step_lost_volume);
        if (!p.fs_name.empty()) {
            s.diag.lost_fs_name = p.fs_name;
            s.diag.lost_volume_text = p.volume_text;
            record_result(s, kLostPartitionCode, p.found_sector, severity_minor, nullptr, table, 0,
                          code, size, detail);
            if (s.diag.last_lost_is_new.load()) add_lost_partition(s, p.found_sector, size, code);
        }
    }
    p.found_sector = 0;
    p.size = 0;
}

// Returns false when the scan was cancelled. A failure is recorded at `failure_at` and its
// detail names the partition `shown`; the parameters name the entry by table and index.
bool boot_sector_size_tests(Session& s, const uint8_t* boot, uint8_t type, int entry,
                            uint64_t table, uint64_t start_at, uint64_t count, bool* any_text,
                            uint64_t failure_at, int shown) {
    const bool exempt = listed(kSizeTestExempt, type);
    if (find_text_ci(boot, "NTFS", kSectorSize)) {
        *any_text = true;
        if (!exempt) {
            const uint64_t total = ntfs_total_sectors(boot);
            const uint64_t reported = total == UINT64_MAX ? total : total + 1;
            if (reported > count) {
                step(s, step_ntfs_size_bad);
                record_failure(s, kSizeMatchCode, failure_at, severity_moderate, table,
                               uint64_t(entry), reported,
                               text_format(kSizeMismatchDetailNtfs, static_cast<int64_t>(reported),
                                           shown, as_int(count)));
            } else {
                step(s, step_ntfs_size_sound);
                record_pass(s, kSizeMatchCode, start_at);
            }
            if (cancelled(s)) return false;
        }
    }
    for (const FatKind& kind : kFatKinds) {
        if (!find_text_ci(boot, kind.text, kSectorSize)) continue;
        *any_text = true;
        const uint16_t small = fat_total_sectors16(boot);
        const uint32_t reported = small != 0 ? small : fat_total_sectors32(boot);
        if (!exempt) {
            if (count < reported) {
                step(s, kind.step_size_bad);
                record_failure(s, kSizeMatchCode, failure_at, severity_moderate, table,
                               uint64_t(entry), reported,
                               text_format(kind.size_detail, as_int(reported), shown,
                                           as_int(count)));
            } else {
                step(s, kind.step_size_sound);
                record_pass(s, kSizeMatchCode, start_at);
            }
            if (cancelled(s)) return false;
        }
        if (listed(kind.types, type) && setting_on(s, check_file_systems)) {
            step(s, kind.step_type);
            record_pass(s, kTypeCode, start_at, catalogue_find(kTypeCode)->pass_detail);
            if (cancelled(s)) return false;
        }
    }
    return true;
}

// The extended table an entry of `table` points at when read as a link: counted from the
// extended base, as the walk counts links. Sets the base as the walk does for a link.
uint64_t link_target(TableWalk& walk, uint64_t table, uint64_t start) {
    if (table == 0) {
        walk.extended_base = 0;
        return start;
    }
    if (walk.extended_base == 0) walk.extended_base = table;
    return walk.extended_base + start;
}

uint64_t link_target_seen(const TableWalk& walk, uint64_t table, uint64_t start) {
    if (table == 0) return start;
    return (walk.extended_base > 0 ? walk.extended_base : table) + start;
}

// An entry whose type names a FAT or NTFS volume but which points at an extended partition
// table, where no volume begins: a link whose type byte was changed. Read as a volume, the
// table's sector would be handed to the boot-sector search and rebuilt into a boot sector.
// In an extended table the first entry is the logical drive and never the link.
bool reads_as_link(Session& s, const TableWalk& walk, uint64_t table, int i, uint8_t type,
                   uint64_t start) {
    if ((table != 0 && i == 0) || !fs_kind_is_windows(fs_kind_called_for(type))) return false;
    const uint64_t target = link_target_seen(walk, table, start);
    if (target == 0 || target > kLastSector32 || table + start > kLastSector32) return false;
    return contents_extended_table_at(s, target) && !contents_volume_at(s, table + start).found;
}

// The volume in front of a partition's first sector that holds that sector, when the sector
// itself begins none: the entry's start is wrong, not the boot sector. It is looked for after
// the table (a logical drive lies behind its own table) and after every other partition that
// ends before the sector.
VolumeSpan volume_in_front(Session& s, uint64_t table, uint64_t first, uint8_t type) {
    if (!fs_kind_is_windows(fs_kind_called_for(type)) || first > kLastSector32) return {};
    uint64_t lowest = table + 1;
    for (size_t n = 1; n < s.partitions.size(); ++n) {
        const PartitionRecord& p = s.partitions[n];
        if (!p.lost && !p.is_extended && p.start != first && p.end < first) lowest = std::max(lowest, p.end + 1);
    }
    const VolumeSpan v = contents_volume_holding(s, first, lowest, kVolumeLookBack);
    if (v.found && v.first <= table) return {};
    return v;
}

// On a disk listed from its GUID table, the master boot record's entries beside the protective
// one make a hybrid table: copies of GUID partitions for systems that read only the MBR, typed
// as their maker chose (sgdisk gives FAT32 0x07). The GUID entry's own check judges the type.
bool hybrid_entry(const Session& s, uint64_t table) { return table == 0 && s.layout.gpt_listed; }

}  // namespace

TableWalk table_walk_start(const Session& s) {
    TableWalk walk;
    walk.disk_last_sector = s.device.highest_sector / std::max<uint32_t>(1, s.device.transfer_unit);
    return walk;
}

void check_partition_table(Session& s, TableWalk& walk, uint64_t table) {
    s.diag.location_label = kTableLabel;
    if (++walk.table_count > kMaxTablesExamined) {
        // The rating cannot speak for the tables that follow, so the list says where it stopped.
        if (!walk.cut_short) {
            walk.cut_short = true;
            step(s, step_chain_cut);
            record_result(s, kInformationCode, table, severity_pass, nullptr, 0, 0, 0, 0,
                          text_format(kChainCutDetail, static_cast<int64_t>(table),
                                      static_cast<int>(kMaxTablesExamined)));
        }
        return;
    }
    walk.visited.push_back(table);

    std::vector<uint8_t> entries;
    if (!read_device_sector(s, table, entries)) {
        step(s, step_table_unreadable);
        if (setting_on(s, scan_bad_sectors))
            record_failure(s, kBadSectorCode, table, severity_moderate, 0);
        return;
    }
    step(s, step_table_read);
    if (setting_on(s, scan_bad_sectors)) record_pass(s, kBadSectorCode, table);
    if (cancelled(s)) return;
    if (table == 0 && !boot_signature_ok(entries.data())) {
        // Random bytes, an encrypted or a foreign disk: entries read from it would only give
        // failures whose repairs write into the sector. A blank sector is the scan's own case.
        const bool blank = std::all_of(entries.begin(), entries.begin() + kSectorSize,
                                       [](uint8_t b) { return b == 0; });
        if (blank) return;
        boot_sector_search(s, 0);
        if (cancelled(s)) return;
        s.diag.location_label = kTableLabel;
        step(s, step_no_table);
        record_result(s, kNoBootSectorCode, 0, severity_major, nullptr, kNoTableKind, 0, 0, 0,
                      no_boot_sector_detail(s, 0));
        return;
    }
    if (table != 0) {
        // A link into a sector that holds no table (the middle of a volume, say) ends the chain:
        // its bytes read as entries would only give failures whose repairs overwrite that
        // sector, and the restore of deleted partitions writes into the sectors listed here.
        if (!boot_signature_ok(entries.data())) return;
        if (s.diag.table_sectors.size() < kMaxTableSectors)
            remember_table_sector(s, static_cast<uint32_t>(table));
    }

    // Its partitions lie wherever the GUID table says, so the space in front of the protective
    // entry is no gap.
    if (setting_on(s, check_lost_partitions) && !s.layout.gpt) {
        gap_probe(s, table, entries.data());
        if (cancelled(s)) return;
        s.diag.location_label = kTableLabel;
    }

    // A link back to a table already examined would list the same partitions over and over.
    // Recorded before the entries' own tests, which record check 9 at this table too.
    for (int i = 0; i < 4; ++i) {
        if (!mbr_entry_is_extended(mbr_entry_type(entries.data(), i))) continue;
        const uint64_t start = mbr_entry_start(entries.data(), i);
        const uint64_t target = table == 0 ? start
                                : walk.extended_base > 0 ? walk.extended_base + start
                                                         : table + start;
        if (!already_visited(walk, target)) continue;
        step(s, step_chain_loops);
        record_failure(s, kOverlapCode, table, severity_moderate, uint64_t(i), target);
        if (cancelled(s)) return;
        s.diag.location_label = kTableLabel;
        break;
    }

    const uint64_t disk_last = walk.disk_last_sector;
    // A disk of 2^32 sectors or more holds every entry the tables can express.
    const bool holds_everything = disk_last + 1 > kLastSector32;
    std::vector<uint8_t> boot;
    bool active_seen = false;
    for (int i = 0; i < 4; ++i) {
        // Values from the table are widened before any sum, so that none wraps round to a
        // sector inside the disk.
        const uint8_t* e = entries.data();
        const uint8_t type = mbr_entry_type(e, i);
        const uint64_t start = mbr_entry_start(e, i);
        const uint64_t count = mbr_entry_count(e, i);
        if (type == 0) continue;

        uint64_t first = 0;  // the partition's absolute first sector
        const bool mistyped_link = !mbr_entry_is_extended(type) && type != kProtectiveType &&
                                   reads_as_link(s, walk, table, i, type, start);
        const bool link = mbr_entry_is_extended(type) || mistyped_link;
        if (link) {
            first = link_target(walk, table, start);
            if (!already_visited(walk, first)) check_partition_table(s, walk, first);
            if (cancelled(s)) return;
            if (mistyped_link) {
                // Given the type of a link again, the entry leads the chain on as it did.
                s.diag.location_label = kTableLabel;
                step(s, step_link_type);
                record_result(s, kTypeCode, first, severity_moderate,
                              catalogue_find(kTypeCode)->failure_message, table, uint64_t(i), 0x05,
                              type,
                              text_format(kLinkTypeDetail, i, as_int(table), type,
                                          static_cast<int64_t>(first)));
            }
        } else {
            if (table == 0) walk.extended_base = 0;
            first = table + start;
            const VolumeSpan misplaced =
                type == kProtectiveType ? VolumeSpan{} : volume_in_front(s, table, first, type);
            if (misplaced.found) {
                // The entry's start lies inside a volume whose boot sector is in front of it:
                // the entry moves to the volume, keeping its last sector; a boot sector built at
                // the entry's start would land in the volume's tables.
                s.diag.location_label = kTableLabel;
                step(s, step_entry_start);
                record_result(s, kEntryStartCode, first, severity_moderate,
                              catalogue_find(kEntryStartCode)->failure_message, table, uint64_t(i),
                              misplaced.first, first + count - misplaced.first,
                              text_format(kEntryStartDetail, static_cast<int64_t>(misplaced.first), i,
                                          as_int(table), static_cast<int64_t>(first)));
            } else if (first <= kLastSector32 && type != kProtectiveType) {
                check_boot_sector(s, first);
            }
        }
        if (cancelled(s)) return;
        const uint64_t start_at = table + start;

        const uint8_t indicator = mbr_entry_boot_indicator(e, i);
        if (indicator == 0x80 && table == 0 && active_seen) {
            // The boot code starts one partition; with two marked it refuses to start any.
            step(s, step_second_active);
            record_failure(s, kStateCode, table, severity_minor, uint64_t(i));
            if (cancelled(s)) return;
        } else if (indicator == 0x80) {
            walk.bootable_found = true;
            if (table == 0) active_seen = true;
        } else if (indicator != 0) {
            step(s, step_state_bad);
            record_failure(s, kStateCode, table, severity_minor, uint64_t(i));
            if (cancelled(s)) return;
        } else {
            step(s, step_state_sound);
            record_entry_pass(s, kStateCode, start_at, i, table);
            if (cancelled(s)) return;
        }

        // What a repair may write as the count: the sectors from the partition's absolute first
        // sector to the disk's last, that one included (one fewer would leave a file system
        // that fills the disk larger than its entry), none for a partition that starts beyond it.
        const uint64_t room = disk_last >= first ? disk_last - first + 1 : 0;
        step(s, step_size);
        // Nothing to measure in the protective entry: the GUID table says where partitions lie.
        if (type != kProtectiveType) {
            if (holds_everything || count + 2 <= disk_last + 1) {
                step(s, step_size_sound);
                record_entry_pass(s, kSizeCode, first, i, table);
            } else {
                record_failure(s, kSizeCode, table, severity_moderate, uint64_t(i), room);
            }
            if (cancelled(s)) return;

            if (holds_everything || first + count <= disk_last + 1) {
                step(s, step_end_sound);
                record_entry_pass(s, kEndCode, first, i, table);
            } else {
                step(s, step_end_bad);
                record_failure(s, kEndCode, table, severity_moderate, uint64_t(i), room);
            }
            if (cancelled(s)) return;
        }

        step(s, step_overlap);
        if (setting_on(s, check_overlapping)) {
            record_pass(s, kOverlapCode, table, catalogue_find(kOverlapCode)->pass_detail);
            if (cancelled(s)) return;
        }

        if (count == 0) {
            step(s, step_no_sectors);
            if (setting_on(s, scan_bad_sectors)) {
                record_failure(s, kBadSectorCode, start, severity_major, 0);
                if (cancelled(s)) return;
            }
            continue;
        }

        const bool read = read_device_sector(s, first, boot);
        if (cancelled(s)) return;
        if (!read || (boot[510] != 0x55 && boot[511] != 0xAA)) continue;
        if (check_48_recorded(s, start_at)) continue;

        step(s, step_system_sector);
        record_pass(s, kSystemSectorCode, start_at, catalogue_find(kSystemSectorCode)->pass_detail);
        if (cancelled(s)) return;
        // A link leads to a table: whatever file-system text its code area holds, it is no
        // boot sector, and a type or a boot sector made for one would hide the logical drives.
        if (link && contents_lists_partitions(boot.data(), disk_last + 1)) continue;

        // A volume under a type that calls for another file system, or for none, is not the
        // volume the system takes it for (the partition list counts it corrupt).
        const uint8_t found = fs_recognise(boot.data(), FsOrder::layout);
        // An extended entry is retyped for a volume only where one lies: a copy of a boot
        // sector in the table's place lays out nothing there.
        const bool volume_there = !link || contents_volume_at(s, first).found;
        if (found >= fs_fat12 && found <= fs_ntfs && fs_kind_called_for(type) != found &&
            volume_there && setting_on(s, check_file_systems) && !hybrid_entry(s, table)) {
            step(s, step_type_bad);
            record_result(s, kTypeCode, start_at, severity_moderate,
                          catalogue_find(kTypeCode)->failure_message, table, uint64_t(i),
                          type_for_kind(found), type,
                          text_format(catalogue_find(kTypeCode)->failure_detail, i, as_int(table),
                                      type, fs_kind_name(found)));
            if (cancelled(s)) return;
        }

        bool any_text = false;
        if (!boot_sector_size_tests(s, boot.data(), type, i, table, start_at, count, &any_text,
                                    table, i))
            return;
        // Only the boot-sector search can add anything now: the other results are recorded.
        if (any_text && start_at <= kLastSector32) {
            check_boot_sector(s, start_at);
            if (cancelled(s)) return;
        }
    }
}

namespace {

constexpr const char* kGptLabel = "GUID Partition Table ";

constexpr int32_t kGptPrimaryHeaderCode = 100;
constexpr int32_t kGptBackupHeaderCode = 101;
constexpr int32_t kGptPrimaryEntriesCode = 102;
constexpr int32_t kGptBackupEntriesCode = 103;
constexpr int32_t kGptAgreeCode = 104;
constexpr int32_t kGptUsableRangeCode = 105;
constexpr int32_t kGptOverlapCode = 106;
constexpr int32_t kGptProtectiveCoverCode = 107;
constexpr int32_t kGptHybridCode = 108;

// The step codes of the GUID checks are their check codes.
constexpr uint32_t gpt_step(int32_t code) { return static_cast<uint32_t>(code); }

bool header_sound(const GptHeader& h) { return h.present && h.header_crc_ok && h.sane; }

// Types made for a FAT or NTFS volume.
bool gpt_type_calls_for_volume(const GptGuid& type) {
    const std::string name = gpt_type_name(type);
    return name == "Microsoft basic data" || name == "EFI System" || name == "Windows recovery";
}

constexpr const char* kGptForeignPrimaryDetail =
    "The primary header belongs to another table (disk %s); the backup at the disk's last sector "
    "is this disk's table (disk %s).";
constexpr const char* kGptMisplacedBackupDetail =
    "The backup header lies at sector %" PRId64 ", not at the disk's last sector %" PRId64 ".";
constexpr const char* kGptCutShortDetail =
    "The primary header places the backup at sector %" PRId64 ", past the disk's last sector %" PRId64 ".";

// What a repair that rebuilds one copy from the other may start from.
uint64_t rebuild_source(const GptHeader& other) { return other.usable() ? 1 : 0; }

// The two copies describe the same table: the same disk, usable range and entries, each
// pointing at the other.
bool copies_agree(const GptHeader& p, const GptHeader& b) {
    return p.disk_guid == b.disk_guid && p.first_usable == b.first_usable &&
           p.last_usable == b.last_usable && p.entry_count == b.entry_count &&
           p.entry_size == b.entry_size && p.entries_crc == b.entries_crc && p.array == b.array &&
           p.alternate_lba == b.my_lba && b.alternate_lba == p.my_lba;
}

void gpt_record(Session& s, int32_t code, uint64_t sector, bool passed, uint64_t p1 = 0,
                uint64_t p2 = 0, uint64_t p3 = 0, const std::string& detail = {}) {
    s.diag.location_label = kGptLabel;
    step(s, gpt_step(code));
    const CatalogueEntry* e = catalogue_find(code);
    if (passed) {
        if (e->pass_message || !detail.empty())
            record_result(s, code, sector, severity_pass, e->pass_message, 0, 0, 0, 0, detail);
        return;
    }
    record_result(s, code, sector, e->failure_severity, e->failure_message, p1, p2, p3, 0, detail);
}

// The headers and their arrays, both copies.
void gpt_copies_checks(Session& s, const GptDisk& g, uint64_t disk_sectors) {
    const GptHeader& p = g.primary;
    const GptHeader& b = g.backup;
    gpt_record(s, kGptPrimaryHeaderCode, 1, header_sound(p), rebuild_source(b), 0, 0,
               g.primary_foreign ? text_format(kGptForeignPrimaryDetail, gpt_guid_text(p.disk_guid).c_str(),
                                               gpt_guid_text(b.disk_guid).c_str())
                                 : std::string());
    if (cancelled(s)) return;
    // A damaged backup is named where it belongs, whatever its own LBA field says; a sound one
    // that is not at the disk's end (a disk grown since) is named where it lies.
    const bool misplaced = gpt_backup_misplaced(g, disk_sectors);
    const uint64_t backup_at = header_sound(b) ? b.my_lba : gpt_backup_home(disk_sectors);
    gpt_record(s, kGptBackupHeaderCode, backup_at, header_sound(b) && !misplaced, rebuild_source(p), 0, 0,
               misplaced ? text_format(kGptMisplacedBackupDetail, static_cast<int64_t>(b.my_lba),
                                       static_cast<int64_t>(gpt_backup_home(disk_sectors)))
               : !header_sound(b) && header_sound(p) && p.alternate_lba >= disk_sectors
                   ? text_format(kGptCutShortDetail, static_cast<int64_t>(p.alternate_lba),
                                 static_cast<int64_t>(gpt_backup_home(disk_sectors)))
                   : std::string());
    if (cancelled(s)) return;
    // An array is only found through a header that can be trusted.
    if (header_sound(p)) {
        gpt_record(s, kGptPrimaryEntriesCode, p.entries_lba, p.entries_read && p.entries_crc_ok,
                   rebuild_source(b));
        if (cancelled(s)) return;
    }
    if (header_sound(b)) {
        gpt_record(s, kGptBackupEntriesCode, b.entries_lba, b.entries_read && b.entries_crc_ok,
                   rebuild_source(p));
        if (cancelled(s)) return;
    }
    // Only two copies that are each whole can disagree; a damaged one is told above.
    if (p.usable() && b.usable()) gpt_record(s, kGptAgreeCode, 1, copies_agree(p, b), 1);
}

// The entries in use: within the usable sectors, and apart from each other.
void gpt_entry_checks(Session& s, const GptDisk& g, uint64_t disk_sectors) {
    const GptHeader& h = g.from_backup ? g.backup : g.primary;
    const CatalogueEntry* range = catalogue_find(kGptUsableRangeCode);
    // A disk cut short ends before the usable sectors its header names: a partition past the
    // end is outside whatever the header says.
    const uint64_t last_usable = std::min<uint64_t>(h.last_usable, disk_sectors - 1);
    for (const GptEntry& e : g.entries) {
        const auto number = static_cast<int>(gpt_partition_number(e));
        const bool inside =
            e.first_lba <= e.last_lba && e.first_lba >= h.first_usable && e.last_lba <= last_usable;
        gpt_record(s, kGptUsableRangeCode, e.first_lba, inside, e.slot, e.first_lba, e.last_lba,
                   inside ? text_format(range->pass_detail, number)
                          : text_format(range->failure_detail, number,
                                        static_cast<int64_t>(e.first_lba),
                                        static_cast<int64_t>(e.last_lba),
                                        static_cast<int64_t>(h.first_usable),
                                        static_cast<int64_t>(last_usable)));
        if (cancelled(s)) return;
    }
    // Unlike the MBR's, GUID entries are compared whatever the overlap setting: two entries
    // over the same sectors are a fault of the table, not a question of how closely to look.
    const CatalogueEntry* overlap = catalogue_find(kGptOverlapCode);
    // The entries come in the order of their first sectors: each is compared with the one that
    // reaches furthest among those before it.
    const GptEntry* furthest = nullptr;
    for (const GptEntry& e : g.entries) {
        const bool clear = furthest == nullptr || e.first_lba > furthest->last_lba;
        gpt_record(s, kGptOverlapCode, e.first_lba, clear, e.slot, clear ? 0 : furthest->slot, 0,
                   clear ? std::string()
                         : text_format(overlap->failure_detail,
                                       static_cast<int>(gpt_partition_number(e)),
                                       static_cast<int>(gpt_partition_number(*furthest))));
        if (cancelled(s)) return;
        if (furthest == nullptr || e.last_lba > furthest->last_lba) furthest = &e;
    }
}

// The master boot record in front of the table: one protective entry over the disk from
// sector 1 (or its first 2^32 - 1 sectors), and nothing beside it.
void gpt_protective_checks(Session& s, const GptDisk& g, const uint8_t* mbr, uint64_t disk_sectors) {
    int protective = -1;
    int others = 0;
    // A hybrid table (sgdisk -h) whose every other entry is a copy of a GUID entry, start and
    // size alike, is a sound hybrid made on purpose; one that is not can mislead a system that
    // reads only the MBR into writing over the GUID partitions.
    bool mirrors = true;
    // The record in front of a foreign table came with it: it protects nothing of this disk,
    // whatever it holds, so it is judged as missing rather than as this disk's hybrid.
    if (boot_signature_ok(mbr) && !g.primary_foreign)
        for (int i = 0; i < 4; ++i) {
            const uint8_t type = mbr_entry_type(mbr, i);
            if (type == kProtectiveType && protective < 0) {
                protective = i;
            } else if (type != 0) {
                ++others;
                const uint64_t first = mbr_entry_start(mbr, i), count = mbr_entry_count(mbr, i);
                mirrors = mirrors && std::any_of(g.entries.begin(), g.entries.end(), [&](const GptEntry& e) {
                              return e.first_lba == first && e.last_lba >= first && e.last_lba - first + 1 == count;
                          });
            }
        }
    if (others > 0 && mirrors && protective >= 0) {
        gpt_record(s, kGptHybridCode, 0, true, 0, 0, 0,
                   "The hybrid partition table lists copies of GUID partition table entries only.");
        return;
    }
    if (others > 0) {
        gpt_record(s, kGptHybridCode, 0, false, uint64_t(others), 0, 0,
                   text_format(catalogue_find(kGptHybridCode)->failure_detail, others));
        return;
    }
    gpt_record(s, kGptHybridCode, 0, true);
    if (cancelled(s)) return;
    // A hybrid table covers only what its other entries leave, by design; an ordinary one
    // covers the disk.
    const uint64_t expected = std::min<uint64_t>(disk_sectors - 1, kLastSector32);
    const uint64_t first = protective < 0 ? 0 : mbr_entry_start(mbr, protective);
    const uint64_t count = protective < 0 ? 0 : mbr_entry_count(mbr, protective);
    const bool covers = first == 1 && (count == expected || count == kLastSector32);
    gpt_record(s, kGptProtectiveCoverCode, 0, covers, count, 0, 0,
               covers ? std::string()
                      : text_format(catalogue_find(kGptProtectiveCoverCode)->failure_detail,
                                    static_cast<int64_t>(count), static_cast<int64_t>(first),
                                    static_cast<int64_t>(expected)));
}

// The tests an MBR entry's partition gets, for a partition of the GUID table: its first sector
// a system sector, its type suited to its volume, its size holding the volume; then the
// boot-sector checks of the volume.
void gpt_partition_checks(Session& s, const GptDisk& g) {
    const GptHeader& h = g.from_backup ? g.backup : g.primary;
    std::vector<uint8_t> boot;
    for (const GptEntry& e : g.entries) {
        if (cancelled(s)) return;
        s.diag.location_label = kTableLabel;
        const uint64_t first = e.first_lba;
        if (e.last_lba < first) continue;
        // An entry outside the usable sectors (check 105) lies over the table's own arrays or
        // beyond the disk: what is there is no volume of its, and no boot sector may be
        // rebuilt there.
        if (first < h.first_usable || e.last_lba > h.last_usable) continue;
        const uint64_t count = e.last_lba - first + 1;
        const int number = static_cast<int>(gpt_partition_number(e));
        // A partition of a type made for a FAT or NTFS volume has its boot sector checked
        // whatever is there, as an MBR partition has: a blank or damaged one goes to the
        // boot-sector search. Other types only when they hold such a volume.
        const bool read = read_device_sector(s, first, boot);
        const uint8_t seen = read ? fs_recognise(boot.data(), FsOrder::layout) : uint8_t{fs_unknown};
        if (first <= kLastSector32 && (gpt_type_calls_for_volume(e.type_guid) || fs_kind_is_windows(seen))) {
            check_boot_sector(s, first);
            if (cancelled(s)) return;
            s.diag.location_label = kTableLabel;
        }
        if (!read || (boot[510] != 0x55 && boot[511] != 0xAA)) continue;
        if (check_48_recorded(s, first)) continue;

        step(s, step_system_sector);
        record_pass(s, kSystemSectorCode, first, catalogue_find(kSystemSectorCode)->pass_detail);
        if (cancelled(s)) return;

        const uint8_t found = fs_recognise(boot.data(), FsOrder::layout);
        const uint8_t type = gpt_type_byte(e.type_guid, found);
        if (found >= fs_fat12 && found <= fs_ntfs && !gpt_type_suits(e.type_guid, found) &&
            setting_on(s, check_file_systems)) {
            std::string type_name = gpt_type_name(e.type_guid);
            if (type_name.empty()) type_name = gpt_guid_text(e.type_guid);
            step(s, step_type_bad);
            record_result(s, kTypeCode, first, severity_moderate,
                          catalogue_find(kTypeCode)->failure_message, h.entries_lba, e.slot,
                          type_for_kind(found), type,
                          text_format(kTypeMismatchDetailGpt, number, type_name.c_str(),
                                      fs_kind_name(found)));
            if (cancelled(s)) return;
        }

        bool any_text = false;
        if (!boot_sector_size_tests(s, boot.data(), type, static_cast<int>(e.slot), h.entries_lba,
                                    first, count, &any_text, first, number))
            return;
    }
}

}  // namespace

void check_guid_partition_table(Session& s) {
    if (!s.device.handle) return;
    std::vector<uint8_t> mbr;
    if (!read_device_sector(s, 0, mbr)) return;
    const GptDisk& g = s.layout.gpt_table;
    // Without a protective entry a header is a leftover of an earlier table, unless the master
    // boot record holds no table either.
    if (!gpt_owns_disk(mbr.data(), g)) return;
    const uint64_t disk_sectors = gpt_device_sectors(s);

    gpt_copies_checks(s, g, disk_sectors);
    if (cancelled(s)) return;
    gpt_protective_checks(s, g, mbr.data(), disk_sectors);
    if (cancelled(s)) return;
    gpt_entry_checks(s, g, disk_sectors);
    if (cancelled(s)) return;
    gpt_partition_checks(s, g);
}

}  // namespace halvora
