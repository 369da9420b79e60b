/*
 * Builds the drive properties table and saves it as text. drive_properties_build opens the
 * selected drive and reads the first 16 sectors of each listed record into one reused buffer. It
 * turns each record, together with whole-disk record 0, into a column through
 * drive_properties_column. drive_properties_text then lays the columns out as fixed-width text,
 * with every cell padded to one shared width. drive_properties_save asks for a path, checks it
 * against the session, confirms any replacement and writes the text, reporting each outcome in a
 * message box.
 */
#include "structures/properties.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "platform/file_write.h"
#include "structures/boot_sector.h"
#include "ui/ui.h"

namespace halvora {

namespace {

// A partition this small without a file-system text is taken for a floppy-sized FAT12 volume.
constexpr uint32_t kSmallVolumeSectors = 3000;

// Only the four Windows kinds get a name. nullptr sends the caller to its fallback of "FAT 12" or
// "Unknown".
const char* fs_column_name(uint8_t kind) {
    switch (kind) {
        case fs_ntfs: return "NTFS";
        case fs_fat32: return "FAT 32";
        case fs_fat16: return "FAT 16";
        case fs_fat12: return "FAT 12";
        default: return nullptr;
    }
}

// Pads with spaces up to width and never cuts: a text already at or beyond width comes back
// unchanged.
std::string padded(const std::string& text, size_t width) {
    std::string out = text;
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

// Record 0, the whole device, passes this test too when its end is not start + 1, so it gets a
// column of its own like any partition.
bool drive_properties_lists(const PartitionRecord& r) {
    return !r.is_extended && r.end != r.start + 1;
}

PropertiesColumn drive_properties_column(const PartitionRecord& r, const PartitionRecord& whole,
                                         const uint8_t* boot_sector) {
    PropertiesColumn c;
    c.heading = r.name;
    c.heading_utf8 = r.name_utf8;
    // Sector numbers are unsigned and 64-bit: a disk beyond 2^31 sectors must not show
    // negative ones, nor one beyond 2^32 sectors numbers that wrapped round.
    const uint64_t span = r.end - r.start;
    c.cells[0] = text_format("%llu", static_cast<unsigned long long>(r.start));
    c.cells[1] = text_format("%llu", static_cast<unsigned long long>(r.end));
    // span is end minus start with no +1: start 2048 and end 4096 show 2048 total sectors.
    c.cells[2] = text_format("%llu", static_cast<unsigned long long>(span));

    // Only the first sector of the buffer is examined. Cells 4 to 7 come from boot-sector fields
    // only when fs_recognise names a FAT or NTFS kind.
    const char* fs = fs_column_name(fs_recognise(boot_sector, FsOrder::fixed_fields));
    if (fs) {
        c.cells[3] = fs;
        c.cells[4] = text_format("%u", unsigned{boot_bytes_per_sector(boot_sector)});
        c.cells[5] = text_format("%u", unsigned{boot_sectors_per_cluster(boot_sector)});
        c.cells[6] = text_format("%u", unsigned{fat_reserved_sectors(boot_sector)});
        c.cells[7] = text_format("%u", unsigned{boot_heads(boot_sector)});
    } else {
        // Unrecognised and below 3000 sectors counts as FAT 12: a span of 2000 shows "FAT 12", a
        // span of 5000 shows "Unknown".
        c.cells[3] = span < kSmallVolumeSectors ? "FAT 12" : "Unknown";
        for (size_t i = 4; i <= 7; ++i) c.cells[i] = "Unknown";
    }
    // format_size takes a signed 64-bit value, so the span is held to INT64_MAX before the cast.
    c.cells[8] = format_size(static_cast<int64_t>(std::min<uint64_t>(span, INT64_MAX)));

    const uint64_t whole_span = whole.end - whole.start;
    // A zero-span whole record gives 0 rather than a division by zero. Span 1,000 of 1,000,000
    // gives 0.1, which shows as "0.10%".
    const double percent = whole_span == 0 ? 0.0 : double(span) * 100.0 / double(whole_span);
    // Below 0.01 but over a real disk shows "<0.01%": span 50 of 1,000,000 gives 0.005. A
    // zero-span disk still shows "0.00%".
    c.cells[9] = whole_span != 0 && percent < 0.01 ? std::string("<0.01%")
                                                    : text_format("%0.2f%%", percent);
    return c;
}

std::string drive_properties_text(const std::vector<PropertiesColumn>& columns, size_t* width) {
    // The floor of 20 keeps the longest row name, "Sectors Per Cluster" at 19 characters, clear of
    // the next column. Headings of up to 20 characters give w = 21; a 30-character heading gives w
    // = 31.
    size_t longest = 20;
    for (const auto& c : columns) longest = std::max(longest, c.heading.size());
    const size_t w = longest + 1;
    if (width) *width = w;

    std::string text = padded(kPropertiesCorner, w);
    for (const auto& c : columns) text += padded(c.heading, w);
    // One heading line and kPropertiesRows data lines, each ended by CR LF, make the eleven lines
    // DriveProperties describes.
    text += "\r\n";
    for (size_t row = 0; row < kPropertiesRows; ++row) {
        text += padded(kPropertiesRowNames[row], w);
        for (const auto& c : columns) text += padded(c.cells[row], w);
        text += "\r\n";
    }
    return text;
}

bool drive_properties_build(Session& s, DriveProperties& out) {
    // Reset first, so a failed open returns with only the label set.
    out = DriveProperties{};
    const std::string& drive_text = s.main.selected_drive_text;
    const auto id = drive_id_from_text(drive_text);
    // An id that does not parse, or one that is not physical, is labelled as a logical drive.
    out.label = text_format(id && id->physical ? "Physical Disk: %s" : "Logical Drive: %s",
                            drive_text.c_str());
    if (!open_selected_drive(s, drive_text)) return false;

    if (!s.partitions.empty()) {
        // A copy of record 0 serves as the denominator of every column's percentage.
        const PartitionRecord whole = s.partitions[0];
        // Sixteen sectors are read per record, but drive_properties_column looks only at the first
        // 512 bytes.
        std::vector<uint8_t> buffer(16 * kSectorSize);
        for (const PartitionRecord& r : s.partitions) {
            if (!drive_properties_lists(r)) continue;
            // A failed read leaves the first sector zero, which recognises nothing.
            sector_read(s, *s.device.handle, r.start, 16, buffer.data());
            out.columns.push_back(drive_properties_column(r, whole, buffer.data()));
        }
    }
    out.text = drive_properties_text(out.columns, &out.column_width);
    // Reached only after a successful open, so every successful build closes the handle it opened.
    device_close(s.device.handle);
    return true;
}

// The remembered drive takes precedence over the selector text. Physical disk 1 gives
// "1_Drive_Properties.txt", letter C gives "C_Drive_Properties.txt", and an unparsable selector
// gives the plain name.
std::string drive_properties_file_name(const Session& s) {
    std::optional<DriveId> id = s.remembered_drive;
    if (!id) id = drive_id_from_text(s.main.selected_drive_text);
    if (!id) return "Drive_Properties.txt";
    if (id->physical) return text_format("%i_Drive_Properties.txt", id->number);
    return text_format("%c_Drive_Properties.txt", id->letter);
}

bool drive_properties_save(Session& s, const DriveProperties& p) {
    FileDialog dialog;
    dialog.title = "Please select the directory to save the drive properties to";
    dialog.proposed_name = drive_properties_file_name(s);
    dialog.default_extension = "txt";
    dialog.filters = {{"Text Files", "*.txt"}, {"All Files", "*.*"}};
    const std::optional<std::string> chosen = s.ui.save_file(dialog);
    // A cancelled dialog returns false with no message.
    if (!chosen) return false;
    const std::string& path = *chosen;
    // Before the replace question: no answer may give a drive away.
    if (!session_output_allowed(s, path)) return false;

    // lstat finds an existing entry, a symbolic link included. Declining the question returns
    // false before anything is written.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 &&
        !ui_confirm(s.ui,
                    "The file " + path + " already exists. Do you want to replace the existing file?",
                    "File already exists"))
        return false;

    const FileWriteResult r = file_write_replace(path, p.text, session_drive_paths(s));
    // errno is captured straight after the write, before any message box call can change it.
    const int error = errno;
    switch (r) {
        case FileWriteResult::written:
            ui_inform(s.ui, "Drive Properties file has been created successfully.",
                      "Drive Properties file created");
            return true;
        case FileWriteResult::refused:
            // On a refusal the path is checked again. If it is now disallowed, false is returned
            // with no message from here; otherwise the not_created message follows.
            if (!session_output_allowed(s, path)) return false;
            [[fallthrough]];
        case FileWriteResult::not_created:
            ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning,
                      file_write_failure_detail(path, error));
            return false;
        case FileWriteResult::not_written:
            // not_written leaves the switch for the creation-failed message below.
            break;
    }
    ui_inform(s.ui, "Drive Properties file creation failed.", "Drive Properties file error",
              Icon::warning, file_write_failure_detail(path, error));
    return false;
}

}  // namespace halvora
