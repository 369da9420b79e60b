#pragma once
// The halvora command: shared pieces of its commands.
#include <signal.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/session.h"
#include "repair/boot_disk.h"
#include "terminal_ui.h"

namespace halvora::cli {

// Exit statuses, as fsck has them.
enum Exit : int {
    exit_clean = 0,
    exit_repaired = 1,
    exit_problems_left = 4,
    exit_operational = 8,
    exit_usage = 16,
};

struct Context {
    TerminalUi ui;
    SystemClock clock;
    SeededRandom random{0};
    LinuxShell shell;
    std::unique_ptr<Session> session;
    bool json = false;
    // --quiet: only what failed and the summary.
    bool quiet = false;
    bool write_log_at_exit = true;
    // Engine commands start as the desktop program does, with the start-up amendment applied
    // in memory; the settings command works on the stored word itself.
    bool amend_settings = true;
    std::function<int()> run;
};

// A drive named on the command line: "C:" or "C", "Disk 1" or "1", a drive-list text, or the
// path given to --disk / --volume. Nothing when it names no drive of the session.
std::optional<DriveId> resolve_drive(const Session& s, const std::string& text);

// The same, or nothing after telling the person on standard error that no drive has that name.
std::optional<DriveId> drive_argument(const Context& ctx, const std::string& text);

// Selects the drive as the main window's drive box would: builds the drive list (quietly) and
// takes the drive's entry text as s.main.selected_drive_text. When the list does not hold the
// drive, the text falls back to "Disk n" or "C:\" and the answer is false.
bool select_drive(Context& ctx, const DriveId& id);

// What the main window does on a drive change: the state reset and the layout read with
// overlap detection on for the read. False when the drive cannot be opened.
bool drive_change(Session& s);

// While a change to a disk runs, a scan runs or a question waits for its answer, SIGINT,
// SIGTERM and SIGHUP only ask the program to stop (interrupt_requested): the change in hand is
// finished, the question is answered No, and every later question too. The request lasts for
// the rest of the run; main then exits with 128 + the signal's number, as a shell reports a
// program the signal ended. Handlers may be nested; each restores what it found.
struct InterruptHandlers {
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

private:
    struct sigaction saved_[3] = {};
};

// The signal that asked the program to stop, or 0.
int interrupt_signal();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* interrupt_signal_name(int signal);

enum class InterruptWait { timeout, interrupted, readable };
// Sleeps until timeout_ms have passed, a stop was asked for, or `fd` (when not -1) has input.
// Without busy waiting: a signal that arrives on another thread wakes it too.
InterruptWait interrupt_wait(int timeout_ms, int fd = -1);

enum class ScanRun { done, declined, cancelled };

// Where a scan stood when a signal stopped it.
struct ScanStop {
    std::string stage;     // the progress window's activity line then, as UTF-8 (may be empty)
    std::string position;  // its "Scanning: N of M Sectors" line then, or empty
    std::optional<uint64_t> sector;  // the sector the data-area scan stopped at, when it ran
};

// Runs the scan of the given type ("boot", "diagnostics" or "lost") on the selected drive to its
// end, through the same choices as the Drive Analysis Options dialog; while_running is called
// once the worker is started. Declined when a question declined the scan, cancelled when an
// interrupt signal stopped it as the progress window's Cancel does. Saves the settings word.
// For a cancelled scan, *stop (when given) says where it stood.
ScanRun run_scan(Session& s, const std::string& type, const std::function<void()>& while_running,
                 ScanStop* stop = nullptr);

// "the scan was interrupted by SIGINT while ..., at sector N": where, for the person.
std::string scan_stop_text(const ScanStop& stop);

// The "Create a Boot Disk" page for --boot-disk TARGET: the target as a removable target of the
// page, then the page's Finish (the erase question is asked, or answered by --yes/--no).
// Cancel, with the reason on standard error, when the page does not offer the target.
std::function<WizardResult(Session&, BootDiskPage&)> boot_disk_page_for(const std::string& target);

// Errors go to standard error as "halvora: TEXT" lines; with --json (errors_as_json) each is
// one line holding a JSON object, {"error": {"message": TEXT, ...facts}}, the facts being such
// as "path", "reason" (the system's text), "errno" and "drive".
void errors_as_json(bool on);
bool errors_in_json();
void report_error(const std::string& text, const nlohmann::json& facts);
void report_error(const std::string& text);
// "TEXT: the system's reason" with the path, the reason and errno as facts.
void report_system_error(const std::string& text, const std::string& path, int error);

// Whether every attached image or device can be opened for reading; each that cannot is
// reported by its path and the system's reason.
bool attachments_readable(const std::vector<Attachment>& attachments);

// Whether this user may write to the drive named `name` (its image or device), asked before
// any question of a command that changes a disk; reported when not, naming the drive and path.
bool drive_writable(const Context& ctx, const DriveId& id, const std::string& name);
// The same for the --boot-disk TARGET, when one is given and names a drive (a target that is
// not offered is refused by its page).
bool boot_disk_writable(const Context& ctx, const std::string& target);

// One result as the --json output of scan and repair gives it.
nlohmann::json result_json(const DiagnosticResult& r);

// A drive's device as JSON (path, bytes, removable, model, serial, wwn, bus, rotational,
// logical_sector_size, physical_sector_size); null for each unknown value, all null for none.
nlohmann::json device_facts_json(const DeviceFacts* facts);

// "Device: /dev/sda: QEMU HARDDISK, ..." on standard output, when anything is known of it.
void print_device_line(const Session& s, const DriveId& id);

// A stored date (a file time of local clock time) as ISO 8601 local time,
// "2026-03-07T09:05:00", or null for 0 ("never").
nlohmann::json iso_date_json(uint64_t file_time);

// Standard output, as UTF-8 with LF line ends.
void print(const std::string& cp1252);

}  // namespace halvora::cli
