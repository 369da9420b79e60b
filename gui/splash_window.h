#pragma once
// The splash window: our picture and a blinking "Scanning for drives..." while start-up waits
// and the main window builds its drive list.
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace halvora::gui {

class SplashWindow : public QWidget {
    Q_OBJECT
public:
    SplashWindow();
    // Whether the blinking line shows now; each tick of the 1,000 ms timer turns it over.
    bool line_shown() const { return line_shown_; }
    void tick();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer blink_;
    bool line_shown_ = true;
};

// False when the person asked for no splash: --no-splash, or HALVORA_NO_SPLASH set to anything
// but "0" (the tests and scripts set it).
bool splash_wanted(const QStringList& args);

// Shows the splash, waits until it is on the screen, then lets it stand for wait_ms while
// events are served (it keeps blinking). The main window closes it by destroying it once its
// own start is done.
std::unique_ptr<SplashWindow> splash_start(int wait_ms);

}  // namespace halvora::gui
