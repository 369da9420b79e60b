#pragma once
// The print dialog of every print job, and the jobs the windows print. A printer is optional:
// with none installed the dialog still offers "Print to File (PDF)".
#include <QPrinter>
#include <functional>
#include <string>

#include "report/print_layout.h"

class QWidget;

namespace halvora {
struct Session;
struct DriveProperties;
}  // namespace halvora

namespace halvora::gui {

// Shows the print dialog owned by `owner` (page ranges, selection and current page hidden, one
// copy proposed) and prints the job as many times as it asks. False when cancelled or when
// nothing could be printed ("Unable to create output file." for a PDF that cannot be written).
bool print_with_dialog(QWidget* owner, halvora::Session& s, const PrintJobBuilder& build);

// For tests: when set, it stands in for the dialog: it sets the printer up and says whether
// the person pressed Print.
std::function<bool(QPrinter&)>& print_dialog_hook();

// The jobs of the main window's print menu, the event log and the Drive Properties window.
bool print_statistics(QWidget* owner, halvora::Session& s);
bool print_results(QWidget* owner, halvora::Session& s);
bool print_log(QWidget* owner, halvora::Session& s);
bool print_drive_properties(QWidget* owner, halvora::Session& s, const halvora::DriveProperties& p);

}  // namespace halvora::gui
