/*
 * Decides whether sectors may be written to the current device. write_guard applies the
 * sector-size rule first, then reads sectors 0 and 1 to recognise a GPT disk and refuses writes
 * that overlap its first 34 or last 33 sectors, unless a permit lets them through. A table
 * repair's change is judged by gpt_change_refusal against the disk as it would read with the
 * change laid over it. volume_handle picks the lettered volume through which a write at a
 * partition's start should go.
 */
#include "repair/write_guard.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/sector_size.h"
#include "disk/text.h"
#include "structures/gpt_device.h"

namespace halvora {

namespace {

constexpr uint32_t kGptHeadSectors = 34;  // protective MBR, header, 32 sectors of entries
constexpr uint32_t kGptTailSectors = 33;  // backup entries and backup header

bool is_gpt(const uint8_t* first_two) {
    // Either sector 1 carries the GPT header signature, or sector 0 is an MBR (0x55 0xAA at
    // offsets 510 and 511) with one of its four 16-byte entries, starting at offset 446, typed
    // 0xEE in its type byte at offset 4.
    if (std::memcmp(first_two + kSectorSize, "EFI PART", 8) == 0) return true;
    if (first_two[510] != 0x55 || first_two[511] != 0xAA) return false;
    for (int i = 0; i < 4; ++i)
        if (first_two[446 + 16 * i + 4] == 0xEE) return true;
    return false;
}

bool same_table(const GptHeader& a, const GptHeader& b) {
    return a.first_usable == b.first_usable && a.last_usable == b.last_usable &&
           a.disk_guid == b.disk_guid && a.entry_count == b.entry_count &&
           a.entry_size == b.entry_size && a.array == b.array;
}

bool in_array(const GptHeader& h, uint64_t lba) {
    // Rounds the entry array up to whole sectors: 128 entries of 128 bytes give 16384 bytes, or 32
    // sectors, so with entries_lba 2 the array covers LBAs 2 to 33. The subtraction is reached
    // only once lba >= entries_lba.
    const uint64_t sectors = (uint64_t{h.entry_count} * h.entry_size + kSectorSize - 1) / kSectorSize;
    return lba >= h.entries_lba && lba - h.entries_lba < sectors;
}

std::string sectors_text(uint32_t sector, uint32_t count) {
    if (count <= 1) return text_format("Sector %u", sector);
    return text_format("Sectors %u to %u", sector,
                       static_cast<uint32_t>(uint64_t{sector} + count - 1));
}

constexpr const char* kUnsoundChange =
    "The change would not leave a sound GUID partition table on this disk, so it is refused.";

}  // namespace

bool gpt_permit_tag(int32_t tag) { return tag == 29 || tag == 31 || (tag >= 100 && tag <= 108); }

std::string gpt_change_refusal(Session& s, const GptWrites& change) {
    if (!s.device.handle) return "The device is not ready.";
    // The reader returns the change's sectors in place of the device's, so both headers are judged
    // as they would stand after the write.
    const GptDisk d = gpt_read(gpt_reader_with(gpt_device_reader(s), change), gpt_device_sectors(s));
    const GptHeader& p = d.primary;
    const GptHeader& b = d.backup;
    // Both copies must be usable, the primary must sit at LBA 1, the two must point at each other,
    // and both must describe the same table.
    if (!p.usable() || !b.usable() || p.my_lba != 1 || b.my_lba != p.alternate_lba ||
        b.alternate_lba != 1 || !same_table(p, b))
        return kUnsoundChange;
    for (const GptSectorWrite& w : change) {
        if (w.bytes.size() != kSectorSize) return kUnsoundChange;
        if (w.lba == 0) {
            if (!gpt_is_protective_mbr(w.bytes.data())) return kUnsoundChange;
            continue;
        }
        if (w.lba != p.my_lba && w.lba != b.my_lba && !in_array(p, w.lba) && !in_array(b, w.lba))
            return kUnsoundChange;
    }
    return {};
}

std::string sector_size_refusal(const Session& s) {
    const uint64_t logical = std::max<uint64_t>(s.device.geometry.bytes_per_sector,
                                                uint64_t{s.device.transfer_unit} * kSectorSize);
    if (device_sector_factor(s) == 1 && s.device.transfer_unit < 8) return {};
    return text_format(
        "This drive has logical sectors of %u bytes. Changes are made in sectors of 512 "
        "bytes, which would corrupt it, so nothing is written to this drive.",
        static_cast<uint32_t>(std::min<uint64_t>(logical, UINT32_MAX)));
}

std::string write_guard(Session& s, uint32_t sector, uint32_t count, const GptWritePermit& permit) {
    if (std::string refusal = sector_size_refusal(s); !refusal.empty()) return refusal;
    if (!s.device.handle || !s.device.identity.physical) return {};

    std::vector<uint8_t> first(2 * kSectorSize);
    if (sector_read(s, *s.device.handle, 0, 2, first.data()) != 2 * kSectorSize ||
        !is_gpt(first.data()))
        return {};
    const uint64_t total = gpt_device_sectors(s);
    const uint64_t first_sector = sector;
    // A zero count counts as one sector. On a disk of 1000 sectors the tail starts at 967, so 10
    // sectors from 960 end at 970 and reach it. A total of 0 means the size is unknown, and no
    // tail is checked.
    const uint64_t end = first_sector + (count == 0 ? 1 : count);
    const bool head = first_sector < kGptHeadSectors;
    const bool tail = total > 0 && end > (total > kGptTailSectors ? total - kGptTailSectors : 0);
    if (!head && !tail) return {};
    // A permitted rollback passes without its sectors being looked at. A change is only consulted
    // for a single-sector write whose sector it contains, so a multi-sector write into the area is
    // refused here.
    if (gpt_permit_tag(permit.rollback_tag)) return {};
    if (permit.change && count <= 1 &&
        std::any_of(permit.change->begin(), permit.change->end(),
                    [sector](const GptSectorWrite& w) { return w.lba == sector; }))
        return gpt_change_refusal(s, *permit.change);
    return text_format("%s of this disk %s in its GUID partition table area (the first %u and "
                       "the last %u sectors). Writing there would damage the partition table, "
                       "so it is refused.",
                       sectors_text(sector, count).c_str(), count <= 1 ? "lies" : "lie",
                       kGptHeadSectors, kGptTailSectors);
}

std::unique_ptr<Device> volume_handle(Session& s, uint64_t sector, const uint8_t* expected,
                                      uint32_t unit) {
    std::unique_ptr<Device> kept;
    if (sector == 0 || !s.device.identity.physical) return kept;
    if (unit == 0) unit = 1;
    AlignedBuffer first(size_t{unit} * kSectorSize);
    // Index 0 is skipped. A record matches only when it starts exactly at the sector and carries
    // an ASCII letter, which is folded to upper case for the comparison with the machine's volume.
    for (size_t i = 1; i < s.partitions.size(); ++i) {
        const PartitionRecord& p = s.partitions[i];
        const uint8_t c = p.drive_letter;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (p.start != sector || !letter) continue;
        const char upper = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
        // The letter may have been given before the disk changed; where the volume lies decides.
        const MachineVolume* v = machine_volume_at(s.machine, s.device.identity.number, sector);
        if (!v || v->letter != upper) continue;
        auto volume = device_open(s, DriveId{false, upper, 0}, OpenMode::working);
        if (!volume) continue;
        if (expected &&
            (sector_read(s, *volume, 0, unit, first.data()) != unit * kSectorSize ||
             std::memcmp(first.data(), expected, kSectorSize) != 0)) {
            device_close(volume);
            continue;
        }
        device_lock(*volume);  // asked for, not required: the disk's own claim may hold it
        // The earlier match is closed before the new one is kept, so at most one volume handle
        // stays open and the last matching record wins.
        device_close(kept);
        kept = std::move(volume);
    }
    return kept;
}

}  // namespace halvora
