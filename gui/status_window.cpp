/*
 * A small frameless tool window that shows a text beside a drawn drive picture, driven by its own
 * 500 ms timer. Each tick passes the text, the answer of the optional held callback and any close
 * request to the core's status_window_tick, which keeps its progress in state_. The core then
 * decides whether to place and show the window, what the label shows and when to close. set_text
 * and request_close only record values that the next tick reads. finished is emitted exactly once,
 * either when a tick closes the window or from the destructor.
 */
#include "status_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

constexpr int kTickMs = 500;

// The picture at the left: a small drive with its activity light.
QPixmap status_picture() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(QColor(200, 204, 210));
    p.drawRoundedRect(QRectF(2.5, 9.5, 27, 14), 3, 3);
    p.setBrush(QColor(150, 154, 160));
    p.drawRect(QRectF(6.5, 14.5, 14, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 190, 60));
    p.drawEllipse(QPointF(25, 16.5), 2, 2);
    return pm;
}

}  // namespace

// The owner is held through a QPointer, so place() sees null once the owner is destroyed, and then
// centres on the screen.
StatusWindow::StatusWindow(QWidget* owner, const QString& text, std::function<bool()> held)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint),
      owner_(owner),
      text_(text),
      held_(std::move(held)) {
    setObjectName(QStringLiteral("status_window"));
    setWindowTitle(QStringLiteral("Status"));
    // A shown window is destroyed by its close; done_ is already set by then, so the destructor
    // does not emit finished a second time.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    // A text pane: white on a light desktop, dark on a dark one.
    QPalette pal = palette();
    // Taking the text-pane colours for the window colours makes the pane follow the desktop's
    // light or dark palette.
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Text));
    setPalette(pal);
    setFixedSize(260, 56);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("c1122"));
    picture->setPixmap(status_picture());
    picture->setFixedSize(32, 32);
    accessible_set(picture, QStringLiteral("Status"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("c1103"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    font.setBold(true);
    label_->setFont(font);
    label_->setText(text_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(picture);
    row->addWidget(label_, 1);

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &StatusWindow::tick);
    timer_.start();
}

StatusWindow::~StatusWindow() {
    // Covers a window destroyed before any tick closed it, so a listener still hears finished.
    if (!done_) emit finished();
}

void StatusWindow::request_close() { close_request_ = true; }

void StatusWindow::set_text(const QString& text) { text_ = text; }

QString StatusWindow::shown_text() const { return label_->text(); }

void StatusWindow::tick() {
    if (done_) return;
    // An empty callback counts as not held.
    const bool held = held_ && held_();
    const halvora::StatusTick t =
        halvora::status_window_tick(state_, from_qt(text_), held, close_request_);
    if (t.show_window) {
        // Placed before it is shown, so it appears centred rather than moving after it opens.
        place();
        show();
    }
    if (t.text) label_->setText(to_qt(*t.text));
    if (t.close) {
        timer_.stop();
        done_ = true;
        emit finished();
        close();
        // A window that never showed gets no close event to delete it.
        if (!isVisible()) deleteLater();
    }
}

void StatusWindow::place() {
    QRect over;
    // For example, with the owner at (100,100) and 800 x 600, the centre is (499,399) and the 260
    // x 56 window moves to (369,371). If neither an owner nor a screen is available, over stays
    // invalid and the window is not moved.
    if (owner_ && owner_->isVisible()) over = QRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
    else if (const QScreen* screen = QApplication::primaryScreen()) over = screen->availableGeometry();
    if (over.isValid()) move(over.center() - QPoint(width() / 2, height() / 2));
}

}  // namespace halvora::gui
