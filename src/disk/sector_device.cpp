/*
 * Opens drives as Device objects over a platform backend and moves 512-byte sectors through them.
 * A drive identity is first resolved to a DeviceLocation from the session's machine description;
 * open_with then wraps the backend and records the mode and size. open_selected_drive and
 * open_drive_for_reading add the retry prompt and the messages a person sees. Reads and writes
 * bump the session's counters. Writes happen only in working mode, on a backend that is writable
 * and reports no refusal. device_lock sets the locked mark that device_close later undoes.
 */
#include "disk/sector_device.h"
#include "disk/sector_size.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/session.h"
#include "disk/text.h"

namespace halvora {

std::optional<DeviceLocation> device_path(const Session& s, const DriveId& id) {
    // Physical disks are found by number and volumes by letter; a drive the machine lacks gives
    // nullopt, which device_open reports as ENOENT.
    if (id.physical) {
        if (const MachineDisk* d = machine_disk(s.machine, id.number)) return d->where;
        return std::nullopt;
    }
    if (const MachineVolume* v = machine_volume(s.machine, id.letter)) return v->where;
    return std::nullopt;
}

// There are three forms: the whole file, from an offset to the end, or a window. For example,
// offset 1048576 with length 512 reads "bytes 1048576 to 1049087".
std::string device_path_text(const DeviceLocation& where) {
    if (where.offset == 0 && !where.length) return where.path;
    if (!where.length) return text_format("%s (from byte %llu)", where.path.c_str(),
                                          static_cast<unsigned long long>(where.offset));
    return text_format("%s (bytes %llu to %llu)", where.path.c_str(),
                       static_cast<unsigned long long>(where.offset),
                       static_cast<unsigned long long>(where.offset + *where.length - 1));
}

namespace {

std::unique_ptr<Device> open_with(const BackendOpener& opener, const DeviceLocation& where,
                                  OpenMode mode, int* error) {
    int err = 0;
    // An opener set on the session's machine takes the place of backend_open.
    auto backend = opener ? opener(where, mode, &err) : backend_open(where, mode, &err);
    if (!backend) {
        if (error) *error = err;
        return nullptr;
    }
    auto d = std::make_unique<Device>();
    d->backend = std::move(backend);
    d->where = where;
    d->mode = mode;
    // sector_count stays 0 when the size is unknown, and a trailing partial sector is dropped:
    // 1000 bytes gives 1.
    if (auto bytes = d->backend->size_bytes()) d->sector_count = *bytes / kSectorSize;
    if (error) *error = 0;
    return d;
}

}  // namespace

std::unique_ptr<Device> device_open(const Session& s, const DriveId& id, OpenMode mode,
                                    int* error) {
    auto where = device_path(s, id);
    if (!where) {
        if (error) *error = ENOENT;
        return nullptr;
    }
    return open_with(s.machine.opener, *where, mode, error);
}

std::unique_ptr<Device> device_open_location(const DeviceLocation& where, OpenMode mode,
                                             int* error) {
    return open_with(nullptr, where, mode, error);
}

bool device_defer_durability(Device& d) {
    // Only a working-mode device can defer; a probe device returns false without asking the
    // backend.
    return d.mode == OpenMode::working && d.backend->defer_durability();
}

// The backend's flush reports success as 0.
bool device_flush(Device& d) { return d.backend->flush() == 0; }

void device_close(std::unique_ptr<Device>& d) {
    // A locked device is unlocked before it is released; a null pointer is simply reset.
    if (d && d->locked) device_unlock(*d);
    d.reset();
}

uint32_t sector_read(Session& s, Device& d, uint64_t sector, uint32_t count, uint8_t* buffer) {
    std::memset(buffer, 0, kSectorSize);
    // count is taken modulo 65536, so a count of 65536 reads nothing and returns 0.
    const size_t bytes = size_t{count % 65536u} * kSectorSize;
    if (bytes == 0) return 0;
    // A sector this high would overflow the byte offset, so the read fails with 0.
    if (sector > UINT64_MAX / kSectorSize) return 0;
    const int64_t n = d.backend->read_at(sector * kSectorSize, {buffer, bytes});
    // A zero or negative transfer counts as failure; the read counter moves only on success.
    if (n <= 0) return 0;
    // A device that ended early must not pass off what the buffer held before as its content.
    if (static_cast<size_t>(n) < bytes) std::memset(buffer + n, 0, bytes - static_cast<size_t>(n));
    s.read_counter.fetch_add(1, std::memory_order_relaxed);
    return count * kSectorSize;
}

uint64_t next_data_sector(Device& d, HoleMap& map, uint64_t sector) {
    // The cached span is reused while the sector lies in [asked, end); otherwise the backend is
    // asked for the span around the sector's byte.
    if (sector < map.asked || sector >= map.end) {
        // A sector whose byte offset would overflow is returned as it is, treated as data.
        if (sector > UINT64_MAX / kSectorSize) return sector;
        const DataSpan span = d.backend->data_span(sector * kSectorSize);
        map.asked = sector;
        // A sector that is only partly hole may hold data.
        map.first = std::max(sector, span.begin / kSectorSize);
        // The end is rounded up to a whole sector (byte 1000 gives sector 2); UINT64_MAX stays as
        // an open end.
        map.end = span.end == UINT64_MAX ? UINT64_MAX
                                         : span.end / kSectorSize + (span.end % kSectorSize != 0);
        // Keeps the stretch at least one sector past `first`, so the search always moves on.
        map.end = std::max(map.end, map.first + 1);
    }
    return std::max(sector, map.first);
}

uint32_t sector_write(Session& s, Device& d, uint32_t sector, uint32_t count, const uint8_t* buffer) {
    const size_t bytes = size_t{count % 65536u} * kSectorSize;
    if (bytes == 0 || d.mode != OpenMode::working || !d.backend->writable()) return 0;
    if (!d.backend->write_refusal().empty()) return 0;
    // Counted before the write: even a write that fails part way may have changed sectors.
    s.write_counter.fetch_add(1, std::memory_order_relaxed);
    // The 32-bit sector is widened before multiplying: 0x800000 * 512 already reaches 2^32.
    const int64_t n = d.backend->write_at(uint64_t{sector} * kSectorSize, {buffer, bytes});
    // A short write returns 0, the same as no write at all.
    return n == static_cast<int64_t>(bytes) ? count : 0;
}

uint32_t device_highest_sector(Device& d, Geometry* geometry) {
    // The byte size takes precedence; the geometry is used only when no size is known.
    auto g = d.backend->geometry();
    if (g && geometry) *geometry = *g;
    if (auto bytes = d.backend->size_bytes()) {
        const uint64_t count = *bytes / kSectorSize;
        d.sector_count = count;
        if (count > 0xFFFFFFFFull) return 0xFFFFFFFFu;
        // Worked example: 1001 sectors rounds to 1000, giving 999; a 1-sector device rounds to 0
        // and gives 0.
        const uint32_t even = static_cast<uint32_t>(count) & ~1u;
        return even == 0 ? 0 : even - 1;
    }
    if (g) {
        // Cylinders times sectors per track times tracks per cylinder, minus one, in 32-bit
        // arithmetic.
        const uint32_t n = static_cast<uint32_t>(g->cylinders) *
                           static_cast<uint32_t>(g->sectors_per_track) *
                           static_cast<uint32_t>(g->tracks_per_cylinder);
        return n == 0 ? 0 : n - 1;
    }
    return 0;
}

uint32_t device_sector_factor(const Session& s) {
    const uint64_t bytes = s.device.geometry.bytes_per_sector;
    // Sizes the kernel allows: powers of two up to a page or so; anything else is not trusted.
    if (bytes <= kSectorSize || bytes > 65536 || bytes % kSectorSize != 0) return 1;
    return static_cast<uint32_t>(bytes / kSectorSize);
}

uint32_t transfer_unit_probe(Session& s, Device& d) {
    std::vector<uint8_t> buffer(64 * kSectorSize);
    // Up to 64 reads at sector 0, with the count growing by one each time.
    for (uint32_t n = 1; n <= 64; ++n)
        if (sector_read(s, d, 0, n, buffer.data()) == n * kSectorSize) return n;
    return 0;
}

std::string device_lock(Device& d) {
    // A backend refusal, such as a mounted file system, is reported before any lock is tried.
    const std::string refusal = d.backend->write_refusal();
    if (!refusal.empty()) return refusal + " Unmount it before changing the drive.";
    const int r = d.backend->lock();
    if (r == -EBUSY)
        return device_path_text(d.where) +
               " is in use (a mounted file system, a swap area, or a RAID or device-mapper "
               "layer holds it). Stop that use before changing the drive.";
    // An image file another program holds (its lock is an flock, as ours is).
    if (r == -EWOULDBLOCK)
        return device_path_text(d.where) +
               ": the drive is in use by another program. Let it finish before changing the "
               "drive.";
    // Any other negative result is reported with the platform's text for that errno.
    if (r < 0) return device_path_text(d.where) + ": " + std::strerror(-r);
    // The mark is set only on success, so device_close unlocks only what was locked.
    d.locked = true;
    return {};
}

void device_unlock(Device& d) {
    d.backend->unlock();
    d.locked = false;
}

std::string drive_entry_name(const DriveId& id, uint32_t highest_sector) {
    // A disk number is stored as the character with that code, disk 0's as a zero byte (the
    // store's names are counted, not ended by a zero): every disk, the first one too, is named
    // by its number and its size, so two images attached in turn keep their own dates.
    const char first = id.physical ? static_cast<char>(id.number) : id.letter;
    // The highest sector follows in upper-case hex: letter 'C' with 0x3FFF gives "C3FFF".
    return std::string(1, first) + text_format("%X", highest_sector);
}

std::string administrator_rights_text(bool is_xp_or_later) {
    // The wording adds a second line telling how to run the program as administrator.
    if (is_xp_or_later)
        return "You must be logged in with Administrator rights to use Halvora Professional.\r\n"
               "Right mouse click the program icon and select \"Run as ... Administrator\"";
    return "You must be logged in with Administrator rights to use Halvora Professional.";
}

namespace {

// These errors lead to the try-again question rather than an error message.
bool not_ready_error(int e) { return e == ENOENT || e == ENXIO || e == ENODEV || e == ENOMEDIUM; }

// Opens the drive into `out`, asking to try again while it is not ready and telling the person
// why it cannot be opened. `declined` is set when the person answered No to trying again.
bool open_drive_asking(Session& s, const DriveId& id, OpenMode mode, std::unique_ptr<Device>& out,
                       bool& declined) {
    declined = false;
    const std::optional<DeviceLocation> where = device_path(s, id);
    // With no location, the drive identity's own text names it in messages.
    const std::string path_text = where ? device_path_text(*where) : drive_id_text(id);
    for (int retries = 0;; ++retries) {
        while (s.main.question_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int error = 0;
        out = where ? open_with(s.machine.opener, *where, mode, &error) : nullptr;
        // A drive with no location counts as ENOENT, which means not ready.
        if (!where) error = ENOENT;
        if (out) {
            std::vector<uint8_t> buffer(16 * kSectorSize);
            // A trial read of the first 16 sectors (8192 bytes) shows that the device answers; a
            // negative result is minus the errno.
            const int64_t n = out->backend->read_at(0, {buffer.data(), buffer.size()});
            if (n > 0) s.read_counter.fetch_add(1, std::memory_order_relaxed);
            // A short or empty read reports no error code, and that counts as success too.
            error = n < 0 ? static_cast<int>(-n) : 0;
        }
        if (error == 0) return true;
        // The failed handle is closed, so `out` is null on every false return.
        device_close(out);
        if (not_ready_error(error)) {
            Message m{"The drive is not ready.\r\nWould you like to try again?", "Drive error",
                      Icon::warning, Buttons::yes_no, {}, Answer::yes};
            if (s.ui.ask_retry(m, retries).answer == Answer::yes) continue;
            declined = true;
            return false;
        }
        std::string text;
        // Permission errors get the administrator-rights text instead of the platform's error
        // text.
        if (error == EACCES || error == EPERM) {
            text = administrator_rights_text(s.is_xp_or_later);
        } else {
            const char* platform_text = std::strerror(error);
            // When the platform has no text of its own for the code, the message gives the path
            // and the raw code.
            if (platform_text && std::strncmp(platform_text, "Unknown error", 13) != 0)
                text = platform_text;
            else
                text = text_format(
                    "An error occured while trying to open specified drive! (%s)\r\nThe error "
                    "return code was %i",
                    path_text.c_str(), error);
        }
        ui_inform(s.ui, text, "Drive Error", Icon::warning);
        return false;
    }
}

}  // namespace

bool open_selected_drive(Session& s, const std::string& drive_text) {
    const auto id = drive_id_from_text(drive_text);
    if (!id) return false;
    // The drive is remembered and the old device closed before opening. The entry name starts with
    // highest sector 0 and is set again once the size is known.
    s.remembered_drive = *id;
    device_close(s.device.handle);
    s.device.identity = *id;
    s.drive_entry_name = drive_entry_name(*id, 0);

    bool declined = false;
    if (!open_drive_asking(s, *id, OpenMode::working, s.device.handle, declined)) {
        // Declining to retry resets the main window's scan state and its diagnose tip.
        if (declined) {
            s.main.operation_running = false;
            s.main.diagnose_is_cancel = false;
            s.main.diagnose_tip = "Drive scan options";
        }
        return false;
    }
    // The highest sector and geometry come from the new handle.
    s.device.highest_sector = device_highest_sector(*s.device.handle, &s.device.geometry);
    s.drive_entry_name = drive_entry_name(*id, s.device.highest_sector);
    return true;
}

std::unique_ptr<Device> open_drive_for_reading(Session& s, const std::string& drive_text) {
    const auto id = drive_id_from_text(drive_text);
    if (!id) return nullptr;
    std::unique_ptr<Device> d;
    bool declined = false;
    // On failure the messages have already been shown and d stays null; whether the person
    // declined is not used.
    open_drive_asking(s, *id, OpenMode::probe, d, declined);
    return d;
}

}  // namespace halvora
