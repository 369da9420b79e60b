/*
 * Decides, just before a repair writes, whether the sectors it would touch still hold what the
 * repair assumes, and returns a refusal sentence or an empty string. repair_content_refusal picks
 * one judge per check code. Each judge rereads the entry or sector concerned through entry_now or
 * sector_bytes, and most rebuild the extended chain with chain_read to learn where tables, link
 * targets and listed partitions lie. Nothing is kept between calls, so each verdict reflects the
 * disk at the moment of asking.
 */
#include "repair/content_guard.h"

#include <algorithm>
#include <vector>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "repair/rebuild.h"
#include "structures/boot_sector.h"
#include "structures/sector_contents.h"

namespace halvora {

namespace {

// Tables above this sector are never read: entry_now refuses them and chain_read stops following
// the chain at them.
constexpr uint64_t kLast32 = 0xFFFFFFFFull;
// A chain longer than this is not followed further (the scan examines far fewer tables).
constexpr int kMostTables = 128;

constexpr const char* kHoldsTable = "the sector holds a partition table, which a boot sector would overwrite.";
constexpr const char* kExtendedTableSector =
    "the sector is where the extended partition keeps its partition table.";
constexpr const char* kExtendedListsDrives =
    "the extended partition's first sector holds a partition table that lists its logical "
    "drives; another type would hide them.";
constexpr const char* kExtendedNoVolume =
    "the boot sector at the extended partition's first sector describes no volume that lies "
    "there.";
constexpr const char* kNoExtendedTable = "the entry does not point at an extended partition table.";
constexpr const char* kStartsWithTable =
    "the partition starts with a partition table: its entry links to it and describes no volume.";
constexpr const char* kEntryChanged = "the partition entry has changed since the scan.";
constexpr const char* kVolumeMoved = "the volume's boot sector no longer lies where the scan found it.";
constexpr const char* kWouldOverlap =
    "the partition would then overlap another partition or a partition table.";
constexpr const char* kOutsideExtended = "the partition would then reach outside its extended partition.";
constexpr const char* kPastDiskEnd = "the partition would then reach past the end of the disk.";

// The extended chain as the disk holds it now: the first extended entry of the master boot
// record, the tables reached from it, and every sector a link points at.
struct Chain {
    // Every link in every extended table counts its start from here, so a link target is base plus
    // the link's start.
    uint64_t base = 0;  // the first extended table; 0: none
    // Exclusive end: with base 2048 and a count of 10000, end is 12048, and start_refusal needs a
    // moved partition's last sector below it.
    uint64_t end = 0;   // one past the extended partition's last sector
    // When sector 0 itself lists partitions, no volume may begin at sector 0 (see
    // lowest_volume_start).
    bool master_lists = false;
    // Tables holds only sectors that were read and carried the signature. Targets also keeps a
    // link target that then failed to read.
    std::vector<uint64_t> tables;
    std::vector<uint64_t> targets;
    // The partitions the tables list: first and last sector.
    std::vector<std::pair<uint64_t, uint64_t>> partitions;
};

// Records a listed partition in absolute sectors. Empty, protective (0xEE) and link entries are
// skipped, so the extended partition itself is never among the partitions. For example, a table at
// 2048 with start 63 and count 1000 gives 2111..3110.
void add_partition(Chain& c, const uint8_t* table, uint64_t at, int i) {
    const uint8_t type = mbr_entry_type(table, i);
    const uint64_t count = mbr_entry_count(table, i);
    if (type == 0 || type == 0xEE || mbr_entry_is_extended(type) || count == 0) return;
    const uint64_t first = at + mbr_entry_start(table, i);
    c.partitions.emplace_back(first, first + count - 1);
}

// Reads a whole transfer unit, at least one sector, so that the device accepts the read. Callers
// look only at the first sector's bytes.
std::vector<uint8_t> sector_bytes(Session& s, uint64_t sector, bool* read) {
    std::vector<uint8_t> b(size_t{std::max<uint32_t>(1, s.device.transfer_unit)} * kSectorSize);
    *read = read_transfer_unit(s, sector, b.data());
    return b;
}

uint64_t disk_sectors(const Session& s) { return uint64_t{s.device.highest_sector} + 1; }

// An unreadable sector counts as holding no table, so a failed read never causes a refusal on this
// ground.
bool holds_table(Session& s, uint64_t sector) {
    bool read = false;
    const std::vector<uint8_t> b = sector_bytes(s, sector, &read);
    return read && contents_lists_partitions(b.data(), disk_sectors(s));
}

Chain chain_read(Session& s) {
    Chain c;
    // A volume holds no partition tables: its first sector is its boot sector.
    if (!s.device.identity.physical) return c;
    bool read = false;
    std::vector<uint8_t> b = sector_bytes(s, 0, &read);
    if (!read || !boot_signature_ok(b.data())) return c;
    c.master_lists = contents_lists_partitions(b.data(), disk_sectors(s));
    // Every master boot record entry adds its partition, but only the first extended entry sets
    // base and end. Later extended entries are not followed.
    for (int i = 0; i < 4; ++i) {
        add_partition(c, b.data(), 0, i);
        if (c.base != 0 || !mbr_entry_is_extended(mbr_entry_type(b.data(), i))) continue;
        c.base = mbr_entry_start(b.data(), i);
        c.end = c.base + mbr_entry_count(b.data(), i);
    }
    if (c.base == 0) return c;
    uint64_t table = c.base;
    c.targets.push_back(table);
    for (int n = 0; n < kMostTables && table <= kLast32; ++n) {
        // A table reached twice means the links loop. The walk stops there, as it does after
        // kMostTables tables.
        if (std::find(c.tables.begin(), c.tables.end(), table) != c.tables.end()) break;
        b = sector_bytes(s, table, &read);
        if (!read || !boot_signature_ok(b.data())) break;
        c.tables.push_back(table);
        add_partition(c, b.data(), table, 0);
        uint64_t next = 0;
        // Only the first link entry of each table is followed.
        for (int i = 0; i < 4 && next == 0; ++i)
            if (mbr_entry_is_extended(mbr_entry_type(b.data(), i))) next = c.base + mbr_entry_start(b.data(), i);
        if (next == 0) break;
        c.targets.push_back(next);
        table = next;
    }
    return c;
}

// The sector an entry of `table` points at: a link's target counted from the extended base,
// or the partition's first sector.
uint64_t pointed_at(const Chain& c, uint64_t table, uint32_t start, bool as_link) {
    // Entries of the master boot record (table 0) and non-link entries count from their own table.
    // Links count from base, or from the table itself when no extended entry was found. For
    // example, base 2048 with a link start of 5000 gives 7048.
    if (!as_link || table == 0) return table + start;
    return (c.base != 0 ? c.base : table) + start;
}

// The lowest sector where a volume holding `sector` may begin: behind the tables in front of
// it and behind every other partition that ends before it.
uint64_t lowest_volume_start(const Chain& c, uint64_t sector) {
    // Example: the master boot record lists partitions (1), a table at 2048 lies before sector
    // 4000 (2049), and a partition 2049..3000 ends before it (3001). The entry starting at the
    // sector itself is ignored.
    uint64_t lowest = c.master_lists ? 1 : 0;
    for (uint64_t t : c.tables)
        if (t < sector) lowest = std::max(lowest, t + 1);
    for (const auto& [first, last] : c.partitions)
        if (first != sector && last < sector) lowest = std::max(lowest, last + 1);
    return lowest;
}

std::string rebuild_refusal(Session& s, const DiagnosticResult& r) {
    // The rebuild kind travels in parameter1. Kinds outside the FAT12..NTFS range get no refusal
    // here.
    const uint8_t kind = static_cast<uint8_t>(r.parameter1);
    if (kind < rebuild_fat12 || kind > rebuild_ntfs) return {};
    if (holds_table(s, r.sector)) return kHoldsTable;
    const Chain c = chain_read(s);
    if (std::find(c.targets.begin(), c.targets.end(), r.sector) != c.targets.end()) return kExtendedTableSector;
    // The search goes back no further than lowest_volume_start, so a boot sector lying in front of
    // another table or partition cannot claim this sector.
    const VolumeSpan v = contents_volume_holding(s, r.sector, lowest_volume_start(c, r.sector), kVolumeLookBack);
    if (v.found)
        return text_format("a valid boot sector at sector %lld still describes the volume that holds "
                           "this sector; the partition entry's start is wrong, not the boot sector.",
                           static_cast<long long>(v.first));
    return {};
}

// The entry `index` of the table at `table`, read now.
struct EntryNow {
    bool read = false;
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

EntryNow entry_now(Session& s, uint64_t table, uint64_t index) {
    EntryNow e;
    if (index > 3 || table > kLast32) return e;
    bool read = false;
    const std::vector<uint8_t> b = sector_bytes(s, table, &read);
    if (!read || !boot_signature_ok(b.data())) return e;
    const int i = static_cast<int>(index);
    e.read = true;
    e.type = mbr_entry_type(b.data(), i);
    e.start = mbr_entry_start(b.data(), i);
    e.count = mbr_entry_count(b.data(), i);
    return e;
}

// parameter1 is the table sector, parameter2 the entry index, parameter3 the new type and
// parameter4 the old one.
std::string type_refusal(Session& s, const DiagnosticResult& r) {
    const uint64_t table = r.parameter1;
    const uint8_t to = static_cast<uint8_t>(r.parameter3), from = static_cast<uint8_t>(r.parameter4);
    const EntryNow e = entry_now(s, table, r.parameter2);
    // An entry that cannot be read now draws no refusal from this judge.
    if (!e.read) return {};
    const Chain c = chain_read(s);
    if (mbr_entry_is_extended(to))
        return contents_extended_table_at(s, pointed_at(c, table, e.start, true)) ? std::string() : kNoExtendedTable;
    if (mbr_entry_is_extended(from)) {
        const uint64_t target = pointed_at(c, table, e.start, true);
        if (holds_table(s, target)) return kExtendedListsDrives;
        if (!contents_volume_at(s, target).found) return kExtendedNoVolume;
        return {};
    }
    // A volume type given to an entry whose first sector holds a partition table.
    return holds_table(s, table + e.start) ? kStartsWithTable : std::string();
}

std::string size_refusal(Session& s, uint64_t table, uint64_t index) {
    const EntryNow e = entry_now(s, table, index);
    if (!e.read || e.type == 0 || mbr_entry_is_extended(e.type) || e.type == 0xEE) return {};
    return holds_table(s, table + e.start) ? kStartsWithTable : std::string();
}

// parameter3 is the proposed first sector and parameter4 the proposed count. r.sector is the
// entry's absolute start as scanned.
std::string start_refusal(Session& s, const DiagnosticResult& r) {
    const uint64_t table = r.parameter1, first = r.parameter3, count = r.parameter4;
    const EntryNow e = entry_now(s, table, r.parameter2);
    // Only non-link entries are moved, and their start is still counted from their own table.
    if (!e.read || e.type == 0 || mbr_entry_is_extended(e.type) || table + e.start != r.sector)
        return kEntryChanged;
    const VolumeSpan v = contents_volume_at(s, first);
    // The volume must begin after the table, before the old start, and still cover the old start.
    // Example: table 2048, old start 2111, boot sector at 2100 with 1000 sectors passes.
    if (!v.found || first <= table || first >= r.sector || v.first + v.sectors <= r.sector) return kVolumeMoved;
    const uint64_t last = first + count - 1;
    if (count == 0 || last > s.device.highest_sector) return kPastDiskEnd;
    const Chain c = chain_read(s);
    // Master boot record entries (table 0) are not bound to the extended partition.
    if (table != 0 && (first < c.base || last >= c.end)) return kOutsideExtended;
    for (uint64_t t : c.tables)
        if (t >= first && t <= last) return kWouldOverlap;
    for (const auto& [from, to] : c.partitions)
        if (from != r.sector && from <= last && to >= first) return kWouldOverlap;
    return {};
}

}  // namespace

std::string repair_content_refusal(Session& s, const DiagnosticResult& r) {
    // With no open device, nothing is judged and the result is empty.
    if (!s.device.handle) return {};
    switch (r.check_code) {
        case kRebuildCheckCode: return rebuild_refusal(s, r);
        case 28: return type_refusal(s, r);
        case 7:
        // Checks 7 and 11 carry the table in r.sector and the index in parameter1. Check 29
        // carries both in its parameters.
        case 11: return size_refusal(s, r.sector, r.parameter1);
        case 29: return size_refusal(s, r.parameter1, r.parameter2);
        case 110: return start_refusal(s, r);
        default: return {};
    }
}

}  // namespace halvora
