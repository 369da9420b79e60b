/*
 * Records the findings of a drive scan in the shared result list and derives the counts and status
 * lines shown from it. record_result drops duplicates by check code and sector, filters
 * out-of-range sectors and unacceptable lost partitions, updates the scan statistics and the main
 * status line, then appends the result under the list's lock, logs it and calls
 * on_results_changed. The `recorded` set mirrors the items as (code, sector) keys and is rebuilt
 * whenever its size differs from the list's. The counters and snapshots read the list under the
 * same lock, and update_selection_status rewrites the status line from the selected results and
 * the statistics.
 */
#include "diagnostics/results.h"

#include <algorithm>
#include <cinttypes>
#include <exception>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "report/event_log.h"
#include "structures/layout.h"

namespace halvora {

namespace {

// Check codes this file treats specially; results with code −1 are never logged and never add to
// the tests or errors counts.
constexpr int32_t kInformationCode = -1;
constexpr int32_t kBadSectorCode = 4;
constexpr int32_t kLostPartitionCode = 31;
constexpr int32_t kNoBootSectorCode = 48;
constexpr int32_t kNoBadSectorsCode = 50;

// Where extended boot records sit in front of their logical partition: one track on older
// layouts, one MiB on current ones.
constexpr uint32_t kExtendedTableOffsets[] = {63, 2048};

void write_status(Session& s, const std::string& text) {
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = text;
}

// Both ends are inclusive.
bool within(uint64_t value, const PartitionRecord& r) { return value >= r.start && value <= r.end; }

// A partition record after the whole-disk one starts at the sector (only unlost ones if asked).
bool partition_starts_at(const Session& s, uint64_t sector, bool only_unlost) {
    // Index 0 is the whole-disk record (its end is the disk end below), so it is skipped.
    for (size_t i = 1; i < s.partitions.size(); ++i) {
        const PartitionRecord& r = s.partitions[i];
        // With only_unlost, a lost record at the same sector does not count, so a lost partition
        // already listed can be recorded again.
        if (r.start == sector && !(only_unlost && r.lost)) return true;
    }
    return false;
}

// Tests run in order: with check_overlapping off, a start or end inside any listed partition (lost
// ones included) refuses it; then check_lost_partitions must be on, no volume scan may be running,
// sector 0 and size 1 are refused, an unlost partition may not already start there, and the end
// must fit the disk. For example, sector 2048 with size 1,000,000 ends at 1,002,048 and passes
// only if the disk ends there or later.
bool lost_partition_acceptable(const Session& s, uint64_t sector, uint64_t finder, uint64_t fs_code,
                               uint64_t size) {
    const PartitionList& list = s.partitions;
    const uint64_t end = sector + size;
    if (!setting_on(s, check_overlapping)) {
        for (size_t i = 1; i < list.size(); ++i)
            if (within(sector, list[i]) || within(end, list[i])) return false;
    }
    if (!setting_on(s, check_lost_partitions)) return false;
    if (s.diag.scanning_volume.load()) return false;
    // A FAT12 volume met by the data-area scan is most likely a floppy image kept in a file; one
    // found where the tables lead (a deleted FAT12 logical drive) is as real as any.
    const bool data_scan = finder == kLostMarkDataScan || finder == kLostMarkDataScanAlt;
    if ((fs_code == 1 && data_scan) || sector == 0 || size == 1) return false;
    if (partition_starts_at(s, sector, true)) return false;
    // With no records the layout's sector limit stands in as the disk end.
    const uint64_t disk_end = list.empty() ? s.layout.sector_limit : list[0].end;
    return end <= disk_end;
}

// A sector that ends in 55 AA and names no file system is taken for a partition table.
bool looks_like_table(const uint8_t* data) {
    // Bytes 510 and 511 must hold the 55 AA signature.
    if (data[510] != 0x55 || data[511] != 0xAA) return false;
    for (const char* name : {"FAT32", "FAT12", "FAT16", "NTFS"})
        if (find_text_ci(data, name, kSectorSize)) return false;
    return true;
}

// Remembers the extended boot record that probably described a lost logical partition, so that
// the restore can put the partition back into the chain.
void look_for_extended_table(Session& s, uint64_t sector, uint64_t fs_code, uint64_t size) {
    // Requiring sector > 2048 also keeps sector − offset above zero for both offsets.
    if (size <= 100 || sector <= 2048 || fs_code == 5 || fs_code == 15) return;
    if (!s.device.handle) return;
    // sector_read reads `unit` sectors, so the buffer holds a whole transfer unit, at least one
    // sector.
    const uint32_t unit = std::max<uint32_t>(1, s.device.transfer_unit);
    std::vector<uint8_t> buffer(size_t{unit} * kSectorSize);
    // Offset 63 is tried before 2048; the first table found is remembered and the search stops.
    for (uint32_t offset : kExtendedTableOffsets) {
        if (s.diag.table_sectors.size() >= kMaxTableSectors) return;
        // The cast to 32 bits drops the high part of sectors beyond 32-bit numbers.
        const auto candidate = static_cast<uint32_t>(sector - offset);
        // A read returning 0 is taken as a failure, and the next offset is tried.
        if (sector_read(s, *s.device.handle, candidate, unit, buffer.data()) == 0) continue;
        if (looks_like_table(buffer.data())) {
            remember_table_sector(s, candidate);
            return;
        }
    }
}

// Code 48 counts as a boot-sector error unless parameter1 is 5; codes not listed here fall to the
// partition-error count in record_result.
bool is_boot_sector_error(int32_t code, uint64_t parameter1) {
    if (code == kNoBootSectorCode) return parameter1 != 5;
    return code == 13 || code == 14 || (code >= 18 && code <= 22) || code == 26 ||
           (code >= 32 && code <= 47);
}

// Sectors are printed as signed 64-bit numbers; code 50 names no sector, bad-sector lines ignore
// the label, and the lost-partition line ends at sector + size with the formatted size and no
// PASS/FAIL prefix.
std::string log_line(const Session& s, int32_t code, uint64_t sector, uint32_t severity,
                     uint64_t size, const std::string& label) {
    const Diagnostics& d = s.diag;
    const auto signed_sector = static_cast<int64_t>(sector);
    const bool labelled = !label.empty();
    if (severity == severity_pass) {
        if (code == kNoBadSectorsCode)
            return labelled ? text_format("PASS - %s- Diagnostic check %i\r\n", label.c_str(), code)
                            : text_format("PASS - Diagnostic check %i\r\n", code);
        return labelled ? text_format("PASS - %s- Diagnostic check %i at sector %" PRId64 "\r\n",
                                      label.c_str(), code, signed_sector)
                        : text_format("PASS - Diagnostic check %i at sector %" PRId64 "\r\n", code,
                                      signed_sector);
    }
    if (code == kBadSectorCode)
        return text_format("FAIL - Bad block detected at sector %" PRId64 " - (Code %X)\r\n",
                           signed_sector, d.step_code);
    if (code == kLostPartitionCode)
        return text_format("Deleted partition detected - Sector %" PRId64 " to %" PRId64
                           " - %s File System - %s ",
                           signed_sector, static_cast<int64_t>(sector + size),
                           d.lost_fs_name.c_str(), d.lost_volume_text.c_str()) +
               format_size(static_cast<int64_t>(size)) +
               text_format(" - Code (%X) \r\n", d.step_code);
    const char* name = severity_name(severity);
    return labelled ? text_format("FAIL - %s- %s - Diagnostic check %i at sector %" PRId64
                                  " - (Code %X)\r\n",
                                  label.c_str(), name, code, signed_sector, d.step_code)
                    : text_format("FAIL - %s - Diagnostic check %i at sector %" PRId64
                                  " - (Code %X)\r\n",
                                  name, code, signed_sector, d.step_code);
}

std::string tests_status_text(uint32_t tests, uint32_t errors, uint32_t lost) {
    return text_format("Tests: %i - Errors: %i - Lost Drives: %i", static_cast<int>(tests),
                       static_cast<int>(errors), static_cast<int>(lost));
}

template <typename Pred>
int32_t count_where(const Session& s, Pred pred) {
    // The lock is held through the whole count, so one consistent list is counted.
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    return static_cast<int32_t>(
        std::count_if(s.diag.results.items.begin(), s.diag.results.items.end(), pred));
}

}  // namespace

// Being const, this falls back to a linear scan instead of rebuilding the index.
bool result_recorded(const Session& s, int32_t code, uint64_t sector) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    const ResultList& list = s.diag.results;
    // The index is rebuilt by the next store when it has fallen behind the list.
    if (list.recorded.size() == list.items.size()) return list.recorded.count(ResultList::Key{code, sector}) != 0;
    return std::any_of(list.items.begin(), list.items.end(), [&](const DiagnosticResult& r) {
        return r.check_code == code && r.sector == sector;
    });
}

void record_result(Session& s, int32_t code, uint64_t sector, uint32_t severity,
                   const char* message, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4,
                   const std::string& detail) {
    Diagnostics& d = s.diag;
    ScanStatistics& stats = d.stats;

    // The flag answers this call alone: a duplicate left it standing from an earlier call would
    // have its finder add the same partition twice.
    d.last_lost_is_new = false;

    // Only one thread records at a time, so the list cannot change between this look and the
    // store below.
    {
        std::lock_guard<std::mutex> guard(d.results.lock);
        ResultList& list = d.results;
        if (list.recorded.size() != list.items.size()) {
            list.recorded.clear();
            for (const DiagnosticResult& r : list.items) list.recorded.insert(ResultList::Key{r.check_code, r.sector});
        }
        // A duplicate returns before any statistic, status line or log changes.
        if (list.recorded.count(ResultList::Key{code, sector})) return;
    }

    // Suspended recording drops the result only after the duplicate test.
    if (d.recording_suspended.load()) return;
    // The GUID table's checks name where its parts lie, the backup at the disk's last sector
    // and entries wherever they say, also beyond 32-bit sector numbers.
    if (code < kFirstGuidTableCode &&
        static_cast<int64_t>(sector) > static_cast<int64_t>(s.layout.sector_limit))
        return;

    // Only a failing bad sector counts; its stored severity is raised to major below.
    const bool bad_sector = code == kBadSectorCode && severity > severity_pass;
    if (bad_sector) stats.bad_sectors.fetch_add(1);
    if (code == kLostPartitionCode) {
        if (!lost_partition_acceptable(s, sector, p2, p3, p4)) return;
        // A GPT disk has no extended chain for the partition to go back into.
        if (!s.layout.gpt) look_for_extended_table(s, sector, p3, p4);
        stats.lost_drives.fetch_add(1);
        d.disk_formatted = true;
        // True only when no record, lost or not, starts at this sector.
        d.last_lost_is_new = !partition_starts_at(s, sector, false);
    } else if (code == kNoBootSectorCode) {
        // Code 48 at sector 1 is dropped entirely; elsewhere every partition starting at the
        // sector goes offline and the partitions are recounted after each match.
        if (sector == 1) return;
        for (PartitionRecord& r : s.partitions) {
            if (r.start != sector) continue;
            r.online = false;
            layout_count_partitions(s);
        }
    }

    // A pass adds a test; minor or worse adds an error, except for lost partitions, which the
    // lost_drives counter tracks instead.
    if (code != kInformationCode) {
        if (severity == severity_pass) stats.tests.fetch_add(1);
        else if (severity >= severity_minor && code != kLostPartitionCode) stats.errors.fetch_add(1);
    }
    const uint32_t errors = stats.errors.load();
    // Tests are shown as passes plus errors: 40 passes and 3 errors give "Tests: 43 - Errors: 3 -
    // Lost Drives: 0".
    write_status(s, tests_status_text(stats.tests.load() + errors, errors, stats.lost_drives.load()));

    // Code 0, bad sectors and lost partitions stay out of the boot-sector/partition split.
    if (severity >= severity_minor && code != 0 && code != kBadSectorCode &&
        code != kLostPartitionCode) {
        if (is_boot_sector_error(code, p1)) stats.boot_sector_errors.fetch_add(1);
        else stats.partition_errors.fetch_add(1);
    }

    // The log line below gets this cut label, possibly empty, while the result falls back to the
    // default label.
    const std::string label = d.location_label.substr(0, kMaxLabelLength);
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = bad_sector ? severity_major : severity;
    // Keeping the recorded severity apart lets the counts include repaired results with their
    // initial severity.
    r.initial_severity = r.severity;
    r.message = message;
    r.parameter1 = p1;
    r.parameter2 = p2;
    r.parameter3 = p3;
    r.parameter4 = p4;
    r.label = label.empty() ? kDefaultLocationLabel : label;
    const CatalogueEntry* entry = catalogue_find(code);
    // A code with no catalogue entry can still be preselected; an entry flagged never-selected
    // cannot.
    r.selected = severity >= severity_minor && code != kBadSectorCode &&
                 catalogue_repair_offered(code, p1) &&
                 (entry == nullptr || (entry->flags & cat_never_selected) == 0);
    // A lost partition is preselected only in a lost-drive scan and only when the data-area scan
    // did not find it.
    if (code == kLostPartitionCode &&
        (p2 == kLostMarkDataScan || p2 == kLostMarkDataScanAlt || d.scan_type != kScanTypeLostDrive))
        r.selected = false;
    r.detail = bad_sector ? text_format(kBadSectorDetail, static_cast<int64_t>(sector))
                          : detail.substr(0, kMaxDetailLength);

    // Growth happens under the lock: a reader must never see the array while it moves. Should
    // the memory not be there, the result is lost rather than the scan.
    try {
        std::lock_guard<std::mutex> guard(d.results.lock);
        ResultList& list = d.results;
        // The room counted grows in steps of 100; the array itself grows geometrically so that
        // a list of 100,000 results is not moved a thousand times.
        if (list.items.size() + 2 > list.capacity) list.capacity += kResultGrowth;
        // The key goes in before push_back; if push_back throws, the index is one larger than the
        // list, and the size test on the next call rebuilds it.
        list.recorded.insert(ResultList::Key{r.check_code, r.sector});
        list.items.push_back(std::move(r));
    } catch (const std::exception&) {
        return;
    }

    // For a lost partition p4 is its size, which the log line prints.
    if (code != kInformationCode) log_append(s, log_line(s, code, sector, severity, p4, label));

    // Called outside the lock, so the callback may read the list again.
    if (d.on_results_changed) d.on_results_changed();
}

// Capped at kMaxTableSectors; a sector already listed is not added twice.
void remember_table_sector(Session& s, uint32_t sector) {
    std::vector<uint32_t>& list = s.diag.table_sectors;
    if (list.size() >= kMaxTableSectors) return;
    if (std::find(list.begin(), list.end(), sector) != list.end()) return;
    list.push_back(sector);
}

int32_t count_lost_partitions(const Session& s) {
    // Counts every lost partition, repaired or not.
    return count_where(s, [](const DiagnosticResult& r) { return r.check_code == kLostPartitionCode; });
}

// Failing results, plus repaired ones when include_repaired is on; information lines never count.
int32_t count_open_results(const Session& s) {
    const bool repaired_too = s.diag.include_repaired.load();
    return count_where(s, [repaired_too](const DiagnosticResult& r) {
        return r.check_code != kInformationCode &&
               (r.severity != severity_pass || (repaired_too && r.repaired));
    });
}

int32_t count_repairable(const Session& s) {
    const bool repaired_too = s.diag.include_repaired.load();
    return count_where(s, [repaired_too](const DiagnosticResult& r) {
        return r.check_code != kInformationCode &&
               catalogue_repair_offered(r.check_code, r.parameter1) &&
               (r.severity != severity_pass || (repaired_too && r.repaired));
    });
}

// As count_repairable, but without lost partitions.
int32_t count_repairable_errors(const Session& s) {
    const bool repaired_too = s.diag.include_repaired.load();
    return count_where(s, [repaired_too](const DiagnosticResult& r) {
        return r.check_code != kInformationCode && r.check_code != kLostPartitionCode &&
               catalogue_repair_offered(r.check_code, r.parameter1) &&
               (r.severity != severity_pass || (repaired_too && r.repaired));
    });
}

// Ignores include_repaired: only selected, unrepaired, failing results with a repair offered.
int32_t count_selected_errors(const Session& s) {
    return count_where(s, [](const DiagnosticResult& r) {
        return r.selected && !r.repaired && r.check_code != kInformationCode &&
               r.check_code != kLostPartitionCode && r.severity != severity_pass &&
               catalogue_repair_offered(r.check_code, r.parameter1);
    });
}

// Unlike the other counts this one includes information lines and tests severity above pass rather
// than not equal to pass.
int32_t count_unrepairable(const Session& s) {
    const bool repaired_too = s.diag.include_repaired.load();
    return count_where(s, [repaired_too](const DiagnosticResult& r) {
        return !catalogue_repair_offered(r.check_code, r.parameter1) &&
               (r.severity > severity_pass || (repaired_too && r.repaired));
    });
}

// Counts under the lock, then formats outside it; a selected lost partition that is unrepaired and
// above pass counts in both selected_lost and selected_errors.
void update_selection_status(Session& s) {
    int selected_lost = 0, selected_errors = 0, lost = 0;
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (const DiagnosticResult& r : s.diag.results.items) {
            const bool is_lost = r.check_code == kLostPartitionCode;
            if (r.selected && is_lost) ++selected_lost;
            if (r.selected && !r.repaired && r.severity > severity_pass) ++selected_errors;
            if (is_lost && !r.repaired) ++lost;
        }
    }

    std::string text;
    if (s.diag.scan_type == kScanTypeLostDrive) {
        if (selected_lost > 0) text = text_format("Selected for repair: Lost Drives: %i", selected_lost);
        else if (lost > 0) text = "Selected for repair: None";
        else text = text_format("%i Deleted Partitions Detected", 0);
    } else {
        const uint32_t tests = s.diag.stats.tests.load();
        const uint32_t errors = s.diag.stats.errors.load();
        const auto lost_count = static_cast<uint32_t>(lost);
        if (errors == 0 && selected_lost == 0)
            text = tests_status_text(tests, 0, lost_count);
        else if (selected_errors == 0)
            text = tests_status_text(tests + errors, errors, lost_count);
        else if (selected_errors == selected_lost)
            text = text_format("Selected for repair: Lost Drives: %i", selected_lost);
        else if (selected_lost == 0)
            text = text_format("Selected for repair: Errors: %i", selected_errors);
        else
            text = text_format("Selected for repair: Errors: %i - Lost Drives: %i",
                               selected_errors - selected_lost, selected_lost);
    }
    write_status(s, text);
}

void results_reset(Session& s) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    // Swapped rather than cleared, so that a long list's memory goes back at once.
    ResultItems fresh;
    s.diag.results.items.swap(fresh);
    s.diag.results.recorded.clear();
    // Capacity restarts at one growth step to match the empty list.
    s.diag.results.capacity = kResultGrowth;
}

void scan_statistics_reset(Session& s) {
    ScanStatistics& st = s.diag.stats;
    st.tests = 0;
    st.errors = 0;
    st.lost_drives = 0;
    st.bad_sectors = 0;
    st.boot_sector_errors = 0;
    st.partition_errors = 0;
}

std::vector<DiagnosticResult> results_snapshot(const Session& s) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    // A copy made under the lock, so the caller can use it without holding the lock.
    return {s.diag.results.items.begin(), s.diag.results.items.end()};
}

size_t results_count(const Session& s) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    return s.diag.results.items.size();
}

}  // namespace halvora
