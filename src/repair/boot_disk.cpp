#include "repair/boot_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/session.h"
#include "repair/boot_image.h"
#include "repair/rebuild.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"

namespace halvora {

namespace {

// Each result of a repair is estimated at this many change pairs.
constexpr uint64_t kPairsPerResult = 4;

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

    s.ui.status_show(kBootDiskStatusText);
    const uint32_t highest = device_highest_sector(*b.target, nullptr);
    const BootImageGeometry& g = boot_image_geometry(boot_image_kind(highest));
    const std::vector<uint8_t> image = boot_image_with_serial(highest, serial_generate(s));
    b.rollback_start = g.rollback_start;
    b.volume_end = std::min<uint64_t>(uint64_t{g.volume_start} + g.total_sectors, b.target->sector_count);

    bool written = b.target->sector_count >= g.rollback_start;
    device_defer_durability(*b.target);
    if (b.volume) device_defer_durability(*b.volume);
    for (uint32_t i = 0; written && i < g.rollback_start; ++i)
        written = write_boot_sector(s, b, i, image.data() + size_t{i} * 512) == 1;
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

bool copy_rollback_to_boot_disk(Session& s, const RollbackFile& f) {
    BootDiskState& b = s.boot_disk;
    if (!b.target) return true;
    bool ok = device_lock(*b.target).empty();
    device_defer_durability(*b.target);
    if (b.volume) device_defer_durability(*b.volume);

    const uint64_t size = std::min<uint64_t>(f.end, kRollbackFileBytes);
    uint32_t sector = b.rollback_start;
    uint8_t block[512];
    for (uint64_t offset = 0; offset < size && sector < b.volume_end; offset += 512, ++sector) {
        std::memset(block, 0, sizeof block);
        const uint64_t len = std::min<uint64_t>(512, size - offset);
        if (!rollback_read_at(f, offset, block, len)) ok = false;
        if (write_boot_sector(s, b, sector, block) != 1) ok = false;
    }
    // The first zero sector ends the change records for Kelvane.
    std::memset(block, 0, sizeof block);
    for (int n = 0; n < 5 && sector < kBootDiskZeroLimit && sector < b.volume_end; ++n, ++sector)
        if (write_boot_sector(s, b, sector, block) != 1) ok = false;

    if (!device_flush(*b.target)) ok = false;
    if (b.volume && !device_flush(*b.volume)) ok = false;
    boot_disk_forget(s);
    return ok;
}

uint64_t boot_disk_expected_repair_bytes(size_t results, uint32_t unit) {
    const uint64_t pair = 2 * (16 + uint64_t{std::max<uint32_t>(unit, 1)} * 512);
    return 517 + uint64_t{results} * kPairsPerResult * pair;
}

}  // namespace halvora
