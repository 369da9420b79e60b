#include "qt_print.h"

#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <memory>

#include "text.h"

namespace halvora::gui {

namespace {

// The printer's default font is a device font of fixed pitch on most printers; the plain
// listings rely on it, since the drive properties line their columns up with blanks.
QFont font_of(const PrintFont& f) {
    if (f.height <= 0 || f.fixed) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (f.height > 0) fixed.setPixelSize(f.height);
        else fixed.setPointSize(10);
        return fixed;
    }
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(f.height);
    font.setBold(f.bold);
    return font;
}

QColor colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Lines of a hundred-and-fiftieth of an inch: a printer's one dot is too fine to see.
void draw_page(QPainter& p, const PrintPage& page, const PrintMetrics& m, int thin) {
    for (const PrintBox& b : page.boxes) {
        p.setPen(b.framed ? QPen(QBrush(colour(b.frame_rgb)), thin) : QPen(Qt::NoPen));
        p.setBrush(b.filled ? QBrush(colour(b.fill_rgb)) : QBrush(Qt::NoBrush));
        p.drawRect(b.x, b.y, b.width, b.height);
    }
    for (const PrintPie& pie : page.pies) {
        p.setPen(pie.outlined ? QPen(QBrush(colour(pie.outline_rgb)), thin) : QPen(Qt::NoPen));
        p.setBrush(pie.filled ? QBrush(colour(pie.fill_rgb)) : QBrush(Qt::NoBrush));
        const QRect square(pie.x, pie.y, pie.diameter, pie.diameter);
        if (pie.span_degrees >= 360.0) {
            p.drawEllipse(square);
        } else {
            // Qt counts from three o'clock, anticlockwise, in sixteenths of a degree.
            p.drawPie(square, static_cast<int>((90.0 - pie.start_degrees) * 16.0),
                      static_cast<int>(-pie.span_degrees * 16.0));
        }
    }
    p.setBrush(Qt::NoBrush);
    for (const PrintLine& l : page.lines) {
        p.setPen(QPen(QBrush(colour(l.rgb)), thin));
        p.drawLine(l.x1, l.y1, l.x2, l.y2);
    }
    p.setPen(QPen(Qt::black));
    for (const PrintText& t : page.texts) {
        p.setFont(font_of(t.font));
        const int height = m.line_height(t.font);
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

PrintGeometry print_geometry(const QPrinter& printer) {
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const QRect page = printer.pageRect(QPrinter::DevicePixel).toRect();
    return PrintGeometry{paper.width(), paper.height(), std::max(0, page.left() - paper.left()),
                         std::max(0, page.top() - paper.top())};
}

PrintMetrics print_metrics(QPrinter& printer) {
    PrintMetrics m;
    QPrinter* device = &printer;
    m.line_height = [device](const PrintFont& f) {
        const QFontMetrics fm(font_of(f), device);
        return fm.height() + std::max(0, fm.leading());
    };
    m.text_width = [device](const PrintFont& f, const std::string& text) {
        return QFontMetrics(font_of(f), device).horizontalAdvance(to_qt(text));
    };
    return m;
}

bool print_job(QPrinter& printer, const PrintJobBuilder& build, int copies) {
    if (!build) return false;
    const PrintMetrics metrics = print_metrics(printer);
    const PrintJob job = build(print_geometry(printer), metrics);
    printer.setDocName(to_qt(job.name));
    // The copies are drawn here, each from a new page, so a printer that cannot make copies
    // of its own still gets them all.
    printer.setCopyCount(1);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    bool first = true;
    for (const PrintPage* page : print_job_sequence(job, copies)) {
        if (!first && !printer.newPage()) {
            painter.end();
            return false;
        }
        first = false;
        draw_page(painter, *page, metrics, std::max(1, printer.resolution() / 150));
    }
    return painter.end();
}

void print_setup_pdf(QPrinter& printer, const std::string& path) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromLocal8Bit(path.c_str()));
    printer.setResolution(1200);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(6.35, 6.35, 6.35, 6.35), QPageLayout::Millimeter));
}

bool print_job_whole(QPrinter& printer, const PrintJobBuilder& build, int copies) {
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty())
        return print_job(printer, build, copies);
    // Drawn into a file of its own beside the target and renamed over it once complete, so the
    // chosen name never holds half a document.
    const std::string path = target.toLocal8Bit().toStdString();
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    ::close(fd);
    printer.setOutputFileName(QString::fromLocal8Bit(temp.c_str()));
    const bool done = print_job(printer, build, copies);
    printer.setOutputFileName(target);
    if (done && ::rename(temp.c_str(), path.c_str()) == 0) {
        // mkstemp made the file private; a document is as readable as any file the user saves.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(path.c_str(), 0666 & ~mask);
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

bool print_pdf_file(const PrintJobBuilder& build, const std::string& path, int copies) {
    if (!build || path.empty()) return false;
    QPrinter printer(QPrinter::HighResolution);
    print_setup_pdf(printer, path);
    return print_job_whole(printer, build, copies);
}

}  // namespace halvora::gui
