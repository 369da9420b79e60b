// Widgets need one QApplication for the whole program, made before any test runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "ui_test_support.h"

namespace {

// Every window of ours that any test shows is read as a screen reader reads it: each visible
// control must have a name. Checked once the window's own show has settled, so that texts it
// fills as it shows count.
class AccessibleNames final : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Show) return false;
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !w->isWindow() ||
            !QByteArray(w->metaObject()->className()).startsWith("halvora::gui::"))
            return false;
        QTimer::singleShot(0, [window = QPointer<QWidget>(w)] {
            if (!window || !window->isVisible()) return;
            const std::vector<std::string> unnamed = halvora::gui::test::unnamed_controls(window);
            std::string list;
            for (const std::string& u : unnamed) list += "\n  " + u;
            EXPECT_TRUE(unnamed.empty()) << window->metaObject()->className() << " has unnamed controls:" << list;
        });
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // No test waits for the splash; its own test asks for it.
    qputenv("HALVORA_NO_SPLASH", "1");
    QApplication app(argc, argv);
    AccessibleNames names;
    app.installEventFilter(&names);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
