/*
 * Turns a DRIVE argument into a DriveId, selects it in the drive list and opens its layout. It
 * also holds the signal handling that the long-running commands share. The handlers for SIGINT,
 * SIGTERM and SIGHUP record the first signal, raise interrupt_requested and write a byte to a
 * non-blocking pipe. interrupt_wait polls that pipe next to an optional descriptor, so a signal
 * ends any wait. InterruptHandlers installs the handlers for one scope and restores the earlier
 * ones when it ends.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "app/main_window.h"
#include "app/settings.h"
#include "cli.h"
#include "repair/interrupt.h"
#include "structures/layout.h"

namespace halvora::cli {

namespace {

// Falls back to the text as given when realpath fails, for example for a path that does not exist.
std::string real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool all_digits(const std::string& t) {
    // At most six digits, so atoi cannot overflow; "1234567" is tried as drive text or a path
    // instead.
    if (t.empty() || t.size() > 6) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The forms are tried in order: one letter becomes "X:", digits name a physical disk, then drive
// text, then a path. Path matches are checked against attached disks, then against volumes with no
// disk, and return without the device_path check.
std::optional<DriveId> resolve_drive(const Session& s, const std::string& text) {
    std::optional<DriveId> id;
    if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        id = drive_id_from_text(text + ":");
    } else if (all_digits(text)) {
        id = DriveId{true, 0, std::atoi(text.c_str())};
    } else if (auto parsed = drive_id_from_text(text)) {
        id = parsed;
    } else {
        const std::string wanted = real(text);
        for (const auto& d : s.machine.disks)
            if (d.attached && real(d.where.path) == wanted) return DriveId{true, 0, d.number};
        for (const auto& v : s.machine.volumes)
            if (v.disk < 0 && real(v.where.path) == wanted) return DriveId{false, v.letter, 0};
        return std::nullopt;
    }
    // A letter, a number or parsed text counts only when device_path finds a device for it.
    if (id && device_path(s, *id)) return id;
    return std::nullopt;
}

std::optional<DriveId> drive_argument(const Context& ctx, const std::string& text) {
    auto id = resolve_drive(*ctx.session, text);
    if (!id)
        report_error("no drive is named " + text +
                     " (halvora drives lists them; attach an image with --disk or --volume)");
    return id;
}

bool select_drive(Context& ctx, const DriveId& id) {
    Session& s = *ctx.session;
    // Remembered before the list is rebuilt, so drive_list_build can see it.
    s.remembered_drive = id;
    const bool quiet = ctx.ui.quiet_status;
    // The rebuild stays silent; the caller's quiet setting is put back afterwards.
    ctx.ui.quiet_status = true;
    const bool built = drive_list_build(s);
    ctx.ui.quiet_status = quiet;
    for (size_t i = 0; built && i < s.drives.entries.size(); ++i) {
        const DriveEntry& e = s.drives.entries[i];
        if (e.kind == DriveKind::header || !(e.id == id)) continue;
        s.drives.selected = static_cast<int>(i);
        s.main.selected_drive_text = e.text;
        drive_caption_update(s.drives);
        return true;
    }
    // For a drive outside the list, the text is made from the id, with a backslash added for a
    // volume.
    s.main.selected_drive_text = id.physical ? drive_id_text(id) : drive_id_text(id) + "\\";
    return false;
}

bool drive_change(Session& s) {
    drive_state_reset(s);
    // The scan command applies --range after this call, because this clears the manual range.
    s.scan_settings.manual_range = false;
    return main_drive_layout(s);
}

namespace {
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a handler may touch: lock-free atomics of static storage, and write(2) on the pipe whose
// other end the waits poll, so that a signal taken by any thread wakes a wait on any other.
constinit std::atomic<int> signal_taken{0};
constinit std::atomic<int> wake_pipe_in{-1};
constinit std::atomic<int> wake_pipe_out{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal) {
    // Saved and restored because write may change errno for the thread the signal interrupted.
    const int saved_errno = errno;
    int none = 0;
    // Only the first signal is kept: SIGINT then SIGTERM leaves interrupt_signal returning SIGINT.
    signal_taken.compare_exchange_strong(none, signal);
    interrupt_requested.store(true);
    // Never read: once asked, every later wait ends at once too. Full pipe: already awake.
    if (const int fd = wake_pipe_in.load(); fd >= 0) {
        const ssize_t n = ::write(fd, "!", 1);
        (void)n;
    }
    errno = saved_errno;
}

void make_wake_pipe() {
    static std::once_flag once;
    // Runs once per process. If pipe2 fails, both ends stay -1 and the handler skips the write.
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        wake_pipe_out.store(fds[0]);
        wake_pipe_in.store(fds[1]);
    });
}
}  // namespace

int interrupt_signal() { return signal_taken.load(); }

const char* interrupt_signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// A negative timeout waits with no limit. A raised flag wins over data and time, and is checked
// before each poll.
InterruptWait interrupt_wait(int timeout_ms, int fd) {
    make_wake_pipe();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (interrupt_requested.load()) return InterruptWait::interrupted;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (timeout_ms >= 0 && left.count() <= 0) return InterruptWait::timeout;
        pollfd fds[2] = {{wake_pipe_out.load(), POLLIN, 0}, {fd, POLLIN, 0}};
        // duration_cast truncates; the extra millisecond keeps poll from waking just short of the
        // deadline and looping once more.
        const int wait = timeout_ms < 0 ? -1 : static_cast<int>(left.count()) + 1;
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, wait);
        // A poll error other than EINTR ends the wait: as readable when a descriptor was given,
        // otherwise as a timeout.
        if (n < 0 && errno != EINTR) return fd >= 0 ? InterruptWait::readable : InterruptWait::timeout;
        // When a signal and data arrive together, the loop goes round and returns interrupted.
        if (n > 0 && fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !interrupt_requested.load())
            return InterruptWait::readable;
    }
}

InterruptHandlers::InterruptHandlers() {
    make_wake_pipe();
    struct sigaction sa {};
    // sa_flags is left at zero, so there is no SA_RESTART and blocking calls the signal interrupts
    // fail with EINTR.
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // The earlier actions are saved in saved_ in the order of kInterruptSignals, for the
    // destructor.
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) sigaction(kInterruptSignals[i], &sa, &saved_[i]);
}

InterruptHandlers::~InterruptHandlers() {
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) sigaction(kInterruptSignals[i], &saved_[i], nullptr);
}

// Text is held in CP1252 and converted by terminal_text before it is written.
void print(const std::string& cp1252) { std::cout << terminal_text(cp1252); }

}  // namespace halvora::cli
