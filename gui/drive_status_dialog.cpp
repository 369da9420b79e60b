/*
 * Shows one drive's health summary from a DriveStatus. It has the heading and drive name, the
 * verdict line in its colour, a drawn picture, counts, a list of result rows and an auto-detect
 * checkbox, with Help and OK buttons. drive_status_picture draws the picture as a shaded disc with
 * a white mark chosen by HealthPicture. Every way out goes through finish, which runs once and
 * stores in closed_ whether OK was used and how the checkbox stands. drive_status_show gets the
 * status from the session, runs the window, then passes the outcome to drive_status_ok or
 * drive_status_close.
 */
#include "drive_status_dialog.h"

#include <QCursor>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

#include "app/session.h"
#include "explore_dialog.h"
#include "help_window.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

// The window has a fixed size, and every position below is in these pixels.
constexpr int kWidth = 470;
constexpr int kHeight = 410;
// Control ids, used for object names through cid and as skin button ids.
constexpr int kOk = 1;
constexpr int kPicture = 1196;
constexpr int kHelp = 1101;
constexpr int kRows = 1013;
constexpr int kCounts = 1131;
constexpr int kAutoDetect = 1016;
// The side of the square picture, in pixels.
constexpr int kPictureSize = 72;
// The rounded frame that paintEvent draws; the list sits 3 pixels inside it.
const QRect kRowsFrame(12, 94, 446, 236);

// Object name built from a control id, for example 1013 gives "c1013".
QString cid(int control) { return QStringLiteral("c%1").arg(control); }

// Sets the label's text colour from the verdict's red, green and blue.
void set_colour(QLabel* label, const halvora::HealthColour& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(c.red, c.green, c.blue));
    label->setPalette(pal);
}

}  // namespace

QPixmap drive_status_picture(halvora::HealthPicture picture, int size) {
    // Starts as a transparent square, which is returned blank for the none picture.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    if (picture == halvora::HealthPicture::none) return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A 6% margin: for size 72, m = 4.32 and the disc is 63.36 across.
    const qreal m = size * 0.06;
    const QRectF disc(m, m, size - 2 * m, size - 2 * m);
    QColor fill;
    switch (picture) {
        case halvora::HealthPicture::excellent: fill = QColor(46, 160, 67); break;
        case halvora::HealthPicture::good: fill = QColor(140, 190, 40); break;
        case halvora::HealthPicture::moderate: fill = QColor(235, 179, 12); break;
        case halvora::HealthPicture::poor: fill = QColor(207, 55, 55); break;
        // Any other picture gets the blue disc.
        default: fill = QColor(52, 110, 190); break;
    }
    // The highlight sits up and left of centre, lighter at the middle and darker toward the rim,
    // with a darker outline.
    QRadialGradient g(disc.center() - QPointF(size * 0.15, size * 0.15), size * 0.7);
    g.setColorAt(0, fill.lighter(150));
    g.setColorAt(1, fill.darker(115));
    p.setPen(QPen(fill.darker(150), size * 0.03));
    p.setBrush(g);
    p.drawEllipse(disc);

    // The white mark pen is 10% of the size wide, with round ends; every mark below uses it unless
    // it changes the pen.
    QPen mark(Qt::white, size * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    // Coordinates below are fractions of the side.
    const qreal s = size;
    switch (picture) {
        case halvora::HealthPicture::excellent:
        case halvora::HealthPicture::good: {
            QPainterPath tick;
            tick.moveTo(s * 0.28, s * 0.52);
            tick.lineTo(s * 0.44, s * 0.68);
            tick.lineTo(s * 0.72, s * 0.34);
            p.drawPath(tick);
            if (picture == halvora::HealthPicture::good) {
                // One small flaw beside the tick: good, not perfect.
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::white);
                p.drawEllipse(QPointF(s * 0.73, s * 0.70), s * 0.05, s * 0.05);
            }
            break;
        }
        case halvora::HealthPicture::moderate:
            // Moderate: a vertical bar with a dot below it.
            p.drawLine(QPointF(s * 0.5, s * 0.24), QPointF(s * 0.5, s * 0.56));
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(s * 0.5, s * 0.74), s * 0.06, s * 0.06);
            break;
        case halvora::HealthPicture::poor:
            // Poor: two crossing diagonals.
            p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
            p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
            break;
        default: {
            // A disk platter with a magnifying glass: partitions found that were lost.
            p.setPen(QPen(Qt::white, s * 0.05));
            p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.18, s * 0.18);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.04, s * 0.04);
            p.setPen(mark);
            p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.74, s * 0.74));
            break;
        }
    }
    return pm;
}

DriveStatusWindow::DriveStatusWindow(halvora::Session& s, const halvora::DriveStatus& status,
                                     QWidget* parent)
    : QDialog(parent), s_(s), status_(status) {
    setWindowTitle(to_qt(halvora::kDriveStatusCaption));
    setObjectName(QStringLiteral("drive_status"));
    setFixedSize(kWidth, kHeight);
    // Seeded from the status; finish overwrites it with the box's state.
    closed_.auto_detect_ticked = status.auto_detect_ticked;

    auto* heading = new QLabel(to_qt(status.heading), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(arial(16, true));
    heading->adjustSize();
    heading->move(15, 7);

    auto* drive = new QLabel(to_qt(status.drive_name), this);
    drive->setObjectName(QStringLiteral("drive_name"));
    drive->setFont(arial(13, false));
    drive->adjustSize();
    // Placed just right of the heading and 2 pixels lower, so both read as one line.
    drive->move(heading->x() + heading->width() + 4, heading->y() + 2);

    auto* health = new QLabel(this);
    health->setObjectName(QStringLiteral("health_line"));
    health->setFont(arial(15, true));
    // No verdict for a drive without results or with a terminal error: the counts stand there.
    health->setText(to_qt(status.health_line.empty() ? status.counts_line : status.health_line));
    // The colour comes from the status, whether the line holds the verdict or the counts.
    set_colour(health, status.health_colour);
    health->adjustSize();
    // Under the heading with an 8-pixel gap, so its y follows the heading's font height.
    health->move(15, heading->y() + heading->height() + 8);

    auto* picture = new QLabel(this);
    picture->setObjectName(cid(kPicture));
    // Top-right corner: x = 470 - 72 - 15 = 383.
    picture->setGeometry(kWidth - kPictureSize - 15, 8, kPictureSize, kPictureSize);
    picture->setPixmap(drive_status_picture(status.picture, kPictureSize));
    // The picture shows the verdict; without one it stands for the summary itself.
    accessible_set(picture, health->text().isEmpty() ? windowTitle() : health->text());

    counts_ = new QLabel(to_qt(status.counts_line), this);
    counts_->setObjectName(cid(kCounts));
    counts_->setFont(arial(13, false));
    // Width 470 - 72 - 40 = 358 keeps the counts clear of the picture.
    counts_->setGeometry(15, 66, kWidth - kPictureSize - 40, 20);

    rows_ = new QListWidget(this);
    rows_->setObjectName(cid(kRows));
    // Three pixels inside the frame: the list occupies (15, 97) with size 440 by 230.
    rows_->setGeometry(kRowsFrame.adjusted(3, 3, -3, -3));
    rows_->setSelectionMode(QAbstractItemView::SingleSelection);
    accessible_set(rows_, QStringLiteral("Results"));
    for (const halvora::DriveStatusRow& row : status.rows) {
        auto* item = new QListWidgetItem(to_qt(row.text), rows_);
        // Each item also carries its result index under Qt::UserRole.
        item->setData(Qt::UserRole, static_cast<qulonglong>(row.result_index));
    }
    connect(rows_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = rows_->row(item);
        // Items were added in status_.rows order, so a row number indexes that list; anything
        // outside it is ignored.
        if (row < 0 || static_cast<size_t>(row) >= status_.rows.size()) return;
        const halvora::DriveStatusRow& r = status_.rows[static_cast<size_t>(row)];
        // A lost partition's row: its files, before the person decides to recover it.
        if (r.check_code == 31) explore_window_run(s_, this, r.sector);
    });

    auto_detect_ = new QCheckBox(QStringLiteral("Always Detect Lost Partitions Automatically"), this);
    auto_detect_->setObjectName(cid(kAutoDetect));
    auto_detect_->setGeometry(15, 338, 330, 20);
    auto_detect_->setChecked(status.auto_detect_ticked);
    // The box may be hidden, but finish still reads its state.
    auto_detect_->setVisible(status.auto_detect_shown);

    // Help opens its menu at the pointer and leaves the window open.
    auto* help = new SkinButton(this, kHelp, this, SkinKind::dialog, QSize(28, 28), QStringLiteral("help"));
    help->resize(28, 28);
    help->move(15, 370);
    connect(help, &QAbstractButton::clicked, this, [this] { help_menu(s_, this, QCursor::pos(), "drive-status"); });
    tip_add(help, QStringLiteral("Open Help"));
    help_ = help;

    auto* ok = new SkinButton(this, kOk, this, SkinKind::dialog, QSize(96, 28));
    ok->set_text_label(QStringLiteral("OK"));
    ok->resize(96, 28);
    ok->move(kWidth - 96 - 15, 370);
    tip_add(ok, QStringLiteral("OK"));
    ok_ = ok;
    // OK and Enter both end the window as accepted.
    connect(ok, &QAbstractButton::clicked, this, [this] { finish(true); });
}

DriveStatusWindow::~DriveStatusWindow() { skin_unregister_window(this); }

void DriveStatusWindow::finish(bool ok) {
    // Runs once, so the close event that done may raise does not record a second outcome.
    if (finished_) return;
    finished_ = true;
    closed_.ok = ok;
    closed_.auto_detect_ticked = auto_detect_->isChecked();
    // Unregistered before done; the destructor unregisters again.
    skin_unregister_window(this);
    // The exec result mirrors closed_.ok.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void DriveStatusWindow::closeEvent(QCloseEvent* e) {
    // The close box counts as not OK, and the close goes ahead.
    finish(false);
    e->accept();
}

// Escape also ends without OK.
void DriveStatusWindow::reject() { finish(false); }

void DriveStatusWindow::keyPressEvent(QKeyEvent* e) {
    // Enter and Return count as OK; every other key goes to the base class.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        finish(true);
        return;
    }
    QDialog::keyPressEvent(e);
}

void DriveStatusWindow::paintEvent(QPaintEvent* e) {
    // The base class paints first, then the frame is drawn behind the list's area.
    QDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(QColor(160, 160, 160));
    p.setBrush(QColor(235, 235, 235));
    p.drawRoundedRect(kRowsFrame, 4, 4);
}

halvora::DriveStatusClosed drive_status_run(halvora::Session& s, QWidget* parent,
                                            const halvora::DriveStatus& status) {
    // Runs on the stack; closed() is read after exec from the finished window.
    DriveStatusWindow window(s, status, parent);
    window.exec();
    return window.closed();
}

void drive_status_show(halvora::Session& s, QWidget* parent, bool lost_partition_analysis) {
    // The flag passes to the session, which builds the status from its current results.
    const halvora::DriveStatus status = halvora::drive_status_open(s, lost_partition_analysis);
    const halvora::DriveStatusClosed closed = drive_status_run(s, parent, status);
    // The session hears which way the window ended, with the checkbox state either way.
    if (closed.ok) halvora::drive_status_ok(s, closed.auto_detect_ticked);
    else halvora::drive_status_close(s, closed.auto_detect_ticked);
}

}  // namespace halvora::gui
