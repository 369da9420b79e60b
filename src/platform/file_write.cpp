#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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
        if (n == 0) return false;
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

}  // namespace

FileWriteResult file_write_replace(const std::string& path, std::string_view bytes) {
    if (path.empty()) return FileWriteResult::not_created;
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
    // A device or pipe under the chosen name must never receive a report, nor be replaced.
    if (exists && !S_ISREG(st.st_mode)) return FileWriteResult::not_created;

    const std::string folder = folder_of(target);
    const size_t slash = target.find_last_of('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return FileWriteResult::not_created;

    const mode_t mode = exists ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    // The program usually runs as root: a replaced file stays its owner's.
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)::fchown(fd, st.st_uid, st.st_gid);
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.data(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.data());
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

}  // namespace halvora
