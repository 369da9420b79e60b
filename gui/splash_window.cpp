/*
 * Shows a fixed-size start-up window centred on the primary screen, with a picture and a line of
 * text that a timer turns on and off, and decides from the arguments and environment whether to
 * show it at all. splash_start shows the window and runs a local event loop that checks every 200
 * ms until the window reports itself visible. It then waits wait_ms more and returns the window to
 * the caller, who owns it from then on.
 */
#include "splash_window.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cstdlib>
#include <string>

#include "app/splash.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

SplashWindow::SplashWindow() : QWidget(nullptr) {
    setObjectName(QStringLiteral("splash_window"));
    setWindowTitle(QString::fromLatin1(kSplashTitle));
    setWindowIcon(QIcon(skin_art(QStringLiteral("halvora"), QSize(32, 32))));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setFixedSize(kSplashWidth, kSplashHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // With no primary screen the window stays wherever the window system puts it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        move(desk.center() - QPoint(kSplashWidth / 2, kSplashHeight / 2));
    }
    blink_.setInterval(kSplashBlinkMs);
    connect(&blink_, &QTimer::timeout, this, &SplashWindow::tick);
    blink_.start();
}

void SplashWindow::tick() {
    // Only the flag changes here; update() schedules paintEvent, which leaves the text out while
    // the flag is off.
    line_shown_ = !line_shown_;
    update();
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawPixmap(0, 0, skin_art(QStringLiteral("splash"), QSize(kSplashPictureWidth, kSplashPictureHeight)));
    if (!line_shown_) return;
    p.setFont(arial(14));
    p.setPen(QColor(60, 60, 60));
    // drawText at a point takes a baseline, so adding the ascent puts the top of the letters at
    // kSplashLineY.
    p.drawText(QPoint(kSplashLineX, kSplashLineY + QFontMetrics(p.font()).ascent()),
               QString::fromLatin1(kSplashLine));
}

bool splash_wanted(const QStringList& args) {
    if (args.contains(QStringLiteral("--no-splash"))) return false;
    const char* v = std::getenv("HALVORA_NO_SPLASH");
    // Unset, empty or "0" means the splash is wanted; "1" or "yes" turns it off.
    return !(v && *v && std::string(v) != "0");
}

std::unique_ptr<SplashWindow> splash_start(int wait_ms) {
    auto splash = std::make_unique<SplashWindow>();
    splash->show();
    QEventLoop loop;
    // The wait begins once the window is really there, as start-up's check for it did.
    QTimer poll;
    poll.setInterval(200);
    // The lambda captures by reference, which holds because loop.exec() does not return until the
    // loop quits.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!splash->isVisible()) return;
        poll.stop();
        // The poll stops first so that only one quit is ever queued; the loop is the timer's
        // context, so the quit goes with it.
        QTimer::singleShot(wait_ms, &loop, &QEventLoop::quit);
    });
    poll.start();
    // The loop serves events, so the blink timer keeps firing and repainting during the wait.
    loop.exec();
    return splash;
}

}  // namespace halvora::gui
