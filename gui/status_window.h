#pragma once
// The small frameless window with the blinking status text. It runs on its own 500 ms timer:
// it appears at the second tick, blinks, and goes when asked; nobody waits for it.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "diagnostics/progress.h"

class QLabel;

namespace halvora::gui {

class StatusWindow : public QWidget {
    Q_OBJECT
public:
    // objectName "status_window"; the label is "status_text".
    explicit StatusWindow(QWidget* owner, const QString& text,
                          std::function<bool()> held = {});
    ~StatusWindow() override;

    // The window goes at its next tick (or at once when it never showed).
    void request_close();
    void set_text(const QString& text);
    QString text() const { return text_; }
    // What the label shows now (blank while the blink is off).
    QString shown_text() const;
    // One timer tick; public so tests can step it.
    void tick();

signals:
    void finished();

private:
    void place();

    QPointer<QWidget> owner_;
    QString text_;
    std::function<bool()> held_;
    halvora::StatusWindowState state_;
    QTimer timer_;
    QLabel* label_ = nullptr;
    bool close_request_ = false;
    bool done_ = false;
};

}  // namespace halvora::gui
