#pragma once
// The diagnostic report as a comma-separated file: a heading, the kind of the last scan, and one
// line for every result in the list's current order, whatever its filter. Fields are written as
// they stand, without quoting.
#include <string>

namespace halvora {

struct Session;
struct DiagnosticResult;

// "PASS", "FAIL - Minor Error", "FIXED - Moderate Error" and so on.
std::string csv_status_text(const DiagnosticResult& r);

// The file's bytes, lines ending in CR LF. `lost_partition_analysis`: the last scan was a lost
// drive scan or the automatic lost-partition detection.
std::string csv_report_text(const Session& s, bool lost_partition_analysis);

// "C_Diagnostic_Report.csv" for a volume, "0_Diagnostic_Report.csv" for "Disk 0 (...)".
std::string csv_proposed_name(const std::string& drive_text);

// The CSV button: asks for the file, for leave to replace an existing one, writes the report
// and says how it went. True when the file was written in full.
bool report_export_csv(Session& s, bool lost_partition_analysis);

// The same from the replace question on, for a file already chosen.
bool report_export_csv_to(Session& s, const std::string& path, bool lost_partition_analysis);

}  // namespace halvora
