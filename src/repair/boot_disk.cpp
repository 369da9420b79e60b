#include "repair/boot_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/session.h"
#include "disk/text.h"
#include "repair/boot_image.h"
#include "repair/rebuild.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"

namespace halvora {

namespace {

std::string format1(const char* format, const std::string& value) {
    std::vector<char> out(std::strlen(format) + value.size() + 1);
    std::snprintf(out.data(), out.size(), format, value.c_str());
    return out.data();
}

// Sector i of the target through the handle the rule names: the volume's for sectors from its
// offset on, when there is a volume that does not start at 0.
uint32_t write_boot_sector(Session& s, BootDiskState& b, uint32_t i, const uint8_t* data) {
    if (b.volume && b.volume_offset != 0 && i >= b.volume_offset)
        return sector_write(s, *b.volume, i - b.volume_offset, 1, data);
    return sector_write(s, *b.target, i, 1, data);
}

void unlock_all(BootDiskState& b) {
    if (b.target && b.target->locked) device_unlock(*b.target);
    if (b.volume && b.volume->locked) device_unlock(*b.volume);
}

// The sectors the image's FAT12 volume needs on a target of this highest sector.
uint64_t boot_disk_needed_sectors(uint32_t highest) {
    const BootImageGeometry& g = boot_image_geometry(boot_image_kind(highest));
    return uint64_t{g.volume_start} + g.total_sectors;
}

// Why the target cannot take the image, or empty: its FAT12 volume would reach past the end.
std::string too_small(const std::string& text, Device& target) {
    const uint64_t needed = boot_disk_needed_sectors(device_highest_sector(target, nullptr));
    if (target.sector_count >= needed) return {};
    const std::string has = format_size(static_cast<int64_t>(target.sector_count));
    const std::string needs = format_size(static_cast<int64_t>(needed));
    return text_format(kBootDiskTooSmallText, text.c_str(), has.c_str(), needs.c_str());
}

// The bytes of ROLLBACK.RBK the run may use: its 2,000 sectors, within the boot volume.
uint64_t room_of(const BootDiskState& b) {
    const uint64_t sectors = b.volume_end > b.rollback_start ? b.volume_end - b.rollback_start : 0;
    return std::min<uint64_t>(kRollbackFileBytes, sectors * 512);
}

// Puts bytes of the rollback file into ROLLBACK.RBK's sectors, durable, together with a zero
// record header after them, which ends the records for every reader until the next store.
// What makes the bytes count for a reader is written last, on its own: the count of a record
// (whose low byte is never 0), or the magic of the header. First every sector goes with that
// byte still as before, then its sector once more with it: however the writes stop, even
// inside a sector, a record shows only once all of it is there. Offset 5 is the header's copy
// of sector 0, written as it comes. Sectors that would not change are not written.
bool store_on_boot_disk(Session& s, uint64_t offset, const uint8_t* data, uint64_t len) {
    BootDiskState& b = s.boot_disk;
    const uint64_t room = room_of(b);
    if (!b.target || len == 0 || offset + len > room) return false;
    if (b.file.size() != room) {
        b.file.assign(room, 0);
        b.held.assign(room, 0);
        b.held_known.assign(static_cast<size_t>(room / 512), false);
    }
    std::memcpy(b.file.data() + offset, data, len);

    uint64_t mark = 0, mark_end = 0;  // the bytes that make the stored bytes count
    if (offset == 0) mark_end = 4;
    else if (offset != kRollbackZeroOffset) mark = offset + 8, mark_end = std::min(offset + 9, offset + len);
    const uint64_t end = std::min<uint64_t>(offset + len + kRollbackRecordHeaderSize, room);

    uint8_t want[512];
    auto put = [&](uint64_t i, bool held_back) {
        const uint64_t at = i * 512;
        uint8_t* have = b.held.data() + at;
        std::memcpy(want, b.file.data() + at, 512);
        if (held_back)
            for (uint64_t x = std::max(mark, at); x < std::min(mark_end, at + 512); ++x)
                want[x - at] = b.held_known[i] ? have[x - at] : 0;
        if (b.held_known[i] && std::memcmp(want, have, 512) == 0) return true;
        b.held_known[i] = false;
        if (write_boot_sector(s, b, b.rollback_start + static_cast<uint32_t>(i), want) != 1) return false;
        std::memcpy(have, want, 512);
        b.held_known[i] = true;
        return true;
    };
    for (uint64_t i = offset / 512; i <= (end - 1) / 512; ++i)
        if (!put(i, true)) return false;
    return mark_end <= mark || put(mark / 512, false);
}

}  // namespace

bool boot_disk_in_use(const Session& s) { return s.boot_disk.target != nullptr; }

void boot_disk_forget(Session& s) {
    BootDiskState& b = s.boot_disk;
    unlock_all(b);
    device_close(b.volume);
    device_close(b.target);
    b = BootDiskState{};
}

std::vector<uint8_t> boot_image_with_serial(uint32_t highest_sector, uint32_t serial) {
    const BootImageKind kind = boot_image_kind(highest_sector);
    const BootImageGeometry& g = boot_image_geometry(kind);
    const uint8_t* bytes = boot_image_bytes(kind);
    std::vector<uint8_t> image(bytes, bytes + size_t{g.rollback_start} * 512);
    uint8_t* at = image.data() + size_t{g.volume_start} * 512 + kBootSerialOffset;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(serial >> (8 * i));
    return image;
}

BootDiskPage boot_disk_page_open(Session& s, uint64_t expected_rollback_bytes) {
    BootDiskPage p;
    p.drive_text = rollback_drive_name_trimmed(s.main.selected_drive_text);
    p.description = p.drive_text +
                    " Boot Disk will be created.  A Boot Disk will enable the drive to be rolled back "
                    "to its original state. Select a removable drive to save the Boot Disk files "
                    "to.\r\n\r\nWARNING: This operation will erase all the data on the removable "
                    "drive.";
    p.expected_rollback_bytes = expected_rollback_bytes;
    boot_disk_page_refresh(s, p);
    return p;
}

void boot_disk_page_refresh(Session& s, BootDiskPage& p) {
    s.removable_targets = removable_targets_build(s);
    p.targets = s.removable_targets;
    p.selected = p.targets.selected;
}

std::string boot_disk_page_selected_text(const BootDiskPage& p) {
    if (p.selected < 0 || static_cast<size_t>(p.selected) >= p.targets.entries.size()) return {};
    return p.targets.entries[static_cast<size_t>(p.selected)].text;
}

bool boot_disk_page_finish_enabled(const BootDiskPage& p) {
    const std::string text = boot_disk_page_selected_text(p);
    return !text.empty() && text != kBootDiskNoTarget;
}

bool boot_disk_page_select(const Session& s, BootDiskPage& p, const DriveId& target) {
    auto offers = [&](const DriveEntry& e) {
        if (e.kind == DriveKind::header) return false;
        if (e.id == target) return true;
        if (target.physical && !e.id.physical) {
            const MachineVolume* v = machine_volume(s.machine, e.id.letter);
            return v && v->disk == target.number && v->partition == 0;
        }
        if (!target.physical && e.id.physical)
            for (const RemovableTarget& row : p.targets.table)
                if (row.letter == target.letter && row.disk == e.id.number) return true;
        return false;
    };
    for (size_t i = 0; i < p.targets.entries.size(); ++i) {
        if (!offers(p.targets.entries[i])) continue;
        p.selected = static_cast<int>(i);
        return true;
    }
    return false;
}

std::optional<WizardResult> create_boot_disk(Session& s, BootDiskPage& p) {
    const std::string text = boot_disk_page_selected_text(p);
    const bool letter = text.size() >= 3 && text[1] == ':';
    const bool disk = text.size() >= 3 && (text[1] == 'i' || text[1] == 'I');
    if (!letter && !disk) {
        ui_inform(s.ui, kBootDiskInvalidText, kBootDiskInvalidCaption, Icon::warning);
        return std::nullopt;
    }
    const DriveId id = p.targets.entries[static_cast<size_t>(p.selected)].id;

    // Checked before anything is asked or written: the person goes back to choose a file.
    if (p.expected_rollback_bytes > kRollbackFileBytes) {
        ui_inform(s.ui, kBootDiskTooLargeText, kBootDiskTooLargeCaption, Icon::warning);
        return WizardResult::back;
    }
    // A drive too small for the image's volume would take the image and lose the records
    // past its end: it is refused while the person can still choose another.
    if (std::unique_ptr<Device> look = device_open(s, id, OpenMode::probe)) {
        const std::string why = too_small(text, *look);
        device_close(look);
        if (!why.empty()) {
            ui_inform(s.ui, why, kBootDiskTooLargeCaption, Icon::warning);
            return std::nullopt;
        }
    }

    const Message question{format1(kBootDiskEraseQuestion, text), "Warning", Icon::warning,
                           Buttons::yes_no, {}, Answer::no};
    if (s.ui.ask(question).answer != Answer::yes) return std::nullopt;
    p.pending_log_line = format1(kBootDiskLogLine, text);

    // A drive that was made a boot disk before and not used since is let go first.
    boot_disk_forget(s);
    BootDiskState b;
    if (id.physical) {
        for (const RemovableTarget& row : p.targets.table) {
            if (row.disk != id.number) continue;
            b.volume = device_open(s, DriveId{false, row.letter, 0}, OpenMode::working);
            b.volume_offset = row.first_sector;
            break;
        }
    }
    b.target = device_open(s, id, OpenMode::working);
    // The volume lies on the target, and on Linux a claim on the whole disk covers its
    // partitions (and an image's flock is one for both): the volume's own claim only checks
    // that nothing holds it, the target's is the one kept while writing.
    std::string refusal;
    if (b.target && b.volume) {
        refusal = device_lock(*b.volume);
        if (refusal.empty()) device_unlock(*b.volume);
    }
    if (b.target && refusal.empty()) refusal = device_lock(*b.target);
    if (!b.target || !refusal.empty()) {
        unlock_all(b);
        ui_inform(s.ui, b.target ? refusal : std::string(kBootDiskNotReadyText), "Error", Icon::warning);
        p.pending_log_line.clear();
        return std::nullopt;
    }

    if (const std::string why = too_small(text, *b.target); !why.empty()) {
        unlock_all(b);
        ui_inform(s.ui, why, kBootDiskTooLargeCaption, Icon::warning);
        p.pending_log_line.clear();
        return std::nullopt;
    }

    s.ui.status_show(kBootDiskStatusText);
    const uint32_t highest = device_highest_sector(*b.target, nullptr);
    const BootImageGeometry& g = boot_image_geometry(boot_image_kind(highest));
    const std::vector<uint8_t> image = boot_image_with_serial(highest, serial_generate(s));
    b.rollback_start = g.rollback_start;
    b.volume_end = uint64_t{g.volume_start} + g.total_sectors;

    bool written = true;
    device_defer_durability(*b.target);
    if (b.volume) device_defer_durability(*b.volume);
    for (uint32_t i = 0; written && i < g.rollback_start; ++i)
        written = write_boot_sector(s, b, i, image.data() + size_t{i} * 512) == 1;
    // ROLLBACK.RBK's header and first record header: whatever the drive held there before
    // must not read as records of this run.
    const uint8_t zero[512] = {};
    for (uint32_t i = 0; written && i < kBootDiskClearedSectors; ++i)
        written = write_boot_sector(s, b, g.rollback_start + i, zero) == 1;
    written = device_flush(*b.target) && written;
    if (b.volume) written = device_flush(*b.volume) && written;
    if (!written) {
        s.ui.status_close();
        ui_inform(s.ui, kBootDiskWriteFailedText, "Error", Icon::error);
        unlock_all(b);
        p.pending_log_line.clear();
        return std::nullopt;
    }
    unlock_all(b);
    s.boot_disk = std::move(b);
    s.ui.status_close();
    p.path = s.paths.temp_dir + "/ROLLBACK.RBK";
    return WizardResult::next;
}

WizardResult boot_disk_page_cancel(BootDiskPage& p) {
    p.path.clear();
    return WizardResult::cancel;
}

bool boot_disk_write_through(Session& s, RollbackFile& f) {
    BootDiskState& b = s.boot_disk;
    if (!b.target) return false;
    // Held for the whole run: nothing else may write the stick while it keeps the records.
    if (!b.target->locked && !device_lock(*b.target).empty()) return false;
    b.file.clear();
    return rollback_write_through(
        f, [&s](uint64_t offset, const uint8_t* data, uint64_t len) { return store_on_boot_disk(s, offset, data, len); },
        room_of(b));
}

bool copy_rollback_to_boot_disk(Session& s, RollbackFile& f) {
    BootDiskState& b = s.boot_disk;
    f.through = nullptr;
    if (!b.target) return true;
    bool ok = b.target->locked || device_lock(*b.target).empty();

    // Sent through as the run went, this writes nothing but the end; a file that was not is
    // stored as one, its magic last, and only whole: part of a run's undo is no undo.
    const uint64_t size = f.end;
    std::vector<uint8_t> bytes(size);
    if (size <= room_of(b) && rollback_read_at(f, 0, bytes.data(), size) &&
        store_on_boot_disk(s, 0, bytes.data(), size)) {
        // The first zero sector ends the change records for Kelvane.
        const std::vector<uint8_t> block(512, 0);
        uint64_t sector = b.rollback_start + (size + 511) / 512;
        for (int n = 0; n < 5 && sector < kBootDiskZeroLimit && sector < b.volume_end; ++n, ++sector)
            if (write_boot_sector(s, b, static_cast<uint32_t>(sector), block.data()) != 1) ok = false;
    } else {
        ok = false;
    }

    if (!device_flush(*b.target)) ok = false;
    if (b.volume && !device_flush(*b.volume)) ok = false;
    boot_disk_forget(s);
    return ok;
}

uint64_t boot_disk_rollback_bytes(uint64_t pairs, uint32_t unit) {
    const uint64_t pair = 2 * (kRollbackRecordHeaderSize + uint64_t{std::max<uint32_t>(unit, 1)} * 512);
    return kRollbackHeaderSize + pairs * pair;
}

}  // namespace halvora
