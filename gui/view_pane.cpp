/*
 * A widget that paints the main window's lower pane from pictures that core functions compute out
 * of the session, the partition list and the pane's size. paintEvent takes its image from
 * draw_surface, which clears one reused RGB32 bitmap and hands it to the drive view, drive map or
 * statistics painter, as the current tab chooses. While scan threads run, the pane reads a cached
 * copy of the partition list, and a 100 ms single-shot timer holds back redraws. Mouse presses
 * pass through click and menu_choice to the core's explore and editor calls with the hooks. hover
 * keeps a long-lived tooltip in step with the pointer.
 */
#include "view_pane.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

#include "app/session.h"
#include "text.h"

namespace halvora::gui {

namespace {

// Stored as the context menu actions' data and matched in menu_choice; a left click goes straight
// to the explore identifier.
constexpr int kMenuExplore = 123;
constexpr int kMenuEditor = 32;

QColor qt_colour(const halvora::ViewRgb& c) { return QColor(c.r, c.g, c.b); }
QColor ramp_qt(halvora::Ramp r, int i) { return qt_colour(halvora::ramp_colour(r, i)); }
QRect rect_of(const halvora::PixelRect& r) { return QRect(r.x, r.y, r.w, r.h); }

// Ten horizontal bands, lightest at the top.
void ten_step(QPainter& p, const QRect& r, halvora::Ramp ramp) {
    for (int i = 0; i < halvora::kRampSteps; ++i) {
        // The bounds come from the full height at each step, so rounding spreads out evenly. For
        // example, with ten steps a height of 25 gives bands of 2 and 3 pixels in turn.
        const int y0 = r.top() + r.height() * i / halvora::kRampSteps;
        const int y1 = r.top() + r.height() * (i + 1) / halvora::kRampSteps;
        // The one-pixel minimum keeps every step visible when the rectangle is shorter than the
        // number of steps.
        p.fillRect(QRect(r.left(), y0, r.width(), std::max(1, y1 - y0)), ramp_qt(ramp, i));
    }
}

void fill_pixels(QImage& image, int x, int y, int w, int h, QRgb colour) {
    // Clipped to the image, so a cell that sticks out over an edge writes only its inside pixels.
    const int x0 = std::max(0, x), x1 = std::min(image.width(), x + w);
    const int y0 = std::max(0, y), y1 = std::min(image.height(), y + h);
    for (int row = y0; row < y1; ++row) {
        // Format_RGB32 stores one QRgb per pixel, so a scan line can be filled as a plain array.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        std::fill(line + x0, line + x1, colour);
    }
}

// Rows 1 to 7 of a ramp, one pixel row each, in a 9 x 7 cell.
void cell_gradient(QImage& image, int x, int y, halvora::Ramp ramp) {
    for (int row = 0; row < 7; ++row)
        fill_pixels(image, x, y + row, 9, 1, ramp_qt(ramp, row + 1).rgb());
}

QRgb rgb_of(const halvora::ViewRgb& c) { return qRgb(c.r, c.g, c.b); }

}  // namespace

ViewPaneWidget::ViewPaneWidget(halvora::Session& s, halvora::MainWindowState& w, QWidget* parent)
    : QWidget(parent), s_(s), w_(w) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    redraw_timer_ = new QTimer(this);
    // Single-shot, so a run of requests during a scan ends in one repaint when the timer fires.
    redraw_timer_->setSingleShot(true);
    redraw_timer_->setInterval(100);
    connect(redraw_timer_, &QTimer::timeout, this, [this] { update(); });
}

void ViewPaneWidget::request_redraw() {
    if (!halvora::scan_threads_busy(s_)) {
        update();
        return;
    }
    // A request that arrives while the timer runs adds nothing. For example, fifty requests within
    // 100 ms give a single paint.
    if (!redraw_timer_->isActive()) redraw_timer_->start();
}

void ViewPaneWidget::set_client_size(int client_width, int pane_height) {
    halvora::view_set_size(pane_, client_width, pane_height);
    update();
}

const halvora::PartitionList& ViewPaneWidget::parts() {
    // A scan rebuilds and extends the list on its own thread; meanwhile the pane shows the list
    // as it was before.
    if (!halvora::scan_threads_busy(s_)) parts_ = s_.partitions;
    // During a scan this returns the last copy made while idle, which is empty if none was made
    // yet.
    return parts_;
}

QImage ViewPaneWidget::draw_surface() {
    // The bitmap is kept from draw to draw: a fresh one of a large window costs more than the
    // drawing itself.
    const QSize size(std::max(1, pane_.width), std::max(1, pane_.height));
    if (surface_.size() != size) surface_ = QImage(size, QImage::Format_RGB32);
    // Re-entry guard: a draw that starts while another is in progress returns the bitmap as it
    // stands and paints nothing.
    if (pane_.drawing) return surface_;
    QImage& image = surface_;
    image.fill(rgb_of(halvora::view_colour::background));
    pane_.drawing = true;
    {
        // The painter lives only inside these braces, so it has ended before the flag is cleared
        // and the image is returned.
        QPainter p(&image);
        switch (w_.tab) {
            case halvora::ViewTab::drive_view: paint_drive_view(p, image); break;
            case halvora::ViewTab::drive_map: paint_map(p, image); break;
            case halvora::ViewTab::statistics: paint_statistics(p); break;
        }
    }
    pane_.drawing = false;
    return image;
}

void ViewPaneWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // WA_OpaquePaintEvent means Qt does not clear the widget, so this fill covers the strip above
    // the surface and anything beyond its size.
    p.fillRect(rect(), Qt::white);
    p.drawImage(kSurfaceX, kSurfaceY, draw_surface());
}

// ---- drive view ----

void ViewPaneWidget::paint_drive_view(QPainter& p, QImage&) {
    const halvora::DriveViewPicture v = halvora::view_drive_picture(s_, parts(), pane_);
    const int wd = pane_.width, hd = pane_.height;
    if (v.no_drive) {
        const QFont font = arial(18, true);
        const QString text = to_qt(v.message);
        const int text_w = QFontMetrics(font).horizontalAdvance(text);
        const int icon = 32, total = icon + 10 + text_w;
        // The icon, a 10-pixel gap and the text are centred as one group. For example, a 600 x 300
        // pane with text 200 wide gives total 242 and a top-left of (179,134).
        const int x = (wd - total) / 2, y = (hd - icon) / 2;
        p.drawPixmap(x, y, style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(icon, icon));
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(x + icon + 10, y, text_w + 2, icon), Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    p.fillRect(rect_of(v.header), qt_colour(halvora::view_colour::header_band));
    p.setPen(Qt::black);
    p.setFont(arial(12, true));
    p.drawText(rect_of(v.header), Qt::AlignCenter, to_qt(v.caption));

    for (const halvora::ViewPanelPicture& panel : v.panels) {
        const QRect r = rect_of(panel.rect);
        ten_step(p, r, panel.ramp);
        const QRect text_box = r.adjusted(5, 3, -5, -4);
        int y = text_box.top();
        auto line = [&](const QString& text, const QFont& font) {
            p.setFont(font);
            // Each line wraps inside the text box, starting where the last one ended; once y
            // passes the bottom, the room's height clamps to zero.
            const QRect room(text_box.left(), y, text_box.width(), std::max(0, text_box.bottom() - y));
            const QRect used = p.boundingRect(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
            p.drawText(room, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
            // y moves by the height the wrapped text really took, plus one pixel of leading.
            y += used.height() + 1;
        };
        p.setPen(Qt::black);
        line(to_qt(panel.title), arial(13, true));
        for (size_t i = 0; i < panel.lines.size(); ++i) {
            const std::string& l = panel.lines[i];
            // Only the line at utf8_line is decoded as UTF-8; every other line goes through the
            // Windows-1252 table.
            line(static_cast<int>(i) == panel.utf8_line ? QString::fromUtf8(l) : to_qt(l), arial(12));
        }
        if (!panel.explore_hint.empty()) {
            // The hint stands at its fixed height only when one is set and it lies below the text
            // already drawn; otherwise it follows the text as one more line, so the two never
            // overlap.
            if (panel.hint_y > 0 && panel.hint_y > y) {
                p.setFont(arial(12, true));
                p.drawText(QRect(r.left(), panel.hint_y, r.width(), 16), Qt::AlignHCenter | Qt::AlignTop,
                           to_qt(panel.explore_hint));
            } else {
                line(to_qt(panel.explore_hint), arial(12, true));
            }
        }
        // A one-pixel line between panels.
        if (r.left() > 0) {
            p.setPen(Qt::black);
            p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        }
    }
    if (v.extended) {
        const QRect band = rect_of(v.extended_band);
        p.fillRect(band, qt_colour(halvora::view_colour::extended));
        p.setPen(Qt::white);
        p.setFont(arial(12, true));
        p.drawText(band, Qt::AlignCenter, to_qt(v.extended_text));
    }
    p.setPen(qt_colour(halvora::view_colour::frame));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so shrinking by
    // one keeps the frame inside v.frame.
    p.drawRect(rect_of(v.frame).adjusted(0, 0, -1, -1));

    p.setFont(arial(12));
    for (const halvora::ViewLegendItem& item : v.legend) {
        const QRect swatch(item.x, item.y, 12, 10);
        if (item.solid) p.fillRect(swatch, qt_colour(item.colour));
        else ten_step(p, swatch, item.ramp);
        p.setPen(Qt::black);
        p.drawRect(swatch.adjusted(0, 0, -1, -1));
        // The text starts 16 pixels right of the swatch (12 wide plus a 4-pixel gap). Its 16-high
        // box starts 3 pixels higher, which puts its middle at y+5, the same as the 10-high
        // swatch's middle.
        p.drawText(QRect(item.x + 16, item.y - 3, wd / 5 - 20, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   to_qt(item.text));
    }
}

// ---- drive map ----

void ViewPaneWidget::paint_map(QPainter& p, QImage& image) {
    const halvora::DriveMapPicture m = halvora::view_map_picture(s_, parts(), pane_);
    halvora::view_publish_block_size(s_, pane_);
    const QRgb deleted = rgb_of(halvora::view_colour::deleted_area);
    const QRgb pass_dark = ramp_qt(halvora::Ramp::pass, 9).rgb();
    // Raw scan-line writes follow, so the painter is ended first and begun again further down on
    // the same image; draw_surface's painter is therefore active again when its scope ends.
    p.end();  // the cells go straight into the image's pixels
    for (int row = 0; row < m.rows; ++row) {
        for (int column = 0; column < m.columns; ++column) {
            // The cells are row-major, m.columns to a row.
            const uint8_t cell = m.cells[static_cast<size_t>(row) * m.columns + column];
            if (cell == halvora::map_empty) continue;
            const int x = m.grid_x + column * halvora::kMapCellWidth;
            const int y = m.grid_y + row * halvora::kMapCellHeight;
            if (cell == halvora::map_deleted) {
                // A deleted cell fills the whole cell, grid positions included; the grid lines
                // drawn afterwards cover its border.
                fill_pixels(image, x, y, halvora::kMapCellWidth, halvora::kMapCellHeight, deleted);
            } else if (cell == halvora::map_scanned) {
                cell_gradient(image, x + 1, y + 1, halvora::Ramp::pass);
            } else {
                // The low four bits choose the ramp, and the map_solid bit picks the flat darkest
                // step instead of the gradient.
                const auto ramp = static_cast<halvora::Ramp>(cell & 0x0F);
                if (cell & halvora::map_solid)
                    fill_pixels(image, x + 1, y + 1, 9, 7, ramp_qt(ramp, 9).rgb());
                else
                    cell_gradient(image, x + 1, y + 1, ramp);
            }
        }
    }
    auto cell_origin = [&](int block) {
        return QPoint(m.grid_x + (block % m.columns) * halvora::kMapCellWidth,
                      m.grid_y + (block / m.columns) * halvora::kMapCellHeight);
    };
    // The scan position and then the highlight are painted over the cells, so the highlight wins
    // when both fall on the same block.
    if (m.scan_block >= 0) {
        const QPoint o = cell_origin(m.scan_block);
        fill_pixels(image, o.x() + 1, o.y() + 1, 9, 7, pass_dark);
    }
    if (m.highlight_block >= 0) {
        const QPoint o = cell_origin(m.highlight_block);
        cell_gradient(image, o.x() + 1, o.y() + 1, halvora::Ramp::highlight);
    }

    const int grid_w = m.columns * halvora::kMapCellWidth, grid_h = m.rows * halvora::kMapCellHeight;
    const QRgb grid = rgb_of(halvora::view_colour::grid);
    for (int r = 0; r <= m.rows; ++r)
        fill_pixels(image, m.grid_x, m.grid_y + r * halvora::kMapCellHeight, grid_w + 1, 1, grid);
    // The loop stops at the image's last row, and columns beyond its width are skipped, so a grid
    // larger than the pane is clipped.
    for (int y = m.grid_y; y <= m.grid_y + grid_h && y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int c = 0; c <= m.columns; ++c) {
            const int x = m.grid_x + c * halvora::kMapCellWidth;
            if (x < image.width()) line[x] = grid;
        }
    }
    p.begin(&image);
    const QColor bracket = qt_colour(halvora::view_colour::bracket);
    for (const halvora::MapBracket& b : m.brackets) {
        const QPoint o = cell_origin(b.block);
        // An opening bracket covers the cell's left grid column and the pixel after it. A closing
        // one covers the last inner column and the next cell's grid column.
        const int x = b.opening ? o.x() : o.x() + halvora::kMapCellWidth - 1;
        p.fillRect(QRect(x, o.y(), 2, halvora::kMapCellHeight), bracket);
    }

    const QFont font = arial(11);
    p.setFont(font);
    const QFontMetrics fm(font);
    for (const halvora::ViewLegendItem& item : m.legend) {
        const QString text = to_qt(item.text);
        int x = item.x;
        // An empty-cell item is set against the right edge: 6 pixels of margin, then 10 of swatch
        // and a 4-pixel gap (14), then the text.
        if (item.empty) x = pane_.width - 6 - 14 - fm.horizontalAdvance(text);
        if (!item.text_only) {
            const QRect swatch(x, item.y, 10, 8);
            if (item.empty) {
                p.setPen(Qt::black);
                p.drawRect(swatch);
            } else if (item.solid) {
                p.fillRect(swatch, qt_colour(item.colour));
            } else {
                for (int row = 0; row < 8; ++row)
                    p.fillRect(QRect(x, item.y + row, 10, 1), ramp_qt(item.ramp, row + 1));
            }
            x += 14;
        }
        p.setPen(Qt::black);
        // The baseline sits at the swatch's bottom edge, item.y + 8.
        p.drawText(QPoint(x, item.y + 8), text);
    }
}

// ---- statistics ----

std::vector<ViewPaneWidget::HeadingText> ViewPaneWidget::statistics_headings() {
    return statistics_headings(halvora::view_statistics_picture(s_, parts(), pane_));
}

std::vector<ViewPaneWidget::HeadingText> ViewPaneWidget::statistics_headings(
    const halvora::StatisticsPicture& st) const {
    std::vector<HeadingText> out;
    const std::vector<int>& cx = st.column_x;
    // Headings need at least the label column and the two "Before" columns, which is four bounds;
    // "After" needs six.
    if (cx.size() < 4) return out;
    out.push_back({QStringLiteral("Before"), arial(12, true), QRect(cx[1], 0, cx[3] - cx[1], halvora::kViewHeaderBand)});
    if (st.after && cx.size() >= 6)
        out.push_back({QStringLiteral("After"), arial(12, true), QRect(cx[3], 0, cx[5] - cx[3], halvora::kViewHeaderBand)});
    // Between the table's top line and the first row's line, both excluded.
    const int top = st.table_top + 1, bottom = halvora::kStatRowTop - 1;
    // The subheadings alternate across the columns, odd ones "Number" and even ones "%". For
    // example, six bounds give Number, %, Number, %.
    for (size_t c = 1; c + 1 < cx.size(); ++c)
        out.push_back({c % 2 ? QStringLiteral("Number") : QStringLiteral("%"), arial(11, true),
                       QRect(cx[c] + 1, top, cx[c + 1] - cx[c] - 1, bottom - top + 1)});
    return out;
}

void ViewPaneWidget::paint_statistics(QPainter& p) {
    const halvora::StatisticsPicture st = halvora::view_statistics_picture(s_, parts(), pane_);
    p.fillRect(rect_of(st.header), qt_colour(halvora::view_colour::header_band));
    const std::vector<int>& cx = st.column_x;
    const int top = st.table_top;
    const int rows_top = halvora::kStatRowTop, rh = halvora::kStatRowHeight;
    const int bottom = rows_top + static_cast<int>(st.rows.size()) * rh;

    p.setPen(Qt::black);
    for (const HeadingText& h : statistics_headings(st)) {
        // The letters, not the line's full height, are centred: the row between the lines is
        // lower than the type's ascent and descent together.
        p.setFont(h.font);
        const QFontMetrics fm(h.font);
        const QRect ink = fm.tightBoundingRect(h.text);
        const int x = h.room.x() + (h.room.width() - fm.horizontalAdvance(h.text)) / 2;
        // ink.top() is negative, since the ink lies above the baseline, so subtracting it brings
        // the ink's top down to the centred spot. For example, a room 15 high with ink 9 high
        // whose top is -9 gives a baseline 12 below the room's top.
        const int baseline = h.room.y() + (h.room.height() - ink.height()) / 2 - ink.top();
        p.drawText(x, baseline, h.text);
    }
    p.setFont(arial(12, true));
    // The caption is right-aligned in the header band, from 10 pixels past the last column line to
    // 4 pixels short of the pane's right edge.
    p.drawText(QRect(cx.back() + 10, 0, std::max(0, pane_.width - cx.back() - 14), halvora::kViewHeaderBand),
               Qt::AlignRight | Qt::AlignVCenter, to_qt(st.caption));

    p.setFont(arial(12));
    for (size_t i = 0; i < st.rows.size(); ++i) {
        const halvora::StatisticsRow& row = st.rows[i];
        const int y = rows_top + static_cast<int>(i) * rh;
        p.drawText(QRect(cx[0] + 4, y, cx[1] - cx[0] - 6, rh), Qt::AlignLeft | Qt::AlignVCenter,
                   to_qt(row.label));
        const std::string* cells[] = {&row.before_number, &row.before_percent, &row.after_number,
                                      &row.after_percent};
        // At most four value columns are drawn, and fewer when the bounds run out. With only four
        // bounds, the "After" cells are not drawn.
        for (size_t c = 1; c + 1 < cx.size() && c <= 4; ++c)
            p.drawText(QRect(cx[c], y, cx[c + 1] - cx[c], rh), Qt::AlignCenter, to_qt(*cells[c - 1]));
    }
    p.setPen(qt_colour(halvora::view_colour::table_line));
    // One line at the top of each row and one under the last row: rows + 1 in all.
    for (int y = rows_top; y <= bottom; y += rh) p.drawLine(cx.front(), y, cx.back(), y);
    // The table's top line lies above rows_top, with the heading rows between them, so it is drawn
    // on its own.
    p.drawLine(cx.front(), top, cx.back(), top);
    for (int x : cx) p.drawLine(x, top, x, bottom);

    if (st.pie_diameter <= 0) return;
    p.setRenderHint(QPainter::Antialiasing);
    const int d = st.pie_diameter;
    const QRectF outer(st.pie_x - d / 2.0, st.pie_y - d / 2.0, d, d);
    auto ring = [&](int k) {
        // Each ring is d/16 smaller on every side. For example, a diameter of 160 shrinks by 10
        // pixels per ring.
        const double inset = k * d / 16.0;
        return outer.adjusted(inset, inset, -inset, -inset);
    };
    p.setPen(Qt::NoPen);
    for (int k = 0; k < halvora::kPieRings; ++k) {
        // The outermost ellipse takes step 9, and each smaller one, painted on top, takes a
        // lighter step, which leaves concentric bands.
        p.setBrush(ramp_qt(st.pie_ramp, 9 - k));
        p.drawEllipse(ring(k));
    }
    for (const halvora::PieSlice& slice : st.slices) {
        // Qt counts anticlockwise from three o'clock in sixteenths of a degree.
        const int start = static_cast<int>(std::lround((90.0 - slice.start_degrees) * 16));
        const int span = -static_cast<int>(std::lround(slice.span_degrees * 16));
        p.setPen(Qt::NoPen);
        for (int k = 0; k < halvora::kPieRings; ++k) {
            p.setBrush(ramp_qt(slice.ramp, 9 - k));
            // A whole circle is drawn as ellipses, so its black outline shows no radius line.
            if (slice.span_degrees >= 360.0) p.drawEllipse(ring(k));
            else p.drawPie(ring(k), start, span);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::black);
        if (slice.span_degrees >= 360.0) p.drawEllipse(outer);
        else p.drawPie(outer, start, span);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(qt_colour(halvora::view_colour::pie_outline));
    // The outer outline is drawn last, over the edges of the slices.
    p.drawEllipse(outer);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    p.setFont(arial(13, true));
    p.drawText(rect_of(st.health_rect), Qt::AlignHCenter | Qt::AlignTop, to_qt(st.health));
}

// ---- hover and clicks ----

void ViewPaneWidget::hide_tip() {
    if (tip_shown_) QToolTip::hideText();
    tip_shown_ = false;
}

void ViewPaneWidget::hover(const QPoint& global) {
    if (!isVisible()) return;
    // A question or a dialog is over the window: a tip of what lies under it would stand on top.
    if (QApplication::activeModalWidget()) {
        hide_tip();
        return;
    }
    // Converted from global coordinates to the surface's own, the same coordinates that click
    // uses.
    const QPoint local = mapFromGlobal(global) - QPoint(kSurfaceX, kSurfaceY);
    const std::optional<halvora::ViewTip> tip = halvora::view_hover(
        s_, parts(), pane_, w_.tab, local.x(), local.y(), w_.popup_open || QApplication::activePopupWidget());
    // No answer leaves the tip as it is; an answer with show false hides it.
    if (!tip) return;
    if (!tip->show) {
        hide_tip();
        return;
    }
    const QString text = to_qt(tip->text);
    // The same text at the same position is not shown again, which avoids flicker; if the pointer
    // moves, the tip is shown again even with the same text.
    if (tip_shown_ && text == tip_ && global == tip_at_) return;
    tip_ = text;
    tip_at_ = global;
    tip_shown_ = true;
    w_.view_tip = tip->text;
    // Shown below and to the right of the pointer, with a timeout of one hour (3,600,000 ms), so
    // it stays until hide_tip or a new text replaces it.
    QToolTip::showText(global + QPoint(12, 16), text, this, QRect(), 60 * 60 * 1000);
}

void ViewPaneWidget::mousePressEvent(QMouseEvent* e) {
    click(e->position().toPoint() - QPoint(kSurfaceX, kSurfaceY), e->button());
}

void ViewPaneWidget::click(const QPoint& at, Qt::MouseButton button) {
    // No click is taken while a message from an earlier click or any modal in the session is open,
    // so explore calls never nest.
    if (message_open_ || s_.main.modal_open.load()) return;
    if (!halvora::view_click_accepted(pane_, w_.tab, parts(), at.x(), at.y())) return;
    // The panel is found from the x position alone.
    const std::optional<size_t> entry = halvora::view_panel_at(pane_, at.x());
    if (!entry) return;
    if (button == Qt::LeftButton) {
        menu_choice(kMenuExplore, *entry);
        return;
    }
    if (button != Qt::RightButton) return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("drive_view_menu"));
    menu.addAction(QStringLiteral("Explore Drive"))->setData(kMenuExplore);
    QAction* editor = menu.addAction(QStringLiteral("Open Editor"));
    editor->setData(kMenuEditor);
    editor->setEnabled(halvora::view_editor_available(s_, hooks));
    // The flag stays set while menu.exec runs its own event loop, so hover holds back tips over
    // the open menu.
    w_.popup_open = true;
    // The menu opens under the mouse, where the tip stands.
    hide_tip();
    QAction* chosen = menu.exec(mapToGlobal(at + QPoint(kSurfaceX, kSurfaceY)));
    w_.popup_open = false;
    // A menu closed without a choice returns null, and nothing happens.
    if (chosen) menu_choice(chosen->data().toInt(), *entry);
}

void ViewPaneWidget::menu_choice(int id, size_t entry) {
    if (id == kMenuEditor) {
        // Checked again because menu_choice is public and can be called without the menu's
        // disabled item.
        if (halvora::view_editor_available(s_, hooks)) hooks.open_editor(entry);
        return;
    }
    if (id != kMenuExplore) return;
    // Copied: a message's event loop may repaint the pane, which refreshes the list.
    const halvora::PartitionList list = parts();
    // The flag makes click ignore presses while the message is open, and the signal lets the main
    // window grey Close.
    message_open_ = true;
    emit message_open(true);
    halvora::view_explore(s_, list, entry, hooks);
    message_open_ = false;
    emit message_open(false);
}

}  // namespace halvora::gui
