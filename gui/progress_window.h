#pragma once
// The modeless "Analyzing Drive..." window over a running scan. Core computes every text and
// value of a tick; this window only shows the fields core sets.
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <vector>

class QLabel;
class QProgressBar;

namespace halvora {
struct Session;
struct ProgressView;
}  // namespace halvora

namespace halvora::gui {

class QtUi;
class SkinButton;

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    // Made on the GUI thread after core's progress_start: shows the texts set so far, centres
    // itself over the main window, shows itself unless the main window is minimised, becomes
    // the owner of message boxes (when the session's Ui is a QtUi) and starts its 500 ms
    // timer. It deletes itself when it closes: hold it in a QPointer.
    ProgressWindow(halvora::Session& s, QWidget* main_window);
    ~ProgressWindow() override;

    // One 500 ms tick; public so tests can step it.
    void tick();
    // The Cancel button (1100); Escape does the same.
    void cancel_clicked();
    // Over the main window's client area, size unchanged; the main window calls it when it
    // moves or is laid out again.
    void centre_over_owner();
    // Raise and activate (the main window was activated).
    void bring_to_front();
    // Escape asks the Cancel question instead of closing the window.
    void reject() override;

    // The animation's frames, drawn here: kProgressFrames pictures of 100 x 75.
    static std::vector<QPixmap> animation_frames();
    int shown_frame() const { return frame_; }

signals:
    // For the main window's status line (1103) and its window title.
    void status_line(const QString& text);
    void window_title(const QString& text);
    // The Cancel question opens (true) or is answered (false): the main window disables and
    // enables its Diagnose (1004) and Close (1000) buttons meanwhile.
    void cancel_question(bool open);
    // Emitted once as the window goes.
    void progress_closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_view(const halvora::ProgressView& v);
    // Closes now, or as soon as the boxes it owns are answered.
    void finish();
    bool owns_open_box() const;
    // What closing does once: the skin entries, the owner of boxes, the main window's title.
    void release(bool tell);

    halvora::Session& s_;
    QPointer<QWidget> main_window_;
    QtUi* qt_ui_ = nullptr;
    QPointer<QWidget> previous_owner_;
    QTimer timer_;
    QLabel* activity_ = nullptr;   // 1149
    QLabel* position_ = nullptr;   // 1150
    QLabel* drive_ = nullptr;      // 1151
    QLabel* percent_ = nullptr;    // 1154
    QLabel* animation_ = nullptr;  // 1196
    QProgressBar* bar_ = nullptr;  // 1298
    SkinButton* cancel_ = nullptr; // 1100
    std::vector<QPixmap> frames_;
    int frame_ = 0;
    bool asking_ = false;
    bool close_pending_ = false;
    bool released_ = false;
};

}  // namespace halvora::gui
