/*
 * Builds the diagnostic report as CSV text and writes it to a file the user picks.
 * report_export_csv asks for the path, proposing a name taken from the selected drive.
 * report_export_csv_to then checks that the path is allowed and asks before replacing an existing
 * file. It writes the text from csv_report_text, which walks the result list under its lock and
 * turns each status into words with csv_status_text.
 */
#include "report/csv_export.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <mutex>
#include <optional>

#include "app/session.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "platform/file_write.h"
#include "ui/ui.h"

namespace halvora {

namespace {

std::string description(const DiagnosticResult& r) {
    // The detail text wins over the catalogue message, and a null message yields an empty field.
    if (!r.detail.empty()) return r.detail;
    return r.message ? r.message : "";
}

}  // namespace

std::string csv_status_text(const DiagnosticResult& r) {
    if (r.severity == severity_pass) return "PASS";
    // A repair that was attempted and failed left the error as it was: saying FIXED would
    // tell the reader the opposite of what happened.
    const char* prefix = r.repaired && !r.repair_failed ? "FIXED - " : "FAIL - ";
    return prefix + std::string(severity_name(r.severity));
}

std::string csv_report_text(const Session& s, bool lost_partition_analysis) {
    std::string out = text_format("Scan of %s at %s\r\n", s.main.selected_drive_text.c_str(),
                                  s.layout.scan_date_text.c_str());
    if (lost_partition_analysis) out += "Lost Partition Analysis\r\n\r\n";
    else if (s.diag.scan_type & kScanTypeDriveDiagnostics) out += "Drive Diagnostics\r\n\r\n";
    else out += "System Area Analysis\r\n\r\n";
    out += "Sector,Diagnostic Check, Pass/Fail, Description\r\n";

    // The lock is held for the whole walk, so the list cannot change mid-report. Results tied to
    // no sector get N/A in both the sector and the check columns.
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    for (const DiagnosticResult& r : s.diag.results.items) {
        if (r.sector == kInformationSector)
            out += "N/A,N/A,";
        else
            out += text_format("%" PRId64 ",%i,", static_cast<int64_t>(r.sector), r.check_code);
        out += csv_status_text(r) + "," + description(r) + "\r\n";
    }
    return out;
}

std::string csv_proposed_name(const std::string& drive_text) {
    std::string name;
    // "C:" gives "C"; "Disk 0 (...)" gives the character at index 5, "0"; any shorter text leaves
    // only the suffix.
    if (drive_text.size() >= 2 && drive_text[1] == ':') name = drive_text.substr(0, 1);
    else if (drive_text.size() >= 6) name = drive_text.substr(5, 1);
    return name + "_Diagnostic_Report.csv";
}

bool report_export_csv(Session& s, bool lost_partition_analysis) {
    FileDialog dialog;
    dialog.title = "Please select the directory to export the report to";
    dialog.proposed_name = csv_proposed_name(s.main.selected_drive_text);
    dialog.default_extension = "csv";
    dialog.filters = {{"CSV Files", "*.csv"}, {"All Files", "*.*"}};
    const std::optional<std::string> chosen = s.ui.save_file(dialog);
    if (!chosen) return false;
    return report_export_csv_to(s, *chosen, lost_partition_analysis);
}

bool report_export_csv_to(Session& s, const std::string& path, bool lost_partition_analysis) {
    // Before the replace question: no answer may give a drive away.
    if (!session_output_allowed(s, path)) return false;
    struct stat st {};
    // lstat also sees a link or another kind of entry at the name, so replacing anything already
    // there is asked about.
    if (::lstat(path.c_str(), &st) == 0 &&
        !ui_confirm(s.ui,
                    "The file " + path + " already exists. Do you want to replace the existing file?",
                    "File already exists"))
        return false;

    // A report cut short is as useless as none: it is never left under the chosen name, nor
    // announced as exported.
    const FileWriteResult r =
        file_write_replace(path, csv_report_text(s, lost_partition_analysis), session_drive_paths(s));
    // A refusal is checked again against the output rule, and a path no longer allowed ends here
    // without the file-error message. errno is read at once, before the message box can change it.
    if (r == FileWriteResult::refused && !session_output_allowed(s, path)) return false;
    if (r != FileWriteResult::written) {
        const int error = errno;
        ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning,
                  file_write_failure_detail(path, error));
        return false;
    }
    ui_inform(s.ui, "The Diagnostics Report has been exported successfully.", "Report file created");
    return true;
}

}  // namespace halvora
