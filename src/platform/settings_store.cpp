#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"

namespace halvora {

namespace {

// Layout, all numbers little-endian:
//   "HLVSTORE" | u32 version | u32 entry count
//   entry count times: u32 name length | name | u32 value length | value
//   u64 FNV-1a of every byte before it
// The file must end exactly after the checksum.
constexpr char kMagic[8] = {'H', 'L', 'V', 'S', 'T', 'O', 'R', 'E'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = sizeof kMagic + 4 + 4;
constexpr size_t kChecksumSize = 8;
// Far beyond a word and a few dates per drive; keeps a hostile file from costing memory.
constexpr size_t kMaxFileSize = 4u << 20;

uint64_t fnv1a64(const std::string& bytes, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<uint8_t>(bytes[i]);
        h *= 0x100000001B3ull;
    }
    return h;
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t get_le(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
    return v;
}

std::optional<std::string> encode(const SettingsEntries& entries) {
    if (entries.size() > UINT32_MAX) return std::nullopt;
    std::string out(kMagic, sizeof kMagic);
    put_u32(out, kVersion);
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const auto& [name, value] : entries) {
        if (name.size() > UINT32_MAX || value.size() > UINT32_MAX) return std::nullopt;
        put_u32(out, static_cast<uint32_t>(name.size()));
        out += name;
        put_u32(out, static_cast<uint32_t>(value.size()));
        out += value;
        // Never write a file that the reader would refuse.
        if (out.size() + kChecksumSize > kMaxFileSize) return std::nullopt;
    }
    put_u64(out, fnv1a64(out, out.size()));
    return out;
}

SettingsEntries decode(const std::string& data) {
    if (data.size() < kHeaderSize + kChecksumSize || data.size() > kMaxFileSize) return {};
    if (data.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return {};
    if (get_le(data, sizeof kMagic, 4) != kVersion) return {};
    const size_t body_end = data.size() - kChecksumSize;
    if (get_le(data, body_end, 8) != fnv1a64(data, body_end)) return {};

    const uint64_t count = get_le(data, sizeof kMagic + 4, 4);
    size_t at = kHeaderSize;
    // Reads one length-prefixed field; false when it does not fit before the checksum.
    auto field = [&](std::string& out) {
        if (body_end - at < 4) return false;
        const uint64_t length = get_le(data, at, 4);
        at += 4;
        if (length > body_end - at) return false;
        out.assign(data, at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        return true;
    };
    SettingsEntries entries;
    for (uint64_t i = 0; i < count; ++i) {
        std::string name, value;
        if (!field(name) || !field(value)) return {};
        if (!entries.emplace(std::move(name), std::move(value)).second) return {};
    }
    if (at != body_end) return {};
    return entries;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& file) {
    std::string dir = std::filesystem::path(file).parent_path().string();
    return dir.empty() ? std::string(".") : dir;
}

bool sync_folder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Holds an exclusive lock on the folder, so that two programs changing one entry each do not
// lose the other's change between reading and replacing the file.
struct FolderLock {
    int fd = -1;
    explicit FolderLock(const std::string& dir)
        : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd >= 0) ::close(fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

}  // namespace

SettingsEntries settings_store_read(const std::string& file) {
    // Non-blocking so that a pipe put at the file's name cannot stall the program.
    const int fd = open_no_follow(file, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > kMaxFileSize) break;
    }
    ::close(fd);
    return decode(data);
}

bool settings_store_write(const std::string& file, const SettingsEntries& entries) {
    const std::optional<std::string> data = encode(entries);
    if (!data) {
        errno = EFBIG;
        return false;
    }
    const std::string dir = folder_of(file);
    if (!paths_make_private_dir(dir)) return false;

    std::string temp = path_join(dir, "." + std::filesystem::path(file).filename().string() +
                                          ".XXXXXX");
    // mkostemp creates with O_CREAT | O_EXCL and mode 0600 under a fresh name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, *data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // A short write sets no errno of its own: the disk was full.
        errno = error != 0 ? error : ENOSPC;
        return false;
    }
    // The rename is only lasting once the folder's own entry list reaches the disk.
    sync_folder(dir);
    return true;
}

std::string settings_store_file(const std::string& config_dir) {
    return path_join(config_dir, "settings.bin");
}

std::optional<std::string> settings_store_get(const std::string& config_dir,
                                              const std::string& name) {
    const SettingsEntries entries = settings_store_read(settings_store_file(config_dir));
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

bool settings_store_put(const std::string& config_dir, const std::string& name,
                        const std::string& value) {
    if (!paths_make_private_dir(config_dir)) return false;
    bool stored = false;
    int error = 0;
    {
        FolderLock lock(config_dir);
        const std::string file = settings_store_file(config_dir);
        SettingsEntries entries = settings_store_read(file);
        entries[name] = value;
        stored = settings_store_write(file, entries);
        error = errno;
    }
    // Letting go of the lock must not change why the write failed.
    if (!stored) errno = error;
    return stored;
}

}  // namespace halvora
