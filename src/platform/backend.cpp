#include "platform/backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/mounts.h"

namespace halvora {

AlignedBuffer::AlignedBuffer(size_t bytes) { reserve(bytes); }
AlignedBuffer::AlignedBuffer(AlignedBuffer&& o) noexcept : bytes_(o.bytes_), size_(o.size_) {
    o.bytes_ = nullptr;
    o.size_ = 0;
}
AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& o) noexcept {
    std::swap(bytes_, o.bytes_);
    std::swap(size_, o.size_);
    return *this;
}
AlignedBuffer::~AlignedBuffer() { std::free(bytes_); }

void AlignedBuffer::reserve(size_t bytes) {
    if (bytes <= size_) return;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, bytes);
    if (!p) return;
    std::free(bytes_);
    bytes_ = static_cast<uint8_t*>(p);
    size_ = bytes;
}

namespace {

// The write that HALVORA_TEST_CRASH_AT_WRITE or HALVORA_TEST_TEAR_WRITE names, 0 for none.
uint64_t crash_write_number(const char* name) {
    const char* v = std::getenv(name);
    if (!v || *v == 0) return 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return *end == 0 ? n : 0;
}

struct FileBackend final : Backend {
    int fd = -1;
    int lock_fd = -1;
    std::string path;
    bool block = false;
    bool direct = false;
    bool read_only = false;
    AlignedBuffer bounce;
    // The same file opened without O_DSYNC while durability is deferred; writes go through it.
    int deferred_fd = -1;
    int mounts_watch = -1;  // the mount table, watched for changes
    std::string refusal;    // write_refusal's answer while the mount table stays as it is

    ~FileBackend() override {
        flush();
        unlock();
        if (fd >= 0) close(fd);
        if (mounts_watch >= 0) close(mounts_watch);
    }

    bool defer_durability() override {
        if (read_only) return false;
        if (deferred_fd >= 0) return true;
        deferred_fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0));
        return deferred_fd >= 0;
    }

    int flush() override {
        if (deferred_fd < 0) return 0;
        const int r = fdatasync(deferred_fd) == 0 ? 0 : -errno;
        close(deferred_fd);
        deferred_fd = -1;
        return r;
    }

    bool needs_bounce(const void* p) const {
        return direct && reinterpret_cast<uintptr_t>(p) % AlignedBuffer::alignment != 0;
    }

    // Moves the whole span or stops at the end of the device; any error fails the transfer,
    // as a disk does when one sector of a request cannot be read.
    template <typename Op>
    int64_t transfer(int through, uint64_t offset, uint8_t* p, size_t len, Op op) {
        size_t done = 0;
        while (done < len) {
            ssize_t n = op(through, p + done, len - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return -errno;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }

    int64_t read_at(uint64_t offset, std::span<uint8_t> out) override {
        auto op = [](int f, uint8_t* b, size_t l, off_t o) { return pread(f, b, l, o); };
        if (!needs_bounce(out.data())) return transfer(fd, offset, out.data(), out.size(), op);
        bounce.reserve(out.size());
        if (bounce.size() < out.size()) return -ENOMEM;
        int64_t n = transfer(fd, offset, bounce.data(), out.size(), op);
        if (n > 0) std::memcpy(out.data(), bounce.data(), static_cast<size_t>(n));
        return n;
    }

    int64_t write_at(uint64_t offset, std::span<const uint8_t> in) override {
        if (read_only) return -EBADF;
        auto op = [](int f, uint8_t* b, size_t l, off_t o) { return backend_pwrite(f, b, l, o); };
        uint8_t* src = const_cast<uint8_t*>(in.data());
        if (needs_bounce(in.data())) {
            bounce.reserve(in.size());
            if (bounce.size() < in.size()) return -ENOMEM;
            std::memcpy(bounce.data(), in.data(), in.size());
            src = bounce.data();
        }
        if (deferred_fd >= 0) return transfer(deferred_fd, offset, src, in.size(), op);
        int64_t n = transfer(fd, offset, src, in.size(), op);
        if (n == static_cast<int64_t>(in.size()) && fdatasync(fd) != 0) return -errno;
        return n;
    }

    std::optional<uint64_t> size_bytes() override {
        if (block) {
            uint64_t bytes = 0;
            if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
            return bytes;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) return std::nullopt;
        return static_cast<uint64_t>(st.st_size);
    }

    std::optional<Geometry> geometry() override {
        auto size = size_bytes();
        Geometry g;
        g.tracks_per_cylinder = 255;
        g.sectors_per_track = 63;
        g.bytes_per_sector = 512;
        if (block) {
            hd_geometry hg{};
            if (ioctl(fd, HDIO_GETGEO, &hg) == 0 && hg.heads && hg.sectors) {
                g.tracks_per_cylinder = hg.heads;
                g.sectors_per_track = hg.sectors;
            }
            int ssz = 0;
            if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) g.bytes_per_sector = static_cast<uint64_t>(ssz);
        }
        if (!size) return std::nullopt;
        // The kernel's cylinder count is 16 bits wide; work it out from the size instead.
        g.cylinders = *size / (g.tracks_per_cylinder * g.sectors_per_track * 512);
        return g;
    }

    int lock() override {
        if (lock_fd >= 0) return 0;
        if (block) {
            // The kernel refuses an exclusive open of a block device that is mounted or
            // otherwise claimed, and holding it keeps anyone from mounting it meanwhile.
            lock_fd = open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            return lock_fd >= 0 ? 0 : -errno;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) return -errno;
        lock_fd = dup(fd);
        return 0;
    }

    void unlock() override {
        if (lock_fd < 0) return;
        if (!block) flock(fd, LOCK_UN);
        close(lock_fd);
        lock_fd = -1;
    }

    // Mounted here, or through a loop device over the same bytes: the kernel's claim on a
    // mounted device keeps no one from writing its backing file or another loop device over it.
    // Asked before every write, so the answer is kept until the mount table changes (the
    // kernel marks its mountinfo file for poll then; a loop device is mounted only after it
    // is set up, so no other change can make a refusal).
    std::string write_refusal() override {
        if (mounts_watch >= 0) {
            pollfd p{mounts_watch, POLLPRI, 0};
            if (poll(&p, 1, 0) == 0) return refusal;
        } else {
            mounts_watch = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        }
        const std::vector<MountUse> uses = mounts_of(path);
        refusal = uses.empty() ? std::string() : mount_use_text(path, uses.front());
        return refusal;
    }

    bool writable() const override { return !read_only; }

    DataSpan data_span(uint64_t offset) override {
        const DataSpan all{offset, UINT64_MAX};
        // A block device's unwritten blocks are not known to read as zeros.
        if (block) return all;
        struct stat st {};
        if (fstat(fd, &st) != 0 || offset >= static_cast<uint64_t>(st.st_size)) return all;
        const auto size = static_cast<uint64_t>(st.st_size);
        const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
        // Only holes up to the end of the file.
        if (data < 0) return errno == ENXIO ? DataSpan{size, UINT64_MAX} : all;
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        // The file's end counts as data, so that reads there end short as before.
        const auto begin = static_cast<uint64_t>(data);
        if (hole < 0 || static_cast<uint64_t>(hole) >= size) return {begin, UINT64_MAX};
        return {begin, static_cast<uint64_t>(hole)};
    }
};

struct WindowBackend final : Backend {
    std::unique_ptr<Backend> inner;
    uint64_t offset = 0;
    uint64_t length = 0;

    int64_t read_at(uint64_t at, std::span<uint8_t> out) override {
        if (at >= length) return 0;
        return inner->read_at(offset + at, out.first(static_cast<size_t>(std::min<uint64_t>(out.size(), length - at))));
    }
    int64_t write_at(uint64_t at, std::span<const uint8_t> in) override {
        if (at >= length || in.size() > length - at) return -ENOSPC;
        return inner->write_at(offset + at, in);
    }
    std::optional<uint64_t> size_bytes() override {
        auto whole = inner->size_bytes();
        if (!whole) return std::nullopt;
        if (*whole <= offset) return 0;
        return std::min(length, *whole - offset);
    }
    std::optional<Geometry> geometry() override {
        auto g = inner->geometry();
        auto size = size_bytes();
        if (g && size) g->cylinders = *size / (g->tracks_per_cylinder * g->sectors_per_track * 512);
        return g;
    }
    bool defer_durability() override { return inner->defer_durability(); }
    int flush() override { return inner->flush(); }
    int lock() override { return inner->lock(); }
    void unlock() override { inner->unlock(); }
    std::string write_refusal() override { return inner->write_refusal(); }
    bool writable() const override { return inner->writable(); }
    DataSpan data_span(uint64_t at) override {
        if (at >= length || offset > UINT64_MAX - at) return {at, UINT64_MAX};
        const DataSpan inside = inner->data_span(offset + at);
        // Past the window's end reads end short: data, as far as a search is concerned.
        const uint64_t begin = std::min(std::max(inside.begin, offset + at) - offset, length);
        const uint64_t end = inside.end == UINT64_MAX || inside.end - offset >= length
                                 ? UINT64_MAX
                                 : inside.end - offset;
        return {begin, std::max(end, begin)};
    }
};

int open_fd(const std::string& path, int flags, int* error) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 && error) *error = errno;
    return fd;
}

}  // namespace

std::unique_ptr<Backend> backend_open(const DeviceLocation& where, OpenMode mode, int* error) {
    struct stat st {};
    if (stat(where.path.c_str(), &st) != 0) {
        if (error) *error = errno;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        if (error) *error = EISDIR;
        return nullptr;
    }
    auto b = std::make_unique<FileBackend>();
    b->path = where.path;
    b->block = S_ISBLK(st.st_mode);
    const int access = mode == OpenMode::working ? (O_RDWR | O_DSYNC) : O_RDONLY;
    int flags = access | (b->block ? O_DIRECT : 0);
    int err = 0;
    b->fd = open_fd(where.path, flags, &err);
    if (b->fd < 0 && err == EINVAL && b->block) {
        flags &= ~O_DIRECT;
        b->fd = open_fd(where.path, flags, &err);
    }
    if (b->fd < 0 && mode == OpenMode::working && (err == EACCES || err == EPERM || err == EROFS)) {
        // Still worth analysing: open it for reading and refuse writes later.
        b->fd = open_fd(where.path, (flags & ~(O_RDWR | O_DSYNC)) | O_RDONLY, &err);
        b->read_only = true;
    }
    if (b->fd < 0) {
        if (error) *error = err;
        return nullptr;
    }
    b->direct = (flags & O_DIRECT) != 0;
    if (mode == OpenMode::probe) b->read_only = true;
    if (!where.length && where.offset == 0) return b;
    uint64_t length = where.length.value_or(UINT64_MAX);
    return backend_window(std::move(b), where.offset, length);
}

ssize_t backend_pwrite(int fd, const void* data, size_t len, off_t offset) {
    static const uint64_t crash_at = crash_write_number("HALVORA_TEST_CRASH_AT_WRITE");
    static const uint64_t tear_at = crash_write_number("HALVORA_TEST_TEAR_WRITE");
    static std::atomic<uint64_t> writes{0};
    if (crash_at != 0 || tear_at != 0) {
        const uint64_t n = ++writes;
        if (n == crash_at) ::kill(::getpid(), SIGKILL);
        if (n == tear_at) {
            const size_t half = len / 2;
            if (half > 0 && ::pwrite(fd, data, half, offset) > 0) ::fdatasync(fd);
            ::kill(::getpid(), SIGKILL);
        }
    }
    return ::pwrite(fd, data, len, offset);
}

std::unique_ptr<Backend> backend_window(std::unique_ptr<Backend> inner, uint64_t offset,
                                        uint64_t length) {
    auto w = std::make_unique<WindowBackend>();
    w->inner = std::move(inner);
    w->offset = offset;
    w->length = length;
    return w;
}

}  // namespace halvora
