/*
 * Serves the help menu and the user guide. Fixed tables hold the menu's choices and the guide's
 * topics, and the support page and address are build settings. The two support choices go to the
 * session's shell, and the person gets a message with the address when the shell cannot open it.
 * help_write_guide writes a given set of files under a folder in the session's private temporary
 * folder, makes sub-folders as the file names need them, and returns the contents page for the
 * window to show.
 */
#include "app/help.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/session.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "ui/ui.h"

#ifndef HALVORA_SUPPORT_URL
#define HALVORA_SUPPORT_URL "https://halvora.org/support"
#endif
#ifndef HALVORA_SUPPORT_EMAIL
#define HALVORA_SUPPORT_EMAIL "support@halvora.org"
#endif

namespace halvora {

namespace {

constexpr std::array<HelpMenuItem, 3> kMenu{{
    {kHelpUserGuide, "User Guide"},
    {kHelpOnlineSupport, "Online Support"},
    {kHelpEmailSupport, "E-Mail Support"},
}};

constexpr std::array<HelpTopic, 17> kTopics{{
    {"contents", "Contents", "index.html"},
    {"getting-started", "Getting started", "getting-started.html"},
    {"main-window", "The main window", "main-window.html"},
    {"drive-wizard", "Choosing a drive: the Drive Wizard", "drives.html#drive-wizard"},
    {"properties", "Drive properties", "drives.html#properties"},
    {"diagnostics-wizard", "The Diagnostics Wizard", "scans.html#diagnostics-wizard"},
    {"analysis-options", "Scan types: Drive Analysis Options", "scans.html#analysis-options"},
    {"settings", "Scan settings", "scans.html#settings"},
    {"drive-status", "Drive Status and the results", "results.html#drive-status"},
    {"checks", "What the checks find", "checks.html"},
    {"explore", "Exploring a partition", "results.html#explore"},
    {"repair-wizard", "Repairing: Automated Recovery", "repair.html#repair-wizard"},
    {"rollback-wizard", "Undoing a run: Rollback", "repair.html#rollback-wizard"},
    {"boot-disk", "The boot recovery disk", "repair.html#boot-disk"},
    {"disk-editor", "The Disk Editor", "editor.html"},
    {"event-log", "Event log, reports and printing", "reports.html#event-log"},
    {"command-line", "The command line and the files it keeps", "command-line.html"},
}};

// An existing entry at the path is unlinked first, so a link or an older file there is removed.
// The file is then made anew with mode 0600 through open_no_follow. Writes repeat until every byte
// is out, retry on EINTR, and stop with false on a zero or failed write.
bool write_file(const std::string& path, const std::string& bytes) {
    ::unlink(path.c_str());
    const int fd = open_no_follow(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close is always called, and a failed close also makes the result false.
    return ::close(fd) == 0 && ok;
}

// A folder inside the private folder: made when missing, never followed as a link.
bool make_folder(const std::string& path) {
    // Success means mkdir made the folder, or mkdir failed with EEXIST and lstat shows a real
    // directory rather than a link to one.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::span<const HelpMenuItem> help_menu_items() { return kMenu; }

std::span<const HelpTopic> help_topics() { return kTopics; }

const HelpTopic& help_topic(std::string_view name) {
    for (const HelpTopic& t : kTopics)
        if (name == t.name) return t;
    // An unknown or empty name falls back to the first entry, the contents.
    return kTopics[0];
}

std::string help_support_url() { return HALVORA_SUPPORT_URL; }
std::string help_support_address() { return HALVORA_SUPPORT_EMAIL; }

std::string help_support_mail() {
    std::string subject;
    // Only spaces are encoded, as %20; the subject constant contains only letters and spaces.
    for (const char c : std::string_view(kSupportSubject)) subject += c == ' ' ? std::string("%20") : std::string(1, c);
    return help_support_address() + "?subject=" + subject;
}

std::string help_unreachable_text(int id) {
    // The address on a line of its own, so that it is not broken where it would be copied.
    if (id == kHelpOnlineSupport)
        return "Unable to start a web browser. The online support page is at:\r\n" + help_support_url();
    return "Unable to start an e-mail program. Please send your request, with the subject \"" +
           std::string(kSupportSubject) + "\", to:\r\n" + help_support_address();
}

bool help_menu_choose(Session& s, int id) {
    bool opened = false;
    switch (id) {
        case kHelpOnlineSupport: opened = s.shell.open_url(help_support_url()); break;
        case kHelpEmailSupport: opened = s.shell.open_mail(help_support_mail()); break;
        // kHelpUserGuide and any other id return false with no message; the window shows the guide
        // itself.
        default: return false;
    }
    if (!opened)
        ui_inform(s.ui, help_unreachable_text(id),
                  id == kHelpOnlineSupport ? "Online Support" : "E-Mail Support", Icon::warning);
    return opened;
}

std::string help_write_guide(Session& s, const std::vector<HelpFile>& files) {
    const std::string folder = path_join(s.paths.temp_dir, kHelpFolder);
    // An empty temporary folder path, or failing to make either folder, is the only failure that
    // shows a message; later failures return an empty path silently.
    if (s.paths.temp_dir.empty() || !paths_make_private_dir(s.paths.temp_dir) || !make_folder(folder)) {
        ui_inform(s.ui, "Unable to start help information.", "Help System Error", Icon::warning);
        return {};
    }
    for (const HelpFile& f : files) {
        // Names come from the program itself; a sub-folder is made as it is met.
        std::string at = folder;
        size_t from = 0;
        // Each slash-separated part before the last becomes a folder. For example,
        // "images/main-window.png" makes folder/images and then writes main-window.png inside it;
        // a name without a slash is written straight into the folder.
        for (size_t slash = f.name.find('/'); slash != std::string::npos; slash = f.name.find('/', from)) {
            at = path_join(at, f.name.substr(from, slash - from));
            if (!make_folder(at)) return {};
            from = slash + 1;
        }
        // Files are written in order, and the first failure stops the rest; files already written
        // are left in place.
        if (!write_file(path_join(at, f.name.substr(from)), f.bytes)) return {};
    }
    // The returned path is the contents page inside the guide folder, for the window to open.
    return path_join(folder, kHelpContentsPage);
}

}  // namespace halvora
