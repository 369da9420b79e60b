/*
 * Draws the results list as a scroll area whose vertical scroll bar counts rows, not pixels.
 * paintEvent draws only the rows the viewport can show; it reads result items under the session's
 * results lock and maps each visible row through view_ to an item index. The session's results_*
 * functions decide what a row shows, its colour and what a click does; this widget turns their
 * answers into painting, scroll positions and signals. current_ is the highlighted row in view
 * order, or -1. refresh has to follow any change to the results or the filter, so that count_ and
 * the scroll range stay in step.
 */
#include "results_list.h"

#include <QContextMenuEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <array>
#include <mutex>

#include "app/session.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {
namespace {

// Reads 0xRRGGBB and ignores the top byte; 0x1E9628 gives (30, 150, 40).
QColor colour_of(uint32_t rgb) {
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// Side in pixels of the square severity icons and of the tick box. The marks in draw_icon use
// fixed coordinates, so changing these sizes does not scale them.
constexpr int kIconSize = 26;
constexpr int kTickSize = 16;

// The severity icons, drawn once: a coloured disc or shield with its mark.
QPixmap draw_icon(ResultIcon icon) {
    QPixmap pm(kIconSize, kIconSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The 1.5 inset leaves room for the 1-pixel outline, so the disc is not clipped at the pixmap
    // edge.
    const QRectF disc(1.5, 1.5, kIconSize - 3, kIconSize - 3);
    auto ball = [&](QColor light, QColor dark) {
        // The gradient centre sits 4 pixels up and left of the disc centre, which gives the ball a
        // highlight.
        QRadialGradient g(disc.center() - QPointF(4, 4), kIconSize * 0.7);
        g.setColorAt(0, light);
        g.setColorAt(1, dark);
        p.setPen(QPen(dark.darker(140), 1));
        p.setBrush(g);
        p.drawEllipse(disc);
    };
    QPen mark(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    auto tick = [&]() {
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        // The brush is cleared so the three-point polyline is not filled in as a triangle.
        p.drawPolyline(QPolygonF({QPointF(7, 13.5), QPointF(11.5, 18), QPointF(19, 8.5)}));
    };
    auto cross = [&]() {
        p.setPen(mark);
        p.drawLine(QPointF(8.5, 8.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 8.5), QPointF(8.5, 17.5));
    };
    auto bang = [&](QColor c) {
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13, 8), QPointF(13, 15));
        p.drawPoint(QPointF(13, 19.5));
    };
    switch (icon) {
        case ResultIcon::pass:
            ball(QColor(150, 235, 150), QColor(30, 150, 40));
            tick();
            break;
        case ResultIcon::minor:
            ball(QColor(170, 190, 255), QColor(40, 70, 190));
            bang(Qt::white);
            break;
        case ResultIcon::moderate: {
            // The triangle reaches the full icon height; its mark is dark on yellow rather than
            // white.
            QPolygonF tri({QPointF(13, 2), QPointF(24.5, 23.5), QPointF(1.5, 23.5)});
            QLinearGradient g(0, 0, 0, kIconSize);
            g.setColorAt(0, QColor(255, 236, 120));
            g.setColorAt(1, QColor(230, 170, 0));
            p.setPen(QPen(QColor(150, 100, 0), 1));
            p.setBrush(g);
            p.drawPolygon(tri);
            p.setPen(QPen(QColor(60, 40, 0), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(13, 9.5), QPointF(13, 16));
            p.drawPoint(QPointF(13, 20));
            break;
        }
        case ResultIcon::major:
            ball(QColor(255, 150, 140), QColor(190, 20, 20));
            cross();
            break;
        case ResultIcon::bad_block: {
            // A damaged block: a dark red square split by a crack.
            QLinearGradient g(0, 0, 0, kIconSize);
            g.setColorAt(0, QColor(200, 40, 40));
            g.setColorAt(1, QColor(110, 0, 0));
            p.setPen(QPen(QColor(70, 0, 0), 1));
            p.setBrush(g);
            p.drawRoundedRect(QRectF(2.5, 2.5, 21, 21), 3, 3);
            p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({QPointF(12, 3.5), QPointF(15, 10), QPointF(10, 14),
                                      QPointF(14, 19), QPointF(12, 22.5)}));
            break;
        }
        case ResultIcon::repaired:
            ball(QColor(140, 230, 210), QColor(0, 130, 110));
            tick();
            p.setPen(QPen(Qt::white, 1.5));
            // Qt measures arcs in sixteenths of a degree: this arc starts at 30° and sweeps 120°
            // counter-clockwise over the top of the disc.
            p.drawArc(QRectF(4, 4, 18, 18), 30 * 16, 120 * 16);
            break;
        case ResultIcon::repair_failed:
            ball(QColor(255, 210, 120), QColor(220, 110, 0));
            cross();
            break;
    }
    return pm;
}

// Built once, on the first call. The index is the enum's numeric value, so the order of the
// drawings here has to follow the order of ResultIcon's values.
const QPixmap& icon_pixmap(ResultIcon icon) {
    static const std::array<QPixmap, 7> icons = {
        draw_icon(ResultIcon::pass),      draw_icon(ResultIcon::minor),
        draw_icon(ResultIcon::moderate),  draw_icon(ResultIcon::major),
        draw_icon(ResultIcon::bad_block), draw_icon(ResultIcon::repaired),
        draw_icon(ResultIcon::repair_failed)};
    return icons[static_cast<size_t>(icon)];
}

QPixmap draw_tick_box(bool ticked) {
    QPixmap pm(kTickSize, kTickSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(QColor(28, 81, 128), 1));
    QLinearGradient g(0, 0, kTickSize, kTickSize);
    g.setColorAt(0, QColor(220, 220, 215));
    g.setColorAt(1, Qt::white);
    p.setBrush(g);
    // With a 1-pixel pen, a 15-pixel rect covers the full 16-pixel pixmap.
    p.drawRect(0, 0, kTickSize - 1, kTickSize - 1);
    if (ticked) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(33, 161, 33), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4, 8), QPointF(7, 11), QPointF(12, 4.5)}));
    }
    return pm;
}

const QPixmap& tick_pixmap(bool ticked) {
    // Both states are drawn once and then shared.
    static const QPixmap on = draw_tick_box(true), off = draw_tick_box(false);
    return ticked ? on : off;
}

}  // namespace

// Rows always fit the column, so the horizontal bar is off. A single step of 1 makes an arrow
// click scroll one row. Painting follows the scroll value rather than shifted pixels, so each
// value change repaints the viewport.
ResultsList::ResultsList(halvora::Session& s, QWidget* parent) : QAbstractScrollArea(parent), s_(s) {
    setObjectName(QStringLiteral("c1013"));
    accessible_set(this, QStringLiteral("Results"), QStringLiteral("Diagnostic results"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills its own white background.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
    refresh();
}

void ResultsList::refresh() {
    // The view is rebuilt from the session. The highlight is kept only while still in range: with
    // 10 rows and row 9 current, a filter leaving 5 rows resets it to -1.
    count_ = static_cast<int>(results_view_refresh(s_, view_));
    if (current_ >= count_) current_ = -1;
    update_scroll_range();
    viewport()->update();
}

int ResultsList::row_count() const { return count_; }

void ResultsList::set_filter(halvora::ResultsFilter f) {
    results_set_filter(s_, f);
    // The highlight is cleared before the rows change under it.
    current_ = -1;
    refresh();
}

void ResultsList::set_current_row(int row) {
    // Out-of-range rows are ignored, so Down on the last row does nothing.
    if (row < 0 || row >= count_) return;
    if (row == current_) return;
    current_ = row;
    // highlighted_changed is emitted only when the session reports that the selection changed.
    if (results_select_row(s_, view_, static_cast<size_t>(row))) emit highlighted_changed();
    // Keep the selected row in sight.
    const int first = verticalScrollBar()->value();
    // With a 300-pixel viewport and 60-pixel rows, visible is 5. From the top, row 7 scrolls the
    // bar to 3, showing rows 3 to 7 with 7 at the bottom.
    const int visible = std::max(1, viewport()->height() / kResultsRowHeight);
    if (row < first) verticalScrollBar()->setValue(row);
    else if (row >= first + visible) verticalScrollBar()->setValue(row - visible + 1);
    viewport()->update();
}

QPoint ResultsList::row_origin(int row) const {
    // The result is negative or beyond the viewport for rows scrolled out of sight.
    return QPoint(0, (row - verticalScrollBar()->value()) * kResultsRowHeight);
}

int ResultsList::column_width() const {
    // The main window makes the list 175 pixels narrower than itself and the column 180, so
    // the column is 5 pixels narrower than the list; it never reaches under the scroll bar.
    return std::max(0, std::min(width() - (kResultsColumnInset - 175), viewport()->width()));
}

void ResultsList::update_scroll_range() {
    // The largest value is count_ - visible, so the last page is full: 12 rows with 5 visible give
    // 0 to 7; fewer rows than visible give 0 to 0.
    const int visible = std::max(1, viewport()->height() / kResultsRowHeight);
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(visible);
    bar->setRange(0, std::max(0, count_ - visible));
}

void ResultsList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A new height changes how many rows fit, so the range is worked out again.
    update_scroll_range();
}

void ResultsList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
    const int first = verticalScrollBar()->value();
    // One extra row covers the partly shown row at the bottom; draw_rows stops at count_.
    const int visible = viewport()->height() / kResultsRowHeight + 1;
    draw_rows(p, first, visible);
}

void ResultsList::draw_rows(QPainter& p, int first, int count) {
    // The lock is held for the whole loop, so the items cannot change between rows while they are
    // being drawn.
    std::lock_guard<std::mutex> guard(s_.diag.results.lock);
    const ResultItems& items = s_.diag.results.items;
    for (int row = std::max(0, first); row < first + count && row < count_; ++row) {
        const int64_t index = results_view_index(s_, view_, static_cast<size_t>(row));
        // A negative index means the view and the items are out of step, and drawing stops there.
        if (index < 0) break;
        draw_row(p, items[static_cast<size_t>(index)], row, (row - first) * kResultsRowHeight);
    }
}

// Lays the row out at fixed offsets: background, a 2-pixel line near the top, a 1-pixel line at
// the bottom, and a headline rule from x 60. The icon sits at x 5, the tick box at x 40, and the
// text starts at x 60.
void ResultsList::draw_row(QPainter& p, const halvora::DiagnosticResult& r, int row, int top) {
    const int width = column_width();
    p.fillRect(QRect(0, top, width, kResultsRowHeight),
               colour_of(results_row_colour(r, static_cast<size_t>(row), row == current_)));
    p.fillRect(QRect(0, top + 1, width, 2), colour_of(kResultsSeparatorTop));
    p.fillRect(QRect(0, top + 59, width, 1), colour_of(kResultsSeparatorBottom));
    p.fillRect(QRect(60, top + 19, std::max(0, width - 60), 2), colour_of(kResultsSeparatorHeadline));

    p.drawPixmap(5, top + 10, icon_pixmap(results_icon(r)));
    if (results_shows_tick_box(r)) p.drawPixmap(40, top + 4, tick_pixmap(r.selected));

    int headline_right = width;
    if (results_shows_explore(s_, r)) {
        const int end = width - kResultsExploreGap;
        const QFont link = arial(14, false);
        p.setFont(link);
        p.setPen(colour_of(kResultsLinkColour));
        const int text_width = QFontMetrics(link).horizontalAdvance(QString::fromLatin1(kExploreText));
        p.drawText(QRect(end - text_width, top + 3, text_width, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromLatin1(kExploreText));
        p.fillRect(QRect(end - kResultsExploreUnderline, top + 18, kResultsExploreUnderline, 1),
                   colour_of(kResultsLinkColour));
        // The headline stops kResultsExploreWidth plus 4 pixels short of the link's right end, so
        // the two never overlap.
        headline_right = end - kResultsExploreWidth - 4;
    }

    p.setPen(Qt::black);
    p.setFont(arial(16, true));
    p.drawText(QRect(60, top + 4, std::max(0, headline_right - 60), 16),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               to_qt(scan_result_headline(r)));

    p.setFont(arial(14, false));
    const int detail_top = top + results_detail_top(r);
    const QRect area(60, detail_top, std::max(0, width - 60), std::max(0, top + 60 - detail_top));
    // save and restore keep this row's clip from reaching the next row.
    p.save();
    // The clip stops one pixel short of the row height, leaving the row's last pixel line to the
    // bottom separator.
    p.setClipRect(area.intersected(QRect(0, top, width, kResultsRowHeight - 1)));
    if (results_detail_layout(r) == DetailLayout::wrapped)
        p.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, to_qt(scan_result_detail(r)));
    else
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   to_qt(scan_result_detail(r)));
    p.restore();
}

void ResultsList::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    // The row comes from the scroll value plus whole row heights: with the bar at 3 and y 130, row
    // 5, and the point inside it is 10 pixels down.
    const int row = verticalScrollBar()->value() + pos.y() / kResultsRowHeight;
    // Clicks right of the column or below the last row do nothing.
    if (pos.y() < 0 || row >= count_ || pos.x() >= column_width()) return;
    // The row is highlighted before the click is handed on, so the click acts on the highlighted
    // row.
    set_current_row(row);
    // With no rule set, the notice is allowed.
    const bool allowed = notice_allowed ? notice_allowed() : true;
    const QPoint in_row = pos - row_origin(row);
    const RowClickOutcome out = results_click(s_, view_, static_cast<size_t>(row), in_row.x(),
                                              in_row.y(), column_width(), allowed);
    switch (out.kind) {
        case RowClick::tick:
            viewport()->update();
            emit ticks_changed();
            // A tick can also change the highlighted row's details, so both signals go out.
            emit highlighted_changed();
            break;
        case RowClick::explore:
            emit explore_requested(static_cast<quint64>(out.sector));
            break;
        case RowClick::notice:
            // After the click has been handled, so the box does not run inside the mouse press.
            QMetaObject::invokeMethod(
                this, [this] { results_drive_map_notice(s_); }, Qt::QueuedConnection);
            break;
        case RowClick::none: break;
    }
}

void ResultsList::mouseReleaseEvent(QMouseEvent* e) {
    // The press did the work; the release is taken so it goes nowhere else.
    e->accept();
}

void ResultsList::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    for (const ResultsMenuItem& item : results_menu(s_)) {
        // An id of 0 stands for a separator; every other item carries its id in the action's data.
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(to_qt(item.text));
        a->setData(item.id);
        a->setEnabled(item.enabled);
    }
    QAction* chosen = menu.exec(e->globalPos());
    if (!chosen) return;
    const int id = chosen->data().toInt();
    // When the choice changes nothing, the view is not rebuilt.
    if (!results_menu_choose(s_, id)) return;
    results_view_rebuild(s_, view_);
    refresh();
    // Only select-all and deselect-all change ticks.
    if (id == kMenuSelectAll || id == kMenuDeselectAll) emit ticks_changed();
}

void ResultsList::keyPressEvent(QKeyEvent* e) {
    const int visible = std::max(1, viewport()->height() / kResultsRowHeight);
    // With no current row (-1), Up and Down both give row 0 and PageDown gives visible - 1. Down
    // past the end, or End on an empty list (-1), is then ignored by set_current_row.
    int row = current_;
    switch (e->key()) {
        case Qt::Key_Up: row = std::max(0, current_ - 1); break;
        case Qt::Key_Down: row = current_ + 1; break;
        case Qt::Key_PageUp: row = std::max(0, current_ - visible); break;
        case Qt::Key_PageDown: row = std::min(count_ - 1, current_ + visible); break;
        case Qt::Key_Home: row = 0; break;
        case Qt::Key_End: row = count_ - 1; break;
        default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    set_current_row(row);
}

}  // namespace halvora::gui
