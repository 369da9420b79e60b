/*
 * Replaces a file's contents by writing a sibling temporary file, syncing it and renaming it over
 * the target. An existing target that is not a regular file is instead truncated and written
 * directly. Any failed step removes the temporary and returns false.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace halvora {

namespace {

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error returns
// false.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_in_place(const std::string& path, const char* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    bool written = write_all(fd, data, size);
    if (::close(fd) != 0) written = false;
    return written;
}

}  // namespace

bool file_write_whole(const std::string& path, const char* data, size_t size) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    // lstat is used, so a symbolic link counts as not regular and is written through in place.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, data, size);

    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is restored at once; a mask of 022 gives
        // 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0644 & ~mask;
    }
    bool written = write_all(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    if (written && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace halvora
