#include "print_dialog.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrintDialog>

#include "app/session.h"
#include "platform/file_write.h"
#include "qt_print.h"
#include "structures/properties.h"
#include "ui/ui.h"

namespace halvora::gui {

std::function<bool(QPrinter&)>& print_dialog_hook() {
    static std::function<bool(QPrinter&)> hook;
    return hook;
}

bool print_with_dialog(QWidget* owner, halvora::Session& s, const PrintJobBuilder& build) {
    if (!build) return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(1);
    bool accepted = false;
    if (print_dialog_hook()) {
        accepted = print_dialog_hook()(printer);
    } else {
        QPrintDialog dialog(&printer, owner);
        dialog.setObjectName(QStringLiteral("print_dialog"));
        // The print-to-file choice stays: it is how a machine without a printer makes a PDF.
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
        dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted) return false;
    // A PDF has no unprintable edge, and every page's margins are taken from that edge: give it
    // the edge of an ordinary printer so the text does not start at the paper's rim.
    if (printer.outputFormat() == QPrinter::PdfFormat &&
        printer.pageLayout().margins(QPageLayout::Millimeter).isNull())
        printer.setPageMargins(QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter);
    const int copies = std::max(1, printer.copyCount());
    const std::string file = printer.outputFormat() == QPrinter::PdfFormat
                                 ? printer.outputFileName().toLocal8Bit().toStdString()
                                 : std::string();
    if (file.empty()) {
        if (print_job(printer, build, copies)) return true;
        ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning);
        return false;
    }
    // A PDF is drawn in memory and written whole or not at all, never over a drive.
    if (!session_output_allowed(s, file)) return false;
    const QByteArray pdf = print_pdf_bytes(build, printer.pageLayout(), printer.resolution(), copies);
    const FileWriteResult r =
        pdf.isEmpty() ? FileWriteResult::not_created
                      : file_write_replace(file, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
                                           session_drive_paths(s));
    if (r == FileWriteResult::written) return true;
    if (r == FileWriteResult::refused && !session_output_allowed(s, file)) return false;
    ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning);
    return false;
}

bool print_statistics(QWidget* owner, halvora::Session& s) {
    return print_with_dialog(owner, s, print_statistics_job(s));
}

bool print_results(QWidget* owner, halvora::Session& s) {
    return print_with_dialog(owner, s, print_results_job(s));
}

bool print_log(QWidget* owner, halvora::Session& s) {
    const PrintJobBuilder job = print_log_job(s);
    return job && print_with_dialog(owner, s, job);
}

bool print_drive_properties(QWidget* owner, halvora::Session& s, const halvora::DriveProperties& p) {
    return print_with_dialog(owner, s, print_properties_job(p.text));
}

}  // namespace halvora::gui
