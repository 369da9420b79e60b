#pragma once
// The lower pane of the main window (control 1020): paints the drive view, the drive map or
// the statistics that core computes (view/view.h), shows the tracking tip and takes the drive
// view's clicks.
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "app/main_window.h"
#include "structures/partition.h"
#include "view/view.h"

namespace halvora {
struct Session;
}

namespace halvora::gui {

class ViewPaneWidget : public QWidget {
    Q_OBJECT
public:
    ViewPaneWidget(halvora::Session& s, halvora::MainWindowState& w, QWidget* parent);

    // Where the drawing surface lies inside this widget.
    static constexpr int kSurfaceX = 0;
    static constexpr int kSurfaceY = 2;

    // The main window's client width and pane height (Part of every layout change).
    void set_client_size(int client_width, int pane_height);

    // Redraws soon: at once when no scan runs, else at most ten times a second, so that a scan
    // that enters a new map block with every read does not spend its time on drawing.
    void request_redraw();

    // The surface as it would be painted now (view_draw): an image of Wd x Hd. Each call is a
    // draw: the drive map's indicator shows on every other one.
    QImage draw_surface();

    // The tracking tip for the mouse at a global position (every tick of the window's timer).
    void hover(const QPoint& global);
    const QString& tip_text() const { return tip_; }
    bool tip_shown() const { return tip_shown_; }

    // A click at a point of the surface (the mouse handler forwards here; tests call it).
    void click(const QPoint& surface_point, Qt::MouseButton button);
    // The right-click menu's choice, by its identifier (123 Explore Drive, 32 Open Editor).
    void menu_choice(int id, size_t entry);

    const halvora::ViewPane& pane() const { return pane_; }

    // The statistics' column headings ("Before", "After", "Number", "%"): each with its type
    // and the room between the table's lines that its letters stand in, whole.
    struct HeadingText {
        QString text;
        QFont font;
        QRect room;
    };
    std::vector<HeadingText> statistics_headings();
    // The explorer and the Disk Editor; empty until those windows are wired in.
    halvora::ViewHooks hooks;

signals:
    // A message of a click is open (true) or closed: the main window greys Close meanwhile.
    void message_open(bool open);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    const halvora::PartitionList& parts();
    void hide_tip();
    void paint_drive_view(QPainter& p, QImage& image);
    void paint_map(QPainter& p, QImage& image);
    void paint_statistics(QPainter& p);
    std::vector<HeadingText> statistics_headings(const halvora::StatisticsPicture& st) const;

    halvora::Session& s_;
    halvora::MainWindowState& w_;
    halvora::ViewPane pane_;
    // The partition list as last read while no scan was changing it.
    halvora::PartitionList parts_;
    QImage surface_;  // the off-screen bitmap, kept while the pane keeps its size
    QString tip_;
    bool tip_shown_ = false;
    QPoint tip_at_;
    bool message_open_ = false;
    QTimer* redraw_timer_ = nullptr;
};

}  // namespace halvora::gui
