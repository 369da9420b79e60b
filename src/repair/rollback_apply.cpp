/*
 * The Rollback command: it makes sure no other operation runs, gets a drive (through the wizard if
 * needed), opens it, opens the chosen rollback file, confirms a drive-id mismatch twice, checks
 * the writing rules and the device claim, and asks for the commit before writing anything. The
 * pairs are then undone from last to first by undo_pair, all sharing one RunState that counts
 * writes, notes editor pairs and carries the stop and restart-offer flags. After one flush it sets
 * the status, closes the drive, asks the kernel to reread the table or offers a restart, and
 * clears every result's tick. OperationMark keeps the operation flag up from the open to every
 * return.
 */
#include "repair/rollback_apply.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "repair/interrupt.h"
#include "repair/write_guard.h"

namespace halvora {

namespace {

constexpr const char* kBusyText =
    "Another operation is in progress.\r\nPlease wait for it to complete before scanning a drive.";
constexpr const char* kNotReadyText = "The device is not ready.\r\nPlease verify the device and try again!";
constexpr const char* kMismatchText =
    "The data on the disk does not match the changes performed. Are you still sure you want to "
    "perform the rollback?";
constexpr const char* kWrongDriveTail =
    "\r\nIf an incorrect rollback file is used the data can be lost!\r\nAre you sure you want to "
    "proceed?\r\n";
constexpr const char* kIgnoreWarningText =
    "You have chosen to ignore the warning and proceed with the drive roll back.\r\nClick YES to "
    "confirm the drive roll back. Click NO to abort the drive roll back.\r\n";
constexpr const char* kRestartText =
    "Drive roll back is complete. Some changes require a system restart before the drive is "
    "restored to its previous state. Would you like to shutdown and restart the computer now?";

// State shared by every undo_pair call of one run: applied counts only sectors really written
// back, editor changes the final status text, and any stop also withdraws the restart offer.
struct RunState {
    int applied = 0;
    bool editor = false;
    bool offer_restart = true;
    bool stop = false;
};

// The box defaults to no; any answer but yes counts as no.
bool ask_yes_no(Session& s, const std::string& text, const std::string& caption, Icon icon) {
    Message m{text, caption, icon, Buttons::yes_no, {}, Answer::no};
    return s.ui.ask(m).answer == Answer::yes;
}

// Every failure goes through here, so a failed run never offers a restart and the undo loop ends.
void stop_with(Session& s, RunState& run, const std::string& text, const std::string& caption) {
    ui_inform(s.ui, text, caption, Icon::warning);
    run.offer_restart = false;
    run.stop = true;
}

// Besides logging, this is where run.editor is set, so one editor pair anywhere in the file
// decides the final status line.
void log_undo(Session& s, const RollbackPair& p, RunState& run) {
    const auto sector = static_cast<long long>(p.sector);
    if (p.tag == kRollbackTagRestore) {
        log_append(s, text_format("Deleted partition recovery at sector %lld rolled back.\r\n", sector));
    } else if (p.tag == kRollbackTagEditor) {
        log_append(s, "Disk Editor changes selected for Rollback\r\n");
        log_append(s, text_format("User disk edit at sector %lld rolled back.\r\n", sector));
        run.editor = true;
    } else {
        log_append(s, text_format("Repair for error %i at sector %lld rolled back\r\n", p.tag, sector));
    }
}

// Undoes one pair. Returns whether m is to be decreased.
bool undo_pair(Session& s, const RollbackFile& f, const RollbackPair& p, RunState& run) {
    log_undo(s, p, run);
    // b is the byte size of the pair. With 8 sectors of 512 bytes, b is 4096 and the buffer is
    // 8192: the after-image in the first half, the disk's current bytes in the second.
    const uint64_t b = uint64_t{p.count} * kSectorSize;
    std::vector<uint8_t> buffer(2 * b);
    uint8_t* after = buffer.data();
    uint8_t* disk = buffer.data() + b;
    const auto sector = static_cast<uint32_t>(p.sector);

    // A pair whose after-image the run never wrote has nothing to compare the disk with; its
    // before-image alone is what the sectors held.
    if (!p.after_missing) {
        // The file was checked whole when it was opened; failing now means it changed since.
        if (!rollback_read_at(f, p.after_data, after, b)) {
            stop_with(s, run, kRollbackInvalidText, kRollbackFileErrorCaption);
            return false;
        }
        if (sector_read(s, *s.device.handle, sector, p.count, disk) != b) {
            stop_with(s, run, kNotReadyText, "Error");
            return false;
        }
        // A declined mismatch returns true without writing or counting. The loop still ends
        // because stop is set, and no second box is shown since the person chose this.
        if (std::memcmp(after, disk, b) != 0 &&
            !ask_yes_no(s, kMismatchText, "Warning", Icon::warning)) {
            run.offer_restart = false;
            run.stop = true;
            return true;
        }
    }

    // When volume_handle gives a device, the before-image goes to its sector 0 instead of to
    // `sector` of the whole drive; it is passed the after-image only when one exists.
    std::unique_ptr<Device> volume =
        volume_handle(s, p.sector, p.after_missing ? nullptr : after, s.device.transfer_unit);

    // The before-image is read only after the disk passed the compare, so a declined mismatch
    // never reads it.
    std::vector<uint8_t> before(b);
    if (!rollback_read_at(f, p.before_data, before.data(), b)) {
        stop_with(s, run, kRollbackInvalidText, kRollbackFileErrorCaption);
        return false;
    }
    // Undoing an earlier pair may have changed what the disk is, so the rules are asked again.
    if (const std::string refusal = write_guard(s, sector, p.count, {nullptr, p.tag}); !refusal.empty()) {
        stop_with(s, run, refusal, "Error");
        return false;
    }
    // The write's result is a sector count, so it is checked against p.count rather than b.
    const uint32_t written = volume ? sector_write(s, *volume, 0, p.count, before.data())
                                    : sector_write(s, *s.device.handle, sector, p.count, before.data());
    // The volume is closed before the result is checked, so a failed write does not keep it open.
    device_close(volume);
    if (written != p.count) {
        const std::string text = text_format(
            "Sector %u of the drive could not be written. The rollback has been stopped; the "
            "changes not yet rolled back are still on the drive.",
            sector);
        log_append(s, text + "\r\n");
        stop_with(s, run, text, "Error");
        return false;
    }
    ++run.applied;
    return true;
}

// The editor text wins over any count; one pair gives the singular form, and zero gives "0 Repairs
// Successfully Rolled Back".
std::string final_status(const RunState& run) {
    if (run.editor) return "Disk editor changes successfully Rolled Back";
    if (run.applied == 1) return "1 Repair Successfully Rolled Back";
    return text_format("%i Repairs Successfully Rolled Back", run.applied);
}

// status_text is only ever set under status_lock.
void set_status(Session& s, const std::string& text) {
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = text;
}

// Marks the command as running for the main window, and clears the mark however it ends.
struct OperationMark {
    // The destructor also closes the drive handle, so every early return in rollback_command after
    // the mark lets go of the disk.
    Session& s;
    explicit OperationMark(Session& session) : s(session) {
        s.main.operation_kind = op_rollback;
        s.main.operation_running = true;
    }
    ~OperationMark() {
        device_close(s.device.handle);
        s.main.operation_running = false;
        s.main.operation_kind = op_none;
    }
};

// A drive text counts as a selection when it has at least three characters and its second is ':'
// or 'i'. "C: (x)" passes, and an empty text does not.
bool drive_text_selects(const std::string& t) { return t.size() >= 3 && (t[1] == ':' || t[1] == 'i'); }

// Why nothing of the file can be written back here, or empty: the writing rules for every
// pair, then the claim on the device (a mounted volume or disk is never written).
std::string write_refusal(Session& s, const RollbackFile& f) {
    for (const RollbackPair& p : f.pairs) {
        std::string refusal = write_guard(s, static_cast<uint32_t>(p.sector), p.count, {nullptr, p.tag});
        if (!refusal.empty()) return refusal;
    }
    // The device is claimed only once every pair passes the rules; its answer, empty or not,
    // becomes the result.
    return device_lock(*s.device.handle);
}

}  // namespace

std::string rollback_drive_name(const std::string& drive_text) {
    // With no '(' find gives npos and the whole text is kept. "Disk 1 (500 GB)" gives "Disk 1 "
    // with its blank.
    return drive_text.substr(0, drive_text.find('('));
}

std::string rollback_drive_name_trimmed(const std::string& drive_text) {
    std::string name = rollback_drive_name(drive_text);
    // Only one trailing blank is dropped, and only when a '(' was found, so "Disk 1 (500 GB)"
    // shows as "Disk 1".
    if (drive_text.find('(') != std::string::npos && !name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::optional<std::string> rollback_choose_file(Session& s, const std::string& proposed) {
    FileDialog d;
    d.title = "Please select the Rollback file location";
    d.proposed_name = proposed;
    d.default_extension = "RBK";
    const size_t slash = proposed.rfind('/');
    // The dialog opens in the folder of the proposed path: "/a/b/disk.RBK" starts in "/a/b". A
    // name without '/' leaves the folder to the dialog.
    if (slash != std::string::npos) d.initial_folder = proposed.substr(0, slash);
    d.filters = {{"Rollback Files", "*.RBK"}};
    d.must_exist = true;
    std::optional<std::string> path = s.ui.open_file(d);
    if (!path || path->empty()) return std::nullopt;
    // The path is checked again after the dialog and gets its own message when stat fails.
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        ui_inform(s.ui, "Rollback file does not exist. Please try again.", "File not found", Icon::warning);
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> rollback_summary_rows(const RollbackFile& f) {
    // One row per pair, in file order, worded by tag like the log lines of undo_pair.
    std::vector<std::string> rows;
    for (const RollbackPair& p : f.pairs) {
        const auto sector = static_cast<long long>(p.sector);
        if (p.tag == kRollbackTagRestore)
            rows.push_back(text_format("Deleted partition detected at sector %lld", sector));
        else if (p.tag == kRollbackTagEditor)
            rows.push_back(text_format("User disk edit at sector %lld", sector));
        else
            rows.push_back(text_format("Diagnostic check %i at sector %lld", p.tag, sector));
    }
    return rows;
}

std::string rollback_summary_status(const RollbackFile& f) {
    // Any editor pair outranks the count, just as in final_status.
    for (const RollbackPair& p : f.pairs)
        if (p.tag == kRollbackTagEditor) return "Disk Editor changes selected for Rollback";
    if (f.pairs.size() == 1) return "1 Repair Selected for Rollback";
    return text_format("%i Repairs Selected for Rollback", static_cast<int>(f.pairs.size()));
}

bool rollback_summary_confirm(Session& s, const RollbackFile& f) {
    set_status(s, rollback_summary_status(f));
    return ask_yes_no(s,
                      rollback_drive_name_trimmed(s.main.selected_drive_text) +
                          " : You are about to commit these changes to the disk.\r\nAre you sure "
                          "you want to proceed?",
                      "Confirm", Icon::warning);
}

bool rollback_kernel_reread(Session& s) {
    // Image files and volumes need no reread, so they report nothing more needed.
    if (!s.device.identity.physical) return true;
    const MachineDisk* d = machine_disk(s.machine, s.device.identity.number);
    // Only a block device has a partition table the kernel holds; kernel_name says which.
    if (!d || d->kernel_name.empty()) return true;
    return s.shell.reread_partition_table(d->where.path);
}

RollbackOutcome rollback_command(Session& s, const RollbackPages& pages) {
    RollbackOutcome out;
    // The busy check comes before the mark is set, so a refused run leaves the other operation's
    // mark alone; the outcome stays not started.
    if (s.main.operation_running.load()) {
        ui_inform(s.ui, kBusyText, "Operation in progress", Icon::warning);
        return out;
    }
    // The wizard runs only when the text does not select a drive, and its result is checked again
    // on the text itself.
    if (!drive_text_selects(s.main.selected_drive_text) &&
        (!pages.drive_wizard || !pages.drive_wizard(s) || !drive_text_selects(s.main.selected_drive_text)))
        return out;

    OperationMark mark(s);
    if (!open_selected_drive(s, s.main.selected_drive_text)) return out;
    // The transfer unit must be known before undo_pair opens volume handles with it.
    s.device.transfer_unit = transfer_unit_probe(s, *s.device.handle);

    const uint8_t drive_id = rollback_drive_id(s.device.identity);
    const std::string proposed = rollback_default_path(s, drive_id);
    const std::optional<std::string> path =
        pages.choose_file ? pages.choose_file(s, proposed) : rollback_choose_file(s, proposed);
    if (!path || path->empty()) return out;

    RollbackFile f;
    if (const RollbackOpenResult r = rollback_open(*path, f); r != RollbackOpenResult::opened) {
        ui_inform(s.ui, rollback_open_message(r), kRollbackFileErrorCaption, Icon::warning);
        return out;
    }

    if (f.drive_id != drive_id) {
        // A drive id below 64 is shown as a disk number; any other id gets the general text. Both
        // questions must be answered yes to go on.
        const std::string text =
            (f.drive_id < 64 ? text_format("This rollback file appears to be for Disk %i, not the "
                                           "currently selected disk.",
                                           f.drive_id)
                             : std::string("The rollback file you have selected does not appear "
                                           "to be for this drive!")) +
            kWrongDriveTail;
        if (!ask_yes_no(s, text, "Invalid rollback file", Icon::error)) return out;
        if (!ask_yes_no(s, kIgnoreWarningText, "Confirm", Icon::warning)) return out;
    }

    // Refusals come before the summary, so the person is never asked to commit a rollback that
    // cannot be written.
    if (const std::string refusal = write_refusal(s, f); !refusal.empty()) {
        ui_inform(s.ui, refusal, "Error", Icon::warning);
        return out;
    }

    const bool committed = pages.summary ? pages.summary(s, f) : rollback_summary_confirm(s, f);
    if (!committed) return out;

    out.started = true;
    log_append(s, "\r\n");
    log_append(s, "Rollback process started on " + rollback_drive_name(s.main.selected_drive_text) + "\r\n");

    RunState run;
    // One flush at the end instead of one per sector: a rollback of many pairs would otherwise
    // wait for the disk at every sector. An undo stopped before its end (a crash) can be run
    // again, since every before-image is written back whatever the disk holds.
    device_defer_durability(*s.device.handle);
    // m counts pairs not yet undone, and the last pair is undone first. With 3 pairs the order is
    // pairs[2], pairs[1], pairs[0]. Every false return of undo_pair sets stop, so the loop cannot
    // spin on one pair.
    auto m = static_cast<uint32_t>(f.pairs.size());
    while (!run.stop && m > 0) {
        // The interrupt is seen only between pairs, never in the middle of one.
        if (interrupt_requested.load()) {
            const std::string text = text_format(
                "The rollback was interrupted after %i of %u changes. The changes not yet "
                "rolled back are still on the drive.",
                run.applied, static_cast<uint32_t>(f.pairs.size()));
            log_append(s, text + "\r\n");
            stop_with(s, run, text, "Warning");
            break;
        }
        if (undo_pair(s, f, f.pairs[m - 1], run)) --m;
    }
    // The flush runs after a stop too, so the pairs already written reach the drive; a failed
    // flush stops the run, which leaves completed false.
    if (!device_flush(*s.device.handle)) {
        const std::string text =
            "The changes rolled back could not all be written to the drive. The rollback has "
            "been stopped; some changes may still be on the drive.";
        log_append(s, text + "\r\n");
        stop_with(s, run, text, "Error");
    }
    out.completed = m == 0 && !run.stop;
    out.applied = run.applied;
    out.status_text = final_status(run);
    set_status(s, out.status_text);
    log_append(s, out.status_text + "\r\n");
    rollback_close(f);
    // Let go of the disk first: the kernel does not read a table again while it is claimed.
    device_close(s.device.handle);

    // A restart is offered only for a run that never stopped and whose table reread failed.
    if (run.offer_restart && !rollback_kernel_reread(s)) {
        out.restart_needed = true;
        if (pages.may_restart) {
            const Message offer{kRestartText, kRollbackCompleteCaption, Icon::information,
                                Buttons::yes_no, {}, Answer::no};
            out.restart_asked = true;
            // restart_needed is cleared only when the person says yes and the restart itself
            // succeeds.
            if (s.ui.ask(offer).answer == Answer::yes && s.shell.restart()) out.restart_needed = false;
        }
    }

    // Counting the selection again here would put the count of ticks over the outcome at once.
    {
        std::lock_guard<std::mutex> guard(s.diag.results.lock);
        for (DiagnosticResult& r : s.diag.results.items) r.selected = false;
    }
    return out;
}

}  // namespace halvora
