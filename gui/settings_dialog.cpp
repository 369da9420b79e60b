/*
 * Builds a fixed-size Qt dialog over a core SettingsDialog state d_, which settings_dialog_open
 * fills from the session. Each action the person takes (choosing an auto setting, typing a sector,
 * clicking a switch, OK, Reset, Cancel) goes to the matching settings_dialog_* call, which updates
 * d_. show_state then rewrites every control from d_, so the widgets hold no rules of their own.
 * settings_dialog_run shows the dialog modally and reports whether OK closed it.
 */
#include "settings_dialog.h"

#include <QCursor>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>

#include "app/session.h"
#include "help_window.h"
#include "scan_dialog_parts.h"
#include "text.h"

namespace halvora::gui {

namespace {

const QSize kButtonSize(75, 25);

// Looks the control up by id in settings_dialog_tips; a control with no entry gets an empty tip.
const char* tip_of(int control) {
    for (const ControlText& t : settings_dialog_tips())
        if (t.control == control) return t.text;
    return "";
}

}  // namespace

SettingsDialogWindow::SettingsDialogWindow(Session& s, QWidget* parent)
    : QDialog(parent), s_(s), d_(settings_dialog_open(s)) {
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral("Settings"));
    setFont(arial(12));
    setFixedSize(430, 330);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    heading_->setFont(arial(14, true));
    heading_->setGeometry(15, 10, 400, 22);

    auto* auto_label = new QLabel(QStringLiteral("Auto Settings"), this);
    auto_label->setGeometry(15, 45, 120, 20);
    choices_ = new QComboBox(this);
    // The "c<id>" object name is the same scheme skin.cpp's find_control searches by.
    choices_->setObjectName(QStringLiteral("c%1").arg(kSettingsAutoSettings));
    choices_->setGeometry(140, 43, 270, 24);
    auto_label->setBuddy(choices_);

    auto* start_label = new QLabel(QStringLiteral("Start Sector"), this);
    start_label->setGeometry(15, 78, 120, 20);
    start_ = new QLineEdit(this);
    start_->setObjectName(QStringLiteral("c%1").arg(kSettingsStartField));
    start_->setGeometry(140, 76, 150, 24);
    start_label->setBuddy(start_);

    auto* last_label = new QLabel(QStringLiteral("Last Sector"), this);
    last_label->setGeometry(15, 108, 120, 20);
    last_ = new QLineEdit(this);
    last_->setObjectName(QStringLiteral("c%1").arg(kSettingsLastField));
    last_->setGeometry(140, 106, 150, 24);
    last_label->setBuddy(last_);

    // Shown switches stack 24 pixels apart from y 142, so three shown boxes sit at 142, 166 and
    // 190; hidden ones get no place.
    int y = 142;
    for (const SettingsSwitch& sw : settings_switch_table()) {
        auto* box = new QCheckBox(to_qt(sw.caption), this);
        box->setObjectName(QStringLiteral("c%1").arg(sw.control));
        // Hidden switches keep their bit: core loads and stores them with the others.
        box->setVisible(sw.shown);
        if (sw.shown) {
            box->setGeometry(15, y, 300, 22);
            y += 24;
        }
        const uint32_t bit = sw.bit;
        // clicked, unlike toggled, is emitted only for the person's click, so setChecked in
        // show_state does not call back into core.
        connect(box, &QCheckBox::clicked, this, [this, bit](bool ticked) { on_box_clicked(bit, ticked); });
        boxes_.push_back({bit, box});
    }

    // With the fixed 330-pixel height this is 330 - 25 - 12 = 293; Help lands at x 430 - 75 - 15 =
    // 340, against the right edge.
    const int by = height() - kButtonSize.height() - 12;
    auto button = [this, by](int control, int x, const char* label) {
        QAbstractButton* b = dialog_button(this, control, this, kButtonSize, QString::fromLatin1(label));
        b->move(x, by);
        dialog_tip(b, tip_of(control));
        return b;
    };
    QAbstractButton* ok = button(kSettingsOk, 15, "OK");
    QAbstractButton* cancel = button(kSettingsCancel, 100, "Cancel");
    reset_ = button(kSettingsReset, 185, "Reset");
    QAbstractButton* help = button(kSettingsHelp, width() - kButtonSize.width() - 15, "Help");
    connect(help, &QAbstractButton::clicked, this, [this] { help_menu(s_, this, QCursor::pos(), "settings"); });

    // Only the person's own choices and typing reach core: activated and textEdited are not
    // emitted for the texts this window writes itself.
    connect(choices_, &QComboBox::activated, this, &SettingsDialogWindow::on_choose);
    connect(start_, &QLineEdit::textEdited, this,
            [this](const QString& t) { on_edit(kSettingsStartField, t); });
    connect(last_, &QLineEdit::textEdited, this,
            [this](const QString& t) { on_edit(kSettingsLastField, t); });
    connect(ok, &QAbstractButton::clicked, this, &SettingsDialogWindow::on_ok);
    connect(cancel, &QAbstractButton::clicked, this, &SettingsDialogWindow::reject);
    connect(reset_, &QAbstractButton::clicked, this, &SettingsDialogWindow::on_reset);

    show_state();
}

SettingsDialogWindow::~SettingsDialogWindow() { dialog_buttons_release(this); }

// Runs after every core call and reads d_ without changing it.
void SettingsDialogWindow::show_state() {
    heading_->setText(to_qt(d_.heading + " " + d_.drive_text));

    // Blocking the combo keeps clear, addItem and setCurrentIndex from emitting signals during the
    // rebuild.
    const QSignalBlocker quiet(choices_);
    // The list is rebuilt only when its names differ from core's; each item carries its record as
    // data.
    bool same = choices_->count() == static_cast<int>(d_.choices.size());
    for (int i = 0; same && i < choices_->count(); ++i)
        same = choices_->itemText(i) == to_qt(d_.choices[static_cast<size_t>(i)].name);
    if (!same) {
        choices_->clear();
        for (const RangeChoice& c : d_.choices)
            choices_->addItem(to_qt(c.name), static_cast<qulonglong>(c.record));
    }
    choices_->setCurrentIndex(d_.selected);

    // Writing a field the person is typing in would move the cursor: only changes are written.
    if (start_->text() != to_qt(d_.start_text)) start_->setText(to_qt(d_.start_text));
    if (last_->text() != to_qt(d_.last_text)) last_->setText(to_qt(d_.last_text));

    // Each tick comes from core's answer for its bit through settings_box_ticked, not from the
    // click itself.
    for (const Box& b : boxes_) b.box->setChecked(settings_box_ticked(d_, b.bit));
    reset_->setEnabled(d_.reset_enabled);
}

void SettingsDialogWindow::on_choose(int index) {
    settings_dialog_choose(s_, d_, index);
    show_state();
}

void SettingsDialogWindow::on_edit(int field, const QString& text) {
    settings_dialog_edit(d_, field, from_qt(text));
    show_state();
}

void SettingsDialogWindow::on_box_clicked(uint32_t bit, bool ticked) {
    settings_dialog_click(s_, d_, bit, ticked);
    show_state();
}

void SettingsDialogWindow::on_ok() {
    // When core refuses, the dialog stays open and shows what core left in d_.
    if (settings_dialog_ok(s_, d_)) {
        accept();
        return;
    }
    show_state();
}

void SettingsDialogWindow::on_reset() {
    settings_dialog_reset(s_, d_);
    show_state();
}

void SettingsDialogWindow::reject() {
    // Cancel, Escape and closing the window all arrive here; core hears of the cancel only while
    // d_ is still open.
    if (d_.open) settings_dialog_cancel(s_, d_);
    QDialog::reject();
}

bool settings_dialog_run(Session& s, QWidget* parent) {
    // The dialog lives on the stack: exec blocks until it closes, and the window is destroyed on
    // return.
    SettingsDialogWindow dialog(s, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace halvora::gui
