#pragma once
// Device back-ends: the only code that moves bytes to and from a disk or an image. A back-end
// is what the platform opened; a sector device (disk/sector_device.h) puts the system's rules
// on top of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

namespace halvora {

struct Geometry {
    uint64_t cylinders = 0;
    uint64_t tracks_per_cylinder = 0;
    uint64_t sectors_per_track = 0;
    uint64_t bytes_per_sector = 0;
};

// Where a drive's bytes live: a block device, an image file, or a window onto part of one.
struct DeviceLocation {
    std::string path;
    uint64_t offset = 0;         // first byte of the window
    std::optional<uint64_t> length;  // window length in bytes; none for the whole file
};

enum class OpenMode { probe, working };

// A stretch [begin, end) of a device, in bytes, that may hold something other than zeros.
struct DataSpan {
    uint64_t begin = 0;
    uint64_t end = UINT64_MAX;
};

struct Backend {
    virtual ~Backend() = default;
    // Positioned transfers. They return the number of bytes moved (fewer than asked only at
    // the end of the device) or -errno. A write returns only once the data reached the device.
    virtual int64_t read_at(uint64_t offset, std::span<uint8_t> out) = 0;
    virtual int64_t write_at(uint64_t offset, std::span<const uint8_t> in) = 0;
    // Length in bytes of the device or window, or none when it cannot be found.
    virtual std::optional<uint64_t> size_bytes() = 0;
    virtual std::optional<Geometry> geometry() = 0;
    // Claims exclusive use (0) or says why not (-errno, EBUSY while mounted).
    virtual int lock() = 0;
    virtual void unlock() = 0;
    // From now until flush(), writes may return before their data is durable, so that a run of
    // many small writes is made durable once at its end. False when the back-end cannot (its
    // writes stay durable one by one).
    virtual bool defer_durability() { return false; }
    // Makes every write since defer_durability() durable and returns to durable writes: 0, or
    // -errno when some write did not reach the device.
    virtual int flush() { return 0; }
    // Why writing here must be refused (a mounted file system), or empty.
    virtual std::string write_refusal() { return {}; }
    virtual bool writable() const = 0;
    // The first stretch at or after `offset` that may hold data. What comes before it is a
    // hole of a sparse image file: it reads as zeros and never fails, so a search may step
    // over it. A device that knows of no holes, and the bytes past the end of a file (where
    // reads end short), answer {offset, UINT64_MAX}.
    virtual DataSpan data_span(uint64_t offset) { return {offset, UINT64_MAX}; }
};

// Opens a block device or an image file. A block device is opened with O_DIRECT when the
// kernel allows it (falling back to buffered I/O where it does not); an image file goes
// through the page cache so that it stays coherent with the tools that made it. In working
// mode every write is synchronous. A read-only file or device still opens, for analysis only.
// Returns the back-end, or nothing with *error set to the errno.
std::unique_ptr<Backend> backend_open(const DeviceLocation& where, OpenMode mode, int* error);

// A window of [offset, offset + length) onto another back-end, as a volume inside an image.
std::unique_ptr<Backend> backend_window(std::unique_ptr<Backend> inner, uint64_t offset,
                                        uint64_t length);

// pwrite(2) for every write to a device or a rollback file, so that the crash tests can stop
// the program at a chosen write. HALVORA_TEST_CRASH_AT_WRITE=N kills the process (SIGKILL)
// just before the N-th such write; HALVORA_TEST_TEAR_WRITE=N writes the first half of the
// N-th, syncs it and then kills the process. Writes are counted from 1 over the whole
// process. Unset, it is pwrite.
ssize_t backend_pwrite(int fd, const void* data, size_t len, off_t offset);

// Buffers aligned for O_DIRECT transfers.
struct AlignedBuffer {
    static constexpr size_t alignment = 4096;
    AlignedBuffer() = default;
    explicit AlignedBuffer(size_t bytes);
    AlignedBuffer(AlignedBuffer&&) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&&) noexcept;
    ~AlignedBuffer();
    void reserve(size_t bytes);
    uint8_t* data() { return bytes_; }
    size_t size() const { return size_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

}  // namespace halvora
