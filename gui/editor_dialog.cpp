/*
 * Builds and runs the Disk Editor window. Each edit, tab change, sector choice and button goes to
 * an editor_* function on the EditorState e_, and show_state then redraws every widget from e_.
 * While open, the window is the QtUi owner so questions appear over it; the old owner gets it back
 * on destruction. Apply and Zero Sector run editor_apply on a worker thread while a local event
 * loop keeps this thread working. Any rollback page the worker asks for is sent back to this
 * thread and shown there while the worker blocks. The showing_ flag stops signals raised by
 * show_state's own writes from feeding back into core.
 */
#include "editor_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QTabBar>
#include <QThread>

#include <atomic>
#include <thread>

#include "app/session.h"
#include "help_window.h"
#include "qt_ui.h"
#include "scan_dialog_parts.h"
#include "text.h"

namespace halvora::gui {

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 454;
const QSize kButtonSize(84, 26);
constexpr int kPageTop = 98;

// The boot-sector controls in two columns; each mode labels them from its own field table.
constexpr int kBootColumns[2][6] = {{1047, 1046, 1051, 1082, 1053, 1052}, {1055, 1050, 1048, 1054, 1049, 0}};

// A page asked from the worker is shown on the GUI thread while the worker waits for it.
template <class R>
R on_gui_thread(QObject* gui, const std::function<R()>& work, R fallback) {
    // On the GUI thread the work runs directly, since a blocking queued call to one's own thread
    // would deadlock. From the worker it is queued to `gui`'s thread and the worker waits for it
    // to finish; r keeps the fallback if the queued call does not run.
    if (QThread::currentThread() == gui->thread()) return work();
    R r = fallback;
    QMetaObject::invokeMethod(
        gui, [&] { r = work(); }, Qt::BlockingQueuedConnection);
    return r;
}

// Wraps each page the window was given so that a call from the worker runs on this window's
// thread; a missing page stays missing. A failed call answers false for the summary page and
// cancel for the others.
WizardPages carried(QObject* gui, const WizardPages& pages) {
    WizardPages c;
    if (pages.summary)
        c.summary = [gui, f = pages.summary](Session& s, RepairSummary& p) {
            return on_gui_thread<bool>(
                gui, [&] { return f(s, p); }, false);
        };
    if (pages.selection)
        c.selection = [gui, f = pages.selection](Session& s, RollbackSelection& p) {
            return on_gui_thread<WizardResult>(
                gui, [&] { return f(s, p); }, WizardResult::cancel);
        };
    if (pages.file)
        c.file = [gui, f = pages.file](Session& s, RollbackFilePage& p) {
            return on_gui_thread<WizardResult>(
                gui, [&] { return f(s, p); }, WizardResult::cancel);
        };
    if (pages.boot_disk)
        c.boot_disk = [gui, f = pages.boot_disk](Session& s, BootDiskPage& p) {
            return on_gui_thread<WizardResult>(
                gui, [&] { return f(s, p); }, WizardResult::cancel);
        };
    return c;
}

// A field's edit is named c<control>, like the other controls, and placed at the given rectangle.
QLineEdit* number_edit(QWidget* parent, int control, const QRect& at) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("c%1").arg(control));
    e->setGeometry(at);
    return e;
}

// Looks up a button's tip in the core button table; an unknown control gets an empty string.
const char* tip_of(int control) {
    for (const EditorButton& b : editor_buttons())
        if (b.control == control) return b.tip;
    return "";
}

// Same lookup for the button's label text.
const char* label_of(int control) {
    for (const EditorButton& b : editor_buttons())
        if (b.control == control) return b.label;
    return "";
}

}  // namespace

EditorWindow::EditorWindow(Session& s, QtUi& ui, int partition_index, const PagesFor& pages, QWidget* parent)
    : QDialog(parent), s_(s), ui_(ui), pages_(pages ? pages(this) : WizardPages{}) {
    setObjectName(QStringLiteral("editor_dialog"));
    setWindowTitle(to_qt(kEditorCaption));
    setFixedSize(kWidth, kHeight);
    setFont(arial(12));
    // The editor's questions and its status window belong over the editor.
    previous_owner_ = ui_.owner();
    ui_.set_owner(this);

    // Every control sits in body_, so apply can disable the whole form with one call while the
    // worker runs.
    body_ = new QWidget(this);
    body_->setGeometry(0, 0, kWidth, kHeight);

    auto* choice_label = new QLabel(to_qt(kEditorChoiceLabel), body_);
    choice_label->setObjectName(QStringLiteral("choice_label"));
    choice_label->setGeometry(15, 14, 190, 22);
    choice_ = new QComboBox(body_);
    choice_->setObjectName(QStringLiteral("c%1").arg(kEditorSectorChoice));
    choice_->setGeometry(210, 12, kWidth - 225, 26);
    // The choice reads "Sector 0" also when the editor was opened on a partition: this line
    // says which sector of which drive the fields are.
    location_ = new QLabel(body_);
    location_->setObjectName(QStringLiteral("location"));
    location_->setGeometry(15, 42, kWidth - 30, 22);
    location_->setFont(arial(12, true));

    tabs_ = new QTabBar(body_);
    tabs_->setObjectName(QStringLiteral("c%1").arg(kEditorTabs));
    tabs_->setGeometry(15, 70, kWidth - 30, 28);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(true);
    // The tab titles are read from e_ before editor_start runs and are not changed later.
    for (const char* tab : e_.tabs) tabs_->addTab(to_qt(tab));

    // Both pages take the same place under the tabs; show_state shows one of them by mode.
    table_page_ = new QWidget(body_);
    table_page_->setObjectName(QStringLiteral("partition_page"));
    table_page_->setGeometry(15, kPageTop, kWidth - 30, 296);
    boot_page_ = new QWidget(body_);
    boot_page_->setObjectName(QStringLiteral("boot_sector_page"));
    boot_page_->setGeometry(15, kPageTop, kWidth - 30, 296);
    build_partition_page();
    build_boot_page();

    // Buttons sit 14 pixels above the bottom: 454 - 26 - 14 = 414, stepping 94 pixels apart (84
    // wide plus a 10 gap).
    const int by = kHeight - kButtonSize.height() - 14;
    auto button = [this, by](int control, int x) {
        QAbstractButton* b = dialog_button(this, control, body_, kButtonSize, to_qt(label_of(control)));
        b->move(x, by);
        dialog_tip(b, tip_of(control));
        return b;
    };
    apply_ = button(kEditorApply, 15);
    QAbstractButton* cancel = button(kEditorCancel, 15 + 94);
    reset_ = button(kEditorReset, 15 + 2 * 94);
    zero_ = button(kEditorZero, 15 + 3 * 94);
    QAbstractButton* help = button(kEditorHelp, kWidth - kButtonSize.width() - 15);
    connect(help, &QAbstractButton::clicked, this, [this] { help_menu(s_, this, QCursor::pos(), "disk-editor"); });

    // activated fires only on a person's pick, not on show_state's setCurrentIndex, so no showing_
    // check is needed.
    connect(choice_, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        editor_choose_sector(s_, e_, static_cast<size_t>(index));
        show_state();
    });
    // currentChanged also fires on show_state's setCurrentIndex, hence the showing_ check.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (showing_ || index < 0) return;
        editor_choose_tab(s_, e_, index);
        show_state();
    });
    connect(apply_, &QAbstractButton::clicked, this, [this] { apply(false); });
    connect(zero_, &QAbstractButton::clicked, this, [this] { apply(true); });
    connect(reset_, &QAbstractButton::clicked, this, [this] {
        editor_reset(s_, e_);
        show_state();
    });
    connect(cancel, &QAbstractButton::clicked, this, &EditorWindow::reject);

    // editor_start runs after every widget exists, so the first show_state finds a widget for each
    // field.
    editor_start(s_, e_, partition_index);
    show_state();
}

EditorWindow::~EditorWindow() {
    // Closes the editor in core and hands question ownership back to the window that had it
    // before.
    editor_close(e_);
    ui_.set_owner(previous_owner_);
    dialog_buttons_release(this);
}

void EditorWindow::build_partition_page() {
    // Four group boxes in a 2 by 2 grid, one per table entry: the 530-wide page gives boxes (530 -
    // 10) / 2 = 260 wide, rows 128 apart. Each group takes its entry's fields in table order, 24
    // pixels apart; a check box becomes that entry's bootable box, and any other kind becomes a
    // labelled edit.
    const int w = (table_page_->width() - 10) / 2;
    for (int i = 0; i < 4; ++i) {
        auto* g = new QGroupBox(table_page_);
        g->setObjectName(QStringLiteral("c%1").arg(kEditorGroupBoxes[i]));
        g->setGeometry((i % 2) * (w + 10), 6 + (i / 2) * 128, w, 122);
        groups_[i] = g;
        int y = 22;
        for (const EditorFieldInfo& f : editor_fields(EditorMode::partition_table, false)) {
            if (f.entry != i) continue;
            if (f.kind == FieldKind::check_box) {
                auto* box = new QCheckBox(to_qt(f.label), g);
                box->setObjectName(QStringLiteral("c%1").arg(f.control));
                box->setGeometry(10, y, 120, 20);
                bootable_[i] = box;
                connect(box, &QCheckBox::clicked, this, [this, i](bool checked) { on_bootable(i, checked); });
            } else {
                auto* label = new QLabel(to_qt(f.label), g);
                label->setObjectName(QStringLiteral("label%1").arg(f.control));
                label->setGeometry(10, y, 110, 22);
                QLineEdit* edit = number_edit(g, f.control, QRect(120, y, w - 132, 22));
                // A screen reader names the field by its label, in its entry's group.
                label->setBuddy(edit);
                // Edits are kept by control so on_edit and show_state can map between a field and
                // its widget.
                edits_[f.control] = edit;
                const int control = f.control;
                // textEdited fires for typing only, not for setText, so show_state's writes do not
                // return as edits.
                connect(edit, &QLineEdit::textEdited, this,
                        [this, control](const QString& t) { on_edit(control, t); });
            }
            y += 24;
        }
    }
    hint_ = new QLabel(to_qt(kEditorHintText), table_page_);
    hint_->setObjectName(QStringLiteral("c%1").arg(kEditorHint));
    hint_->setGeometry(0, 266, table_page_->width(), 22);
}

void EditorWindow::build_boot_page() {
    // The edits go in two columns of six rows 34 pixels apart, skipping zero slots. Labels start
    // empty; show_state sets their text from the current mode's field table.
    fs_label_ = new QLabel(boot_page_);
    fs_label_->setObjectName(QStringLiteral("c%1").arg(kEditorFsLabel));
    fs_label_->setGeometry(0, 8, 200, 24);
    fs_label_->setFont(arial(15, true));
    const int column = boot_page_->width() / 2;
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < 6; ++r) {
            const int control = kBootColumns[c][r];
            if (control == 0) continue;
            const int y = 44 + r * 34;
            auto* label = new QLabel(boot_page_);
            label->setObjectName(QStringLiteral("label%1").arg(control));
            label->setGeometry(c * column, y, 140, 24);
            labels_[control] = label;
            QLineEdit* edit = number_edit(boot_page_, control, QRect(c * column + 140, y, column - 154, 24));
            label->setBuddy(edit);
            edits_[control] = edit;
            connect(edit, &QLineEdit::textEdited, this,
                    [this, control](const QString& t) { on_edit(control, t); });
        }
    }
}

int EditorWindow::field_of(int control) const {
    // Linear search of e_.fields by control; -1 when the current mode has no such field, in which
    // case on_edit only redraws.
    for (size_t i = 0; i < e_.fields.size(); ++i)
        if (e_.fields[i].info->control == control) return static_cast<int>(i);
    return -1;
}

void EditorWindow::on_edit(int control, const QString& text) {
    // Edits raised while show_state writes are ignored; otherwise the typed text goes to the
    // matching field and everything is redrawn from core.
    if (showing_) return;
    const int i = field_of(control);
    if (i >= 0) editor_set_text(e_, static_cast<size_t>(i), from_qt(text));
    show_state();
}

void EditorWindow::on_bootable(int entry, bool checked) {
    if (showing_) return;
    editor_set_bootable(e_, entry, checked);
    show_state();
}

void EditorWindow::show_state() {
    // The choice list is cleared and refilled only when its texts differ from e_.choices, not on
    // every redraw.
    showing_ = true;
    bool same = choice_->count() == static_cast<int>(e_.choices.size());
    for (int i = 0; same && i < choice_->count(); ++i)
        same = choice_->itemText(i) == to_qt(e_.choices[static_cast<size_t>(i)].text);
    if (!same) {
        choice_->clear();
        for (const EditorChoice& c : e_.choices) choice_->addItem(to_qt(c.text));
    }
    choice_->setCurrentIndex(static_cast<int>(e_.choice));
    location_->setText(QStringLiteral("Editing ") + to_qt(halvora::editor_location_text(s_, e_)));
    tabs_->setCurrentIndex(e_.tab);

    // Exactly one page is visible: the table page in partition-table mode, the boot page in any
    // other.
    const bool table = e_.mode == EditorMode::partition_table;
    table_page_->setVisible(table);
    boot_page_->setVisible(!table);
    hint_->setVisible(e_.hint_shown);
    fs_label_->setText(to_qt(e_.fs_label));
    for (int i = 0; i < 4; ++i) groups_[i]->setTitle(to_qt(e_.group_titles[static_cast<size_t>(i)]));

    // Check boxes go to their entry's bootable box; other fields refresh their label, which only
    // boot-page fields have in labels_, and their text.
    for (const EditorFieldValue& v : e_.fields) {
        const EditorFieldInfo& f = *v.info;
        if (f.kind == FieldKind::check_box) {
            bootable_[f.entry]->setChecked(v.checked);
            continue;
        }
        if (auto l = labels_.find(f.control); l != labels_.end()) l->second->setText(to_qt(f.label));
        QLineEdit* edit = edits_[f.control];
        // Writing a field the person is typing in would move the cursor: only changes are written.
        if (edit->text() != to_qt(v.text)) edit->setText(to_qt(v.text));
    }
    // Apply and Reset follow core's enabled flags after every change.
    apply_->setEnabled(e_.apply_enabled);
    reset_->setEnabled(e_.reset_enabled);
    showing_ = false;
}

void EditorWindow::apply(bool zero) {
    // busy_ refuses a second run and blocks reject while a run is under way.
    if (busy_) return;
    busy_ = true;
    // Nothing of the record may change under the worker: the fields stand still until it ends.
    body_->setEnabled(false);
    // The pages are wrapped so that the worker's calls are shown on this thread.
    const WizardPages pages = carried(this, pages_);
    std::atomic<bool> done{false};
    QEventLoop loop;
    EditorApplyOutcome out;
    std::thread worker([&] {
        out = editor_apply(s_, e_, zero, pages);
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done.load()) loop.exec();
    // By now the worker has set done and is returning, so this join does not hold the GUI.
    worker.join();
    // written_ stays true once any run has written, so editor_dialog_run reports a write from any
    // earlier apply.
    if (out.written) written_ = true;
    body_->setEnabled(true);
    busy_ = false;
    show_state();
    // The editor comes back to the front after the worker's pages and messages.
    raise();
    activateWindow();
}

void EditorWindow::reject() {
    // The write under way ends first; its own messages close the run.
    if (busy_) return;
    QDialog::reject();
}

bool editor_dialog_run(Session& s, QtUi& ui, QWidget* parent, int partition_index,
                       const EditorWindow::PagesFor& pages) {
    EditorWindow dialog(s, ui, partition_index, pages, parent);
    // The result is whether any apply in the session wrote to the disk, not the exec code.
    dialog.exec();
    return dialog.written();
}

}  // namespace halvora::gui
