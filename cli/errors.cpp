#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "disk/sector_device.h"

namespace halvora::cli {

namespace {
constinit std::atomic<bool> json_errors{false};
}  // namespace

void errors_as_json(bool on) { json_errors = on; }

bool errors_in_json() { return json_errors.load(); }

void report_error(const std::string& text, const nlohmann::json& facts) {
    if (!json_errors.load()) {
        std::cerr << "halvora: " << text << "\n";
        return;
    }
    nlohmann::json error = {{"message", text}};
    if (facts.is_object()) error.update(facts);
    std::cerr << nlohmann::json{{"error", error}}.dump() << "\n";
}

void report_error(const std::string& text) { report_error(text, nlohmann::json::object()); }

void report_system_error(const std::string& text, const std::string& path, int error) {
    report_error(text + ": " + std::strerror(error),
                 {{"path", path}, {"reason", std::strerror(error)}, {"errno", error}});
}

bool attachments_readable(const std::vector<Attachment>& attachments) {
    bool all = true;
    for (const Attachment& a : attachments) {
        // Opened for reading only and closed at once: a drive that cannot even be read would
        // otherwise vanish from every list without a word.
        const int fd = ::open(a.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            report_system_error(a.path, a.path, errno);
            all = false;
            continue;
        }
        ::close(fd);
    }
    return all;
}

int write_access_error(const std::string& path) {
    // The kernel's own verdict for this user, without opening the device: root passes (unless
    // the file system is read-only), others need write permission on the file or device node.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
    return errno;
}

bool drive_writable(const Context& ctx, const DriveId& id, const std::string& name) {
    const std::optional<DeviceLocation> where = device_path(*ctx.session, id);
    if (!where) return true;  // unknown drives are reported by the open
    const int error = write_access_error(where->path);
    // A drive that is missing or not ready is left to the open, which asks to try again.
    if (error != EACCES && error != EPERM && error != EROFS) return true;
    const std::string subject = name + " (" + where->path + ")";
    if (error == EACCES || error == EPERM)
        report_error(subject + ": Permission denied: run as root (or through halvora-pkexec)",
                     {{"drive", name}, {"path", where->path}, {"reason", std::strerror(error)},
                      {"errno", error}});
    else
        report_system_error(subject + " cannot be written", where->path, error);
    return false;
}

bool boot_disk_writable(const Context& ctx, const std::string& target) {
    if (target.empty()) return true;
    const std::optional<DriveId> id = resolve_drive(*ctx.session, target);
    return !id || drive_writable(ctx, *id, drive_id_text(*id));
}

}  // namespace halvora::cli
