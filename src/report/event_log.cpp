#include "report/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "app/session.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/file_write.h"
#include "ui/ui.h"

namespace halvora {

namespace {

constexpr const char* kMonths[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};

// A text without its zero within this many bytes is taken as empty.
constexpr size_t kTextScanLimit = 260;

const char kOldSuffix[] = ".old";

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void close_file(EventLog& log) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
}

void release(EventLog& log) {
    std::vector<char>().swap(log.block);
    log.on = false;
    log.length = 0;
    log.capacity = 0;
    close_file(log);
    log.file_length = 0;
    log.file_behind = false;
}

// Sizes the block to capacity bytes; false when the memory is not there.
bool allocate(EventLog& log, uint32_t capacity) {
    try {
        log.block.assign(capacity, '\0');
    } catch (const std::bad_alloc&) {
        release(log);
        return false;
    }
    log.capacity = capacity;
    log.on = true;
    return true;
}

void file_catch_up(Session& s);

void append_locked(Session& s, const char* text) {
    EventLog& log = s.log;
    if (!log.on) return;

    size_t text_length = text ? strnlen(text, kTextScanLimit) : 0;
    if (text_length >= kTextScanLimit) text_length = 0;

    LocalTime now = s.clock.local_now();
    const char* month = now.month >= 1 && now.month <= 12 ? kMonths[now.month - 1] : "";
    char stamp[80];
    int n = std::snprintf(stamp, sizeof stamp, "%s %i, %02d:%02d:%02d - ", month, now.day,
                          now.hour, now.minute, now.second);
    size_t stamp_length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof stamp - 1);

    size_t line = stamp_length + text_length;
    if (size_t{log.length} + line + 1 > log.capacity) {
        if (size_t{log.capacity} + kLogGrowth > UINT32_MAX) return;
        uint32_t bigger = log.capacity + kLogGrowth;
        try {
            log.block.resize(bigger, '\0');
        } catch (const std::bad_alloc&) {
            return;
        }
        log.capacity = bigger;
        if (size_t{log.length} + line + 1 > log.capacity) return;
    }

    char* end = log.block.data() + log.length;
    std::memcpy(end, stamp, stamp_length);
    if (text_length) std::memcpy(end + stamp_length, text, text_length);
    end[line] = '\0';
    log.length += static_cast<uint32_t>(line);
    file_catch_up(s);
}

// Opens the log file for update when a plain file is there. A file too large to be a log of
// ours is moved aside so that the program neither stalls nor runs out of memory loading it.
int open_for_load(const std::string& path) {
    int fd = open_no_follow(path, O_RDWR);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -EIO;
    }
    if (static_cast<uint64_t>(st.st_size) > kLogLoadLimit) {
        close(fd);
        ::rename(path.c_str(), (path + kOldSuffix).c_str());
        return -EFBIG;
    }
    return fd;
}

// Reads up to size bytes; returns how many were read.
size_t read_up_to(int fd, char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// Opens the log file for appending, creating it (and the private folder) when missing. Only a
// file that holds exactly what the text says was written is appended to.
int open_for_append(const Session& s) {
    const std::string path = log_file_path(s);
    const int flags = O_WRONLY | O_APPEND | O_CREAT;
    int fd = open_no_follow(path, flags);
    if (fd == -ENOENT && paths_make_private_dir(s.paths.temp_dir)) fd = open_no_follow(path, flags);
    if (fd < 0) return fd;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != s.log.file_length) {
        close(fd);
        return -ESTALE;
    }
    return fd;
}

// Writes what the file does not hold yet. A failure leaves the file as it was before this
// write (a line cut short would run into the next run's first line) and the rest for the
// whole write at exit.
void file_catch_up(Session& s) {
    EventLog& log = s.log;
    if (!log.on || log.file_read_only || log.file_behind || log.file_length >= log.length) return;
    if (log.fd < 0) {
        log.fd = open_for_append(s);
        if (log.fd < 0) {
            log.fd = -1;
            log.file_behind = true;
            return;
        }
    }
    if (!write_all(log.fd, log.block.data() + log.file_length, log.length - log.file_length)) {
        (void)::ftruncate(log.fd, static_cast<off_t>(log.file_length));
        close_file(log);
        log.file_behind = true;
        return;
    }
    log.file_length = log.length;
    // A change to a disk is logged once it is made; a crash after it must not lose the line.
    const int kind = s.main.operation_kind.load();
    if (kind == op_repair || kind == op_editor || kind == op_rollback) ::fdatasync(log.fd);
}

// The file under the log's name is the one open for appending.
bool file_still_named(const Session& s) {
    struct stat held {}, named {};
    return s.log.fd >= 0 && fstat(s.log.fd, &held) == 0 &&
           ::lstat(log_file_path(s).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Writes the log's name whole with these bytes: aside, then renamed over it.
bool write_whole(const Session& s, std::string_view bytes) {
    const std::string path = log_file_path(s);
    FileWriteResult r = file_write_replace_own(path, bytes);
    if (r == FileWriteResult::not_created && paths_make_private_dir(s.paths.temp_dir))
        r = file_write_replace_own(path, bytes);
    return r == FileWriteResult::written;
}

// The volume with the given letter is mounted and the path's folder lies on its file system.
bool on_mounted_volume(const Session& s, char letter, const std::string& path) {
    if (!letter) return false;
    const MachineVolume* v = nullptr;
    for (const auto& candidate : s.machine.volumes) {
        if ((candidate.letter | 0x20) == (letter | 0x20)) {
            v = &candidate;
            break;
        }
    }
    if (!v || v->mounted_on.empty()) return false;
    struct stat mount {};
    if (::stat(v->mounted_on.c_str(), &mount) != 0) return false;

    // The file may not exist yet: its nearest existing folder decides ("" is the current one).
    std::string at = path;
    for (;;) {
        struct stat st {};
        if (::stat(at.empty() ? "." : at.c_str(), &st) == 0) return st.st_dev == mount.st_dev;
        if (at.empty() || at == "/") return false;
        size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) at.clear();
        else at.resize(slash == 0 ? 1 : slash);
    }
}

bool on_last_scanned_drive(const Session& s, const std::string& path) {
    char letter = s.main.last_scanned_letter;
    if (path.size() >= 2 && path[1] == ':' && letter &&
        ((path[0] | 0x20) == (letter | 0x20)) &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return true;
    return on_mounted_volume(s, letter, path);
}

}  // namespace

std::string log_file_path(const Session& s) { return path_join(s.paths.temp_dir, "Halvora.log"); }

void log_append(Session& s, const char* text) {
    std::lock_guard<std::mutex> hold(s.log.lock);
    append_locked(s, text);
}

void log_append(Session& s, const std::string& text) { log_append(s, text.c_str()); }

void log_enable(Session& s) {
    bool out_of_memory = false;
    {
        std::lock_guard<std::mutex> hold(s.log.lock);
        EventLog& log = s.log;
        release(log);

        int fd = open_for_load(log_file_path(s));
        if (fd >= 0) {
            struct stat st {};
            uint32_t size = fstat(fd, &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
            if (allocate(log, size + kLogGrowth)) {
                log.length = static_cast<uint32_t>(read_up_to(fd, log.block.data(), size));
                log.block[log.length] = '\0';
                // The lines of this run go on where the file ends.
                log.file_length = log.length;
                if (!log.file_read_only && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) == 0 &&
                    fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == log.length) {
                    log.fd = fd;
                    fd = -1;
                }
                append_locked(s, "\r\n");
            } else {
                out_of_memory = true;
            }
            if (fd >= 0) close(fd);
        } else if (!allocate(log, kLogGrowth)) {
            out_of_memory = true;
        }
        append_locked(s, "Logging Started\r\n");
    }
    if (out_of_memory)
        ui_inform(s.ui, "Insufficient memory to enable log file", "Insufficient Memory",
                  Icon::warning);
}

void log_disable(Session& s) {
    std::lock_guard<std::mutex> hold(s.log.lock);
    release(s.log);
}

void log_clear(Session& s) {
    if (!ui_confirm(s.ui, "Are you sure you want to CLEAR the event log?", "Warning")) return;
    {
        std::lock_guard<std::mutex> hold(s.log.lock);
        EventLog& log = s.log;
        if (log.on) {
            close_file(log);
            ::unlink(log_file_path(s).c_str());
            log.length = 0;
            log.block[0] = '\0';
            log.file_length = 0;
            log.file_behind = false;
        }
    }
    ui_inform(s.ui, "Event log cleared successfully.", "Event Log");
}

bool log_save_as(Session& s) {
    if (!log_is_on(s)) {
        ui_inform(s.ui, "No log information exists", "Save Aborted", Icon::warning);
        return false;
    }

    FileDialog dialog;
    dialog.title = "Please select the directory to save the event log to";
    dialog.proposed_name = "Event_log.txt";
    dialog.default_extension = "txt";
    dialog.filters = {{"Text Files", "*.txt"}, {"All Files", "*.*"}};
    std::optional<std::string> chosen = s.ui.save_file(dialog);
    if (!chosen) return false;
    const std::string& path = *chosen;
    // Before either question: no answer may give a drive away.
    if (!session_output_allowed(s, path)) return false;

    if (on_last_scanned_drive(s, path) &&
        !ui_confirm(s.ui,
                    "Warning! The path you chose is located on the last drive scanned.\r\n"
                    "To prevent the data from being overwritten, it is recommended that\r\n"
                    "the log data be saved to another drive, partition, USB device etc.\r\n"
                    "Are you sure you wish to proceed?",
                    "Warning! The file will be written onto the scanned drive."))
        return false;

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 &&
        !ui_confirm(s.ui,
                    "The file " + path +
                        " already exists.\r\nDo you want to replace the existing file?",
                    "File already exists"))
        return false;

    // A file that could not be written in full is as useless as one never created, and must
    // not take the place of what stood under the name before.
    const std::string text = log_text(s);
    const FileWriteResult r = file_write_replace(path, text, session_drive_paths(s));
    if (r == FileWriteResult::refused && !session_output_allowed(s, path)) return false;
    const int error = errno;
    const bool written = r == FileWriteResult::written;
    if (written)
        ui_inform(s.ui, "Log file created successfully.", "Log file created");
    else
        ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning,
                  file_write_failure_detail(path, error));
    return written;
}

void log_write_file(Session& s) {
    std::lock_guard<std::mutex> hold(s.log.lock);
    EventLog& log = s.log;
    if (log.file_read_only) return;
    if (log.on && !log.file_behind && log.file_length == log.length && file_still_named(s)) {
        ::fdatasync(log.fd);
        return;
    }
    close_file(log);
    // While logging is off the file is left empty.
    const std::string_view text =
        log.on ? std::string_view(log.block.data(), log.length) : std::string_view();
    const bool written = write_whole(s, text);
    log.file_length = log.on && written ? log.length : 0;
    log.file_behind = log.on && !written;
}

EventLog::~EventLog() { close_file(*this); }

std::string log_text(const Session& s) {
    std::lock_guard<std::mutex> hold(s.log.lock);
    if (!s.log.on) return {};
    return std::string(s.log.block.data(), s.log.length);
}

bool log_is_on(const Session& s) {
    std::lock_guard<std::mutex> hold(s.log.lock);
    return s.log.on;
}

}  // namespace halvora
