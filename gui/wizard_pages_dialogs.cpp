/*
 * Builds the modal Qt dialogs for the wizard pages and runs them. Each window reads its page
 * record to lay out fixed-size widgets and forwards clicks and edits to the halvora page
 * functions. It then writes what the person chose back into the same record and closes with a
 * result, which the run functions return. The anonymous helpers share one geometry (470 by 280,
 * with buttons along the bottom) and one way of building skinned buttons, wrapping radio buttons
 * and Enter handling. wizard_pages and rollback_pages_fill wrap the run functions in callables for
 * any thread, carrying each page to the GUI thread through QtUi::run_on_gui and waiting for its
 * answer.
 */
#include "wizard_pages_dialogs.h"

#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>

#include <atomic>
#include <thread>

#include "app/session.h"
#include "help_window.h"
#include "qt_ui.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

using halvora::WizardResult;

namespace {

// 295 x 160 dialog units.
constexpr int kWidth = 470;
constexpr int kHeight = 280;
constexpr int kMargin = 15;
const QSize kButtonSize(90, 28);
// Top of the bottom button row: 280 - 28 - 12 puts it at y = 240, leaving 12 pixels below the
// 28-pixel buttons.
constexpr int kButtonsY = kHeight - 28 - 12;

// Object name built from a control id, so 5 becomes "c5"; widgets built here are found by these
// names.
QString cid(int control) { return QStringLiteral("c%1").arg(control); }

// After conversion each CRLF becomes a single newline, so a wrapping label breaks once per line of
// the page text.
QString shown(const std::string& cp1252) {
    QString t = to_qt(cp1252);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

// Paths are the file system's bytes, not message text.
QString path_text(const std::string& path) { return QFile::decodeName(path.c_str()); }
// The inverse of path_text; a path that the person leaves untouched goes through the line edit and
// back to the same bytes.
std::string path_bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// Common frame for every page: object name, title, base font, and the fixed 470 by 280 size that
// all the absolute geometry below assumes.
void page_frame(QDialog* d, const char* name, const std::string& title) {
    d->setObjectName(QString::fromLatin1(name));
    d->setWindowTitle(to_qt(title));
    d->setFont(arial(12));
    d->setFixedSize(kWidth, kHeight);
}

// adjustSize must run before the heading's width is read, because the drive name is placed 5
// pixels past the heading's right edge and 2 pixels lower, to line up with the smaller font.
PageTitle title_line(QDialog* d, const std::string& heading, const std::string& drive_name) {
    PageTitle t;
    t.heading = new QLabel(to_qt(heading), d);
    t.heading->setObjectName(QStringLiteral("heading"));
    t.heading->setFont(arial(16, true));
    t.heading->adjustSize();
    t.heading->move(kMargin, 8);
    t.drive_name = new QLabel(to_qt(drive_name), d);
    t.drive_name->setObjectName(QStringLiteral("drive_name"));
    t.drive_name->setFont(arial(13));
    t.drive_name->adjustSize();
    t.drive_name->move(t.heading->x() + t.heading->width() + 5, t.heading->y() + 2);
    return t;
}

// A skinned dialog button of the common size at x on the bottom row, with its tooltip; the caller
// connects its click.
QAbstractButton* page_button(QDialog* d, int control, const QString& label, const QString& tip,
                             int x) {
    auto* b = new SkinButton(d, control, d, SkinKind::dialog, kButtonSize);
    b->set_text_label(label);
    b->resize(kButtonSize);
    b->move(x, kButtonsY);
    tip_add(b, tip);
    return b;
}

// The square help button at the bottom left opens the help menu for topic at the cursor. The
// lambda keeps the session by reference and topic as a pointer, so both must outlive the page;
// callers pass string literals.
void help_button(QDialog* d, halvora::Session& s, const char* topic) {
    auto* help = new SkinButton(d, halvora::kWizardHelpButton, d, SkinKind::dialog, QSize(28, 28),
                                QStringLiteral("help"));
    help->resize(28, 28);
    help->move(kMargin, kButtonsY);
    tip_add(help, QString::fromLatin1(halvora::kWizardHelpTip));
    QObject::connect(help, &QAbstractButton::clicked, d, [d, &s, topic] { help_menu(s, d, QCursor::pos(), topic); });
}

// Bottom-row x counted in button slots from the right edge, 98 pixels apart: 0 gives 470 - 15 - 90
// = 365 (Cancel), 1 gives 267 (Next or Finish), 2 gives 169 (Back).
int right_button_x(int from_right) { return kWidth - kMargin - from_right * (kButtonSize.width() + 8) - kButtonSize.width(); }

// A radio button whose long text wraps: the button, and its text beside it that a click also
// checks.
class WrapClick : public QObject {
public:
    WrapClick(QRadioButton* b, QObject* parent) : QObject(parent), b_(b) {}
    // A mouse release anywhere on the label clicks the radio button, which checks it and emits its
    // signals; returning false still lets the label handle the event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) b_->click();
        return false;
    }

private:
    QRadioButton* b_;
};

// The radio button is only 20 by 20 and has no text of its own. Its text therefore goes into its
// accessible name and into a separate word-wrapping label, height pixels tall, to its right. The
// filter is parented to the label, so it is deleted with it.
QRadioButton* wrapped_radio(QDialog* d, int control, const char* text, int y, int height) {
    auto* b = new QRadioButton(d);
    b->setObjectName(cid(control));
    b->setAccessibleName(QString::fromLatin1(text));
    b->setGeometry(kMargin, y, 20, 20);
    auto* label = new QLabel(QString::fromLatin1(text), d);
    label->setObjectName(cid(control) + QStringLiteral("_text"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(kMargin + 24, y + 2, kWidth - 2 * kMargin - 24, height);
    label->installEventFilter(new WrapClick(b, label));
    return b;
}

// Enter presses the page's default button (Next or Finish), as it would a push button's dialog:
// a skinned button is no push button, so the page presses it itself. A skinned button that has
// the focus (reached with Tab) is pressed instead; a radio button with the focus is no reason
// to stay.
class EnterPresses : public QObject {
public:
    // Parented to the page and installed on it, so it is deleted with the page; callers create it
    // with new and drop the pointer.
    EnterPresses(QDialog* page, QAbstractButton* default_button)
        : QObject(page), page_(page), default_(default_button) {
        page->installEventFilter(this);
    }
    // Return and Enter presses that reach the page itself are always consumed, even when no button
    // ends up clicked, so QDialog's own default-button handling never sees them. A focused
    // SkinButton takes priority over the default button, and a hidden or disabled button is not
    // clicked.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != page_ || e->type() != QEvent::KeyPress) return false;
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) return false;
        QAbstractButton* b = qobject_cast<SkinButton*>(page_->focusWidget());
        if (!b) b = default_;
        if (b && b->isEnabled() && b->isVisible()) b->click();
        return true;
    }

private:
    QDialog* page_;
    // A QPointer, so a deleted default button reads as null instead of dangling.
    QPointer<QAbstractButton> default_;
};

}  // namespace

// One function object for the whole program. Each summary window reads it once while it is being
// built, so it must be set before construction to make explore rows selectable.
std::function<void(QWidget*, uint32_t)>& repair_summary_explore_hook() {
    static std::function<void(QWidget*, uint32_t)> hook;
    return hook;
}

// ---- Repair Summary ----

RepairSummaryWindow::RepairSummaryWindow(Session& s, RepairSummary& p, QWidget* parent)
    : QDialog(parent), s_(s), p_(p) {
    // The rollback form uses the record's own window title; the repair form always shows Repair
    // Summary.
    page_frame(this, "repair_summary_dialog",
               p.rollback_form ? p.window_title : std::string("Repair Summary"));
    title_line(this, p.heading, p.drive_name);

    list_ = new QListWidget(this);
    list_->setObjectName(cid(halvora::kSummaryList));
    accessible_set(list_, to_qt(p.heading + " " + p.drive_name));
    list_->setGeometry(kMargin, 40, kWidth - 2 * kMargin, 150);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const bool can_explore = static_cast<bool>(repair_summary_explore_hook());
    for (const halvora::SummaryRow& row : p.rows) {
        auto* item = new QListWidgetItem(to_qt(row.text), list_);
        // Only a row that leads somewhere can be picked.
        if (!(row.deleted_partition && can_explore)) item->setFlags(Qt::ItemIsEnabled);
    }
    // itemClicked reports an item; its row index is what repair_summary_explore is asked about.
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { row_clicked(list_->row(item)); });

    auto* text = new QLabel(to_qt(p.text), this);
    text->setObjectName(cid(halvora::kSummaryText));
    text->setGeometry(kMargin, 196, kWidth - 2 * kMargin, 22);

    help_button(this, s_, p.rollback_form ? "rollback-wizard" : "repair-wizard");
    QAbstractButton* next = page_button(this, halvora::kSummaryNext, QStringLiteral("Next"),
                                        QStringLiteral("Next Step"), right_button_x(1));
    QAbstractButton* cancel = page_button(this, halvora::kSummaryCancel, QStringLiteral("Cancel"),
                                          QStringLiteral("Cancel"), right_button_x(0));
    // Next closes the page only when repair_summary_next returns true; otherwise the page stays
    // open.
    connect(next, &QAbstractButton::clicked, this, [this] {
        if (halvora::repair_summary_next(s_, p_)) done(QDialog::Accepted);
    });
    new EnterPresses(this, next);
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
}

RepairSummaryWindow::~RepairSummaryWindow() { skin_unregister_window(this); }

// Asks the record which sector, if any, the row leads to and hands it to the hook. exploring_
// keeps a second explore from starting while the hook is still running. The selection is cleared
// on every click, so no row stays highlighted.
void RepairSummaryWindow::row_clicked(int row) {
    if (row < 0) return;
    const std::optional<uint32_t> sector = halvora::repair_summary_explore(p_, static_cast<size_t>(row));
    if (sector && repair_summary_explore_hook() && !exploring_) {
        exploring_ = true;
        repair_summary_explore_hook()(this, *sector);
        exploring_ = false;
    }
    list_->clearSelection();
}

// Cancel, Escape and the close box all arrive here; the record is told of the cancel before the
// dialog closes.
void RepairSummaryWindow::reject() {
    halvora::repair_summary_cancel(p_);
    QDialog::reject();
}

// ---- Rollback Selection ----

RollbackSelectionWindow::RollbackSelectionWindow(Session& s, RollbackSelection& p, QWidget* parent)
    : QDialog(parent), s_(s), p_(p) {
    page_frame(this, "rollback_selection_dialog", "Rollback Selection");
    title_line(this, p.heading, {});

    auto* drive = new QLabel(to_qt(p.drive_text), this);
    drive->setObjectName(cid(halvora::kSelectionDriveText));
    drive->setFont(arial(12, true));
    drive->setGeometry(kMargin, 38, kWidth - 2 * kMargin, 20);

    file_ = wrapped_radio(this, halvora::kSelectionRollbackFile, halvora::kSelectionRollbackFileText, 64, 40);
    boot_disk_ = wrapped_radio(this, halvora::kSelectionBootDisk, halvora::kSelectionBootDiskText, 108, 56);
    (p.boot_disk_checked ? boot_disk_ : file_)->setChecked(true);

    auto* explanation = new QLabel(QString::fromLatin1(halvora::kSelectionExplanationText), this);
    explanation->setObjectName(cid(halvora::kSelectionExplanation));
    explanation->setWordWrap(true);
    explanation->setGeometry(kMargin, 170, kWidth - 2 * kMargin, 40);

    help_button(this, s_, "repair-wizard");
    QAbstractButton* back = page_button(this, halvora::kSelectionBack, QStringLiteral("Back"),
                                        QStringLiteral("Back"), right_button_x(2));
    // Back is hidden, not just disabled, when the record says it is not shown.
    back->setVisible(p.back_shown);
    QAbstractButton* next = page_button(this, halvora::kSelectionNext, QStringLiteral("Next"),
                                        QStringLiteral("Next Step"), right_button_x(1));
    QAbstractButton* cancel = page_button(this, halvora::kSelectionCancel, QStringLiteral("Cancel"),
                                          QStringLiteral("Cancel"), right_button_x(0));
    connect(back, &QAbstractButton::clicked, this, [this] { finish(WizardResult::back); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { finish(WizardResult::cancel); });
    connect(next, &QAbstractButton::clicked, this, [this] {
        // The choice is copied into the record before rollback_selection_next reads it; the record
        // is also what the caller sees after the page closes.
        p_.boot_disk_checked = boot_disk_->isChecked();
        finish(halvora::rollback_selection_next(s_, p_));
    });
    new EnterPresses(this, next);
}

RollbackSelectionWindow::~RollbackSelectionWindow() { skin_unregister_window(this); }

// The one way these pages close: finished_ lets only the first result count, so a later click or
// reject cannot overwrite result_. Only cancel maps to Rejected, and back and next both close as
// Accepted, so callers read result_of_page instead of exec's value.
void RollbackSelectionWindow::finish(WizardResult r) {
    if (finished_) return;
    finished_ = true;
    result_ = r;
    done(r == WizardResult::cancel ? QDialog::Rejected : QDialog::Accepted);
}

// Escape and the close box count as cancel without asking the page functions.
void RollbackSelectionWindow::reject() { finish(WizardResult::cancel); }

// ---- Create a Rollback File ----

RollbackFileWindow::RollbackFileWindow(Session& s, RollbackFilePage& p, QWidget* parent)
    : QDialog(parent), s_(s), p_(p) {
    page_frame(this, "rollback_file_dialog",
               p.open_mode ? p.window_title : std::string("Create a Rollback File"));
    title_line(this, p.heading, {});

    auto* drive = new QLabel(to_qt(p.drive_text), this);
    drive->setObjectName(cid(halvora::kFileDriveText));
    drive->setFont(arial(12, true));
    drive->setGeometry(kMargin, 38, kWidth - 2 * kMargin, 20);

    auto* description = new QLabel(shown(p.description), this);
    description->setObjectName(cid(halvora::kFileDescription));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setGeometry(kMargin, 62, kWidth - 2 * kMargin, 110);

    path_ = new QLineEdit(path_text(p.path), this);
    path_->setObjectName(cid(halvora::kFilePath));
    accessible_set(path_, QStringLiteral("Rollback file"), shown(p.description));
    path_->setGeometry(kMargin, 182, kWidth - 2 * kMargin - 98, 26);
    auto* browse = new SkinButton(this, halvora::kFileBrowse, this, SkinKind::dialog, QSize(90, 26));
    browse->set_text_label(QStringLiteral("Browse..."));
    browse->resize(90, 26);
    browse->move(kWidth - kMargin - 90, 182);
    tip_add(browse, to_qt(p.browse_tip));

    help_button(this, s_, p.open_mode ? "rollback-wizard" : "repair-wizard");
    QAbstractButton* back = page_button(this, halvora::kFileBack, QStringLiteral("Back"),
                                        QStringLiteral("Back"), right_button_x(2));
    back->setVisible(p.back_shown);
    QAbstractButton* finish_b = page_button(this, halvora::kFileFinish, to_qt(p.finish_label),
                                            to_qt(p.finish_tip), right_button_x(1));
    QAbstractButton* cancel = page_button(this, halvora::kFileCancel, QStringLiteral("Cancel"),
                                          QStringLiteral("Cancel"), right_button_x(0));
    // finish_button_ must be set before path_edited runs, because that call sets Finish's enabled
    // state from the initial path; textChanged is connected only afterward.
    finish_button_ = finish_b;
    path_edited();

    connect(path_, &QLineEdit::textChanged, this, [this] { path_edited(); });
    connect(browse, &QAbstractButton::clicked, this, [this] { browse_clicked(); });
    connect(finish_b, &QAbstractButton::clicked, this, [this] { finish_clicked(); });
    connect(back, &QAbstractButton::clicked, this, [this] { finish(WizardResult::back); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    new EnterPresses(this, finish_b);
}

RollbackFileWindow::~RollbackFileWindow() { skin_unregister_window(this); }

// Each edit stores the path's bytes in the record, and rollback_file_page_finish_enabled decides
// whether Finish may be pressed.
void RollbackFileWindow::path_edited() {
    p_.path = path_bytes(path_->text());
    finish_button_->setEnabled(halvora::rollback_file_page_finish_enabled(p_));
}

// The typed text goes into the record first so the browse starts from it. The record's path
// afterward is written back, which fires textChanged and rechecks Finish.
void RollbackFileWindow::browse_clicked() {
    p_.path = path_bytes(path_->text());
    halvora::rollback_file_page_browse(s_, p_);
    path_->setText(path_text(p_.path));
}

// An empty optional from rollback_file_page_finish keeps the page open, though the path it may
// have changed is still shown.
void RollbackFileWindow::finish_clicked() {
    p_.path = path_bytes(path_->text());
    const std::optional<WizardResult> r = halvora::rollback_file_page_finish(s_, p_);
    // An empty path browsed: the choice shows in the edit control.
    if (path_->text() != path_text(p_.path)) path_->setText(path_text(p_.path));
    if (r) finish(*r);
}

void RollbackFileWindow::finish(WizardResult r) {
    if (finished_) return;
    finished_ = true;
    result_ = r;
    done(r == WizardResult::cancel ? QDialog::Rejected : QDialog::Accepted);
}

// rollback_file_page_cancel chooses the result of a cancel; finished_ stops a second close.
void RollbackFileWindow::reject() {
    if (finished_) return;
    finish(halvora::rollback_file_page_cancel(p_));
}

// ---- Create a Boot Disk ----

BootDiskWindow::BootDiskWindow(Session& s, BootDiskPage& p, QWidget* parent)
    : QDialog(parent), s_(s), p_(p) {
    page_frame(this, "boot_disk_dialog", "Create a Boot Disk");
    title_line(this, p.heading, {});

    auto* drive = new QLabel(to_qt(p.drive_text), this);
    drive->setObjectName(cid(halvora::kBootDiskDriveText));
    drive->setFont(arial(12, true));
    drive->setGeometry(kMargin, 38, kWidth - 2 * kMargin, 20);

    auto* description = new QLabel(shown(p.description), this);
    description->setObjectName(cid(halvora::kBootDiskDescription));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setGeometry(kMargin, 62, kWidth - 2 * kMargin, 110);

    targets_ = new QComboBox(this);
    targets_->setObjectName(cid(halvora::kBootDiskTargetList));
    targets_->setGeometry(kMargin, 182, kWidth - 2 * kMargin - 98, 26);
    auto* refresh = new SkinButton(this, halvora::kBootDiskRefresh, this, SkinKind::dialog, QSize(90, 26));
    refresh->set_text_label(QStringLiteral("Refresh"));
    refresh->resize(90, 26);
    refresh->move(kWidth - kMargin - 90, 182);
    tip_add(refresh, QString::fromLatin1(halvora::kBootDiskRefreshTip));

    help_button(this, s_, "boot-disk");
    QAbstractButton* back = page_button(this, halvora::kBootDiskBack, QStringLiteral("Back"),
                                        QStringLiteral("Back"), right_button_x(2));
    QAbstractButton* finish_b = page_button(this, halvora::kBootDiskFinish, QStringLiteral("Finish"),
                                            QStringLiteral("Finish"), right_button_x(1));
    QAbstractButton* cancel = page_button(this, halvora::kBootDiskCancel, QStringLiteral("Cancel"),
                                          QStringLiteral("Cancel"), right_button_x(0));
    finish_button_ = finish_b;
    // Runs only after finish_button_ is set, since fill_targets also sets Finish's enabled state.
    fill_targets();

    connect(targets_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { selection_changed(index); });
    // Refresh lets the page functions update the record, then rebuilds the combo box from it.
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        halvora::boot_disk_page_refresh(s_, p_);
        fill_targets();
    });
    connect(finish_b, &QAbstractButton::clicked, this, [this] { finish_clicked(); });
    connect(back, &QAbstractButton::clicked, this, [this] { finish(WizardResult::back); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    new EnterPresses(this, finish_b);
}

BootDiskWindow::~BootDiskWindow() { skin_unregister_window(this); }

// Signals are blocked because clear, addItem and setCurrentIndex would otherwise reach
// selection_changed. For example, the first addItem moves the index from -1 to 0 and would
// overwrite p_.selected before the saved choice is applied.
void BootDiskWindow::fill_targets() {
    const QSignalBlocker quiet(targets_);
    targets_->clear();
    for (const halvora::DriveEntry& e : p_.targets.entries) targets_->addItem(to_qt(e.text));
    targets_->setCurrentIndex(p_.selected);
    finish_button_->setEnabled(halvora::boot_disk_page_finish_enabled(p_));
}

// An index of -1 comes from an emptied box and leaves the record's choice alone.
void BootDiskWindow::selection_changed(int index) {
    if (index < 0) return;
    p_.selected = index;
    finish_button_->setEnabled(halvora::boot_disk_page_finish_enabled(p_));
}

// Runs create_boot_disk on a worker thread while a nested event loop keeps the GUI thread serving
// events. writing_ and the disabled page block a second Finish, and any close, until the worker
// returns.
void BootDiskWindow::finish_clicked() {
    if (writing_ || finished_) return;
    writing_ = true;
    setEnabled(false);
    std::optional<WizardResult> r;
    // The questions and messages it asks come back here through the person seam, served by
    // this loop while the page waits.
    std::atomic<bool> done{false};
    // The worker posts quit to this loop as a queued call, so it runs on the GUI thread even if it
    // is posted before exec starts.
    QEventLoop wait;
    std::thread writer([this, &r, &done, &wait] {
        r = halvora::create_boot_disk(s_, p_);
        done = true;
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done.load()) wait.exec();
    // Join runs once done is set, so it waits only for the worker's last steps, and it orders the
    // worker's write of r before r is read below.
    writer.join();
    setEnabled(true);
    writing_ = false;
    // Brings the page back to the front and gives it focus once the work is over.
    raise();
    activateWindow();
    // An empty result leaves the page open for another attempt.
    if (r) finish(*r);
}

// Unlike the other pages, a close is also refused while the boot disk is being written.
void BootDiskWindow::finish(WizardResult r) {
    if (finished_ || writing_) return;
    finished_ = true;
    result_ = r;
    done(r == WizardResult::cancel ? QDialog::Rejected : QDialog::Accepted);
}

void BootDiskWindow::reject() {
    if (finished_ || writing_) return;
    finish(halvora::boot_disk_page_cancel(p_));
}

// ---- running them ----

bool repair_summary_run(Session& s, RepairSummary& p, QWidget* parent) {
    // The dialog lives on the stack for the length of exec; the commit flag is read from the
    // record, not from how the dialog closed.
    RepairSummaryWindow window(s, p, parent);
    window.exec();
    return p.committed;
}

WizardResult rollback_selection_run(Session& s, RollbackSelection& p, QWidget* parent) {
    RollbackSelectionWindow window(s, p, parent);
    window.exec();
    return window.result_of_page();
}

WizardResult rollback_file_page_run(Session& s, RollbackFilePage& p, QWidget* parent) {
    RollbackFileWindow window(s, p, parent);
    window.exec();
    return window.result_of_page();
}

WizardResult boot_disk_page_run(Session& s, BootDiskPage& p, QWidget* parent) {
    BootDiskWindow window(s, p, parent);
    window.exec();
    return window.result_of_page();
}

// The returned callables keep ui by reference, so it must outlive them. The parent is held in a
// QPointer, so a deleted parent becomes a null parent and the page opens without one.
halvora::WizardPages wizard_pages(QtUi& ui, QWidget* parent) {
    // A page that cannot be shown (the program is quitting) counts as cancelled.
    QPointer<QWidget> owner(parent);
    halvora::WizardPages pages;
    pages.summary = [&ui, owner](Session& s, RepairSummary& p) {
        bool committed = false;
        ui.run_on_gui([&] { committed = repair_summary_run(s, p, owner.data()); });
        return committed;
    };
    pages.selection = [&ui, owner](Session& s, RollbackSelection& p) {
        WizardResult r = WizardResult::cancel;
        ui.run_on_gui([&] { r = rollback_selection_run(s, p, owner.data()); });
        return r;
    };
    pages.file = [&ui, owner](Session& s, RollbackFilePage& p) {
        WizardResult r = WizardResult::cancel;
        ui.run_on_gui([&] { r = rollback_file_page_run(s, p, owner.data()); });
        return r;
    };
    pages.boot_disk = [&ui, owner](Session& s, BootDiskPage& p) {
        WizardResult r = WizardResult::cancel;
        ui.run_on_gui([&] { r = boot_disk_page_run(s, p, owner.data()); });
        return r;
    };
    return pages;
}

void rollback_pages_fill(halvora::RollbackPages& pages, QtUi& ui, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    // Opens the file page in its open form with the proposed path. A path comes back only when the
    // page closed with next and left a non-empty path; otherwise the result is nullopt.
    pages.choose_file = [&ui, owner](Session& s, const std::string& proposed) {
        std::optional<std::string> path;
        ui.run_on_gui([&] {
            halvora::RollbackFilePage p = halvora::rollback_file_page_open(s, true, proposed);
            if (rollback_file_page_run(s, p, owner.data()) == WizardResult::next && !p.path.empty())
                path = p.path;
        });
        return path;
    };
    // Builds the Rollback Summary from the file on the GUI thread and reports whether it was
    // committed.
    pages.summary = [&ui, owner](Session& s, const halvora::RollbackFile& f) {
        bool committed = false;
        ui.run_on_gui([&] {
            halvora::RepairSummary p = halvora::rollback_summary_open(s, f);
            committed = repair_summary_run(s, p, owner.data());
        });
        return committed;
    };
}

}  // namespace halvora::gui
