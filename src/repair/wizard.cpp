/*
 * Leads a person through the pages shown before a repair or rollback writes anything, and runs the
 * sequence between them. Each page function builds a state record from the session, or changes
 * one, when a window forwards an event; every question and message goes through s.ui.
 * rollback_wizard_run loops over the pages: it opens a page's record, hands it to the matching
 * WizardPages callback, and picks the next page through wizard_next_page until the sequence is
 * done or cancelled. The file page and the boot-disk page copy their path and pending log line
 * into the RollbackWizard. Only a finished run with both set returns true, and the caller logs the
 * line afterwards with rollback_wizard_log_pending.
 */
#include "repair/wizard.h"

#include <sys/stat.h>

#include <mutex>

#include "app/session.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/drive_id.h"
#include "disk/text.h"
#include "repair/boot_disk.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"

namespace halvora {

namespace {

constexpr int32_t kDeletedPartitionCode = 31;

// Bad sectors (4) and the two codes that report without a repair (14, 41) are never listed.
bool listed_for_repair(const DiagnosticResult& r) {
    // Severity 0 and 1 never reach the summary, and a result the person has not selected is
    // skipped whatever its severity.
    return r.selected && r.severity > 1 && r.check_code != 4 && r.check_code != 14 &&
           r.check_code != 41;
}

// Maps a deleted partition's type number to its label; any type not in the switch gives an empty
// string, so the row reads "Deleted partition detected - " followed straight by the size.
const char* deleted_fs_text(uint64_t type) {
    switch (type) {
        case 1: return "FAT 12 - ";
        case 6: return "FAT 16 - ";
        case 7: return "NTFS - ";
        case 11: return "FAT 32 - ";
        default: return "";
    }
}

std::string drive_text(const Session& s) { return s.main.selected_drive_text; }

// Any answer other than Yes, including closing the box, counts as No.
bool ask_yes_no(Session& s, const std::string& text, const std::string& caption, Icon icon) {
    return s.ui.ask({text, caption, icon, Buttons::yes_no, {}, Answer::no}).answer == Answer::yes;
}

void create_failed(Session& s) {
    ui_inform(s.ui, kRollbackCreateFailedText, kRollbackFileErrorCaption, Icon::warning);
}

// A new file's default name is never one that is taken: replacing it would lose the undo data
// of an earlier run with one Yes.
std::string default_path(const Session& s) {
    // When the selected drive's text does not parse, the file page opens with an empty path, and
    // Finish on an empty path opens the browse dialog instead of closing.
    const std::optional<DriveId> id = drive_id_from_text(s.main.selected_drive_text);
    if (!id) return {};
    return rollback_new_default_path(s, rollback_drive_id(*id));
}

}  // namespace

// ---- Repair Summary ----

std::string repair_summary_row_text(const DiagnosticResult& r) {
    // parameter3 holds the file system type and parameter4 the size, so an NTFS find reads
    // "Deleted partition detected - NTFS - <size> - Click to Explore".
    if (r.check_code == kDeletedPartitionCode)
        return std::string("Deleted partition detected - ") + deleted_fs_text(r.parameter3) +
               format_size(static_cast<int64_t>(r.parameter4)) + " - Click to Explore";
    // The label is placed right before "Diagnostic" with no separator, so it must carry its own
    // trailing separator or be empty.
    return text_format("FAIL - %s - %sDiagnostic check %i at sector %lld",
                       severity_name(r.initial_severity), r.label.c_str(), r.check_code,
                       static_cast<long long>(r.sector));
}

RepairSummary repair_summary_open(const Session& s) {
    RepairSummary p;
    p.heading = "Drive Repair -";
    p.drive_name = rollback_drive_name(drive_text(s));
    int lost = 0;
    for (const DiagnosticResult& r : results_snapshot(s)) {
        if (!listed_for_repair(r)) continue;
        SummaryRow row;
        row.text = repair_summary_row_text(r);
        row.deleted_partition = r.check_code == kDeletedPartitionCode;
        row.sector = r.sector;
        if (row.deleted_partition) ++lost;
        p.rows.push_back(std::move(row));
    }
    // All rows are counted first, and the errors are what remains. For example, 3 rows with 1
    // deleted partition give "Errors: 2 - Lost Drives: 1". With no rows at all, all equals lost at
    // 0 and the text reads "Lost Drives: 0".
    const int all = static_cast<int>(p.rows.size());
    if (all == lost)
        p.text = text_format("Selected for repair: Lost Drives: %i", all);
    else if (lost > 0)
        p.text = text_format("Selected for repair: Errors: %i - Lost Drives: %i", all - lost, lost);
    else
        p.text = text_format("Selected for repair: Errors: %i", all);
    return p;
}

RepairSummary rollback_summary_open(Session& s, const RollbackFile& f) {
    RepairSummary p;
    p.rollback_form = true;
    p.window_title = "Rollback Summary";
    p.heading = "Drive Rollback -";
    p.drive_name = rollback_drive_name(drive_text(s));
    // Rows here never mark a deleted partition, so repair_summary_explore returns nothing for
    // every row of the rollback form.
    for (std::string& text : rollback_summary_rows(f)) p.rows.push_back({std::move(text), false, 0});
    p.text = "The following changes will be rolled back:";
    // The guard holds status_lock until the function returns, so status_text is written under the
    // lock.
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = rollback_summary_status(f);
    return p;
}

bool repair_summary_next(Session& s, RepairSummary& p) {
    // A No leaves committed false and the page open; only Yes closes it.
    p.committed = ask_yes_no(s,
                             rollback_drive_name_trimmed(drive_text(s)) +
                                 " : You are about to commit these changes to the disk.\r\nAre "
                                 "you sure you want to proceed?",
                             "Confirm", Icon::warning);
    return p.committed;
}

void repair_summary_cancel(RepairSummary& p) { p.committed = false; }

std::optional<uint32_t> repair_summary_explore(const RepairSummary& p, size_t row) {
    if (row >= p.rows.size() || !p.rows[row].deleted_partition) return std::nullopt;
    // Results stop at the highest 32-bit sector (record_result keeps none beyond), so a
    // deleted partition's first sector fits; anything else is no find to show.
    if (p.rows[row].sector > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(p.rows[row].sector);
}

// ---- Rollback Selection ----

RollbackSelection rollback_selection_open(const Session& s, bool system_drive, bool back_button) {
    RollbackSelection p;
    const std::string name = rollback_drive_name_trimmed(drive_text(s));
    p.drive_text = name + (system_drive ? " is a system drive." : " is a non-system drive.");
    p.system_drive = system_drive;
    // A system drive opens with Boot Disk already checked; any other drive opens with Rollback
    // File checked.
    p.boot_disk_checked = system_drive;
    p.back_shown = back_button;
    return p;
}

WizardResult rollback_selection_next(Session& s, const RollbackSelection& p) {
    if (p.boot_disk_checked) return WizardResult::boot_disk;
    // Only a system drive with Rollback File checked is asked again; a Yes there turns the choice
    // into a boot disk.
    if (p.system_drive &&
        ask_yes_no(s,
                   "You are making changes to a system drive. It is recommended that a Boot Disk "
                   "is created.\r\nWould you like to create a bootable recovery disk instead?",
                   "Confirm", Icon::question))
        return WizardResult::boot_disk;
    return WizardResult::next;
}

// ---- the rollback file page ----

RollbackFilePage rollback_file_page_open(const Session& s, bool open_mode,
                                         const std::string& path) {
    RollbackFilePage p;
    p.open_mode = open_mode;
    p.path = path;
    // The description uses the full drive name, while control 1090 shows the trimmed one.
    const std::string name = rollback_drive_name(drive_text(s));
    p.drive_text = rollback_drive_name_trimmed(drive_text(s));
    if (open_mode) {
        p.window_title = "Drive selected for Rollback";
        p.heading = "Drive Rollback -";
        p.finish_label = "Next";
        p.finish_tip = "Next";
        p.browse_tip = "Browse for Rollback files";
        p.back_shown = false;
        p.description = name +
                        " has been selected for Rollback. The drive will be rolled back to its "
                        "original state.\r\n\r\nClick Browse to select the Rollback file.";
    } else {
        p.heading = "Create a Rollback File -";
        p.finish_label = "Finish";
        p.finish_tip = "Finish";
        p.browse_tip = "Select the Rollback file directory";
        p.description = name +
                        " Rollback file will be created.\r\nRollback will enable the drive to be "
                        "rolled back to its original state.\r\n\r\nClick Browse to select the "
                        "directory to save the Rollback file to.";
    }
    return p;
}

// A single character, such as "/", keeps Finish disabled.
bool rollback_file_page_finish_enabled(const RollbackFilePage& p) { return p.path.size() > 1; }

void rollback_file_page_browse(Session& s, RollbackFilePage& p) {
    FileDialog d;
    d.title = "Please select the Rollback file location";
    d.default_extension = "RBK";
    d.filters = {{"Rollback Files", "*.RBK"}};
    d.must_exist = p.open_mode;
    // The path is split at its last slash: "/home/a/x.RBK" opens the folder "/home/a" and proposes
    // "x.RBK". A path without a slash is proposed whole as the name.
    const size_t slash = p.path.rfind('/');
    if (slash == std::string::npos) {
        d.proposed_name = p.path;
    } else {
        d.initial_folder = p.path.substr(0, slash);
        d.proposed_name = p.path.substr(slash + 1);
    }
    const std::optional<std::string> chosen = p.open_mode ? s.ui.open_file(d) : s.ui.save_file(d);
    // A cancelled dialog or an empty choice keeps the path that was there.
    if (chosen && !chosen->empty()) p.path = *chosen;
}

std::optional<WizardResult> rollback_file_page_finish(Session& s, RollbackFilePage& p) {
    if (p.path.empty()) {
        rollback_file_page_browse(s, p);
        return std::nullopt;
    }
    struct stat st {};
    if (p.open_mode) {
        if (::stat(p.path.c_str(), &st) != 0) {
            ui_inform(s.ui, "Rollback file does not exist. Please try again.", "File not found",
                      Icon::warning);
            return std::nullopt;
        }
        // A file that is no rollback file is refused here, so that the person can pick another.
        RollbackFile f;
        // The file opened here only tests the path; the page hands on nothing but p.path.
        if (const RollbackOpenResult r = rollback_open(p.path, f); r != RollbackOpenResult::opened) {
            ui_inform(s.ui, rollback_open_message(r), kRollbackFileErrorCaption, Icon::warning);
            return std::nullopt;
        }
        return WizardResult::next;
    }
    // Asked before the replace question, so that no answer can give a drive away.
    if (const std::string refusal = rollback_path_refusal(s, p.path); !refusal.empty()) {
        ui_inform(s.ui, refusal, kRollbackFileErrorCaption, Icon::warning);
        return std::nullopt;
    }
    // lstat looks at a symbolic link itself instead of following it, so an existing link at the
    // path counts as an existing file.
    if (::lstat(p.path.c_str(), &st) == 0) {
        // A folder cannot be replaced by the file; creating it would fail later.
        if (S_ISDIR(st.st_mode)) {
            create_failed(s);
            return std::nullopt;
        }
        if (!ask_yes_no(s,
                        "The file " + p.path +
                            " already exists. Do you want to replace the existing file?",
                        "Warning", Icon::warning))
            return std::nullopt;
    }
    // A folder that cannot be made is told now, while another place can still be chosen.
    if (!rollback_make_folders(p.path)) {
        create_failed(s);
        return std::nullopt;
    }
    // This line is set only after every check has passed, and rollback_wizard_run treats it as
    // proof that the path was accepted.
    p.pending_log_line = "Rollback file created at: " + p.path + "\r\n";
    return WizardResult::next;
}

WizardResult rollback_file_page_cancel(RollbackFilePage& p) {
    // Both are cleared so that a cancelled page leaves neither a path nor a log line for the run
    // to pick up.
    p.path.clear();
    p.pending_log_line.clear();
    return WizardResult::cancel;
}

// ---- the sequence ----

RollbackWizard rollback_wizard_for_repair(bool system_drive) {
    RollbackWizard w;
    w.page = WizardPage::repair_summary;
    w.system_drive = system_drive;
    w.back_button = true;
    return w;
}

RollbackWizard rollback_wizard_for_editor(bool system_drive) {
    RollbackWizard w;
    w.page = WizardPage::rollback_selection;
    w.system_drive = system_drive;
    w.back_button = false;
    return w;
}

// For example, Back on the Rollback Selection goes to the summary in the repair sequence but
// cancels in the editor's sequence, since that one has no Back. A boot_disk result from the file
// or boot-disk page cancels.
WizardPage wizard_next_page(const RollbackWizard& w, WizardResult result) {
    switch (w.page) {
        case WizardPage::repair_summary:
            return result == WizardResult::next ? WizardPage::rollback_selection
                                                : WizardPage::cancelled;
        case WizardPage::rollback_selection:
            switch (result) {
                case WizardResult::next: return WizardPage::rollback_file;
                case WizardResult::boot_disk: return WizardPage::boot_disk;
                case WizardResult::back:
                    return w.back_button ? WizardPage::repair_summary : WizardPage::cancelled;
                case WizardResult::cancel: return WizardPage::cancelled;
            }
            // Reached only by a result value outside the enumerators, which then cancels.
            return WizardPage::cancelled;
        case WizardPage::rollback_file:
        case WizardPage::boot_disk:
            switch (result) {
                case WizardResult::next: return WizardPage::done;
                case WizardResult::back: return WizardPage::rollback_selection;
                case WizardResult::cancel:
                case WizardResult::boot_disk: return WizardPage::cancelled;
            }
            return WizardPage::cancelled;
        case WizardPage::done:
        // Finished states map to themselves, so calling this again after the end changes nothing.
        case WizardPage::cancelled: return w.page;
    }
    return WizardPage::cancelled;
}

bool rollback_wizard_run(Session& s, RollbackWizard& w, const WizardPages& pages) {
    // Clearing first means a path left by an earlier run of the same RollbackWizard cannot survive
    // into this one.
    w.path.clear();
    w.pending_log_line.clear();
    while (w.page != WizardPage::done && w.page != WizardPage::cancelled) {
        // The result starts as cancel, so a missing callback for the summary, selection or file
        // page ends the sequence.
        WizardResult result = WizardResult::cancel;
        switch (w.page) {
            case WizardPage::repair_summary: {
                RepairSummary p = repair_summary_open(s);
                result = pages.summary && pages.summary(s, p) ? WizardResult::next
                                                              : WizardResult::cancel;
                break;
            }
            case WizardPage::rollback_selection: {
                RollbackSelection p = rollback_selection_open(s, w.system_drive, w.back_button);
                if (pages.selection) result = pages.selection(s, p);
                break;
            }
            case WizardPage::rollback_file: {
                // The record is rebuilt on every visit, so coming back to this page starts again
                // from the default path.
                RollbackFilePage p = rollback_file_page_open(s, false, default_path(s));
                if (pages.file) result = pages.file(s, p);
                w.path = p.path;
                // The path is kept whatever the result, but the log line only on Next. A page left
                // with Back therefore fails the final check unless a later visit finishes.
                w.pending_log_line = result == WizardResult::next ? p.pending_log_line : "";
                break;
            }
            case WizardPage::boot_disk: {
                if (!pages.boot_disk) {
                    ui_inform(s.ui, kBootDiskUnavailableText, kBootDiskUnavailableCaption,
                              Icon::information);
                    result = WizardResult::cancel;
                    break;
                }
                // The expected size of the rollback file goes to the boot-disk page; it is 0 when
                // unknown.
                BootDiskPage p = boot_disk_page_open(s, w.expected_rollback_bytes);
                result = pages.boot_disk(s, p);
                w.path = p.path;
                w.pending_log_line = result == WizardResult::next ? p.pending_log_line : "";
                break;
            }
            case WizardPage::done:
            case WizardPage::cancelled: break;
        }
        w.page = wizard_next_page(w, result);
    }
    // Only a path the page accepted may be used; without one the run does not start.
    if (w.page != WizardPage::done || w.path.empty() || w.pending_log_line.empty()) {
        w.page = WizardPage::cancelled;
        w.path.clear();
        w.pending_log_line.clear();
        return false;
    }
    return true;
}

void rollback_wizard_log_pending(Session& s, const RollbackWizard& w) {
    // After a cancelled run the line has been cleared, so nothing is logged.
    if (!w.pending_log_line.empty()) log_append(s, w.pending_log_line);
}

}  // namespace halvora
