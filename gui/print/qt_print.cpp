/*
 * Paints a laid-out PrintJob on a Qt paged device, either a QPrinter or a QPdfWriter writing into
 * memory. Each entry point measures fonts on the target device with metrics_on and passes the
 * sheet geometry and those metrics to the builder. draw_job then paints the pages in the order
 * print_job_sequence gives, with a new page between them. draw_page paints boxes, then pies, then
 * lines, then text, so text lies over fills. The PDF path returns bytes and leaves the writing to
 * file_write_replace.
 */
#include "qt_print.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>

#include <algorithm>
#include <memory>

#include "text.h"

namespace halvora::gui {

namespace {

// The printer's default font is a device font of fixed pitch on most printers; the plain
// listings rely on it, since the drive properties line their columns up with blanks.
QFont font_of(const PrintFont& f) {
    // A height of zero or less falls back to the system fixed font at 10 points; a fixed font with
    // a height keeps that pixel height.
    if (f.height <= 0 || f.fixed) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (f.height > 0) fixed.setPixelSize(f.height);
        else fixed.setPointSize(10);
        return fixed;
    }
    // Proportional text is Arial at a pixel size in device units, so the same height is a smaller
    // glyph on a 1200 dpi sheet than on a 300 dpi one.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(f.height);
    font.setBold(f.bold);
    return font;
}

// Unpacks 0xRRGGBB; 0x336699 gives (51, 102, 153), and the top byte is ignored.
QColor colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Lines of a hundred-and-fiftieth of an inch: a printer's one dot is too fine to see.
void draw_page(QPainter& p, const PrintPage& page, const PrintMetrics& m, int thin) {
    // Frames use the thin pen from draw_job, and unframed or unfilled boxes get no pen or no brush
    // rather than a default.
    for (const PrintBox& b : page.boxes) {
        p.setPen(b.framed ? QPen(QBrush(colour(b.frame_rgb)), thin) : QPen(Qt::NoPen));
        p.setBrush(b.filled ? QBrush(colour(b.fill_rgb)) : QBrush(Qt::NoBrush));
        p.drawRect(b.x, b.y, b.width, b.height);
    }
    for (const PrintPie& pie : page.pies) {
        p.setPen(pie.outlined ? QPen(QBrush(colour(pie.outline_rgb)), thin) : QPen(Qt::NoPen));
        p.setBrush(pie.filled ? QBrush(colour(pie.fill_rgb)) : QBrush(Qt::NoBrush));
        const QRect square(pie.x, pie.y, pie.diameter, pie.diameter);
        // A full turn is drawn as an ellipse, with no radius lines. Otherwise start_degrees counts
        // clockwise from twelve o'clock: a start of 0 and span of 90 give Qt 1440 and -1440, the
        // quarter from twelve to three.
        if (pie.span_degrees >= 360.0) {
            p.drawEllipse(square);
        } else {
            // Qt counts from three o'clock, anticlockwise, in sixteenths of a degree.
            p.drawPie(square, static_cast<int>((90.0 - pie.start_degrees) * 16.0),
                      static_cast<int>(-pie.span_degrees * 16.0));
        }
    }
    // Clears the last pie's brush so it does not carry over to later drawing.
    p.setBrush(Qt::NoBrush);
    for (const PrintLine& l : page.lines) {
        p.setPen(QPen(QBrush(colour(l.rgb)), thin));
        p.drawLine(l.x1, l.y1, l.x2, l.y2);
    }
    p.setPen(QPen(Qt::black));
    for (const PrintText& t : page.texts) {
        p.setFont(font_of(t.font));
        // The text rectangle is one measured line tall, so top alignment places the baseline the
        // same way the layout measured it.
        const int height = m.line_height(t.font);
        // With a right edge past x, text is clipped at clip_right. Otherwise a one-pixel rectangle
        // with TextDontClip lets it run on to the right unclipped.
        if (t.clip_right > t.x) {
            p.drawText(QRect(t.x, t.y, t.clip_right - t.x, height),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, to_qt(t.text));
        } else {
            p.drawText(QRect(t.x, t.y, 1, height),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                       to_qt(t.text));
        }
    }
}

}  // namespace

// The paper size in device pixels and the offset of the printable area from the paper's corner,
// clamped at zero. For example, a quarter-inch edge at 1200 dpi gives 300.
PrintGeometry print_geometry(const QPrinter& printer) {
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const QRect page = printer.pageRect(QPrinter::DevicePixel).toRect();
    return PrintGeometry{paper.width(), paper.height(), std::max(0, page.left() - paper.left()),
                         std::max(0, page.top() - paper.top()), printer.resolution()};
}

namespace {

// Line height is the font height plus any positive leading; negative leading is ignored. Both
// functions hold the device pointer, so they are valid only while that device exists.
PrintMetrics metrics_on(QPaintDevice* device) {
    PrintMetrics m;
    m.line_height = [device](const PrintFont& f) {
        const QFontMetrics fm(font_of(f), device);
        return fm.height() + std::max(0, fm.leading());
    };
    m.text_width = [device](const PrintFont& f, const std::string& text) {
        return QFontMetrics(font_of(f), device).horizontalAdvance(to_qt(text));
    };
    return m;
}

// Every page of the job, copy after copy, each copy from a new page.
bool draw_job(QPagedPaintDevice& device, int resolution, const PrintJob& job,
              const PrintMetrics& metrics, int copies) {
    QPainter painter;
    // A device that cannot be painted on fails the whole job before any page is drawn.
    if (!painter.begin(&device)) return false;
    bool first = true;
    for (const PrintPage* page : print_job_sequence(job, copies)) {
        // The device already starts on a page, so newPage comes only before the second and later
        // pages; a failed newPage ends the painter and fails the job.
        if (!first && !device.newPage()) {
            painter.end();
            return false;
        }
        first = false;
        // The pen is resolution / 150 pixels wide, at least 1: 1200 dpi gives 8, 600 gives 4, and
        // anything under 300 gives 1.
        draw_page(painter, *page, metrics, std::max(1, resolution / 150));
    }
    return painter.end();
}

}  // namespace

PrintMetrics print_metrics(QPrinter& printer) { return metrics_on(&printer); }

bool print_job(QPrinter& printer, const PrintJobBuilder& build, int copies) {
    // An empty builder fails without touching the printer.
    if (!build) return false;
    const PrintMetrics metrics = print_metrics(printer);
    const PrintJob job = build(print_geometry(printer), metrics);
    printer.setDocName(to_qt(job.name));
    // The copies are drawn here, each from a new page, so a printer that cannot make copies
    // of its own still gets them all.
    printer.setCopyCount(1);
    // `copies` comes from the caller, which takes it from the printer's count before this reset.
    return draw_job(printer, printer.resolution(), job, metrics, copies);
}

// A4 portrait with 6.35 mm margins, a quarter inch on each side.
QPageLayout print_pdf_layout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter);
}

void print_setup_pdf(QPrinter& printer, const std::string& path) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The path is taken as text in the local 8-bit encoding.
    printer.setOutputFileName(QString::fromLocal8Bit(path.c_str()));
    printer.setResolution(kPdfResolution);
    printer.setPageLayout(print_pdf_layout());
}

QByteArray print_pdf_bytes(const PrintJobBuilder& build, const QPageLayout& layout,
                           int resolution, int copies) {
    // An empty builder and a buffer that will not open both give an empty array, which callers
    // treat as failure.
    if (!build) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    bool drawn = false;
    {
        // The writer lives in its own scope, so it is gone before the buffer is closed and the
        // bytes are returned.
        QPdfWriter writer(&buffer);
        writer.setResolution(resolution);
        // A layout the writer refuses ends with nothing drawn and an empty result.
        if (!writer.setPageLayout(layout)) return {};
        // The same sheet as a PDF printer reports for this layout: the paper, and the corner
        // the painter starts at.
        const QRect paper = layout.fullRectPixels(resolution);
        const QRect page = layout.paintRectPixels(resolution);
        // The full rectangle starts at zero, so the paint rectangle's corner is the margin itself:
        // 6.35 mm at 1200 dpi is 300 pixels.
        const PrintGeometry geometry{paper.width(), paper.height(), std::max(0, page.left()),
                                     std::max(0, page.top()), resolution};
        const PrintMetrics metrics = metrics_on(&writer);
        const PrintJob job = build(geometry, metrics);
        writer.setTitle(to_qt(job.name));
        drawn = draw_job(writer, resolution, job, metrics, copies);
    }
    buffer.close();
    // A failed draw returns an empty array even if the buffer holds part of a document.
    return drawn ? bytes : QByteArray();
}

FileWriteResult print_pdf_file(const PrintJobBuilder& build, const std::string& path,
                               const std::vector<std::string>& drives, int copies) {
    // A missing builder, an empty path or a PDF that could not be drawn all report not_created
    // before anything is written.
    if (!build || path.empty()) return FileWriteResult::not_created;
    const QByteArray pdf = print_pdf_bytes(build, print_pdf_layout(), kPdfResolution, copies);
    if (pdf.isEmpty()) return FileWriteResult::not_created;
    return file_write_replace(path, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
                              drives);
}

}  // namespace halvora::gui
