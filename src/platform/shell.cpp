#include "platform/shell.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace halvora {

namespace {

// A path that begins with "-" would be read as an option by the program it is handed to.
std::string not_an_option(const std::string& path) {
    return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// Starts argv[0] from PATH with exactly these arguments; its standard input is /dev/null and,
// when quiet, so are its outputs, since core never prints. Returns the process id or -1.
pid_t spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The desktop's opener may stay until the program it started ends (a browser started for
// the first time); nobody waits for that, but the child is still reaped.
bool open_with_desktop(const std::string& target) {
    const pid_t pid = spawn({"xdg-open", target}, true);
    if (pid < 0) return false;
    std::thread([pid] { wait_for(pid); }).detach();
    return true;
}

}  // namespace

bool LinuxShell::open_url(const std::string& url) { return open_with_desktop(url); }

bool LinuxShell::open_mail(const std::string& address) {
    return open_with_desktop("mailto:" + address);
}

bool LinuxShell::open_folder(const std::string& path) {
    return open_with_desktop(not_an_option(path));
}

bool LinuxShell::run_fsck(const std::string& device_path) {
    const pid_t pid = spawn({"fsck", "-n", not_an_option(device_path)}, true);
    return pid >= 0 && wait_for(pid) == 0;
}

bool LinuxShell::reread_partition_table(const std::string& device_path) {
    const int fd = ::open(device_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool done = false;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) done = ::ioctl(fd, BLKRRPART) == 0;
    ::close(fd);
    return done;
}

bool LinuxShell::restart() {
    const pid_t pid = spawn({"systemctl", "reboot"}, true);
    return pid >= 0 && wait_for(pid) == 0;
}

}  // namespace halvora
