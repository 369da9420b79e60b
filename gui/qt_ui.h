#pragma once
// The person seam of the desktop program: message boxes, file choosers and the blinking status
// window. Workers may call it: a question or file choice is carried to the GUI thread and the
// worker waits until the GUI thread's event loop has served it; the status window calls are
// posted and nobody waits.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ui/ui.h"

namespace halvora::gui {

class StatusWindow;

class QtUi final : public QObject, public halvora::Ui {
    Q_OBJECT
public:
    explicit QtUi(QObject* parent = nullptr);
    ~QtUi() override;

    // The window boxes belong to: the main window, or the progress window while it shows.
    void set_owner(QWidget* owner);
    QWidget* owner() const;

    halvora::Reply ask(const halvora::Message& m) override;
    std::optional<std::string> save_file(const halvora::FileDialog& d) override;
    std::optional<std::string> open_file(const halvora::FileDialog& d) override;
    // Runs `work` on the GUI thread: at once when called there, else carried as a question is,
    // the caller waiting until it has run. False when it did not run (the program is quitting).
    // The wizard pages that an engine run on a worker shows go through here.
    bool run_on_gui(std::function<void()> work);

    // Never waits for the window to come up or go: the window runs on its own timer.
    void status_show(const std::string& text) override;
    void status_close() override;

    // Whether the status window must stand still (the worker is held, or the main window's
    // close question is pending); the main window fills it.
    void set_status_held(std::function<bool()> held);
    // The status window currently open, if any (GUI thread only).
    StatusWindow* status_window() const;

    // The box itself, on the GUI thread: exact text, caption, icon, buttons, default button
    // and the optional check box. objectName "message_box"; buttons "c1" OK, "c2" Cancel,
    // "c4" Retry, "c6" Yes, "c7" No, except that a box with a check box (the confirmations)
    // has Yes "c1", No "c2" and the check box "c1098".
    static halvora::Reply show_message(QWidget* owner, const halvora::Message& m);

    // For tests: when set, these answer in place of showing anything (still on the GUI thread).
    static std::function<halvora::Reply(const halvora::Message&)>& message_hook();
    // `save` tells a save chooser from an open one.
    static std::function<std::optional<std::string>(const halvora::FileDialog&, bool save)>&
    file_hook();

    // From now on a worker's question is answered as closing its box would answer it, and a
    // worker waiting for an answer stops waiting: the event loop that would show the box is
    // ending, and the worker must still come to its end for the program to exit. Called when
    // the application is about to quit.
    void stop_carrying();

private:
    template <class R>
    R carry(std::function<R()> work, R fallback);
    std::optional<std::string> file_here(const halvora::FileDialog& d, bool save);
    void status_show_here(const QString& text);
    void status_close_here();
    static bool on_gui_thread();

    QPointer<QWidget> owner_;
    QPointer<StatusWindow> status_;
    std::function<bool()> status_held_;
    std::mutex carry_lock_;
    std::condition_variable carried_;
    bool stopped_ = false;
};

}  // namespace halvora::gui
