/*
 * Provides the two rollback pages shown while a disk edit is applied: a choice between a rollback
 * file and a boot disk, and a page for the rollback file's path. Each page is a modal dialog over
 * a core page record that it edits in place. Its buttons end exec with a WizardResult code, some
 * decided by core calls. editor_rollback_pages packages both as WizardPages callbacks that build
 * the dialog over the parent, if it still exists, and map the exec code back to a WizardResult.
 */
#include "editor_rollback_pages.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

#include "app/session.h"
#include "scan_dialog_parts.h"
#include "text.h"

namespace halvora::gui {

namespace {

constexpr int kWidth = 490;  // 295 x 160 dialog units at the system font
constexpr int kHeight = 300;
const QSize kButtonSize(80, 26);

// Every text is a word-wrapped, top-left label; a bold one uses Arial at size 16, any other Arial
// at size 12.
QLabel* text_label(QWidget* parent, const QString& name, const QRect& at, bool bold = false) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(at);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFont(arial(bold ? 16 : 12, bold));
    return l;
}

QAbstractButton* page_button(QDialog* d, int control, int x, const std::string& label,
                             const std::string& tip) {
    QAbstractButton* b = dialog_button(d, control, d, kButtonSize, to_qt(label));
    // All page buttons share one bottom row: 300 - 26 - 12 = 262.
    b->move(x, kHeight - kButtonSize.height() - 12);
    dialog_tip(b, tip);
    return b;
}

// The user guide is not part of this program yet: its button is shown and greyed.
void help_button(QDialog* d) {
    QAbstractButton* help = dialog_button(d, kWizardHelpButton, d, QSize(26, 26), QStringLiteral("?"));
    help->move(kWidth - 26 - 12, 10);
    dialog_tip(help, kWizardHelpTip);
    help->setEnabled(false);
}

// A result travels through QDialog::done as its enum value.
int result_code(WizardResult r) { return static_cast<int>(r); }

// A page closed from outside (its owner going) is a cancel.
WizardResult page_result(int code) {
    // Codes outside 0 to boot_disk map to cancel; the rest are cast back unchanged.
    return code < 0 || code > static_cast<int>(WizardResult::boot_disk) ? WizardResult::cancel
                                                                        : static_cast<WizardResult>(code);
}

}  // namespace

EditorRollbackSelectionWindow::EditorRollbackSelectionWindow(Session& s, RollbackSelection& page, QWidget* parent)
    : QDialog(parent), s_(s), p_(page) {
    setObjectName(QStringLiteral("rollback_selection_dialog"));
    setWindowTitle(to_qt(p_.heading));
    setFixedSize(kWidth, kHeight);
    setFont(arial(12));

    // The window title and the bold heading both show p_.heading.
    text_label(this, QStringLiteral("heading"), QRect(15, 12, 400, 24), true)->setText(to_qt(p_.heading));
    text_label(this, QStringLiteral("c%1").arg(kSelectionDriveText), QRect(15, 44, 460, 20))
        ->setText(to_qt(p_.drive_text));
    file_ = new QRadioButton(this);
    file_->setObjectName(QStringLiteral("c%1").arg(kSelectionRollbackFile));
    boot_disk_ = new QRadioButton(this);
    boot_disk_->setObjectName(QStringLiteral("c%1").arg(kSelectionBootDisk));
    // A radio button does not wrap: each choice is a bare button beside a wrapped label that
    // clicks it.
    int y = 74;
    for (auto [radio, text] :
         {std::pair{file_, kSelectionRollbackFileText}, std::pair{boot_disk_, kSelectionBootDiskText}}) {
        radio->setGeometry(15, y, 20, 20);
        auto* label =
            text_label(this, radio->objectName() + QStringLiteral("_text"), QRect(38, y + 2, 437, 48));
        label->setText(to_qt(text));
        label->setBuddy(radio);
        // The filter lets a click on the label press its radio button.
        label->installEventFilter(this);
        y += 56;
    }
    // The two radios share a parent and are exclusive; which one starts checked comes from
    // p_.boot_disk_checked.
    file_->setChecked(!p_.boot_disk_checked);
    boot_disk_->setChecked(p_.boot_disk_checked);
    text_label(this, QStringLiteral("c%1").arg(kSelectionExplanation), QRect(15, y + 4, 460, 36))
        ->setText(to_qt(kSelectionExplanationText));

    QAbstractButton* back = page_button(this, kSelectionBack, 15, "Back", "Back");
    back->setVisible(p_.back_shown);
    QAbstractButton* next =
        page_button(this, kSelectionNext, kWidth - 2 * (kButtonSize.width() + 10) - 5, "Next", "Next Step");
    QAbstractButton* cancel =
        page_button(this, kSelectionCancel, kWidth - kButtonSize.width() - 15, "Cancel", "Cancel");
    help_button(this);

    connect(back, &QAbstractButton::clicked, this, [this] { done(result_code(WizardResult::back)); });
    connect(next, &QAbstractButton::clicked, this, [this] {
        // The radio choice is written into the record before core decides the result from it.
        p_.boot_disk_checked = boot_disk_->isChecked();
        done(result_code(rollback_selection_next(s_, p_)));
    });
    connect(cancel, &QAbstractButton::clicked, this, &EditorRollbackSelectionWindow::reject);
}

EditorRollbackSelectionWindow::~EditorRollbackSelectionWindow() { dialog_buttons_release(this); }

bool EditorRollbackSelectionWindow::eventFilter(QObject* watched, QEvent* e) {
    // On mouse release over a label with a buddy, that buddy radio is clicked; the event still
    // goes on to QDialog's filter.
    if (e->type() == QEvent::MouseButtonRelease)
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->buddy())
            static_cast<QRadioButton*>(label->buddy())->click();
    return QDialog::eventFilter(watched, e);
}

// Escape and the close box end the page as cancel.
void EditorRollbackSelectionWindow::reject() { done(result_code(WizardResult::cancel)); }

EditorRollbackFileWindow::EditorRollbackFileWindow(Session& s, RollbackFilePage& page, QWidget* parent)
    : QDialog(parent), s_(s), p_(page) {
    setObjectName(QStringLiteral("rollback_file_dialog"));
    // The title falls back to the heading when the record has no window title.
    setWindowTitle(to_qt(p_.window_title.empty() ? p_.heading : p_.window_title));
    setFixedSize(kWidth, kHeight);
    setFont(arial(12));

    text_label(this, QStringLiteral("heading"), QRect(15, 12, 400, 24), true)->setText(to_qt(p_.heading));
    text_label(this, QStringLiteral("c%1").arg(kFileDriveText), QRect(15, 44, 460, 20))
        ->setText(to_qt(p_.drive_text));
    text_label(this, QStringLiteral("c%1").arg(kFileDescription), QRect(15, 70, 460, 110))
        ->setText(dialog_text(p_.description));

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("c%1").arg(kFilePath));
    path_->setGeometry(15, 190, 370, 26);
    path_->setText(to_qt(p_.path));
    QAbstractButton* browse = dialog_button(this, kFileBrowse, this, kButtonSize, QStringLiteral("Browse"));
    browse->move(kWidth - kButtonSize.width() - 15, 190);
    dialog_tip(browse, p_.browse_tip);

    QAbstractButton* back = page_button(this, kFileBack, 15, "Back", "Back");
    back->setVisible(p_.back_shown);
    finish_ = page_button(this, kFileFinish, kWidth - 2 * (kButtonSize.width() + 10) - 5, p_.finish_label,
                          p_.finish_tip);
    QAbstractButton* cancel =
        page_button(this, kFileCancel, kWidth - kButtonSize.width() - 15, "Cancel", "Cancel");
    help_button(this);

    // Typed text goes straight into p_.path; show_state then updates Finish.
    connect(path_, &QLineEdit::textEdited, this, [this](const QString& t) {
        p_.path = from_qt(t);
        show_state();
    });
    connect(browse, &QAbstractButton::clicked, this, [this] {
        rollback_file_page_browse(s_, p_);
        show_state();
    });
    connect(back, &QAbstractButton::clicked, this, [this] { done(result_code(WizardResult::back)); });
    connect(finish_, &QAbstractButton::clicked, this, [this] {
        // Core decides the finish; an empty result keeps the page open and redraws it.
        const std::optional<WizardResult> r = rollback_file_page_finish(s_, p_);
        if (r)
            done(result_code(*r));
        else
            show_state();
    });
    connect(cancel, &QAbstractButton::clicked, this, &EditorRollbackFileWindow::reject);
    show_state();
}

EditorRollbackFileWindow::~EditorRollbackFileWindow() { dialog_buttons_release(this); }

void EditorRollbackFileWindow::show_state() {
    // The path is written only when it differs, so the cursor does not move while typing; Finish
    // follows core's rule.
    if (path_->text() != to_qt(p_.path)) path_->setText(to_qt(p_.path));
    finish_->setEnabled(rollback_file_page_finish_enabled(p_));
}

// The result of cancelling comes from core rather than being cancel outright.
void EditorRollbackFileWindow::reject() { done(result_code(rollback_file_page_cancel(p_))); }

WizardPages editor_rollback_pages(QWidget* parent) {
    WizardPages pages;
    // Holding the parent in a QPointer gives a page built after the parent is gone a null parent
    // rather than a dangling one.
    QPointer<QWidget> owner(parent);
    pages.selection = [owner](Session& s, RollbackSelection& p) {
        EditorRollbackSelectionWindow d(s, p, owner.data());
        return page_result(d.exec());
    };
    pages.file = [owner](Session& s, RollbackFilePage& p) {
        EditorRollbackFileWindow d(s, p, owner.data());
        return page_result(d.exec());
    };
    return pages;
}

}  // namespace halvora::gui
