#include "platform/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace halvora {

namespace {

bool write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool same_file(const struct stat& a, const std::string& other) {
    struct stat st {};
    return !other.empty() && ::stat(other.c_str(), &st) == 0 && st.st_dev == a.st_dev &&
           st.st_ino == a.st_ino;
}

// A file that a loop device reads its sectors from is a disk of this machine, attached or not:
// a report written over it would be written over that disk.
bool behind_a_loop_device(const struct stat& target) {
    DIR* dir = ::opendir("/sys/block");
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        std::ifstream in("/sys/block/" + name + "/loop/backing_file");
        std::string backing;
        if (!std::getline(in, backing)) continue;
        if (same_file(target, backing)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::string refusal_text(const char* format, const std::string& path) {
    const int n = std::snprintf(nullptr, 0, format, path.c_str());
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, format, path.c_str());
    return out;
}

// Into a temporary file beside `target`, synced, then renamed over it.
FileWriteResult replace(const std::string& target, std::string_view bytes, const struct stat* old) {
    const std::string folder = folder_of(target);
    const size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return FileWriteResult::not_created;
    errno = 0;

    const mode_t mode = old ? (old->st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // What the kernel kept is what was asked for, or the write is not whole.
    struct stat written {};
    if (ok) ok = ::fstat(fd, &written) == 0 && static_cast<uint64_t>(written.st_size) == bytes.size();
    if (!ok && errno == 0) errno = EIO;
    // The program usually runs as root: a replaced file stays its owner's.
    if (ok && old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
        (void)::fchown(fd, old->st_uid, old->st_gid);
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.data(), target.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlink(temp.data());
        errno = error;
        return FileWriteResult::not_written;
    }
    // The new name only lasts once the folder's entry list reaches the disk; the file itself
    // is complete either way, so a folder that cannot be synced is not a failed write.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return FileWriteResult::written;
}

}  // namespace

FileTarget file_target(const std::string& path, const std::vector<std::string>& drives) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileTarget::free;
    if (S_ISDIR(st.st_mode)) return FileTarget::folder;
    if (S_ISBLK(st.st_mode)) return FileTarget::drive;
    if (!S_ISREG(st.st_mode)) return FileTarget::device;
    for (const std::string& d : drives)
        if (same_file(st, d)) return FileTarget::drive;
    return behind_a_loop_device(st) ? FileTarget::drive : FileTarget::file;
}

std::string file_target_refusal(const std::string& path, const std::vector<std::string>& drives) {
    switch (file_target(path, drives)) {
        case FileTarget::drive:
            return refusal_text(kFileTargetDriveText, path);
        case FileTarget::device:
            return refusal_text(kFileTargetDeviceText, path);
        case FileTarget::folder:
            return refusal_text(kFileTargetFolderText, path);
        case FileTarget::free:
        case FileTarget::file:
            break;
    }
    return {};
}

FileWriteResult file_write_replace(const std::string& path, std::string_view bytes,
                                   const std::vector<std::string>& drives) {
    if (path.empty()) return FileWriteResult::not_created;
    // Asked again here, at the write: the name may have changed while a question was open.
    if (!file_target_refusal(path, drives).empty()) return FileWriteResult::refused;
    std::string target = path;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Renaming over the link would replace the link, not the file the person meant.
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return FileWriteResult::not_created;
        target = resolved;
        exists = ::lstat(target.c_str(), &st) == 0;
    }
    if (exists && !S_ISREG(st.st_mode)) return FileWriteResult::refused;
    return replace(target, bytes, exists ? &st : nullptr);
}

FileWriteResult file_write_replace_own(const std::string& path, std::string_view bytes) {
    if (path.empty()) return FileWriteResult::not_created;
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return FileWriteResult::not_created;
    // Only a file of ours keeps its mode; a link, pipe or device in its place is replaced.
    const bool own = exists && S_ISREG(st.st_mode);
    if (own) return replace(path, bytes, &st);
    struct stat fresh {};
    fresh.st_mode = 0600;
    fresh.st_uid = ::geteuid();
    fresh.st_gid = ::getegid();
    return replace(path, bytes, &fresh);
}

std::string file_write_failure_detail(const std::string& path, int error) {
    return error > 0 ? path + ": " + std::strerror(error) : path;
}

}  // namespace halvora
