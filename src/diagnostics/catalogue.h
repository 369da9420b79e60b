#pragma once
// The check catalogue: every check code the diagnostics record, with the texts the checks
// store, the severity of a failure and what the repairs and counting make of it. Checks,
// repairs and displays all read this one table.
//
// Texts are Windows-1252 bytes. Detail texts are printf formats for this platform: a signed
// 64-bit sector is "%" PRId64 and a drive letter "%c".
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvora {

enum Severity : uint32_t {
    severity_pass = 1,
    severity_minor = 2,
    severity_moderate = 3,
    severity_major = 4,
    severity_terminal = 5,
};

// "Passed Test" .. "Terminal Error"; an empty text for anything outside 1 to 5.
constexpr const char* severity_name(uint32_t severity) {
    switch (severity) {
        case severity_pass: return "Passed Test";
        case severity_minor: return "Minor Error";
        case severity_moderate: return "Moderate Error";
        case severity_major: return "Major Error";
        case severity_terminal: return "Terminal Error";
        default: return "";
    }
}

enum CatalogueFlag : uint32_t {
    cat_information = 0x1,      // an information line, not a check
    cat_unrepairable = 0x2,     // counted as unrepairable; never counted repairable
    cat_repair = 0x4,           // the repair engine mends a failure
    cat_recovery = 0x8,         // a failure is a deleted partition to restore
    cat_no_repair = 0x10,       // counted repairable, yet no repair handles it
    cat_hands_over = 0x20,      // a failure goes to the boot-sector search, not recorded here
    cat_never_selected = 0x40,  // a failure is never selected for repair
    cat_not_recorded = 0x80,    // a failure is computed but never recorded
};

struct CatalogueEntry {
    int32_t code;
    const char* tested;           // what the check tests
    const char* pass_message;     // message of a passed result, or none
    const char* pass_detail;      // detail text of a passed result, or none
    uint32_t failure_severity;    // 0 when the check records no failure of its own
    const char* failure_message;  // or none
    const char* failure_detail;   // or none
    const char* parameters;       // the four parameters of a failure, or none
    uint32_t flags;
};

// The first part of check 31's detail text; the size text and "." follow it.
inline constexpr const char kLostVolumeDetail[] =
    "A lost volume has been detected at sector %" PRId64 ". %s file system - %s";
// Check 29's detail for an NTFS volume and for FAT16 (two blanks before "Partition").
inline constexpr const char kSizeMismatchDetailNtfs[] =
    "Disk size reported in the disks boot sector is %" PRId64 " sectors. Partition %i reports this as %i.";
inline constexpr const char kSizeMismatchDetailFat16[] =
    "Disk size reported in the disks boot sector is %i sectors.  Partition %i reports this as %i.";
// The GUID partition table's checks are numbered from here.
constexpr int32_t kFirstGuidTableCode = 100;
// Check 28's detail for a partition of a GUID partition table: its number, the type's name and
// the file system found.
inline constexpr const char kTypeMismatchDetailGpt[] =
    "Partition %i is of type %s, which does not suit its %s file system.";
// Check 28's detail for an entry whose type names a volume but which links to the next
// extended partition table: the entry, its table, its type and the table it leads to.
inline constexpr const char kLinkTypeDetail[] =
    "Partition %i at sector %i is of type %02X, but it links to the extended partition table at "
    "sector %" PRId64 ".";
// Check 110's detail: the volume's boot sector, the entry and the sector it gives as its start.
inline constexpr const char kEntryStartDetail[] =
    "A valid boot sector has been detected at sector %" PRId64 ". Partition %i at sector %i "
    "reports its start as sector %" PRId64 ".";
// Check 48's detail is "%s %s" of a subject and the predicate.
inline constexpr const char kNoBootSectorSubjectDisk[] = "The disk";
inline constexpr const char kNoBootSectorSubjectDrive[] = "Drive %c:";
inline constexpr const char kNoBootSectorPredicate[] =
    "does not start with a valid boot sector or partition table.";
// Check 4's detail of a failure, filled with the sector.
inline constexpr const char kBadSectorDetail[] =
    "A bad sector has been detected. The drive has physical damage and cannot be repaired at "
    "sector %" PRId64;
// The information line's detail when sectors were scanned.
inline constexpr const char kAnalysisCompleteDetail[] = "Analysis complete - %" PRId64 " sectors analyzed.";

inline constexpr CatalogueEntry kCheckCatalogue[] = {
    {-1, "information line at the end of a scan, at sector -1",
     "Analysis complete.", kAnalysisCompleteDetail, 0, nullptr, nullptr, nullptr, cat_information},
    {1, "the disk can be analysed: its first sector can be read",
     nullptr, nullptr, 5,
     "The disk has physical damage that is preventing disk analysis. Scan the drive with Varnic "
     "Professional to recover lost drive data.",
     nullptr, nullptr, cat_no_repair},
    {4, "a sector can be read (recorded only while scan_bad_sectors is on)",
     "Sector was successfully read from the disk.", nullptr, 4,
     "A bad sector has been detected. The drive has physical damage and cannot be repaired.",
     kBadSectorDetail, nullptr, cat_unrepairable | cat_never_selected},
    {5, "a partition entry's boot indicator is 0x00 or 0x80",
     nullptr, "Partition %i at sector %i has a valid state flag.", 2,
     "A partition has an invalid state. It should be designated as bootable or not bootable.",
     nullptr, "1: entry index 0 to 3 in the table", cat_repair},
    {6, "some partition entry of a whole disk is marked bootable (only while check_bootable is on)",
     nullptr, nullptr, 2, "There is no bootable partition on this disk.", nullptr, nullptr,
     cat_repair},
    {7, "an entry's sector count is below the disk's last sector number",
     nullptr, "Partition %i size reported at sector %i is smaller than the physical drive.", 3,
     "A partition is reporting it\x92"
     "s size as larger than the actual physical disk size.",
     nullptr, "1: entry index; 2: disk's last sector number minus the entry's start value",
     cat_repair},
    {9, "partitions do not overlap; recorded failed for a link back to a table already read",
     nullptr, "Partition passes overlapping sector test.", 3,
     "Two or more partitions have overlapping disk allocations.", nullptr,
     "1: entry index of the link; 2: the table it leads back to", cat_repair},
    {11, "an entry ends within the disk",
     nullptr, "Partition %i size reported at sector %i does not go past the end of the drive.", 3,
     "A partition allocation goes past the end of the disk.", nullptr,
     "1: entry index; 2: disk's last sector number minus the entry's start value", cat_repair},
    {14, "an NTFS boot sector leads to the master file table",
     "Boot sector points to a valid MFT.", nullptr, 0, nullptr, nullptr, nullptr,
     cat_hands_over | cat_unrepairable},
    {24, "a partition's first sector carries the boot signature",
     nullptr, "Sector is a valid system sector.", 0, nullptr, nullptr, nullptr, 0},
    {28, "the partition type suits the file system found",
     nullptr, "Boot signature matches partition file system type.", 3,
     "The partition type does not match the file system found in its boot sector.",
     "Partition %i at sector %i is of type %02X, which does not suit its %s file system.",
     "1: sector of the partition table; 2: entry index; 3: the type byte for the file system "
     "found; 4: the type byte the entry holds",
     cat_repair},
    {29, "the boot sector's sector count fits the partition entry",
     "Boot sector and partition table report matching sizes.", nullptr, 3,
     "The size reported by the boot sector does not match its partition entry.",
     "Disk size reported in the disks boot sector is %i sectors. Partition %i reports this as %i.",
     "1: sector of the partition table; 2: entry index; 3: the boot sector's sector count "
     "(NTFS: its total sectors plus 1)",
     cat_repair},
    {31, "lost or deleted partition found",
     nullptr, nullptr, 2, nullptr, kLostVolumeDetail,
     "1: sector of the partition table that led to it, or 0; 2: finder mark (0, or 666 or 667 "
     "from the data-area scan); 3: file-system code (partition type byte); 4: the size the finder "
     "took from the volume, restored as last sector minus first",
     cat_recovery},
    {32, "the boot sector's bytes per sector equal the detected sector size",
     "The sector size reported in the boot sector is correct.", nullptr, 2,
     "The reported sector size is invalid for this disk.", nullptr,
     "1: detected sector size in bytes (NTFS only; FAT hands over)", cat_repair | cat_hands_over},
    {33, "sectors per cluster is a power of two",
     "Sectors per cluster value is correct.", nullptr, 0, nullptr, nullptr, nullptr, cat_hands_over},
    {34, "a FAT volume has 1 or 2 file allocation tables",
     "The number of file allocation tables reported is valid.", nullptr, 0, nullptr, nullptr,
     nullptr, cat_hands_over},
    {36, "the device's reported sector size equals the detected one",
     "The bytes per sector value reported matches the detected amount.", nullptr, 5,
     "The drive is reporting a different sector size than is being detected.", nullptr, nullptr,
     cat_no_repair},
    {41, "an NTFS boot sector leads to the master file table mirror",
     "Boot sector points to a valid MFT Mirror.", nullptr, 0, nullptr, nullptr, nullptr,
     cat_hands_over | cat_unrepairable},
    {43, "a FAT32 boot sector does not fill both total-sector fields",
     "The large and small total sector values are valid.", nullptr, 0, nullptr, nullptr, nullptr,
     cat_hands_over},
    {45, "no other volume of the machine has the same volume serial number",
     "Volume serial number is not duplicated.", nullptr, 2,
     "Duplicate volume serial numbers detected",
     "Duplicate volume serial numbers detected - %c: and %c: (%X)",
     "1: proposed new serial number; 2: byte offset of the serial in the boot sector (39 FAT12 "
     "and FAT16, 67 FAT32, 72 NTFS); 3: the serial number the two volumes share",
     cat_repair},
    {48, "a partition or disk starts with a valid boot sector or partition table",
     nullptr, nullptr, 4, nullptr, "%s %s", "set by the boot-sector search", cat_repair},
    {50, "the bad-sector scan found no bad sector",
     "No bad sectors were detected.", nullptr, 0, nullptr, nullptr, nullptr, 0},
    {52, "an NTFS volume's clusters per file record segment",
     "File Record Segment size is correct.", nullptr, 3, "The File Record Segment size is invalid.",
     nullptr, "1: the expected value", cat_repair},
    {53, "an NTFS volume's clusters per index buffer",
     "Clusters per index size is correct.", nullptr, 3, "The cluster index size is invalid.",
     nullptr, "1: the expected value (for a pass too)", cat_repair},
    // The GUID partition table's own checks. The header repairs rebuild one copy from the other,
    // so they are offered only while the other copy is usable (parameter 1 says so).
    {100, "the primary GUID partition table header at sector 1 is intact",
     "The primary GUID partition table header is valid.", nullptr, 4,
     "The primary GUID partition table header is damaged.", nullptr,
     "1: 1 when the backup header and entries are usable to rebuild it from", cat_repair},
    {101, "the backup GUID partition table header at the disk's last sector is intact",
     "The backup GUID partition table header is valid.", nullptr, 3,
     "The backup GUID partition table header is damaged or missing.", nullptr,
     "1: 1 when the primary header and entries are usable to rebuild it from", cat_repair},
    {102, "the primary GUID partition table entries match their checksum",
     "The primary partition entries match their checksum.", nullptr, 4,
     "The primary GUID partition table entries do not match their checksum.", nullptr,
     "1: 1 when the backup header and entries are usable to rebuild them from", cat_repair},
    {103, "the backup GUID partition table entries match their checksum",
     "The backup partition entries match their checksum.", nullptr, 3,
     "The backup GUID partition table entries do not match their checksum.", nullptr,
     "1: 1 when the primary header and entries are usable to rebuild them from", cat_repair},
    {104, "the primary and backup GUID partition tables agree",
     "The primary and backup partition tables agree.", nullptr, 3,
     "The primary and backup GUID partition tables do not agree.", nullptr,
     "1: 1 (the backup is rewritten from the primary)", cat_repair},
    {105, "every GUID partition table entry lies within the usable sectors",
     nullptr, "Partition %i lies within the usable sectors of the disk.", 3,
     "A partition lies outside the usable sectors of the GUID partition table.",
     "Partition %i lies from sector %" PRId64 " to %" PRId64 ", outside the usable sectors %" PRId64
     " to %" PRId64 ".",
     "1: entry slot; 2: the entry's first sector; 3: its last sector",
     cat_unrepairable | cat_never_selected},
    {106, "GUID partition table entries do not overlap",
     "Partition passes overlapping sector test.", nullptr, 3,
     "Two or more partitions have overlapping disk allocations.",
     "Partition %i overlaps partition %i.",
     "1: entry slot; 2: the slot of the entry it overlaps", cat_unrepairable | cat_never_selected},
    {107, "the protective partition table covers the whole disk",
     "The protective partition table is valid.", nullptr, 2,
     "The protective partition table does not cover the disk.",
     "The protective entry covers %" PRId64 " sectors from sector %" PRId64 "; it should cover %" PRId64
     " from sector 1.",
     "1: the protective entry's sector count as found", cat_repair},
    {108, "the protective partition table holds the protective entry alone",
     nullptr, nullptr, 2, "The disk carries a hybrid partition table.",
     "The protective partition table lists %i partitions beside the protective entry.",
     "1: the number of entries beside the protective one", cat_repair | cat_never_selected},
    {110, "a partition entry starts where its volume's boot sector is",
     nullptr, nullptr, 3, "The partition entry does not start at the boot sector of its volume.",
     kEntryStartDetail,
     "1: sector of the partition table; 2: entry index; 3: the sector of the volume's boot sector; "
     "4: the sector count that keeps the entry's last sector",
     cat_repair},
};

constexpr std::span<const CatalogueEntry> catalogue() { return kCheckCatalogue; }

// The entry of a check code, or none for a code the diagnostics never record.
constexpr const CatalogueEntry* catalogue_find(int32_t code) {
    for (const CatalogueEntry& e : kCheckCatalogue)
        if (e.code == code) return &e;
    return nullptr;
}

// An information line (code -1) rather than a check's finding.
constexpr bool catalogue_information(int32_t code) {
    const CatalogueEntry* e = catalogue_find(code);
    return e != nullptr && (e->flags & cat_information) != 0;
}

// Codes 4, 14 and 41: the counting operations never take them as repairable.
constexpr bool catalogue_unrepairable(int32_t code) {
    for (const CatalogueEntry& e : kCheckCatalogue)
        if (e.code == code) return (e.flags & cat_unrepairable) != 0;
    return false;
}

// Parameter 1 of check 48 for a sector 0 that holds no partition table at all (no 0x55 0xAA):
// the kind of a master-boot-record rebuild, which counts it among the partition errors.
inline constexpr uint64_t kNoTableKind = 5;

// Whether the repairs offer to mend a failure of this result. Codes 4, 14 and 41 never; nor a
// sector 0 without a partition table: a master-boot-record rebuild keeps the entries, which
// there are whatever the sector held, so its lost partitions are restored instead.
constexpr bool catalogue_repair_offered(int32_t code, uint64_t parameter1) {
    if (code == 48 && (parameter1 & 0xFF) == kNoTableKind) return false;
    return !catalogue_unrepairable(code);
}

}  // namespace halvora
