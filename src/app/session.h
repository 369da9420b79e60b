#pragma once
// The session: the process-wide tables of the system in one record, passed first to every
// operation. A program makes one; a test makes a fresh one per case.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "disk/drive_id.h"
#include "disk/drive_list.h"
#include "diagnostics/progress.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "diagnostics/scan_settings.h"
#include "disk/sector_device.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "repair/boot_disk.h"
#include "repair/repair_statistics.h"
#include "report/event_log.h"
#include "structures/partition.h"
#include "ui/ui.h"

namespace halvora {

// Operation kinds of the main-window state.
// The highlighted sector when no result is highlighted.
constexpr uint32_t kNoHighlightedSector = 0xFFFFFFFFu;

enum OperationKind : int { op_none = 0, op_scan = 1, op_repair = 2, op_editor = 4, op_rollback = 8 };

// What the main window and the workers share while an operation runs.
struct MainState {
    std::atomic<bool> operation_running{false};
    std::atomic<int> operation_kind{op_none};
    std::atomic<bool> cancel_requested{false};
    // Set while the main window has a question on screen; a worker waits while it is set.
    std::atomic<bool> worker_hold{false};
    // Another thread has a question on screen (opening a drive waits for it to be answered).
    std::atomic<bool> question_open{false};
    // The sector of the results row last selected, which the drive map marks; none until a
    // row is selected.
    std::atomic<uint32_t> highlighted_sector{kNoHighlightedSector};
    // The diagnose button shows "Cancel" while a scan runs; its tool tip follows.
    bool diagnose_is_cancel = false;
    std::string diagnose_tip = "Drive scan options";
    std::string selected_drive_text;   // the drive box's current text
    // The status line under the drive box (control 1103); written by workers, so guarded.
    mutable std::mutex status_lock;
    std::string status_text;
    char last_scanned_letter = 0;      // the drive letter last selected for scanning
    // A modal dialog started from the main window is open: Diagnose and drive-view clicks are
    // ignored meanwhile.
    std::atomic<bool> modal_open{false};
    // The selected volume's letter, or the selected physical disk's number; 0 for none.
    int selected_identity = 0;
};

// The seams a session talks through; the programs pass the real ones, tests their own.
struct Seams {
    Ui* ui = nullptr;
    Clock* clock = nullptr;
    Random* random = nullptr;
    Shell* shell = nullptr;
};

struct Session {
    Session(const Seams& seams, Paths paths, Machine machine);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Ui& ui;
    Clock& clock;
    Random& random;
    Shell& shell;
    Paths paths;
    Machine machine;

    std::atomic<uint32_t> settings{0};
    CurrentDevice device;
    std::optional<DriveId> remembered_drive;  // selected again after the list is rebuilt
    std::atomic<uint32_t> read_counter{0};
    // Sector writes made through any device of the session; what was read before one may be
    // stale after it.
    std::atomic<uint64_t> write_counter{0};
    std::string drive_entry_name;             // per-drive entry of the settings store
    EventLog log;
    MainState main;

    DriveList drives;
    RemovableTargets removable_targets;
    // The boot disk made for the coming run, until its rollback file is copied there.
    BootDiskState boot_disk;
    PartitionList partitions;
    LayoutState layout;
    LostVolumeProbe probe;
    Diagnostics diag;
    ProgressValues progress;
    ScanSettingsState scan_settings;
    RepairStatistics repair_stats;

    bool startup_in_progress = false;
    // The wording of the administrator-rights message that names "Run as ... Administrator".
    bool is_xp_or_later = true;
    int time_bias_minutes = 0;

    // Last, so that a scan still running is joined before anything it uses goes away.
    ScanControl scan;
};

// The paths whose bytes are drives of the session: every listed disk and volume (attached
// images included) and the device open for analysis.
std::vector<std::string> session_drive_paths(const Session& s);

// Why no file the program writes for the person may be made at `path` (platform/file_write.h's
// rule over the session's drives), or empty.
std::string session_output_refusal(const Session& s, const std::string& path);

// Shows the refusal of session_output_refusal ("File Error", warning icon) and returns false,
// or returns true when the file may be written.
bool session_output_allowed(Session& s, const std::string& path);

}  // namespace halvora
