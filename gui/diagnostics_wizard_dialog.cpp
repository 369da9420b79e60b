/*
 * Shows the two starting choices and returns the one picked. The constructor places the Health and
 * Lost buttons, the description box, the startup checkbox and Cancel. A 250 ms timer feeds the
 * control under the pointer to set_hovered for the highlight and the description. Every way out
 * (either choice, Cancel, the close box, Escape) goes through finish. finish runs once, passes the
 * checkbox to diagnostics_wizard_finish, and ends exec with that function's result as choice_.
 */
#include "diagnostics_wizard_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QTimer>

#include "app/session.h"
#include "diagnostics/scan_settings.h"
#include "scan_dialog_parts.h"
#include "text.h"

namespace halvora::gui {

namespace {

const QSize kChoiceSize(150, 90);
const QSize kButtonSize(100, 25);

// Tip text for a control, or an empty string when the tip list has no entry for it.
const char* tip_of(int control) {
    for (const ControlText& t : diagnostics_wizard_tips())
        if (t.control == control) return t.text;
    return "";
}

}  // namespace

DiagnosticsWizardWindow::DiagnosticsWizardWindow(Session& s, QWidget* parent)
    : QDialog(parent), s_(s) {
    setObjectName(QStringLiteral("diagnostics_wizard_dialog"));
    setWindowTitle(QStringLiteral("Diagnostics Wizard"));
    setFont(arial(12));
    setFixedSize(420, 300);

    // Only show_at_startup is read from the opened state.
    const DiagnosticsWizard w = diagnostics_wizard_open(s_);

    auto choice = [this](int control, int x, const char* label) {
        QAbstractButton* b = dialog_button(this, control, this, kChoiceSize, QString::fromLatin1(label));
        b->move(x, 15);
        dialog_tip(b, tip_of(control));
        connect(b, &QAbstractButton::clicked, this, [this, control] { finish(control); });
        return b;
    };
    choice(kWizardHealth, 15, "Drive Health\nDiagnostics & Repair");
    // The second choice sits beside the first: x = 15 + 150 + 10 = 175.
    choice(kWizardLost, 15 + kChoiceSize.width() + 10, "Lost Partition\nRecovery");

    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("c1268"));
    description_->setGeometry(15, 115, 390, 110);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_->setFrameShape(QFrame::StyledPanel);
    // hovered_ starts at -1, so this first call with 0 is not skipped.
    set_hovered(0);

    show_at_startup_ = new QCheckBox(QStringLiteral("Show Wizard at Startup"), this);
    show_at_startup_->setObjectName(QStringLiteral("c%1").arg(kWizardShowAtStartup));
    // Bottom-left corner: y = 300 - 37 = 263.
    show_at_startup_->setGeometry(15, height() - 37, 220, 22);
    show_at_startup_->setChecked(w.show_at_startup);

    QAbstractButton* cancel = dialog_button(this, kWizardCancel, this, kButtonSize, QStringLiteral("Cancel"));
    cancel->move(width() - kButtonSize.width() - 15, height() - kButtonSize.height() - 12);
    dialog_tip(cancel, tip_of(kWizardCancel));
    connect(cancel, &QAbstractButton::clicked, this, [this] { finish(kWizardCancel); });

    hover_timer_ = new QTimer(this);
    hover_timer_->setInterval(250);
    connect(hover_timer_, &QTimer::timeout, this, &DiagnosticsWizardWindow::track_pointer);
    hover_timer_->start();
}

DiagnosticsWizardWindow::~DiagnosticsWizardWindow() { dialog_buttons_release(this); }

void DiagnosticsWizardWindow::set_hovered(int control) {
    if (control == hovered_) return;
    hovered_ = control;
    // Only the three buttons get a highlight; any other control still passes its own id for the
    // description text.
    const bool button = control == kWizardHealth || control == kWizardLost || control == kWizardCancel;
    dialog_hover(this, button ? control : 0);
    const QString text = dialog_text(diagnostics_wizard_description(control));
    if (description_->text() != text) description_->setText(text);
}

QString DiagnosticsWizardWindow::description() const { return description_->text(); }

void DiagnosticsWizardWindow::track_pointer() { set_hovered(control_under_pointer(this)); }

void DiagnosticsWizardWindow::finish(int control) {
    // Runs once, so a later click or close after the first exit does nothing.
    if (finished_) return;
    finished_ = true;
    // A fresh state carrying only the checkbox's value.
    DiagnosticsWizard w;
    w.show_at_startup = show_at_startup_->isChecked();
    choice_ = diagnostics_wizard_finish(s_, w, control);
    // The dialog's result code is the same value that choice() returns.
    QDialog::done(choice_);
}

void DiagnosticsWizardWindow::reject() {
    // The close box and Escape count as Cancel.
    finish(0);
}

// choice() is read after exec, from the finished dialog that is still on the stack.
int diagnostics_wizard_run(Session& s, QWidget* parent) {
    DiagnosticsWizardWindow dialog(s, parent);
    dialog.exec();
    return dialog.choice();
}

}  // namespace halvora::gui
