/*
 * Works out where the program keeps its files and gives two careful file-system helpers.
 * Environment lookups treat an empty variable as unset, and the folder choices fall back from the
 * program's own variables to the XDG ones and then to places under HOME. paths_make_private_dir
 * creates a folder owned by the running user with mode 0700, and open_no_follow opens only regular
 * files and never through a link at the final name.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halvora {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An empty value counts as unset, so that FOO= with nothing after it falls through to the
    // default.
    return v && *v ? std::string(v) : std::string();
}

std::string home() {
    std::string h = env("HOME");
    return h.empty() ? std::string("/root") : h;
}

// XDG's user-dirs.dirs names the desktop folder; "$HOME/Desktop" otherwise.
std::string desktop_folder() {
    std::string d = env("XDG_DESKTOP_DIR");
    if (!d.empty()) return d;
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty()) config = home() + "/.config";
    int fd = open((config + "/user-dirs.dirs").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string text;
        char buf[4096];
        ssize_t n;
        // The size test runs before each read, so the text stops growing once it reaches 64 KiB;
        // it may pass that by less than one buffer.
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
            text.append(buf, static_cast<size_t>(n));
        close(fd);
        const std::string key = "XDG_DESKTOP_DIR=\"";
        auto at = text.find(key);
        if (at != std::string::npos) {
            auto end = text.find('"', at + key.size());
            if (end != std::string::npos) {
                std::string v = text.substr(at + key.size(), end - at - key.size());
                // A value such as "$HOME/Schreibtisch" becomes home() + "/Schreibtisch".
                if (v.rfind("$HOME", 0) == 0) v = home() + v.substr(5);
                // An empty quoted value falls through to "$HOME/Desktop".
                if (!v.empty()) return v;
            }
        }
    }
    return home() + "/Desktop";
}

}  // namespace

Paths paths_from_environment() {
    Paths p;
    p.temp_dir = env("HALVORA_TEMP_DIR");
    if (p.temp_dir.empty()) {
        std::string state = env("XDG_STATE_HOME");
        if (state.empty()) state = home() + "/.local/state";
        p.temp_dir = state + "/halvora";
    }
    p.config_dir = env("HALVORA_CONFIG_DIR");
    if (p.config_dir.empty()) {
        std::string config = env("XDG_CONFIG_HOME");
        if (config.empty()) config = home() + "/.config";
        p.config_dir = config + "/halvora";
    }
    p.desktop_dir = desktop_folder();
    return p;
}

bool paths_make_private_dir(const std::string& dir) {
    if (dir.empty()) return false;
    // Parents are ordinary folders; only the last one must be ours alone.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    // EEXIST is accepted because the checks below still verify what is already there.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a link, so a link at the name fails the directory test below.
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (st.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    // chmod runs only when the mode differs, for example 0755 becomes 0700.
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return false;
    return true;
}

std::string path_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    // For example "/a/" and "b" give "/a/b", and "/a" and "b" also give "/a/b".
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int open_no_follow(const std::string& path, int flags, int mode) {
    // Non-blocking only for the open itself, so that a pipe at the name cannot hang us.
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    // Negative errno, so callers can test fd < 0 and still learn why.
    if (fd < 0) return -errno;
    struct stat st {};
    // A folder, device or pipe at the log's name is not a file to read or write.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EISDIR;
    }
    // Once the file is known to be regular, blocking is turned back on so that later reads and
    // writes behave normally.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace halvora
