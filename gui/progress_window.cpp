/*
 * Shows a running scan in a modeless tool window that polls core every 500 ms and copies whichever
 * fields of each ProgressView are set into its labels, bar and animation. It passes status and
 * title text on through signals. While alive it is the owner of QtUi's message boxes, and it gives
 * that ownership back when released. Closing goes through finish, which waits while the Cancel
 * question or any child dialog is open, then release, which runs once and stops the timer. The
 * window deletes itself when it closes.
 */
#include "progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>

#include <cmath>
#include <numbers>

#include "app/session.h"
#include "diagnostics/progress.h"
#include "diagnostics/progress_view.h"
#include "qt_ui.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

// Matches the 500 ms tick promised in the header.
constexpr int kTickMs = 500;
constexpr int kCancelControl = 1100;
// How long finish waits before trying again while a child dialog is still open.
constexpr int kRetryCloseMs = 200;

QLabel* text_label(QWidget* parent, int control, QRect where, bool bold = false) {
    auto* l = new QLabel(parent);
    // The control number becomes the object name, so 1149 gives "c1149".
    l->setObjectName(QStringLiteral("c%1").arg(control));
    // Plain text, so characters in core's strings are never read as rich-text markup.
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(where);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setBold(bold);
    l->setFont(font);
    return l;
}

// One picture of the animation: a drive whose platter turns while its arm sweeps the tracks.
QPixmap animation_frame(int i) {
    // 100 x 75, the size of the animation label.
    QPixmap pm(100, 75);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient body(0, 4, 0, 71);
    body.setColorAt(0, QColor(222, 226, 232));
    body.setColorAt(1, QColor(176, 182, 190));
    p.setPen(QPen(QColor(110, 116, 124), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4.5, 4.5, 91, 66), 6, 6);

    const QPointF centre(42, 37.5);
    const double radius = 28;
    QRadialGradient platter(centre, radius);
    platter.setColorAt(0, QColor(250, 250, 252));
    platter.setColorAt(1, QColor(150, 156, 166));
    p.setBrush(platter);
    p.drawEllipse(centre, radius, radius);

    // The sector under the head, a twelfth of a turn further each frame.
    const int start = -i * 5760 / halvora::kProgressFrames;
    // 5760 is a whole turn in Qt's sixteenths of a degree. The negative start moves the sector
    // clockwise frame by frame, and 640 gives a 40-degree sector.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 120, 220, 150));
    p.drawPie(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), start, 640);
    p.setBrush(QColor(90, 90, 96));
    p.drawEllipse(centre, 5, 5);

    // The arm swings in and out once over the eleven frames.
    const double swing = std::sin(i * 2 * std::numbers::pi / halvora::kProgressFrames);
    const QPointF pivot(84, 14);
    // The arm points at 125 degrees, plus or minus 18 with the swing. Screen y grows downward, so
    // it points down-left from the pivot toward the platter, and the head is 34 pixels out.
    const double angle = (125 + 18 * swing) * std::numbers::pi / 180;
    const QPointF head(pivot.x() + 34 * std::cos(angle), pivot.y() + 34 * std::sin(angle));
    p.setPen(QPen(QColor(70, 74, 80), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(pivot, head);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 74, 80));
    p.drawEllipse(pivot, 4, 4);

    // The small light alternates between bright and dark green on odd and even frames.
    p.setBrush(i % 2 ? QColor(40, 200, 70) : QColor(20, 110, 40));
    p.drawEllipse(QPointF(88, 63), 2.5, 2.5);
    return pm;
}

}  // namespace

std::vector<QPixmap> ProgressWindow::animation_frames() {
    std::vector<QPixmap> frames;
    for (int i = 0; i < halvora::kProgressFrames; ++i) frames.push_back(animation_frame(i));
    return frames;
}

// Only a title bar is asked for, so the window has no close or minimise buttons of its own.
ProgressWindow::ProgressWindow(halvora::Session& s, QWidget* main_window)
    : QDialog(main_window, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      s_(s),
      main_window_(main_window),
      frames_(animation_frames()) {
    setObjectName(QStringLiteral("progress_window"));
    // Deleted on close, so the destructor's release(false) runs for a window already released by
    // finish or closeEvent and returns at once.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(to_qt(halvora::kProgressCaption));
    setFixedSize(440, 210);

    animation_ = new QLabel(this);
    animation_->setObjectName(QStringLiteral("c1196"));
    animation_->setGeometry(14, 14, 100, 75);
    accessible_set(animation_, QStringLiteral("Working"));
    activity_ = text_label(this, 1149, QRect(128, 18, 298, 18), true);
    position_ = text_label(this, 1150, QRect(128, 42, 298, 18));
    drive_ = text_label(this, 1151, QRect(128, 66, 298, 18));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("c1298"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setGeometry(14, 102, 412, 18);
    accessible_set(bar_, QStringLiteral("Progress"));
    percent_ = text_label(this, 1154, QRect(14, 128, 412, 18));

    cancel_ = new SkinButton(this, kCancelControl, this, SkinKind::dialog, QSize(75, 25));
    cancel_->set_text_label(QStringLiteral("Cancel"));
    // Centred horizontally: (440 - 75) / 2 = 182.
    cancel_->move((width() - 75) / 2, 166);
    connect(cancel_, &QAbstractButton::clicked, this, &ProgressWindow::cancel_clicked);

    // The texts core already set are shown before the first tick, so the window never opens blank.
    show_view(halvora::progress_first_view(s_));

    // Only a QtUi can take an owner; with any other Ui the hand-over is skipped, and release has
    // nothing to restore.
    qt_ui_ = dynamic_cast<QtUi*>(&s_.ui);
    if (qt_ui_) {
        previous_owner_ = qt_ui_->owner();
        qt_ui_->set_owner(this);
    }

    centre_over_owner();
    // A minimised main window keeps its progress window hidden until it is restored.
    if (!(main_window && main_window->isMinimized())) {
        show();
        bring_to_front();
    }

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressWindow::tick);
    timer_.start();
}

ProgressWindow::~ProgressWindow() { release(false); }

void ProgressWindow::tick() {
    // After release, a tick changes nothing.
    if (released_) return;
    const halvora::ProgressView v =
        halvora::progress_tick_texts(s_, halvora::progress_clock_seconds(s_.clock));
    show_view(v);
    // The timer stops before finish, so no further ticks run while finish waits for boxes to
    // close.
    if (v.close_window) {
        timer_.stop();
        finish();
    }
}

void ProgressWindow::show_view(const halvora::ProgressView& v) {
    if (v.activity) activity_->setText(to_qt(*v.activity));
    if (v.position) position_->setText(to_qt(*v.position));
    if (v.drive_name) drive_->setText(to_qt(*v.drive_name));
    if (v.percent_line) percent_->setText(to_qt(*v.percent_line));
    // A frame index outside the drawn frames is ignored, and the previous picture stays.
    if (v.frame && *v.frame >= 0 && *v.frame < static_cast<int>(frames_.size())) {
        frame_ = *v.frame;
        animation_->setPixmap(frames_[static_cast<size_t>(frame_)]);
    }
    if (v.bar) bar_->setValue(*v.bar);
    if (v.status_line) emit status_line(to_qt(*v.status_line));
    if (v.window_title) emit window_title(to_qt(*v.window_title));
}

void ProgressWindow::cancel_clicked() {
    // Ignored while a question is already up here or in core, or once a cancel has been requested,
    // so Escape and the button cannot stack questions.
    if (asking_ || released_) return;
    if (s_.main.cancel_requested || s_.progress.cancel_question_open) return;
    // asking_ stays set across core's call, so any finish made meanwhile only sets close_pending_.
    asking_ = true;
    cancel_->setEnabled(false);
    emit cancel_question(true);
    halvora::progress_cancel_clicked(s_);
    asking_ = false;
    cancel_->setEnabled(true);
    emit cancel_question(false);
    // The scan may have ended while the question was open; the window goes now.
    if (close_pending_) finish();
}

// Escape reaches reject; sending it to cancel_clicked keeps QDialog from closing the window.
void ProgressWindow::reject() { cancel_clicked(); }

void ProgressWindow::finish() {
    if (released_) return;
    // Closing would delete a box it owns from under that box's exec: the Cancel question, or a
    // worker's question that came up while the window was on its way out.
    if (asking_) {
        close_pending_ = true;
        return;
    }
    // A visible child dialog postpones the close; finish tries again every 200 ms until none is
    // open.
    if (owns_open_box()) {
        close_pending_ = true;
        QTimer::singleShot(kRetryCloseMs, this, &ProgressWindow::finish);
        return;
    }
    // release(true) runs before close, so the signals reach a main window that is still alive; the
    // release in closeEvent is then a no-op.
    release(true);
    close();
}

bool ProgressWindow::owns_open_box() const {
    // Only direct children that are visible count; hidden dialogs do not hold the window open.
    for (const QDialog* d : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (d->isVisible()) return true;
    return false;
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // A close while a box is open is refused and turned into a deferred finish.
    if (asking_ || owns_open_box()) {
        event->ignore();
        finish();
        return;
    }
    release(true);
    event->accept();
}

void ProgressWindow::release(bool tell) {
    if (released_) return;
    released_ = true;
    timer_.stop();
    skin_unregister_window(this);
    // Ownership is restored only if nothing else has taken it since. If the previous owner is
    // gone, the main window becomes the owner.
    if (qt_ui_ && qt_ui_->owner() == this)
        qt_ui_->set_owner(previous_owner_ ? previous_owner_.data() : main_window_.data());
    // Not from the destructor: the main window may itself be going, its slots with it.
    if (tell) {
        emit window_title(to_qt(halvora::kMainWindowTitle));
        emit progress_closed();
    }
}

void ProgressWindow::centre_over_owner() {
    QRect over;
    // Centres on the main window's global rectangle, or on the primary screen's free area without
    // one. A main window at (100, 100) sized 800 x 600 puts this window at (280, 295).
    if (main_window_) over = QRect(main_window_->mapToGlobal(QPoint(0, 0)), main_window_->size());
    else if (const QScreen* screen = QApplication::primaryScreen()) over = screen->availableGeometry();
    if (!over.isValid()) return;
    move(over.x() + over.width() / 2 - width() / 2, over.y() + over.height() / 2 - height() / 2);
}

void ProgressWindow::bring_to_front() {
    // A window kept hidden because the main window was minimised is not raised.
    if (!isVisible()) return;
    raise();
    activateWindow();
}

}  // namespace halvora::gui
