/*
 * Lists the files at the start of a partition without mounting it. The boot sector picks FAT or
 * NTFS. For FAT the root directory is read sector by sector, and for NTFS the first file records
 * are parsed. explore_partition opens its own read-only handle, reads the boot sector, builds the
 * heading from the kind and size, hands the listing to list_fat_root or list_ntfs_records, and
 * closes the handle. Every file found passes through file_list_add, and directory_sector_test
 * screens FAT sectors before their entries are trusted.
 */
#include "structures/explorer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/clock.h"
#include "structures/boot_sector.h"

namespace halvora {

namespace {

constexpr const char* kMonthAbbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Descriptions of the extensions people most often find on a lost partition; anything else
// is a plain "File".
struct FileTypeRow {
    const char* extension;  // lower case, without the dot
    const char* description;
};
// Searched in turn by the extension without its dot, through same_text_ci; a description longer
// than kFileTypeLimit is cut to that length.
constexpr FileTypeRow kFileTypes[] = {
    {"7z", "7-Zip Archive"},
    {"avi", "Video Clip"},
    {"bat", "Windows Batch File"},
    {"bmp", "Bitmap Image"},
    {"cmd", "Windows Command Script"},
    {"com", "MS-DOS Application"},
    {"csv", "Comma Separated Values File"},
    {"dll", "Application Extension"},
    {"doc", "Word Document"},
    {"eml", "E-mail Message"},
    {"exe", "Application"},
    {"gif", "GIF Image"},
    {"gz", "GZip Archive"},
    {"htm", "HTML Document"},
    {"html", "HTML Document"},
    {"inf", "Setup Information"},
    {"ini", "Configuration Settings"},
    {"iso", "Disc Image File"},
    {"jpeg", "JPEG Image"},
    {"jpg", "JPEG Image"},
    {"log", "Text Document"},
    {"mp3", "MP3 Audio File"},
    {"mp4", "MP4 Video"},
    {"pdf", "PDF Document"},
    {"png", "PNG Image"},
    {"ppt", "PowerPoint Presentation"},
    {"rar", "RAR Archive"},
    {"rtf", "Rich Text Document"},
    {"sys", "System File"},
    {"tif", "TIFF Image"},
    {"tiff", "TIFF Image"},
    {"txt", "Text Document"},
    {"wav", "Wave Sound"},
    {"xls", "Excel Worksheet"},
    {"xml", "XML Document"},
    {"zip", "Compressed (zipped) Folder"},
};

// Newer formats are described as the older ones they replace.
constexpr std::array<std::array<const char*, 2>, 3> kExtensionAliases = {{
    {".docx", ".doc"}, {".xlsx", ".xls"}, {".pptx", ".ppt"}}};

// The length is compared first, so a prefix never matches, e.g. "htm" against "html".
bool same_text_ci(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && compare_text_ci(a.c_str(), b) == 0;
}

const char* fs_heading_name(uint8_t kind) {
    switch (kind) {
        case fs_fat12: return "FAT 12";
        case fs_fat16: return "FAT 16";
        case fs_fat32: return "FAT 32";
        case fs_ntfs: return "NTFS";
        default: return "";
    }
}

bool is_fat(uint8_t kind) { return kind == fs_fat12 || kind == fs_fat16 || kind == fs_fat32; }

// The listings stop two sectors short of the whole device's last sector.
bool below_listing_limit(uint64_t sector, uint64_t whole_end) { return sector + 2 < whole_end; }

// With partition records present, the first record's end stands for the whole device; without any,
// the device is asked for its highest sector.
uint64_t whole_device_end(const Session& s, Device& d) {
    return s.partitions.empty() ? device_highest_sector(d, nullptr) : s.partitions[0].end;
}

// Bits 9 to 15 hold years since 1980 and bits 5 to 8 the month; a value under 512 has a year field
// of 0 and is rejected, as is a year later than current_year.
bool valid_fat_date(uint16_t v, int current_year) {
    const int month = (v >> 5) & 15;
    return v >= 512 && (v >> 9) + 1980 <= current_year && month >= 1 && month <= 12;
}

// Hours in bits 11 to 15 must stay below 24 (0xC000 is 24 << 11), minutes in bits 5 to 10 at most
// 59 (1888 is 59 << 5), and two-second units at most 29.
bool valid_fat_time(uint16_t v) { return v < 0xC000 && (v & 0x7E0) <= 1888 && (v & 0x1F) <= 29; }

// Any of these bytes among the first ten bytes of an entry makes directory_sector_test reject the
// whole buffer.
bool forbidden_name_byte(uint8_t c) {
    switch (c) {
        case '!': case '"': case '#': case '%': case '*': case ',':
        case '/': case '\\': case '^': case '|': case '@':
            return true;
        default:
            return false;
    }
}

// A fill pattern (every byte after the first equal to the first non-zero byte) is no entry.
bool is_fill_pattern(const uint8_t* e) {
    // An all-zero entry is no fill pattern; byte 0 is never compared, so 0x00 followed by 31 bytes
    // of 0x41 counts as one.
    size_t k = 0;
    while (k < 32 && e[k] == 0) ++k;
    if (k == 32) return false;
    for (size_t j = 1; j < 32; ++j)
        if (e[j] != e[k]) return false;
    return true;
}

bool entry_is_zero(const uint8_t* e) {
    for (size_t j = 0; j < 32; ++j)
        if (e[j] != 0) return false;
    return true;
}

void list_fat_root(Session& s, Device& d, uint64_t first, const uint8_t* boot, uint64_t whole_end,
                   std::vector<FileListEntry>& files) {
    // A 0 in the 16-bit sectors-per-FAT field means the 32-bit field holds the count.
    const uint64_t sectors_per_fat = fat_sectors_per_fat16(boot) != 0 ? fat_sectors_per_fat16(boot)
                                                                       : fat32_sectors_per_fat(boot);
    // The first sector after the reserved area and every FAT copy; e.g. a volume at sector 63 with
    // 1 reserved sector and 2 FATs of 9 sectors gives 63 + 1 + 18 = 82.
    uint64_t position = first + fat_reserved_sectors(boot) +
                        uint64_t{fat_number_of_fats(boot)} * sectors_per_fat;
    if (!below_listing_limit(position, whole_end)) return;

    uint32_t unit = transfer_unit_probe(s, d);
    if (unit == 0) unit = 1;
    const size_t bytes = size_t{unit} * kSectorSize;
    std::vector<uint8_t> buffer(bytes);
    if (sector_read(s, d, position, unit, buffer.data()) != bytes) return;

    // At most ten transfer units are examined; a unit that fails directory_sector_test is skipped,
    // but the walk goes on to the next.
    for (int reads = 0; reads < 10 && below_listing_limit(position, whole_end); ++reads) {
        if (directory_sector_test(s, buffer.data(), bytes)) {
            for (size_t at = 0; at + 32 <= bytes; at += 32) {
                const uint8_t* e = buffer.data() + at;
                // A zero first byte ends the directory, so nothing after it is listed.
                if (e[0] == 0) return;
                // Long-name entries (attribute 0x0F) and deleted entries (first byte 0xE5) are not
                // listed.
                if (e[11] == 0x0F || e[0] == 0xE5) continue;
                std::string name;
                for (size_t i = 0; i < 8 && e[i] != 0; ++i) name += static_cast<char>(e[i]);
                if (name.empty() || name[0] == '.') continue;
                // The dot is added even with no extension, which file_list_add then takes as the
                // extension "." and types as "File".
                name += '.';
                for (size_t i = 8; i < 11 && e[i] != ' ' && e[i] != 0; ++i) name += static_cast<char>(e[i]);
                file_list_add(files, name, le32(e + 28), "");
            }
        }
        position += unit;
        if (sector_read(s, d, position, unit, buffer.data()) != bytes) return;
    }
}

constexpr size_t kFileRecordBytes = 1024;

// Puts back the two bytes at the end of each sector of the record that the update sequence
// replaced when the record was written.
void ntfs_apply_fixups(uint8_t* record) {
    // The update sequence's first value is the sequence number; each later one is the original
    // last two bytes of one 512-byte sector. Example: a count of 3 restores bytes 510-511 and
    // 1022-1023 from offset+2 to offset+5.
    const size_t offset = le16(record + 4);
    const size_t count = le16(record + 6);
    if (count < 2 || offset + 2 * count > kFileRecordBytes) return;
    for (size_t i = 1; i < count && i * kSectorSize <= kFileRecordBytes; ++i) {
        record[i * kSectorSize - 2] = record[offset + 2 * i];
        record[i * kSectorSize - 1] = record[offset + 2 * i + 1];
    }
}

uint64_t universal_to_local(uint64_t universal, int bias_minutes) {
    // A time of 0 stays 0, so explorer_date_text still shows "Unknown".
    if (universal == 0) return 0;
    // time_bias_minutes holds local time minus universal time.
    const int64_t delta = int64_t{bias_minutes} * 600000000LL;
    // One minute is 600,000,000 units of 100 ns, so a bias of 60 adds 36,000,000,000; results
    // clamp at 0 and UINT64_MAX instead of wrapping.
    if (delta >= 0)
        return universal > UINT64_MAX - static_cast<uint64_t>(delta) ? UINT64_MAX
                                                                     : universal + static_cast<uint64_t>(delta);
    const uint64_t back = static_cast<uint64_t>(-delta);
    return universal <= back ? 0 : universal - back;
}

// Adds the file a master-file-table record names, if it names one. A record whose attributes
// lead outside it names nothing.
void ntfs_record_add(Session& s, const uint8_t* data, std::vector<FileListEntry>& files) {
    std::array<uint8_t, kFileRecordBytes> record;
    // Works on a copy so the fixups never change the caller's buffer.
    std::memcpy(record.data(), data, kFileRecordBytes);
    const uint8_t* r = record.data();
    if (std::memcmp(r, "FILE", 4) != 0) return;
    ntfs_apply_fixups(record.data());

    std::string name;
    uint64_t size = 0;
    uint64_t time = 0;
    bool data_seen = false;
    size_t offset = le16(r + 20);
    // Walks the attributes from the offset in bytes 20-21, at most 90 of them. Each length must be
    // at least 24 and stay inside the record, so a broken chain ends the walk with nothing added.
    for (int n = 0; n < 90 && offset <= kFileRecordBytes; ++n) {
        if (offset + 4 > kFileRecordBytes) return;
        const uint8_t* a = r + offset;
        const uint32_t type = le32(a);
        // The end marker: only here is a file added, and only when it has a name not starting with
        // "$", so the volume's own metadata files are left out.
        if (type == 0xFFFFFFFFu) {
            if (!name.empty() && name[0] != '$')
                file_list_add(files, name, size,
                              explorer_date_text(universal_to_local(time, s.time_bias_minutes)));
            return;
        }
        if (offset + 24 > kFileRecordBytes) return;
        const size_t length = le32(a + 4);
        if (length < 24 || length > kFileRecordBytes - offset) return;
        const bool resident = a[8] == 0;
        const size_t value = le16(a + 20);
        switch (type) {
            // Type 0x10: the timestamp 8 bytes into its value is taken as the file time.
            case 0x10:
                if (resident) {
                    if (value + 16 > length) return;
                    time = le64(a + value + 8);
                }
                break;
            case 0x30: {
                if (!resident) break;
                if (value + 66 > length) return;
                // Skipping keeps name as it was, so a directory record with no other name is not
                // listed.
                if (le32(a + value + 56) & 0x10000000u) break;  // a directory
                const size_t characters = a[value + 64];
                if (value + 66 + 2 * characters > length) return;
                // The file-name attribute's own timestamp is used only when type 0x10 gave none.
                if (time == 0) time = le64(a + value + 16);
                name.clear();
                // Only the low byte of each two-byte character is kept; a later file-name
                // attribute replaces an earlier name.
                for (size_t i = 0; i < characters; ++i) name += static_cast<char>(a[value + 66 + 2 * i]);
                break;
            }
            case 0x80:
                if (data_seen) break;
                data_seen = true;
                if (!resident) {
                    if (length < 56) return;
                    // A non-resident size is read as 40 bits: four bytes from 48 and a fifth from
                    // 52.
                    size = le32(a + 48) | uint64_t{a[52]} << 32;
                } else {
                    size = le32(a + 16);
                }
                break;
            default:
                break;
        }
        offset += length;
    }
}

void list_ntfs_records(Session& s, Device& d, uint64_t first, const uint8_t* boot,
                       uint64_t whole_end, std::vector<FileListEntry>& files) {
    // Only the low 32 bits of the table's cluster are used; e.g. a start of 2048, 8 sectors per
    // cluster and cluster 786432 give 2048 + 6,291,456 = 6,293,504.
    uint64_t position = first + uint64_t{boot_sectors_per_cluster(boot)} *
                                              (ntfs_mft_cluster(boot) & 0xFFFFFFFFull);
    if (position == 0 || !below_listing_limit(position, whole_end)) return;
    constexpr uint32_t kRead = 16;
    std::vector<uint8_t> buffer(size_t{kRead} * kSectorSize);
    if (sector_read(s, d, position, kRead, buffer.data()) != buffer.size()) return;
    for (int records = 0; records < 1000 && below_listing_limit(position, whole_end); ++records) {
        ntfs_record_add(s, buffer.data(), files);
        // A record is 1024 bytes, two sectors, so each step moves one record and the fresh
        // 16-sector read keeps it at the buffer's start; up to 1000 records are looked at.
        position += 2;
        if (sector_read(s, d, position, kRead, buffer.data()) != buffer.size()) return;
    }
}

}  // namespace

std::string file_type_of(const std::string& extension) {
    std::string ext = extension;
    // Aliases apply first, so ".DOCX" is looked up as ".doc" and described as "Word Document".
    for (const auto& alias : kExtensionAliases)
        if (same_text_ci(ext, alias[0])) ext = alias[1];
    if (same_text_ci(ext, ".m4a") || same_text_ci(ext, ".m4p")) return "iTunes Audio";
    if (ext.size() > 1 && ext[0] == '.') {
        const std::string bare = ext.substr(1);
        for (const auto& row : kFileTypes)
            if (same_text_ci(bare, row.extension)) return std::string(row.description).substr(0, kFileTypeLimit);
    }
    return "File";
}

void file_list_add(std::vector<FileListEntry>& list, const std::string& name, uint64_t size,
                   const std::string& date) {
    // Entries past kMaxFileListEntries are dropped, a message line included.
    if (list.size() >= kMaxFileListEntries) return;
    FileListEntry e;
    e.name = name.substr(0, kFileNameLimit);
    const size_t dot = e.name.rfind('.');
    // The extension keeps its dot and starts at the last one: "a.tar.gz" gives ".gz", typed "GZip
    // Archive".
    if (dot != std::string::npos) e.extension = e.name.substr(dot);
    e.size = size;
    // A message line, marked by kNoFileSize, gets neither date nor type.
    if (size != kNoFileSize) {
        e.date = date.substr(0, kFileDateLimit);
        e.type = file_type_of(e.extension);
    }
    list.push_back(std::move(e));
}

bool directory_sector_test(Session& s, const uint8_t* buffer, size_t bytes) {
    const int year = s.clock.local_now().year;
    // Once an entry begins with 0, every later entry must be all zeros.
    bool ended = false;
    for (size_t at = 0; at + 32 <= bytes; at += 32) {
        const uint8_t* e = buffer + at;
        if (is_fill_pattern(e)) return false;
        if (ended) {
            if (!entry_is_zero(e)) return false;
            continue;
        }
        // The end entry itself still goes through the attribute and name checks below.
        if (e[0] == 0) ended = true;

        const uint8_t attribute = e[11];
        if (attribute & 0xC0) return false;
        if (attribute == 0x0F) {
            // A long-name entry must hold 0 in bytes 26-27 and in byte 12; its name bytes go
            // unchecked.
            if (le16(e + 26) != 0 || e[12] != 0) return false;
            continue;
        }
        if ((attribute & 0x18) == 0x18) return false;

        bool blank_seen = false;
        // Checks the first ten name bytes. Volume labels skip the character set, and non-directory
        // names may not have a blank followed by a non-blank in the first eight.
        for (size_t i = 0; i < 10; ++i) {
            const uint8_t c = e[i];
            if (!(attribute & 0x08)) {
                const bool allowed = (c >= 0x20 && c <= 0x5B) || c == 0 || c == '_' || c == '-' ||
                                     c == '~' || (i == 0 && c == 0xE5);
                if (!allowed) return false;
                if (i < 8 && !(attribute & 0x10)) {
                    if (c == ' ') blank_seen = true;
                    else if (blank_seen) return false;
                }
            }
            // A dot is allowed only in the first three bytes, which lets "." and ".." through.
            if (c == '.' && i > 2) return false;
            if (forbidden_name_byte(c)) return false;
        }

        if (e[0] != 0) {
            const uint16_t written = le16(e + 24);
            // Dates and times are checked only when a write date is present, and the creation pair
            // only when its date is non-zero.
            if (written != 0) {
                if (!valid_fat_date(written, year) || !valid_fat_time(le16(e + 14))) return false;
                const uint16_t created = le16(e + 16);
                if (created != 0 && (!valid_fat_date(created, year) || !valid_fat_time(le16(e + 22))))
                    return false;
            }
        }
    }
    return true;
}

std::string explorer_size_text(uint64_t bytes) {
    if (bytes == kNoFileSize) return {};
    const auto b = static_cast<long double>(bytes);
    // Example: 1023 gives "1023 Bytes", 1536 gives "1.50 KB" and 1,048,576 gives "1.00 MB".
    if (b < 1024.0L) return text_format("%0.0f Bytes", static_cast<double>(b));
    if (b < 1048576.0L) return text_format("%0.2f KB", static_cast<double>(b / 1024.0L));
    if (b < 1073741824.0L) return text_format("%0.2f MB", static_cast<double>(b / 1048576.0L));
    return text_format("%0.2f GB", static_cast<double>(b / 1073741824.0L));
}

std::string explorer_date_text(uint64_t local_file_time) {
    // Times from 2^63 on are beyond what the platform turns into a calendar date.
    if (local_file_time == 0 || local_file_time >= 0x8000000000000000ull) return "Unknown";
    const LocalTime t = local_from_file_time(local_file_time);
    if (t.month < 1 || t.month > 12) return "Unknown";
    // The same digits as "%0.2i %s %0.4i": the precision pads with zeros.
    return text_format("%.2i %s %.4i", t.day, kMonthAbbreviations[t.month - 1], t.year);
}

ExplorerListing explore_partition(Session& s, uint64_t first_sector) {
    ExplorerListing out;
    // A handle of its own: Explore opens over a repair's pages and during a scan, whose device
    // stays open and claimed under it.
    std::unique_ptr<Device> device;
    device = open_drive_for_reading(s, s.main.selected_drive_text);
    if (device) {
        out.drive_opened = true;
        Device& d = *device;
        uint32_t unit = transfer_unit_probe(s, d);
        if (unit == 0) unit = 1;
        std::vector<uint8_t> boot(size_t{unit} * kSectorSize);
        // The buffer starts zeroed, so if nothing is written into it no file-system name is found
        // and fs_recognise returns fs_unknown.
        sector_read(s, d, first_sector, unit, boot.data());
        out.fs_kind = fs_recognise(boot.data(), FsOrder::layout);

        int64_t size = 0;
        if (is_fat(out.fs_kind)) {
            // The 16-bit total is shown as it stands, the 32-bit total less one; NTFS uses the low
            // 32 bits of its total.
            if (fat_total_sectors16(boot.data()) != 0) size = fat_total_sectors16(boot.data());
            else if (fat_total_sectors32(boot.data()) != 0) size = int64_t{fat_total_sectors32(boot.data())} - 1;
        } else if (out.fs_kind == fs_ntfs) {
            size = ntfs_total_sectors(boot.data()) & 0xFFFFFFFFull;
        }
        // A partition record starting at this sector replaces that size with end minus start,
        // unless its end is first_sector + 1.
        for (const PartitionRecord& r : s.partitions)
            if (r.start == first_sector && r.end != first_sector + 1) {
                size = static_cast<int64_t>(std::min<uint64_t>(r.end - r.start, INT64_MAX));
                break;
            }
        // Example: FAT32 gives "Deleted Partition -FAT 32 (…) : Root Directory" around
        // format_size's text; an unknown kind leaves the name empty.
        out.heading = std::string("Deleted Partition -") + fs_heading_name(out.fs_kind) +
                      text_format(" (%s) : Root Directory", format_size(size).c_str());

        const uint64_t whole_end = whole_device_end(s, d);
        if (is_fat(out.fs_kind)) list_fat_root(s, d, first_sector, boot.data(), whole_end, out.files);
        else if (out.fs_kind == fs_ntfs) list_ntfs_records(s, d, first_sector, boot.data(), whole_end, out.files);
        device_close(device);
    }
    // Covers a drive that would not open and a partition with nothing listed: one message line
    // with no size, and a wider name column to fit it.
    if (out.files.empty()) {
        file_list_add(out.files, kNoFilesListed, kNoFileSize, "");
        out.name_column_width = kExplorerMessageNameWidth;
    }
    return out;
}

}  // namespace halvora
