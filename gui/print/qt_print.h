#pragma once
// The one painter of every print job: core lays a job out in the printer's device units
// (report/print_layout.h); this draws those pages on a QPrinter, which is a real printer or a
// PDF file. The desktop program's print dialogs and the command line's --pdf both end here.
#include <QByteArray>
#include <QPageLayout>
#include <QPrinter>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "report/print_layout.h"

namespace halvora::gui {

// The sheet as the printer reports it, in its device units.
PrintGeometry print_geometry(const QPrinter& printer);

// The printer's fonts as the layout measures them.
PrintMetrics print_metrics(QPrinter& printer);

// Lays the job out for the printer and draws every page, `copies` times over, each copy from a
// new page. False when the printer cannot be started or the builder is empty. For a printer;
// a PDF file is print_pdf_bytes written by the caller.
bool print_job(QPrinter& printer, const PrintJobBuilder& build, int copies);

// The sheet of a PDF when no printer says otherwise: an ordinary laser printer's (A4, a
// quarter inch that it cannot print on), at 1,200 dots per inch.
QPageLayout print_pdf_layout();
constexpr int kPdfResolution = 1200;

// A PDF printer with that sheet, writing to `path` (for tests that measure what a PDF holds).
void print_setup_pdf(QPrinter& printer, const std::string& path);

// The job drawn as a PDF document in memory on the given sheet and resolution, `copies` times
// over. Empty when it cannot be drawn. Nothing is written: Qt's PDF writer does not say when a
// file's write falls short, so the caller writes the bytes (file_write_replace) and knows.
QByteArray print_pdf_bytes(const PrintJobBuilder& build, const QPageLayout& layout,
                           int resolution, int copies);

// The job into a PDF file on print_pdf_layout, written whole or not at all by
// file_write_replace over the drives given. Needs a QGuiApplication.
FileWriteResult print_pdf_file(const PrintJobBuilder& build, const std::string& path,
                               const std::vector<std::string>& drives, int copies = 1);

}  // namespace halvora::gui
