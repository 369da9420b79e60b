/*
 * Gives tests an in-memory disk whose back-end fails on command. `fault_opener` maps device paths
 * to shared `FaultDisk` objects, and every open creates a `FaultBackend` that reads and writes
 * those bytes through the window given by the `DeviceLocation`. The back-end holds the disk by
 * `shared_ptr`, so the counters, the read log and the bytes outlive every back-end and stay
 * visible to the test. `read_hooked_opener` wraps the back-ends of any opener so that each read
 * calls the test's hooks.
 */
#include "support/fault_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace halvora::test {

namespace {

struct FaultBackend final : Backend {
    std::shared_ptr<FaultDisk> disk;
    OpenMode mode;
    uint64_t window_offset;
    std::optional<uint64_t> window_length;

    // Absolute byte offset where data ends: the disk's byte count, cut short by the window when it
    // has a length. For example, a window at 51200 bytes with length 25600 ends at 76800 on a
    // larger disk.
    uint64_t real_end() const {
        uint64_t end = disk->bytes.size();
        if (window_length) end = std::min<uint64_t>(end, window_offset + *window_length);
        return end;
    }

    // Checks the window-relative offset and length against the minimum transfer. With
    // `min_transfer_sectors` 8 the unit is 4096 bytes: 8192 bytes at offset 4096 pass, while 512
    // bytes, or any offset of 512, give -EINVAL.
    int check_transfer(uint64_t offset, size_t len) const {
        const uint64_t unit = uint64_t{disk->min_transfer_sectors} * 512;
        if (len < unit || len % unit != 0 || offset % unit != 0) return -EINVAL;
        return 0;
    }

    int64_t read_at(uint64_t offset, std::span<uint8_t> out) override {
        // The read is counted, delayed and logged before any check, so refused reads also appear
        // in `reads` and `read_log`.
        disk->reads++;
        if (disk->read_delay.count() > 0 && out.size() >= 65536) std::this_thread::sleep_for(disk->read_delay);
        disk->read_log.emplace_back(offset, static_cast<uint32_t>(out.size()));
        if (int e = check_transfer(offset, out.size())) return e;
        offset += window_offset;
        const uint64_t first = offset / 512, last = (offset + out.size() - 1) / 512;
        // A read fails as a whole if any of its sectors overlaps an inclusive bad range, in
        // absolute sectors.
        for (auto [a, b] : disk->bad_sectors)
            if (a <= last && b >= first) return -EIO;
        const uint64_t end = real_end();
        // A read starting at or past the end returns 0. A read that crosses the end returns only
        // the bytes before it.
        if (offset >= end) return 0;
        const uint64_t n = std::min<uint64_t>(out.size(), end - offset);
        std::memcpy(out.data(), disk->bytes.data() + offset, n);
        return static_cast<int64_t>(n);
    }

    int64_t write_at(uint64_t offset, std::span<const uint8_t> in) override {
        // Each call is counted, refused ones included. A back-end opened in any mode other than
        // working refuses before the size checks.
        disk->writes++;
        if (mode != OpenMode::working) return -EBADF;
        if (int e = check_transfer(offset, in.size())) return e;
        if (disk->fail_writes) return -EIO;
        offset += window_offset;
        uint64_t n = in.size();
        // A partial write first caps the length. The end of the disk can cut it further, and the
        // hook still runs after the copy.
        if (disk->partial_write_bytes >= 0) n = std::min<uint64_t>(n, disk->partial_write_bytes);
        const uint64_t end = real_end();
        if (offset >= end) return -ENOSPC;
        n = std::min<uint64_t>(n, end - offset);
        std::memcpy(disk->bytes.data() + offset, in.data(), n);
        if (disk->after_write) disk->after_write();
        // With partial writes on, a write that moved nothing reports -EIO rather than 0.
        if (disk->partial_write_bytes >= 0) return n ? static_cast<int64_t>(n) : -EIO;
        return static_cast<int64_t>(n);
    }

    // `size_unknown` wins over `reported_size`. Otherwise the size is the window's own length,
    // measured from its offset.
    std::optional<uint64_t> size_bytes() override {
        if (disk->size_unknown) return std::nullopt;
        if (disk->reported_size) return *disk->reported_size;
        return real_end() - window_offset;
    }
    std::optional<Geometry> geometry() override { return disk->geometry; }
    // The stored errno is returned negated, following the convention of the other calls.
    int lock() override { return disk->lock_error ? -disk->lock_error : 0; }
    void unlock() override {}
    std::string write_refusal() override { return disk->write_refusal; }
    bool writable() const override { return mode == OpenMode::working; }
};

}  // namespace

// The disk is `sectors` × 512 zero bytes.
std::shared_ptr<FaultDisk> FaultDisk::of_size(uint64_t sectors) {
    auto d = std::make_shared<FaultDisk>();
    d->bytes.assign(sectors * 512, 0);
    return d;
}

// A file that cannot be read gives a disk with no bytes.
std::shared_ptr<FaultDisk> FaultDisk::from_file(const std::string& path) {
    auto d = std::make_shared<FaultDisk>();
    std::ifstream in(path, std::ios::binary);
    d->bytes.assign(std::istreambuf_iterator<char>(in), {});
    return d;
}

// The table is captured by value, so later changes to the map do not reach the opener, though
// changes to the disks it points to do. Lookup is by path only. Paths not in the table go to
// `backend_open`.
BackendOpener fault_opener(std::map<std::string, std::shared_ptr<FaultDisk>> disks) {
    return [disks](const DeviceLocation& where, OpenMode mode, int* error) -> std::unique_ptr<Backend> {
        auto it = disks.find(where.path);
        if (it == disks.end()) return backend_open(where, mode, error);
        auto& d = *it->second;
        d.opens++;
        // Opens are counted even when they fail. With `open_failures` 2, the first two opens fail
        // with `open_error` and the third succeeds. With -1, every open fails. Nothing fails when
        // `open_error` is 0.
        if (d.open_error && (d.open_failures < 0 || d.open_failures-- > 0)) {
            if (error) *error = d.open_error;
            return nullptr;
        }
        auto b = std::make_unique<FaultBackend>();
        b->disk = it->second;
        b->mode = mode;
        b->window_offset = where.offset;
        b->window_length = where.length;
        return b;
    };
}

namespace {

// Forwards every call to the wrapped back-end, and only reads call the hooks. `after` runs
// whatever the read returned, errors included.
struct ReadHookedBackend final : Backend {
    std::unique_ptr<Backend> inner;
    std::shared_ptr<const ReadHooks> hooks;
    int64_t read_at(uint64_t offset, std::span<uint8_t> out) override {
        if (hooks->before) hooks->before(out.size());
        const int64_t n = inner->read_at(offset, out);
        if (hooks->after) hooks->after();
        return n;
    }
    int64_t write_at(uint64_t offset, std::span<const uint8_t> in) override {
        return inner->write_at(offset, in);
    }
    std::optional<uint64_t> size_bytes() override { return inner->size_bytes(); }
    std::optional<Geometry> geometry() override { return inner->geometry(); }
    int lock() override { return inner->lock(); }
    void unlock() override { inner->unlock(); }
    bool writable() const override { return inner->writable(); }
};

}  // namespace

BackendOpener read_hooked_opener(BackendOpener inner, ReadHooks hooks) {
    // One hooks object is shared by every back-end this opener creates.
    auto shared = std::make_shared<const ReadHooks>(std::move(hooks));
    return [inner = std::move(inner), shared](const DeviceLocation& where, OpenMode mode,
                                              int* error) -> std::unique_ptr<Backend> {
        std::unique_ptr<Backend> b = inner ? inner(where, mode, error) : backend_open(where, mode, error);
        // A failed open is returned as it is, with the inner opener's error, and is not wrapped.
        if (!b) return b;
        auto hooked = std::make_unique<ReadHookedBackend>();
        hooked->inner = std::move(b);
        hooked->hooks = shared;
        return hooked;
    };
}

}  // namespace halvora::test
