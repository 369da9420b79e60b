#pragma once
// "Automated Recovery": repairs the selected results one by one, each by the small change its
// check computed, saving every sector it writes as a change pair in the rollback file first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "repair/repair_statistics.h"
#include "repair/wizard.h"

namespace halvora {

struct Session;
struct RollbackFile;

// The state of one run.
struct RepairRun {
    RollbackFile* rollback = nullptr;
    int32_t repaired = 0;           // results repaired or failed in this run
    int32_t restored = 0;           // deleted partitions restored in this run
    int32_t online_by_rebuilds = 0;
    bool restart_needed = false;
    bool restore_attempted = false;
    // A before-image could not be saved: the run stops before the next change.
    bool rollback_failed = false;
    // Results restored in this run, checked against the tables as read back after the run.
    std::vector<size_t> restored_results;
};

constexpr const char* kRepairNotReadyText =
    "The device is not ready.\r\nPlease verify the device and try again!";
constexpr const char* kRepairRestartQuestion =
    "\r\nSome changes require a system restart before the drive will start functioning "
    "correctly.\r\nWould you like to shutdown and restart the computer now?";
constexpr const char* kRepairRollbackFailedText =
    "The rollback information for the next change could not be saved to the rollback file. The "
    "repair has been stopped before that change; the changes made so far are in the rollback "
    "file.";

struct RepairPages {
    // Repair Summary, Rollback Selection and the rollback file page; each empty one takes the
    // plain form through the Ui port (the summary's commit question, the checked choice, and
    // the path the page proposes).
    WizardPages wizard;
    // False on the command line: it never restarts the machine, it reports that one is needed.
    bool may_restart = true;
};

struct RepairOutcome {
    bool started = false;          // the run began (step 9)
    bool device_not_ready = false; // the run stopped where the device stopped answering
    bool rollback_failed = false;  // the run stopped where a before-image could not be saved
    bool refused = false;          // the selection was refused before anything was asked
    int32_t repaired = 0;
    int32_t restored = 0;
    int32_t not_fixed = 0;
    std::string summary_line;      // as logged, without its line end
    std::string message;           // the result message, empty when none was shown
    // A restart is still needed for the kernel to see the new tables and none was made.
    bool restart_needed = false;
};

// The command handler: works on s.main.selected_drive_text and the current results.
RepairOutcome automated_recovery(Session& s, const RepairPages& pages = {});

// Repairs one result. False only when the device stopped answering (or the rollback file took
// no more records: run.rollback_failed), so that the run stops.
bool repair_result(Session& s, RepairRun& run, size_t index);

// The run summary for the event log, with its line end where the wording has one.
std::string repair_run_summary(int32_t repaired, int32_t restored, int32_t not_fixed,
                               bool restore_attempted);
// The result message without the restart question; empty when there is nothing to tell.
std::string repair_result_message(const std::string& drive_text, int32_t repaired,
                                  int32_t restored, int32_t not_fixed);

}  // namespace halvora
