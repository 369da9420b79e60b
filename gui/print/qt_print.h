#pragma once
// The one painter of every print job: core lays a job out in the printer's device units
// (report/print_layout.h); this draws those pages on a QPrinter, which is a real printer or a
// PDF file. The desktop program's print dialogs and the command line's --pdf both end here.
#include <QPrinter>
#include <string>

#include "report/print_layout.h"

namespace halvora::gui {

// The sheet as the printer reports it, in its device units.
PrintGeometry print_geometry(const QPrinter& printer);

// The printer's fonts as the layout measures them.
PrintMetrics print_metrics(QPrinter& printer);

// Lays the job out for the printer and draws every page, `copies` times over, each copy from a
// new page. False when the printer cannot be started (a PDF path that cannot be written) or
// the builder is empty.
bool print_job(QPrinter& printer, const PrintJobBuilder& build, int copies);

// print_job, except that a PDF is first drawn beside its target and renamed over it when it is
// complete: false, with the old file (or none) left under the name, when it cannot be written.
bool print_job_whole(QPrinter& printer, const PrintJobBuilder& build, int copies);

// A PDF printer: the sheet and margins of an ordinary laser printer (A4, a quarter inch that it
// cannot print on), at 1,200 dots per inch.
void print_setup_pdf(QPrinter& printer, const std::string& path);

// The job into a PDF file, written whole or not at all: false, with no file left at `path`,
// when it cannot be written. Needs a QGuiApplication.
bool print_pdf_file(const PrintJobBuilder& build, const std::string& path, int copies = 1);

}  // namespace halvora::gui
