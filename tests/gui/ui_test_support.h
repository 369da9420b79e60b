#pragma once
// Driving the boxes of the person seam from inside their own exec.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QScrollBar>
#include <QSizeGrip>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "report/event_log.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora::gui::test {

// The window tests' disk: 20 MB with a FAT16 C: at sector 2048 and `more_entries` (sfdisk lines)
// after it; the session starts as a first run would, without the wizard, and keeps a log.
inline std::unique_ptr<Session> fat16_disk_session(halvora::test::TestEnv& env,
                                                   const std::string& more_entries = {}) {
    const std::string image = env.file("disk.img");
    halvora::test::make_sparse_file(image, 40960ull * 512);
    halvora::test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n" + more_entries);
    halvora::test::make_fs_at(image, 2048, 30000, "fat16", {"-i", "C0FFEE11"});
    std::unique_ptr<Session> s = env.session({{image, false, false}});
    s->settings = settings_startup_amend(0) | no_wizard_at_startup;
    log_enable(*s);
    return s;
}

// Runs `act` on the next message box that comes up, from inside its event loop.
inline void on_next_box(std::function<void(QMessageBox*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->objectName() == QLatin1String("message_box") && box->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(box);
                return;
            }
        }
    });
    timer->start();
}

// Runs `act` on the modal dialog named `name` as soon as it is up (its exec has begun). A
// dialog still open ten seconds later is closed, so that a failing test ends.
inline void on_modal(const char* name, std::function<void(QDialog*)> act) {
    QTimer::singleShot(0, [name, act] {
        auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!w || w->objectName() != QLatin1String(name)) {
            ADD_FAILURE() << "the " << name << " dialog is not up";
            return;
        }
        QTimer::singleShot(10000, w, [w] { w->done(-1); });
        act(w);
    });
}

// Acts on the first visible top-level window of type T, from inside whatever loop shows it. The
// timer belongs to `owner`, so a window that never came stops being waited for with its test.
template <class T>
void when_shown(QObject* owner, std::function<void(T*)> act) {
    auto* timer = new QTimer(owner);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* w = qobject_cast<T*>(top);
            if (w && w->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(w);
                return;
            }
        }
    });
    timer->start();
}

// The visible controls of `root` (itself included) that a screen reader finds without a name:
// each as "class objectName". The parts Qt builds inside a list, a table or a box (viewports,
// headers, scroll bars) are named by the whole; containers that only hold other controls and
// labels that show nothing are not controls.
inline std::vector<std::string> unnamed_controls(QWidget* root) {
    std::vector<std::string> out;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (w != root && !w->isVisibleTo(root)) continue;
        if (w->isWindow() && w != root) continue;
        bool inner = qobject_cast<QScrollBar*>(w) || qobject_cast<QSizeGrip*>(w) ||
                     w->objectName().startsWith(QLatin1String("qt_"));
        for (QWidget* p = w->parentWidget(); p && !inner && p != root->parentWidget(); p = p->parentWidget())
            inner = qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QComboBox*>(p) ||
                    qobject_cast<QAbstractSpinBox*>(p);
        if (inner) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a) continue;
        const QAccessible::Role role = a->role();
        const bool container = role == QAccessible::Client || role == QAccessible::Pane ||
                               role == QAccessible::Grouping || role == QAccessible::Dialog ||
                               role == QAccessible::Window || role == QAccessible::Border;
        if (container && w != root && !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) continue;
        if (container && w->focusPolicy() == Qt::NoFocus && w->objectName().isEmpty()) continue;
        if (auto* l = qobject_cast<QLabel*>(w); l && l->text().isEmpty() && l->pixmap().isNull()) continue;
        if (a->text(QAccessible::Name).trimmed().isEmpty())
            out.push_back(std::string(w->metaObject()->className()) + " " + w->objectName().toStdString());
    }
    return out;
}

// Serves events until `done` holds or the time runs out; returns `done()`.
inline bool serve_until(const std::function<bool()>& done, int limit_ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace halvora::gui::test
