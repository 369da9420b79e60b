/*
 * Builds and runs the Drive Wizard window, a fixed-size dialog. Each user event (choosing a row,
 * Next, Cancel, Properties, Refresh) goes to a drive_wizard_* function that updates the
 * DriveWizard state w_, and show_state then redraws the widgets from that state. The constructor
 * opens the wizard in core before anything is filled. The close call reaches core once over the
 * window's life, guarded by closed_: either from finish_if_closing when core sets w_.close, or
 * from the destructor. The filling_ flag keeps list changes made by this code from being taken as
 * a person's choice.
 */
#include "drive_wizard_dialog.h"

#include <QCursor>
#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>

#include "app/session.h"
#include "help_window.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 340;
const QSize kButtonSize(96, 28);
const QSize kHelpSize(28, 28);

// Converts the CP1252 text and turns each CRLF pair into a single newline, so the description box
// gets plain newline line ends.
QString shown_text(const std::string& cp1252) {
    QString t = to_qt(cp1252);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// Picks a standard style icon for a list entry: none for kIconNone, the floppy-drive icon for
// floppy and removable drives, and the hard-drive icon for any other value.
QIcon drive_icon(int icon) {
    QStyle* style = QApplication::style();
    switch (icon) {
        case halvora::kIconNone: return {};
        case halvora::kIconFloppy:
        case halvora::kIconRemovable: return style->standardIcon(QStyle::SP_DriveFDIcon);
        default: return style->standardIcon(QStyle::SP_DriveHDIcon);
    }
}

// Looks up a control's tip in the core tip table; a control with no entry gets an empty string, so
// its button gets an empty tip.
const char* tip_of(int control) {
    for (const halvora::DriveWizardTip& t : halvora::drive_wizard_tips())
        if (t.control == control) return t.text;
    return "";
}

}  // namespace

// Every widget is placed at fixed coordinates and wired first; the list and the fields are filled
// only after drive_wizard_open has set up w_.
DriveWizardWindow::DriveWizardWindow(halvora::Session& s, const halvora::DriveBoxHooks& box,
                                     QWidget* parent)
    : QDialog(parent), s_(s), box_(box) {
    setWindowTitle(to_qt(halvora::kDriveWizardCaption));
    setObjectName(QStringLiteral("drive_wizard"));
    setFixedSize(kWidth, kHeight);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("drive_list"));
    list_->setGeometry(15, 38, 220, 236);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    accessible_set(list_, to_qt(halvora::kDriveWizardHeading));

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("c%1").arg(halvora::kDriveWizardLabel));
    // Two lines: a removable drive's caption with its letter and size is wider than the box.
    label_->setGeometry(250, 36, 215, 34);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(13);
    bold.setBold(true);
    label_->setFont(bold);

    description_ = new QPlainTextEdit(this);
    description_->setObjectName(QStringLiteral("c%1").arg(halvora::kDriveWizardDescription));
    description_->setGeometry(250, 72, 215, 102);
    description_->setReadOnly(true);
    accessible_set(description_, QStringLiteral("Description"));
    description_->setTabChangesFocus(true);

    // The chosen drive's device (path, model, serial, bus), under its description.
    device_ = new QLabel(this);
    device_->setObjectName(QStringLiteral("drive_device"));
    device_->setGeometry(250, 178, 215, 50);
    device_->setWordWrap(true);
    device_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    device_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small(QStringLiteral("Arial"));
    small.setPixelSize(11);
    device_->setFont(small);

    // Every button is a skinned dialog button of the given size with its tip from the core table;
    // the help button passes no text and a glyph name instead.
    auto button = [this](int control, const QString& text, QSize size, const QString& glyph = {}) {
        auto* b = new SkinButton(this, control, this, SkinKind::dialog, size, glyph);
        if (!text.isEmpty()) b->set_text_label(text);
        b->resize(size);
        tip_add(b, to_qt(tip_of(control)));
        return b;
    };
    properties_ = button(halvora::kDriveWizardProperties, QStringLiteral("Properties"), kButtonSize);
    properties_->move(250, 232);
    refresh_ = button(halvora::kDriveWizardRefresh, QStringLiteral("Refresh"), kButtonSize);
    refresh_->move(369, 232);
    help_ = button(halvora::kDriveWizardHelp, {}, kHelpSize, QStringLiteral("help"));
    help_->move(15, 296);
    // The help menu opens at the mouse position, not at the button.
    connect(help_, &QAbstractButton::clicked, this, [this] { help_menu(s_, this, QCursor::pos(), "drive-wizard"); });
    cancel_ = button(halvora::kDriveWizardCancel, QStringLiteral("Cancel"), kButtonSize);
    cancel_->move(268, 296);
    next_ = button(halvora::kDriveWizardNext, QStringLiteral("Next"), kButtonSize);
    next_->move(369, 296);

    // Row changes made while filling_ is set come from this code resyncing the list and are
    // ignored, as is row -1 from an emptied list.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_ && row >= 0) choose(row);
    });
    connect(next_, &QAbstractButton::clicked, this, &DriveWizardWindow::on_next);
    connect(cancel_, &QAbstractButton::clicked, this, &DriveWizardWindow::reject);
    connect(properties_, &QAbstractButton::clicked, this, &DriveWizardWindow::on_properties);
    connect(refresh_, &QAbstractButton::clicked, this, &DriveWizardWindow::on_refresh);

    halvora::drive_wizard_open(s_, w_, box_);
    fill_list();
    show_state();
}

DriveWizardWindow::~DriveWizardWindow() {
    // Closes the wizard in core only if finish_if_closing has not already done so, so core sees
    // one close however the window ends.
    if (!closed_) {
        closed_ = true;
        halvora::drive_wizard_close(s_, w_, box_);
    }
    skin_unregister_window(this);
}

// Rebuilds the list from w_.list.entries under filling_, so clearing and re-selecting rows calls
// no choose. Header entries are bold, greyed with the disabled text colour and get no tooltip;
// every other entry gets the drive's facts as its tooltip.
void DriveWizardWindow::fill_list() {
    filling_ = true;
    list_->clear();
    QFont header_font = list_->font();
    header_font.setBold(true);
    for (const halvora::DriveEntry& e : w_.list.entries) {
        auto* item = new QListWidgetItem(drive_icon(e.icon), to_qt(e.text), list_);
        if (e.kind != halvora::DriveKind::header)
            item->setToolTip(QString::fromStdString(halvora::drive_facts_text(s_, e.id)));
        if (e.kind == halvora::DriveKind::header) {
            item->setFont(header_font);
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
        }
    }
    list_->setCurrentRow(w_.chosen);
    filling_ = false;
}

// Focus moves to the default button (Next or Cancel, as w_.default_button says) only while the
// window is visible and that button is enabled; showEvent calls this again to give the first
// focus.
void DriveWizardWindow::show_state() {
    label_->setText(to_qt(w_.label));
    description_->setPlainText(shown_text(w_.description));
    device_->setText(QString::fromStdString(w_.device));
    device_->setToolTip(QString::fromStdString(w_.device));
    next_->setEnabled(w_.next_enabled);
    properties_->setEnabled(w_.properties_enabled);
    if (isVisible()) {
        QAbstractButton* def = w_.default_button == halvora::kDriveWizardNext ? next_ : cancel_;
        if (def->isEnabled()) def->setFocus();
    }
}

void DriveWizardWindow::choose(int position) {
    halvora::drive_wizard_choose(s_, w_, box_, position);
    // Core may settle on a row other than the one clicked; the list is then put back on w_.chosen
    // under filling_, so the resync does not call choose again.
    if (list_->currentRow() != w_.chosen) {
        filling_ = true;
        list_->setCurrentRow(w_.chosen);
        filling_ = false;
    }
    show_state();
}

void DriveWizardWindow::finish_if_closing() {
    // Acts only when core asked to close and the window is still open: closes in core, unregisters
    // the skin, then ends exec with w_.outcome.
    if (!w_.close || closed_) return;
    closed_ = true;
    halvora::drive_wizard_close(s_, w_, box_);
    skin_unregister_window(this);
    done(w_.outcome);
}

void DriveWizardWindow::on_next() {
    halvora::drive_wizard_next(s_, w_, box_);
    // show_state runs before the close check so the widgets show core's answer even when Next does
    // not end the wizard.
    show_state();
    finish_if_closing();
}

void DriveWizardWindow::on_properties() {
    halvora::drive_wizard_properties(s_, w_, box_);
    show_state();
}

void DriveWizardWindow::on_refresh() {
    // The callback lets core redraw the window during a refresh, with repaint painting at once;
    // the list and state are filled once more after the call returns.
    halvora::drive_wizard_refresh(s_, w_, box_, [this](const halvora::DriveWizard&) {
        fill_list();
        show_state();
        repaint();
    });
    fill_list();
    show_state();
}

// Cancel, Escape and the close box all arrive here; core decides whether the wizard closes, and
// the window stays open while w_.close is unset.
void DriveWizardWindow::reject() {
    halvora::drive_wizard_cancel(s_, w_, box_);
    show_state();
    finish_if_closing();
}

void DriveWizardWindow::keyPressEvent(QKeyEvent* e) {
    // The focused button, if any, is pressed; otherwise the state's default button. A disabled
    // button ignores Enter, and the key is consumed either way.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // A skinned button is no push button, so the default button is ours to press.
        QAbstractButton* focused = qobject_cast<QAbstractButton*>(focusWidget());
        QAbstractButton* def = focused ? focused
                                       : (w_.default_button == halvora::kDriveWizardNext ? next_
                                                                                         : cancel_);
        if (def->isEnabled()) def->click();
        return;
    }
    QDialog::keyPressEvent(e);
}

void DriveWizardWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Brings the wizard to the front when shown; show_state runs again because focus is only given
    // once the window is visible.
    raise();
    activateWindow();
    show_state();
}

void DriveWizardWindow::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    QPainter p(this);
    QFont heading(QStringLiteral("Arial"));
    heading.setPixelSize(18);
    heading.setBold(true);
    p.setFont(heading);
    p.setPen(QColor(101, 101, 101));
    // The grey heading is drawn above the list after the normal dialog paint.
    p.drawText(QRect(15, 7, kWidth - 30, 26), Qt::AlignLeft | Qt::AlignVCenter,
               to_qt(halvora::kDriveWizardHeading));
}

int drive_wizard_run(halvora::Session& s, QWidget* parent, const halvora::DriveBoxHooks& box) {
    // The window lives on the stack; its outcome is read from the core state after exec returns
    // and before the destructor runs.
    DriveWizardWindow window(s, box, parent);
    window.exec();
    return window.state().outcome;
}

}  // namespace halvora::gui
