#pragma once
// The "Rollback" command: undoes the changes of a rollback file on the selected drive, last
// change first, comparing the disk with each change's after-image before writing it back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "repair/rollback_file.h"

namespace halvora {

struct Session;

// The caption of the box that ends a rollback, the restart question's as well.
constexpr const char* kRollbackCompleteCaption = "Rollback Complete";

// The pages a front end shows during the command; each defaults to a plain form through the
// Ui port, which is what the command line uses.
struct RollbackPages {
    // No drive is selected: the Drive Wizard. True when it selected one. Empty: the command stops.
    std::function<bool(Session&)> drive_wizard;
    // The "Create a Rollback File" page in its open form: the chosen existing file, or nothing.
    std::function<std::optional<std::string>(Session&, const std::string& proposed)> choose_file;
    // The Rollback Summary in its rollback form: true when the person commits.
    std::function<bool(Session&, const RollbackFile&)> summary;
    // False on the command line: it never restarts the machine, it reports that one is needed.
    bool may_restart = true;
};

struct RollbackOutcome {
    bool started = false;       // the person committed and the undo began
    bool completed = false;     // every pair was undone
    int applied = 0;            // pairs written back
    std::string status_text;    // "%i Repairs Successfully Rolled Back" and the like
    // A restart is still needed for the kernel to see the restored partition tables and none
    // was made (the command line, a declined offer, or a restart that failed).
    bool restart_needed = false;
    // The restart question ("Drive roll back is complete. ...") was asked.
    bool restart_asked = false;
};

// Once the undo has begun, the status line is left saying how it ended ("%i Repairs
// Successfully Rolled Back" and the like); the results keep their rows, their ticks cleared.
RollbackOutcome rollback_command(Session& s, const RollbackPages& pages = {});

// The plain file page: an open dialog titled "Please select the Rollback file location"
// (filter "Rollback Files" *.RBK), then "Rollback file does not exist. Please try again." for
// a path that is not there.
std::optional<std::string> rollback_choose_file(Session& s, const std::string& proposed);

// The plain summary: the status line as the Rollback Summary sets it, then the commit question.
bool rollback_summary_confirm(Session& s, const RollbackFile& f);

// The Rollback Summary's rows, one per pair, and its status line.
std::vector<std::string> rollback_summary_rows(const RollbackFile& f);
std::string rollback_summary_status(const RollbackFile& f);

// The drive box text up to its first "(": as logged, and with the blank before it dropped, as
// the pages show it.
std::string rollback_drive_name(const std::string& drive_text);
std::string rollback_drive_name_trimmed(const std::string& drive_text);

// After the disk's partition tables were rewritten: asks the kernel to read the table of the
// current physical disk again when it is a block device. True when nothing more is needed
// (done, or an image file or a volume, where nothing needs to be told); false when only a
// restart makes the kernel see the new tables.
bool rollback_kernel_reread(Session& s);

}  // namespace halvora
