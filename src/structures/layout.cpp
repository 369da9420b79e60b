#include "structures/layout.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "disk/sector_size.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/gpt_device.h"

namespace halvora {

namespace {

constexpr uint32_t kWorkSectors = 128;
constexpr uint32_t kCompareSectors = 8;
constexpr uint32_t kLastSector32 = 0xFFFFFFFFu;
// The walk stops once this many records are listed, so that one more table (at most four
// entries) still fits the list.
constexpr size_t kWalkRecordLimit = 96;
constexpr size_t kGapSearchRecordLimit = 16;
constexpr uint32_t kSmallestSearchedGap = 4096;
constexpr uint32_t kFirstGapEnd = 1000;
constexpr uint32_t kProbeSteps = 4096;
constexpr uint32_t kProbeAreaSectors = 64;  // 32 KiB
constexpr uint32_t kStepGapBetween = 1;
constexpr uint32_t kStepGapAfter = 2;
constexpr uint32_t kFat12VolumeBelow = 6000;

bool all_zero(const uint8_t* data, size_t length) {
    return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
}

// The worker holds still while someone has a question on screen.
void wait_while_question(Session& s) {
    while (s.main.worker_hold.load() || s.main.question_open.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool read_full(Session& s, Device& d, uint64_t sector, uint32_t count, uint8_t* buffer) {
    return sector_read(s, d, sector, count, buffer) == count * kSectorSize;
}

std::string limit_text(std::string text, size_t max_chars) {
    if (text.size() > max_chars) text.resize(max_chars);
    return text;
}

std::string size_text(uint64_t sectors) {
    return format_size(static_cast<int64_t>(std::min<uint64_t>(sectors, INT64_MAX)));
}

void sort_partitions(PartitionList& list) {
    if (list.size() < 3) return;
    std::stable_sort(list.begin() + 1, list.end(),
                     [](const PartitionRecord& a, const PartitionRecord& b) { return a.start < b.start; });
}

bool room_for_one_more(const Session& s) { return s.partitions.size() < layout_partition_limit(s); }

// The letter of the machine's volume that is the partition starting at `start` of the current
// disk: 0 when its boot sector is blank (and some volume could be read), 0xFF when no volume
// lies there. The volume is found by its place on the disk, never by its contents: a copy of
// another partition's boot sector must not lend that partition's letter, or a write meant for
// one would land on the other.
uint8_t partition_drive_letter(Session& s, uint64_t start, const uint8_t* boot) {
    if (all_zero(boot, kSectorSize)) {
        std::vector<uint8_t> volume_sector(kCompareSectors * kSectorSize);
        for (const MachineVolume& v : s.machine.volumes) {
            if (v.letter == 'A') continue;
            auto d = device_open(s, DriveId{false, v.letter, 0}, OpenMode::probe);
            if (!d) continue;
            const bool read = read_full(s, *d, 0, kCompareSectors, volume_sector.data());
            device_close(d);
            if (read) return 0;
        }
        return 0xFF;
    }
    if (!s.device.identity.physical) return 0xFF;
    const MachineVolume* v = machine_volume_at(s.machine, s.device.identity.number, start);
    return v && v->letter != 'A' ? static_cast<uint8_t>(v->letter) : 0xFF;
}

// A whole disk formatted without a partition table: the machine's volume that is the same
// bytes gives its letter.
uint8_t whole_disk_drive_letter(Session& s, const uint8_t* sector0) {
    std::vector<uint8_t> volume_sector(kCompareSectors * kSectorSize);
    for (const MachineVolume& v : s.machine.volumes) {
        if (v.letter == 'A') continue;
        wait_while_question(s);
        auto d = device_open(s, DriveId{false, v.letter, 0}, OpenMode::probe);
        if (!d) continue;
        const bool read = read_full(s, *d, 0, kCompareSectors, volume_sector.data());
        device_close(d);
        if (read && std::memcmp(sector0, volume_sector.data(), kSectorSize) == 0)
            return static_cast<uint8_t>(v.letter);
    }
    return 0;
}

// The last sector as device_highest_sector counts it (the count rounded down to even), but
// not held to 32 bits.
uint64_t disk_last_sector(const Device& d, uint32_t highest) {
    if (d.sector_count <= kLastSector32) return highest;
    return (d.sector_count & ~uint64_t{1}) - 1;
}

// Reads both GUID headers and their arrays; the disk's true sector count bounds every read.
GptSectorReader layout_gpt_reader(Session& s, Device& dev) {
    return [&s, &dev](uint64_t lba, uint32_t count, uint8_t* out) { return read_full(s, dev, lba, count, out); };
}

uint64_t layout_gpt_sectors(const Device& dev, uint32_t highest) {
    return dev.sector_count != 0 ? dev.sector_count : uint64_t{highest} + 1;
}

// A GPT disk by its first two sectors, or, when they hold no table at all (overwritten with
// zeros or an image), by a whole backup table at its last sector.
bool is_gpt_disk(Session& s, Device& dev, uint32_t highest, const uint8_t* work) {
    if (std::memcmp(work + kSectorSize, "EFI PART", 8) == 0 || gpt_protective_entry(work)) return true;
    return !gpt_mbr_holds_table(work) &&
           gpt_backup_at_end(layout_gpt_reader(s, dev), layout_gpt_sectors(dev, highest));
}

// "EFI system partition (EFI System)", or the type GUID where the type is not in the table,
// or the partition number where the entry has no name: in UTF-8, its control characters
// escaped (a name is the disk's to choose) and cut to 49 characters.
std::string gpt_record_name_utf8(const GptEntry& e) {
    std::string type = gpt_type_name(e.type_guid);
    if (type.empty()) type = gpt_guid_text(e.type_guid);
    const std::string name = e.name.empty() ? text_format("Partition %u", gpt_partition_number(e))
                                            : text_escape_controls(e.name, true);
    return text_utf8_limit(name + " (" + type + ")", 49);
}

// One record per entry in use, in the order of their first sectors.
void gpt_list(Session& s, Device& dev) {
    std::vector<uint8_t> boot(kWorkSectors * kSectorSize);
    for (const GptEntry& e : s.layout.gpt_table.entries) {
        wait_while_question(s);
        if (!room_for_one_more(s)) break;
        PartitionRecord r;
        r.gpt_entry = true;
        r.start = e.first_lba;
        // An entry ending before it starts is told by its check; the record never runs backwards.
        r.end = std::max(e.first_lba, e.last_lba);
        r.entry_index = static_cast<int32_t>(e.slot);
        r.primary_number = static_cast<uint8_t>(std::min<uint32_t>(e.slot, 255));
        r.logical_number = 253;
        r.name_utf8 = gpt_record_name_utf8(e);
        r.name = text_cp1252_from_utf8(r.name_utf8);
        r.drive_letter = 0xFF;
        std::fill(boot.begin(), boot.end(), uint8_t{0});
        // An entry beyond the disk reads as zeros: no volume, no letter.
        const bool read = read_full(s, dev, r.start, kCompareSectors, boot.data());
        r.drive_letter = partition_drive_letter(s, r.start, boot.data());
        if (read) sector_read(s, dev, r.start, kWorkSectors, boot.data());
        r.fs_kind = fs_recognise(boot.data(), FsOrder::layout);
        r.online = boot_signature_ok(boot.data());
        r.type = gpt_type_byte(e.type_guid, r.fs_kind);
        s.partitions.push_back(std::move(r));
    }
}

void widen_extended_range(LayoutState& l, uint64_t start, uint64_t end) {
    if (l.extended_range_empty) {
        l.extended_low = start;
        l.extended_high = end;
        l.extended_range_empty = false;
        return;
    }
    l.extended_low = std::min(l.extended_low, start);
    l.extended_high = std::max(l.extended_high, end);
}

// Follows the master table and the chain of extended tables; `work` holds sector 0 on entry.
void walk_tables(Session& s, Device& dev, std::vector<uint8_t>& work) {
    s.layout.current_table_sector = 0;
    s.layout.walk_stopped_at = 0;
    bool master = true;
    int logical_counter = 0;
    int master_number = 0;
    std::vector<uint64_t> tables_read{0};
    // The links of the extended tables leave the list as soon as they are followed, so that
    // they take no room from the partitions; what they span still marks them in_extended.
    std::vector<std::pair<uint64_t, uint64_t>> links;
    for (;;) {
        wait_while_question(s);
        if (s.partitions.size() > kWalkRecordLimit) {
            // The list is full: the person is told where the partitions stop being listed.
            s.layout.walk_stopped_at = s.layout.current_table_sector;
            break;
        }
        const size_t first_new = s.partitions.size();
        if (!table_parse(s, work.data(), master, logical_counter, master_number)) break;
        ++logical_counter;
        bool next_table = false;
        for (size_t i = first_new; i < s.partitions.size();) {
            const PartitionRecord r = s.partitions[i];
            if (!r.is_extended) {
                ++i;
                continue;
            }
            // A table beyond 32-bit sector numbers is read but never written (no table or
            // rollback record can name it), so it is no place for a repair.
            if (r.start != 0 && r.start <= kLastSector32)
                remember_table_sector(s, static_cast<uint32_t>(r.start));
            if (!master) {
                links.emplace_back(r.start, r.end);
                s.partitions.erase(s.partitions.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
            // A link back to a table already read ends the chain there: it would only list
            // the same partitions again.
            if (std::find(tables_read.begin(), tables_read.end(), r.start) != tables_read.end())
                continue;
            tables_read.push_back(r.start);
            // A link past the end of the disk reads as zeros, and a table without its
            // signature ends the walk.
            sector_read(s, dev, r.start, kWorkSectors, work.data());
            s.layout.current_table_sector = r.start;
            if (master) {
                s.layout.extended_base = r.start;
                master_number = r.entry_index;
            }
            next_table = true;
        }
        master = false;
        if (!next_table) break;
    }
    for (size_t k = 1; k < s.partitions.size(); ++k)
        for (const auto& [first, last] : links)
            if (s.partitions[k].start >= first && s.partitions[k].start <= last)
                s.partitions[k].in_extended = true;
}

// Extended records mark the partitions inside them and go; of several records starting at the
// same sector only the first stays.
void clean_up(PartitionList& list) {
    size_t i = 1;
    while (i < list.size()) {
        const PartitionRecord& r = list[i];
        if (r.is_extended) {
            for (size_t k = 1; k < list.size(); ++k)
                if (k != i && list[k].start >= r.start && list[k].start <= r.end) list[k].in_extended = true;
            list.erase(list.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        if (list[i].start == list[i - 1].start) {
            list.erase(list.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

// The disk's true last sector, as the whole-disk record keeps it.
uint64_t whole_disk_last(const Session& s) {
    return s.partitions.empty() ? s.device.highest_sector : s.partitions[0].end;
}

// A lost volume's last sector as the record holds it: never past the disk's last sector. The
// search looks no further than 32-bit sector numbers, but a volume found there may reach beyond.
uint64_t lost_end(const Session& s, uint64_t found, uint64_t size) {
    return std::min<uint64_t>(found + size, whole_disk_last(s));
}

bool lost_volume_reported(const Session& s, LayoutCaller caller) {
    return (s.settings.load() & auto_detect_lost) != 0 || caller == LayoutCaller::lost_drive_scan;
}

void lost_volume_report(Session& s, PartitionRecord& record, uint8_t type_code, uint32_t step,
                        LayoutCaller caller) {
    if ((s.settings.load() & check_lost_partitions) == 0) return;
    if (!lost_volume_reported(s, caller)) return;
    const LostVolumeProbe& p = s.probe;
    const std::string detail =
        text_format("A lost volume has been detected at sector %lli. %s file system - %s",
                    static_cast<long long>(p.found_sector), p.fs_name.c_str(), p.volume_text.c_str()) +
        size_text(p.size) + ".";
    s.diag.step_code = step;
    if (!p.fs_name.empty()) {
        s.diag.lost_fs_name = p.fs_name;
        s.diag.lost_volume_text = p.volume_text;
        record_result(s, 31, p.found_sector, 2, nullptr, 0, 0, type_code, p.size, detail);
    }
    record.volume_text = limit_text(p.volume_text, 31);
}

void gap_search_between(Session& s, LayoutCaller caller) {
    for (;;) {
        wait_while_question(s);
        if (s.partitions.size() > kGapSearchRecordLimit) return;
        bool searched = false;
        uint64_t g1 = 0, g2 = 0;
        for (size_t k = 1; k < s.partitions.size(); ++k) {
            const uint64_t previous_end = k == 1 ? kFirstGapEnd : s.partitions[k - 1].end;
            const uint64_t start = s.partitions[k].start;
            if (previous_end >= start) continue;
            g1 = k == 1 ? 1 : previous_end + 1;
            g2 = start - 1;
            if (g2 > g1 && g2 - g1 > kSmallestSearchedGap) {
                searched = true;
                break;
            }
        }
        if (!searched || !room_for_one_more(s)) return;
        const uint8_t code = lost_volume_probe(s, g1);
        if (code == 0) return;
        PartitionRecord r;
        r.type = code;
        r.name = partition_name_lost(g2 - g1);
        r.found_by_scan = true;
        if (s.probe.size >= 1) {
            lost_volume_report(s, r, code, kStepGapBetween, caller);
            r.lost = true;
            r.start = s.probe.found_sector;
            r.end = lost_end(s, r.start, s.probe.size);
            s.partitions.push_back(std::move(r));
            sort_partitions(s.partitions);
            continue;
        }
        r.start = g1;
        r.end = g2;
        s.partitions.push_back(std::move(r));
        sort_partitions(s.partitions);
        return;
    }
}

void gap_search_after(Session& s, LayoutCaller caller) {
    // Where the search goes on when the stretch behind the last partition held nothing: the
    // free room at the end of an extended partition is no end of the disk.
    uint64_t floor = 1;
    for (;;) {
        wait_while_question(s);
        if (!room_for_one_more(s)) return;
        uint64_t last_end = floor;
        for (size_t k = 1; k < s.partitions.size(); ++k)
            last_end = std::max<uint64_t>(last_end, s.partitions[k].end);
        const uint64_t highest = s.device.highest_sector;
        if (last_end + kSmallestSearchedGap >= highest) return;
        const uint8_t code = lost_volume_probe(s, last_end + 1);
        const LostVolumeProbe& p = s.probe;
        if (code == 0) {
            if (s.layout.extended_range_empty || last_end >= s.layout.extended_high) return;
            floor = s.layout.extended_high;
            continue;
        }
        // A volume may end on the disk's last sector (the partitioning tools end the last
        // partition there, and NTFS keeps its backup boot sector in it), never beyond.
        const uint64_t disk_last = whole_disk_last(s);
        if (p.found_sector >= disk_last || uint64_t{p.found_sector} + p.size > disk_last) return;
        if (p.size == 0) return;
        PartitionRecord r;
        r.type = code;
        r.name = partition_name_lost(disk_last - last_end);
        r.found_by_scan = true;
        lost_volume_report(s, r, code, kStepGapAfter, caller);
        r.lost = true;
        r.start = p.found_sector;
        r.end = lost_end(s, r.start, p.size);
        s.partitions.push_back(std::move(r));
        sort_partitions(s.partitions);
    }
}

void classify(PartitionList& list) {
    for (size_t i = 1; i < list.size(); ++i) {
        PartitionRecord& r = list[i];
        const uint8_t kind = fs_kind_of_type(r.type);
        if (kind == 0) r.non_windows = true;
        // A FAT or NTFS volume under a type that calls for none of them is mistyped as much as
        // one under the other's type.
        if (kind != 0 ? r.fs_kind != kind
                      : fs_kind_is_windows(r.fs_kind) && fs_kind_called_for(r.type) != r.fs_kind)
            r.online = false;
    }
}

// The usable sectors of a GUID partition table that no entry (and no volume found so far)
// claims, from `from` on: the first such gap, or none (first > last).
struct GptGap {
    uint64_t first = 1;
    uint64_t last = 0;
};

GptGap gpt_next_gap(const std::vector<std::pair<uint64_t, uint64_t>>& claimed, uint64_t from,
                    uint64_t last_usable) {
    GptGap g{from, last_usable};
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& [first, last] : claimed)
            if (first <= g.first && g.first <= last) {
                if (last >= last_usable) return {1, 0};
                g.first = last + 1;
                moved = true;
            }
    }
    for (const auto& [first, last] : claimed)
        if (first > g.first) g.last = std::min(g.last, first - 1);
    return g;
}

// The lost-volume search of a GPT disk: every gap of the usable range that no entry claims,
// between the entries and after the last, probed from its first sector as the MBR gaps are. A
// volume found is listed and reported as lost, its size held inside the gap so that restoring
// it never makes two partitions share sectors; the gap behind it is searched next.
void gpt_gap_search(Session& s, LayoutCaller caller) {
    if (!s.device.handle) return;
    // Read here, not taken from the layout state: the search stands on the table as it is now.
    const std::shared_ptr<const GptDisk> table = gpt_device_table(s);
    const GptDisk& g = *table;
    const GptHeader& h = g.from_backup ? g.backup : g.primary;
    if (!h.usable()) return;
    std::vector<std::pair<uint64_t, uint64_t>> claimed;
    for (const GptEntry& e : g.entries) claimed.emplace_back(e.first_lba, std::max(e.first_lba, e.last_lba));
    for (size_t k = 1; k < s.partitions.size(); ++k)
        if (s.partitions[k].lost) claimed.emplace_back(s.partitions[k].start, s.partitions[k].end);
    // A disk cut short ends before the usable sectors its header names.
    const uint64_t last_usable =
        std::min<uint64_t>({h.last_usable, kLastSector32, gpt_device_sectors(s) - 1});
    uint64_t from = h.first_usable;
    while (from <= last_usable) {
        wait_while_question(s);
        if (!room_for_one_more(s)) return;
        const GptGap gap = gpt_next_gap(claimed, from, last_usable);
        if (gap.first > gap.last) return;
        from = gap.last + 1;
        if (gap.last - gap.first < kSmallestSearchedGap) continue;
        const uint8_t code = lost_volume_probe(s, gap.first);
        LostVolumeProbe& p = s.probe;
        if (code == 0 || p.found_sector > gap.last) continue;
        if (p.fs_name.empty() || p.size <= 1) {
            // A sector with a signature that is no volume: the rest of the gap may hold one.
            from = uint64_t{p.found_sector} + 1;
            continue;
        }
        p.size = std::min<uint64_t>(p.size, gap.last - p.found_sector);
        PartitionRecord r;
        r.type = code;
        r.name = partition_name_lost(gap.last - gap.first + 1);
        r.found_by_scan = true;
        lost_volume_report(s, r, code, g.entries.empty() || gap.first > g.entries.back().last_lba
                                           ? kStepGapAfter
                                           : kStepGapBetween,
                           caller);
        r.lost = true;
        r.start = p.found_sector;
        r.end = p.found_sector + p.size;
        claimed.emplace_back(r.start, r.end);
        from = r.end + 1;
        s.partitions.push_back(std::move(r));
        sort_partitions(s.partitions);
    }
}

bool gap_search_wanted(const Session& s, LayoutCaller caller) {
    if (s.layout.volume_layout || s.layout.gpt) return false;
    if (caller == LayoutCaller::wizard || caller == LayoutCaller::clear_scan) return false;
    return caller == LayoutCaller::scan_worker || caller == LayoutCaller::lost_drive_scan ||
           (s.settings.load() & auto_detect_lost) != 0;
}

}  // namespace

std::string partition_name_primary(int entry_index, uint64_t start, uint64_t end) {
    return limit_text(text_format("Partition %i (%s)", entry_index, size_text(end - start).c_str()), 49);
}

std::string partition_name_logical(int master_number, int logical_number, uint64_t start, uint64_t end) {
    return limit_text(text_format("Partition %i Logical %i (%s)", master_number, logical_number,
                                  size_text(end - start).c_str()),
                      49);
}

std::string partition_name_lost(uint64_t gap_sectors) {
    return limit_text(text_format("Lost/Deleted Partition (%s)", size_text(gap_sectors).c_str()), 49);
}

bool table_parse(Session& s, const uint8_t* sector, bool master_pass, int logical_counter,
                 int master_number) {
    if (!boot_signature_ok(sector) || !s.device.handle) return false;
    Device& dev = *s.device.handle;
    std::vector<uint8_t> boot(kWorkSectors * kSectorSize);
    const uint32_t factor = device_sector_factor(s);
    bool added = false;
    for (int n = 0; n < 4; ++n) {
        const uint32_t relative = mbr_entry_start(sector, n);
        const uint32_t count = mbr_entry_count(sector, n);
        if (relative == 0 || count == 0) continue;
        if (!room_for_one_more(s)) break;
        const uint8_t type = mbr_entry_type(sector, n);
        const bool extended = mbr_entry_is_extended(type);
        const uint64_t reference = extended ? s.layout.extended_base : s.layout.current_table_sector;
        // A logical's first sector is its table's sector plus a 32-bit relative start, so it
        // and its end may lie beyond 2^32: both are kept whole. A disk of 4,096-byte sectors
        // counts its entries in those.
        PartitionRecord r;
        r.start = reference + uint64_t{relative} * factor;
        r.end = r.start + uint64_t{count} * factor - 1;
        r.entry_index = n;
        r.type = type;
        r.fs_kind = fs_unknown;
        r.is_extended = extended;
        if (extended) {
            widen_extended_range(s.layout, r.start, r.end);
        } else {
            r.drive_letter = 0xFF;
            sector_read(s, dev, r.start, kCompareSectors, boot.data());
            r.drive_letter = partition_drive_letter(s, r.start, boot.data());
            sector_read(s, dev, r.start, kWorkSectors, boot.data());
            r.fs_kind = fs_recognise(boot.data(), FsOrder::layout);
            r.online = boot_signature_ok(boot.data());
        }
        if (master_pass) {
            r.primary_number = static_cast<uint8_t>(n);
            r.logical_number = 253;
            r.active = mbr_entry_boot_indicator(sector, n) != 0;
            r.name = partition_name_primary(n, r.start, r.end);
        } else {
            r.primary_number = static_cast<uint8_t>(master_number);
            r.logical_number = static_cast<uint8_t>(std::min(logical_counter, 255));
            r.name = partition_name_logical(master_number, logical_counter, r.start, r.end);
        }
        s.partitions.push_back(std::move(r));
        added = true;
    }
    return added;
}

uint8_t lost_volume_probe(Session& s, uint64_t from) {
    LostVolumeProbe& p = s.probe;
    p.size = 0;
    if (!s.device.handle) return 0;
    Device& dev = *s.device.handle;
    std::vector<uint8_t> area(kProbeAreaSectors * kSectorSize);

    uint32_t unit = 1;
    for (uint32_t n = 1; n <= kProbeAreaSectors; ++n)
        if (read_full(s, dev, 0, n, area.data())) {
            unit = n;
            break;
        }

    HoleMap holes;
    for (uint32_t j = 0; j < kProbeSteps; ++j) {
        const uint64_t sector = from + uint64_t{j} * unit;
        // Past the disk's end every read fails: nothing is there to find.
        if (sector > kLastSector32 || (s.device.highest_sector != 0 && sector > s.device.highest_sector))
            break;
        // Steps whose sectors all lie in a hole read zeros and find nothing: go on from the
        // step that reaches the data.
        const uint64_t data = next_data_sector(dev, holes, sector);
        if (data >= sector + unit) {
            j = static_cast<uint32_t>(std::min<uint64_t>((data - from) / unit, kProbeSteps)) - 1;
            continue;
        }
        if (!read_full(s, dev, sector, unit, area.data())) continue;
        const uint8_t* b = area.data();
        if (!boot_signature_ok(b)) continue;
        // The loop stops beyond 32-bit sector numbers, so the find fits the probe's record.
        p.found_sector = static_cast<uint32_t>(sector);
        const VolumeRecognition v = volume_recognise(b);
        // A sector that is no volume must not pass on the name of an earlier find.
        p.fs_name = v.fs_name;
        p.volume_text = v.volume_text;
        p.size = v.size;
        const uint8_t code = v.type_code;
        // Both FAT totals blank: no size, rather than one that wraps round.
        if (code != 0 && code != 7 && fat_total_sectors16(b) == 0 && fat_total_sectors32(b) == 0)
            p.size = 0;
        if (code != 0) return code;
        if (b[0] != 'R') {
            p.size = 1;
            return 5;
        }
    }
    return 0;
}

void drive_state_reset(Session& s) {
    s.partitions.clear();
    results_reset(s);
    scan_statistics_reset(s);
    s.repair_stats = RepairStatistics{};
    s.diag.table_sectors.clear();
    s.diag.last_lost_is_new = false;
    s.diag.disk_formatted = false;
    s.diag.step_code = 0;
    s.diag.lost_fs_name.clear();
    s.diag.lost_volume_text.clear();

    // The dates belong to the main window, which sets them itself.
    LayoutState fresh;
    fresh.scan_date_text = std::move(s.layout.scan_date_text);
    fresh.repair_date_text = std::move(s.layout.repair_date_text);
    s.layout = std::move(fresh);
    s.probe = LostVolumeProbe{};
    s.read_counter = 0;
    // Where the last sector scan stood belongs to the drive it scanned: left here, the drive map
    // would paint that stretch of any other drive, or of this one after Clear Scan, as passed.
    s.scan.data.current_sector = 0;
}

bool layout_build(Session& s, const std::string& drive_text, bool close_after, LayoutCaller caller) {
    s.partitions.clear();
    s.layout.scan_date_text = "N/A";
    s.layout.repair_date_text = "N/A";
    s.diag.table_sectors.clear();
    s.layout.sector_zero_blank = false;
    s.layout.volume_layout = false;
    s.layout.gpt = false;
    s.layout.gpt_listed = false;
    s.layout.gpt_table = GptDisk{};
    // Whatever was read of the device before is read again from the one opened now.
    s.layout.gpt_cache.reset();
    s.layout.gpt_cache_device = nullptr;
    // The range describes this drive's extended entries only.
    s.layout.extended_range_empty = true;
    s.layout.extended_low = 0;
    s.layout.extended_high = 0;
    device_close(s.device.handle);

    const std::optional<DriveId> id = drive_id_from_text(drive_text);
    if (!id) return false;
    s.device.identity = *id;
    s.device.title = id->physical ? text_format("Physical Disk Drive #%i", id->number)
                                  : text_format("Logical Disk Drive %c:", id->letter);
    s.drive_entry_name = drive_entry_name(*id, 0);
    s.device.handle = device_open(s, *id, OpenMode::working);
    if (!s.device.handle) return false;
    Device& dev = *s.device.handle;

    const uint32_t highest = device_highest_sector(dev, &s.device.geometry);
    s.device.highest_sector = highest;
    s.layout.sector_limit = highest;
    s.drive_entry_name = drive_entry_name(*id, highest);

    const DriveDates dates = drive_dates_read(s);
    s.layout.scan_date_text = drive_date_text(dates.last_scan);
    s.layout.repair_date_text = drive_date_text(dates.last_repair);

    s.device.transfer_unit = transfer_unit_probe(s, dev);

    // The whole-disk record keeps the disk's true last sector, so that partitions beyond 2^32
    // sectors lie inside it; the scans and searches keep computing with `highest`.
    PartitionRecord whole;
    whole.start = 0;
    whole.end = disk_last_sector(dev, highest);
    whole.type = 0xFF;
    whole.name = "Entire Disk";
    whole.drive_letter = id->physical ? 0 : static_cast<uint8_t>(id->letter);
    s.partitions.push_back(std::move(whole));
    s.layout.scan_first = 0;
    s.layout.scan_last = highest;
    s.layout.extended_base = 0;
    s.layout.current_table_sector = 0;

    std::vector<uint8_t> work(kWorkSectors * kSectorSize);
    sector_read(s, dev, 0, kWorkSectors, work.data());
    s.layout.sector_zero_blank = all_zero(work.data(), kSectorSize);
    if (s.layout.sector_zero_blank) s.diag.disk_formatted = false;
    s.partitions[0].online = boot_signature_ok(work.data());

    const bool partitioned =
        id->physical && (!boot_starts_with_jump(work.data()) ||
                         find_text_ci(work.data() + 416, "Apple iPod", 64));
    if (id->physical) s.layout.gpt = is_gpt_disk(s, dev, highest, work.data());
    s.layout.gpt_table = GptDisk{};
    s.layout.gpt_listed = false;
    if (s.layout.gpt) {
        s.layout.gpt_table = *gpt_device_table(s);
        const GptDisk& g = s.layout.gpt_table;
        // The GUID table lists the partitions when a copy of it can be trusted and the master
        // boot record leaves them to it.
        s.layout.gpt_listed = (g.primary.usable() || g.backup.usable()) && gpt_owns_disk(work.data(), g);
    }

    if (s.layout.gpt_listed) {
        gpt_list(s, dev);
    } else if (partitioned) {
        walk_tables(s, dev, work);
    } else if (boot_starts_with_jump(work.data()) && boot_signature_ok(work.data())) {
        PartitionRecord& r0 = s.partitions[0];
        if (id->physical) r0.drive_letter = whole_disk_drive_letter(s, work.data());
        s.layout.volume_layout = true;
        uint8_t kind = fs_recognise(work.data(), FsOrder::layout);
        if (kind == fs_unknown && highest < kFat12VolumeBelow) kind = fs_fat12;
        r0.fs_kind = kind;
        r0.online = true;
    } else {
        s.partitions[0].online = false;
    }

    sort_partitions(s.partitions);
    clean_up(s.partitions);
    sort_partitions(s.partitions);

    if (gap_search_wanted(s, caller)) {
        gap_search_between(s, caller);
        if (!s.layout.sector_zero_blank) gap_search_after(s, caller);
    } else if (s.layout.gpt && !s.layout.volume_layout && caller != LayoutCaller::wizard &&
               caller != LayoutCaller::clear_scan &&
               (caller == LayoutCaller::scan_worker || caller == LayoutCaller::lost_drive_scan ||
                (s.settings.load() & auto_detect_lost) != 0)) {
        gpt_gap_search(s, caller);
    }

    if (close_after) device_close(s.device.handle);

    classify(s.partitions);
    layout_count_partitions(s);
    return true;
}

}  // namespace halvora
