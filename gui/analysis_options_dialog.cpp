/*
 * Shows the scan-type choices from analysis_options_open and analysis_options_buttons, and turns a
 * click into the step that analysis_options_click decides. The constructor makes one button per
 * entry. Cancel and Help are pinned to the bottom corners, and every other button is stacked down
 * the left. A 200 ms timer polls the control under the pointer and feeds set_hovered, which moves
 * the hover highlight and refills the description box. Clicks go through on_click, and decided_
 * records that a choice has closed the dialog, so an undecided reject (close box, Escape) goes
 * through on_click as Cancel first.
 */
#include "analysis_options_dialog.h"

#include <QCursor>
#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QTimer>

#include "app/session.h"
#include "diagnostics/scan_control.h"
#include "diagnostics/scan_settings.h"
#include "help_window.h"
#include "scan_dialog_parts.h"
#include "settings_dialog.h"
#include "text.h"

namespace halvora::gui {

namespace {

// Each stacked scan button is 45 high; with the 6-pixel gap below, each one takes 51 pixels.
const QSize kScanButtonSize(130, 45);
const QSize kButtonSize(75, 25);

// True only for controls in the button list, so hovering the labels or the description box
// highlights no button.
bool is_button(int control) {
    for (const AnalysisButton& b : analysis_options_buttons())
        if (b.control == control) return true;
    return false;
}

}  // namespace

AnalysisOptionsWindow::AnalysisOptionsWindow(Session& s, QWidget* parent) : QDialog(parent), s_(s) {
    setObjectName(QStringLiteral("analysis_options_dialog"));
    setWindowTitle(QStringLiteral("Drive Analysis Options"));
    setFont(arial(12));
    setFixedSize(440, 300);

    // The view supplies only the two label texts; the buttons come from analysis_options_buttons.
    const AnalysisOptionsView view = analysis_options_open(s_);

    auto* background = new QLabel(to_qt(view.background), this);
    background->setObjectName(QStringLiteral("background"));
    background->setFont(arial(14, true));
    background->setGeometry(15, 10, 410, 20);
    heading_ = new QLabel(to_qt(view.heading), this);
    heading_->setObjectName(QStringLiteral("c1130"));
    heading_->setFont(arial(13, true));
    heading_->setGeometry(15, 34, 410, 20);

    // Next free top edge for a stacked button: the first sits at 64, then 115, 166 and so on.
    int y = 64;
    for (const AnalysisButton& b : analysis_options_buttons()) {
        QAbstractButton* button = nullptr;
        if (b.control == kAnalysisCancel) {
            button = dialog_button(this, b.control, this, kButtonSize, dialog_text(b.label));
            // Bottom-left corner: y = 300 - 25 - 12 = 263.
            button->move(15, height() - kButtonSize.height() - 12);
        } else if (b.control == kAnalysisHelp) {
            button = dialog_button(this, b.control, this, kButtonSize, QStringLiteral("Help"));
            // Bottom-right corner: x = 440 - 75 - 15 = 350, on the same row as Cancel.
            button->move(width() - kButtonSize.width() - 15, height() - kButtonSize.height() - 12);
        } else {
            button = dialog_button(this, b.control, this, kScanButtonSize, dialog_text(b.label));
            button->move(15, y);
            y += kScanButtonSize.height() + 6;
        }
        dialog_tip(button, b.tip);
        // Copied out so the lambda captures the id by value rather than the loop reference.
        const int control = b.control;
        connect(button, &QAbstractButton::clicked, this, [this, control] { on_click(control); });
    }

    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("c1101"));
    // To the right of the stacked buttons, which end at x = 145, and level with the first of them.
    description_->setGeometry(160, 64, 265, 190);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description_->setFrameShape(QFrame::StyledPanel);
    // hovered_ starts at -1, so this call with 0 is not skipped and fills the box with the
    // no-button text.
    set_hovered(0);

    hover_timer_ = new QTimer(this);
    hover_timer_->setInterval(200);
    connect(hover_timer_, &QTimer::timeout, this, &AnalysisOptionsWindow::track_pointer);
    hover_timer_->start();
}

AnalysisOptionsWindow::~AnalysisOptionsWindow() { dialog_buttons_release(this); }

void AnalysisOptionsWindow::set_hovered(int control) {
    // The timer calls this every 200 ms; the early return stops a resting pointer from reapplying
    // the same highlight and text.
    if (control == hovered_) return;
    hovered_ = control;
    dialog_hover(this, is_button(control) ? control : 0);
    const QString text = dialog_text(analysis_options_description(control));
    if (description_->text() != text) description_->setText(text);
}

QString AnalysisOptionsWindow::description() const { return description_->text(); }

void AnalysisOptionsWindow::track_pointer() { set_hovered(control_under_pointer(this)); }

void AnalysisOptionsWindow::on_click(int control) {
    if (control == kAnalysisHelp) {
        // Help opens its menu at the pointer and never reaches analysis_options_click, so the
        // dialog stays open.
        help_menu(s_, this, QCursor::pos(), "analysis-options");
        return;
    }
    // The session decides what the click means; a stay result leaves everything as it was.
    const ScanStartDecision d = analysis_options_click(s_, control);
    switch (d.next) {
    case AnalysisNext::stay:
        return;
    case AnalysisNext::open_settings:
        settings_dialog_run(s_, this);
        return;
    case AnalysisNext::close:
        decided_ = true;
        QDialog::reject();
        return;
    case AnalysisNext::start_diagnostics:
        // The Diagnose button is disabled while a scan is starting, when the hook is set.
        if (s_.scan.hooks.enable_diagnose) s_.scan.hooks.enable_diagnose(false);
        if (!d.status_text.empty()) s_.ui.status_show(d.status_text);
        if (!start_diagnostics(s_)) {
            // Nothing started, so no worker will take the status text down or give the
            // Diagnose button back: the dialog stays for another choice.
            if (!d.status_text.empty()) s_.ui.status_close();
            if (s_.scan.hooks.enable_diagnose) s_.scan.hooks.enable_diagnose(true);
            return;
        }
        // Marked decided before closing, as in every closing branch, so reject will not turn the
        // close into a Cancel.
        decided_ = true;
        accept();
        return;
    case AnalysisNext::lost_drive_scan:
        if (s_.scan.hooks.enable_diagnose) s_.scan.hooks.enable_diagnose(false);
        if (!d.status_text.empty()) s_.ui.status_show(d.status_text);
        decided_ = true;
        // The dialog is hidden first and the lost-drive scan then starts; exec returns only after
        // on_click does.
        accept();
        lost_drive_scan_start(s_);
        return;
    }
}

void AnalysisOptionsWindow::reject() {
    // The close box and Escape count as Cancel.
    if (!decided_) {
        on_click(kAnalysisCancel);
        return;
    }
    // Once decided, a close goes straight to the base class.
    QDialog::reject();
}

// The dialog lives on the stack; exec blocks until it closes, and the destructor then releases its
// buttons.
void analysis_options_run(Session& s, QWidget* parent) {
    AnalysisOptionsWindow dialog(s, parent);
    dialog.exec();
}

}  // namespace halvora::gui
