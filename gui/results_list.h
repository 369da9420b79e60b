#pragma once
// The results list of the main window (control 1013): rows of 60 pixels drawn on demand
// straight from the session's result list; only the visible rows are drawn.
#include <QAbstractScrollArea>
#include <functional>

#include "app/results_list.h"

namespace halvora {
struct Session;
}

namespace halvora::gui {

class ResultsList : public QAbstractScrollArea {
    Q_OBJECT
public:
    ResultsList(halvora::Session& s, QWidget* parent);  // objectName "c1013"

    // Row count from the active filter over the result list, then a redraw.
    void refresh();
    int row_count() const;
    // Chooses a filter (the radio buttons): the settings bits, the row count, a redraw.
    void set_filter(halvora::ResultsFilter f);
    // The selected row, or -1.
    int current_row() const { return current_; }
    void set_current_row(int row);

    // The window's rules for the drive-map notice (not on the Drive Map tab, no modal dialog).
    std::function<bool()> notice_allowed;

    // The top-left of a row in viewport coordinates, for the tests.
    QPoint row_origin(int row) const;
    // The column's width: the list's client width less 180, as the rows are drawn.
    int column_width() const;
    // Draws rows [first, first + count) into the painter as the viewport shows them.
    void draw_rows(QPainter& p, int first, int count);
    halvora::ResultsView& view() { return view_; }

signals:
    void ticks_changed();
    void highlighted_changed();
    void explore_requested(quint64 sector);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void update_scroll_range();
    void draw_row(QPainter& p, const halvora::DiagnosticResult& r, int row, int top);

    halvora::Session& s_;
    halvora::ResultsView view_;
    int count_ = 0;
    int current_ = -1;
};

}  // namespace halvora::gui
