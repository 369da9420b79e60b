/*
 * Shows the program's questions, file choosers and status window through Qt, whether the caller is
 * the GUI thread or a worker. On the GUI thread, ask, save_file, open_file and run_on_gui call
 * show_message or file_here directly. From a worker they go through carry, which queues the work
 * onto this object's thread and blocks on carried_ until the work reports done or stop_carrying
 * sets stopped_. The constructor connects stop_carrying to the application's aboutToQuit, so a
 * blocked worker gets its fallback instead of waiting on a loop that has ended. Status calls are
 * posted without waiting, and status_ tracks only the newest status window.
 */
#include "qt_ui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include <utility>
#include <vector>

#include "status_window.h"
#include "text.h"

namespace halvora::gui {

using halvora::Answer;
using halvora::Buttons;
using halvora::Icon;
using halvora::Message;
using halvora::Reply;

namespace {

// One button of a message box: the answer it gives, its label, the role Qt lays it out by, and the
// two numbers that become its objectName "c<n>". The box uses id when it has no check box and
// check_id when it has one.
struct BoxButton {
    Answer answer;
    const char* label;
    QMessageBox::ButtonRole role;
    int id;        // the system's button identifier
    int check_id;  // the identifier in the confirmations that carry a check box
};

// Turns a button set into an ordered list; yes_no_cancel gives Yes, No, Cancel in that order, so
// Yes is made.front() in show_message. A value not listed falls through to a lone OK, so the list
// is never empty.
std::vector<BoxButton> box_buttons(Buttons b) {
    const BoxButton ok{Answer::ok, "OK", QMessageBox::AcceptRole, 1, 1};
    const BoxButton cancel{Answer::cancel, "Cancel", QMessageBox::RejectRole, 2, 2};
    const BoxButton yes{Answer::yes, "&Yes", QMessageBox::YesRole, 6, 1};
    const BoxButton no{Answer::no, "&No", QMessageBox::NoRole, 7, 2};
    const BoxButton retry{Answer::retry, "&Retry", QMessageBox::AcceptRole, 4, 4};
    switch (b) {
    case Buttons::ok: return {ok};
    case Buttons::ok_cancel: return {ok, cancel};
    case Buttons::yes_no: return {yes, no};
    case Buttons::yes_no_cancel: return {yes, no, cancel};
    case Buttons::retry_cancel: return {retry, cancel};
    }
    return {ok};
}

// What closing the box (its close box or Escape) answers.
Answer closing_answer(Buttons b) {
    // yes_no has no Cancel, so closing answers No. ask also uses this as a worker's answer once
    // carrying has stopped.
    switch (b) {
    case Buttons::ok: return Answer::ok;
    case Buttons::yes_no: return Answer::no;
    case Buttons::ok_cancel:
    case Buttons::yes_no_cancel:
    case Buttons::retry_cancel: return Answer::cancel;
    }
    return Answer::cancel;
}

// Answers an error with Qt's Critical icon; a value not listed shows no icon.
QMessageBox::Icon box_icon(Icon i) {
    switch (i) {
    case Icon::none: return QMessageBox::NoIcon;
    case Icon::information: return QMessageBox::Information;
    case Icon::warning: return QMessageBox::Warning;
    case Icon::error: return QMessageBox::Critical;
    case Icon::question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Message texts break lines with CR LF; a label wants one line feed.
QString shown_text(const std::string& text) {
    // The CR LF pair is replaced first so it yields one line feed, not two: "a\r\nb" becomes
    // "a\nb". A lone CR left afterwards still breaks the line.
    QString t = to_qt(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar('\r'), QChar('\n'));
    return t;
}

// "Text Files (*.txt)"; several patterns are separated by ';' in the system's filters.
QString filter_text(const halvora::FileFilter& f) {
    // For example, name "Images" with pattern "*.bmp;*.png" gives "Images (*.bmp *.png)", the
    // space-separated form Qt's name filters read.
    QString pattern = to_qt(f.pattern);
    pattern.replace(QChar(';'), QChar(' '));
    return to_qt(f.name) + QStringLiteral(" (") + pattern + QChar(')');
}

// Shared through a shared_ptr by the waiting worker and the queued lambda, so whichever side
// finishes last still holds it. Its fields are touched only under carry_lock_. done means result
// is filled; abandoned tells a lambda that has not started that nobody waits any more and the work
// must not run.
template <class R>
struct Carried {
    bool done = false;
    bool abandoned = false;
    std::optional<R> result;
};

}  // namespace

// With no application instance nothing is connected, and only the destructor or an explicit call
// stops carrying.
QtUi::QtUi(QObject* parent) : QObject(parent) {
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &QtUi::stop_carrying);
}

// Waiting workers are woken first; the status window is deleted only if the QPointer still tracks
// it.
QtUi::~QtUi() {
    stop_carrying();
    if (status_) delete status_.data();
}

void QtUi::set_owner(QWidget* owner) { owner_ = owner; }

QWidget* QtUi::owner() const { return owner_.data(); }

void QtUi::set_status_held(std::function<bool()> held) { status_held_ = std::move(held); }

StatusWindow* QtUi::status_window() const { return status_.data(); }

// With no QCoreApplication, every thread counts as the GUI thread, so calls run directly instead
// of being queued to a loop that does not exist.
bool QtUi::on_gui_thread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// stopped_ is set under the lock so a waiter's predicate sees it, and it is never cleared: every
// later carry returns its fallback at once.
void QtUi::stop_carrying() {
    {
        std::lock_guard<std::mutex> guard(carry_lock_);
        stopped_ = true;
    }
    carried_.notify_all();
}

// Callers reach this only off the GUI thread; there the wait would block the very loop that has to
// run the work. If stopping wins, abandoned is set while the lock is still held, so a lambda that
// has not yet checked it skips the work.
template <class R>
R QtUi::carry(std::function<R()> work, R fallback) {
    auto call = std::make_shared<Carried<R>>();
    {
        std::lock_guard<std::mutex> guard(carry_lock_);
        if (stopped_) return fallback;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, work = std::move(work)] {
            {
                std::lock_guard<std::mutex> guard(carry_lock_);
                if (call->abandoned) return;
            }
            // The work runs without the lock, so a modal box can stay open while other workers
            // enter carry.
            R r = work();
            {
                std::lock_guard<std::mutex> guard(carry_lock_);
                call->result = std::move(r);
                call->done = true;
            }
            carried_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(carry_lock_);
    // notify_all wakes every waiter; each one re-checks only its own call, and spurious wakeups
    // are absorbed by the predicate.
    carried_.wait(lock, [&] { return call->done || stopped_; });
    // When the work finished and stopping also happened, done is checked first, so the real result
    // is returned.
    if (!call->done) {
        call->abandoned = true;
        return fallback;
    }
    return std::move(*call->result);
}

// After quitting, a yes_no question from a worker answers No with the check box unticked.
Reply QtUi::ask(const Message& m) {
    if (on_gui_thread()) return show_message(owner_.data(), m);
    // The work holds its own copy: a worker that stops waiting must not leave it a dangling one.
    return carry<Reply>([this, copy = m] { return show_message(owner_.data(), copy); },
                        Reply{closing_answer(m.buttons), false});
}

std::optional<std::string> QtUi::save_file(const halvora::FileDialog& d) {
    if (on_gui_thread()) return file_here(d, true);
    // The fallback is the same nullopt a cancelled chooser gives.
    return carry<std::optional<std::string>>([this, copy = d] { return file_here(copy, true); },
                                             std::nullopt);
}

std::optional<std::string> QtUi::open_file(const halvora::FileDialog& d) {
    if (on_gui_thread()) return file_here(d, false);
    return carry<std::optional<std::string>>([this, copy = d] { return file_here(copy, false); },
                                             std::nullopt);
}

// Returns false only when carrying has stopped; the work is then never run.
bool QtUi::run_on_gui(std::function<void()> work) {
    if (on_gui_thread()) {
        work();
        return true;
    }
    return carry<bool>(
        [work = std::move(work)] {
            work();
            return true;
        },
        false);
}

void QtUi::status_show(const std::string& text) {
    // The text is converted on the calling thread and captured by value, so the posted call does
    // not refer to the caller's string.
    const QString t = to_qt(text);
    if (on_gui_thread()) {
        status_show_here(t);
        return;
    }
    QMetaObject::invokeMethod(this, [this, t] { status_show_here(t); }, Qt::QueuedConnection);
}

void QtUi::status_close() {
    if (on_gui_thread()) {
        status_close_here();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { status_close_here(); }, Qt::QueuedConnection);
}

void QtUi::status_show_here(const QString& text) {
    // One at a time: a window still up goes at its next tick.
    if (status_) status_->request_close();
    // The older window is not deleted here; once asked to close, it goes by itself. From now on
    // status_close and the destructor reach only the new one.
    status_ = new StatusWindow(owner_.data(), text, status_held_);
}

void QtUi::status_close_here() {
    if (status_) status_->request_close();
    // The pointer is dropped so the destructor does not delete a window already closing by itself.
    status_ = nullptr;
}

std::function<Reply(const Message&)>& QtUi::message_hook() {
    // A function-local static: one hook per process, shared by every QtUi, and empty until
    // assigned.
    static std::function<Reply(const Message&)> hook;
    return hook;
}

std::function<std::optional<std::string>(const halvora::FileDialog&, bool)>& QtUi::file_hook() {
    static std::function<std::optional<std::string>(const halvora::FileDialog&, bool)> hook;
    return hook;
}

Reply QtUi::show_message(QWidget* owner, const Message& m) {
    // The hook answers on the calling thread and nothing is shown.
    if (message_hook()) return message_hook()(m);

    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("message_box"));
    box.setWindowTitle(to_qt(m.caption));
    // Plain text keeps any markup characters in a message from being interpreted.
    box.setTextFormat(Qt::PlainText);
    box.setText(shown_text(m.text));
    // The path and the system's reason under the system's own text; paths are UTF-8 bytes.
    if (!m.detail.empty()) box.setInformativeText(QString::fromUtf8(m.detail));
    // A path, an address or a sector number in a message can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setIcon(box_icon(m.icon));

    const bool with_check = !m.check_text.empty();
    QCheckBox* check = nullptr;
    if (with_check) {
        // The check box has no parent until setCheckBox hands it to the box, which then owns it.
        check = new QCheckBox(to_qt(m.check_text));
        check->setObjectName(QStringLiteral("c1098"));
        box.setCheckBox(check);
    }

    const std::vector<BoxButton> buttons = box_buttons(m.buttons);
    std::vector<std::pair<QAbstractButton*, Answer>> made;
    QPushButton* default_button = nullptr;
    QPushButton* escape_button = nullptr;
    const Answer closing = closing_answer(m.buttons);
    for (const BoxButton& b : buttons) {
        // The confirmations' own buttons read "YES" and "NO".
        const char* label = with_check && b.answer == Answer::yes  ? "YES"
                            : with_check && b.answer == Answer::no ? "NO"
                                                                   : b.label;
        auto* button = new QPushButton(QString::fromLatin1(label));
        // Yes becomes "c1" in a box with a check box and "c6" otherwise.
        button->setObjectName(QStringLiteral("c%1").arg(with_check ? b.check_id : b.id));
        if (with_check && b.answer == Answer::yes) button->setToolTip(QStringLiteral("Yes"));
        if (with_check && b.answer == Answer::no) button->setToolTip(QStringLiteral("No"));
        box.addButton(button, b.role);
        made.emplace_back(button, b.answer);
        if (b.answer == m.default_answer) default_button = button;
        if (b.answer == closing) escape_button = button;
    }
    // made is never empty because box_buttons always returns at least one button; it holds only
    // QPushButtons, so the cast holds.
    if (!default_button) default_button = static_cast<QPushButton*>(made.front().first);
    box.setDefaultButton(default_button);
    if (escape_button) box.setEscapeButton(escape_button);

    box.exec();

    // The reply starts as the closing answer and keeps it when no made button was clicked. The
    // check box state is read whichever way the box was left.
    Reply r{closing, check && check->isChecked()};
    for (const auto& [button, answer] : made)
        if (box.clickedButton() == button) r.answer = answer;
    return r;
}

std::optional<std::string> QtUi::file_here(const halvora::FileDialog& d, bool save) {
    // The hook gets the save flag so it can tell a save chooser from an open one.
    if (file_hook()) return file_hook()(d, save);

    QFileDialog dialog(owner_.data(), to_qt(d.title));
    dialog.setObjectName(QStringLiteral("file_dialog"));
    // Qt's own dialog, so that it behaves alike everywhere and tests can reach it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The replace question is the system's own, asked after the choice; never twice.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // An open chooser with must_exist false also accepts a name that does not exist.
    dialog.setFileMode(save || !d.must_exist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (const auto& f : d.filters) filters << filter_text(f);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    QString extension = QFile::decodeName(d.default_extension.c_str());
    while (extension.startsWith(QChar('.'))) extension.remove(0, 1);
    // ".txt" and "..txt" both become "txt"; Qt appends it to a typed name that has no suffix.
    if (!extension.isEmpty()) dialog.setDefaultSuffix(extension);
    // Paths are the file system's bytes, not message text.
    if (!d.initial_folder.empty()) dialog.setDirectory(QFile::decodeName(d.initial_folder.c_str()));
    if (!d.proposed_name.empty()) dialog.selectFile(QFile::decodeName(d.proposed_name.c_str()));
    // A rejected chooser gives nullopt, the same as the worker fallback, so callers cannot tell
    // quitting from cancelling.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // Only the first selected file is returned, encoded back into the file system's bytes.
    return QFile::encodeName(chosen.front()).toStdString();
}

}  // namespace halvora::gui
