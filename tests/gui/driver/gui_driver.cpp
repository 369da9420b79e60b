// Walks the real halvora-gui as a person would, for the tests that signal the real process:
// loaded with LD_PRELOAD, it starts with the QApplication and drives the windows by their
// object names. HALVORA_TEST_DRIVER names the walk:
//   help         Help, then "User Guide"; ready once the guide's window shows
//   repair-page  Disk 0, Diagnose, Boot Sector Analysis, the summary, Yes to the repair and to
//                the commit, Next, and the path typed on the file page; ready there, Finish
//                never pressed
//   repair-run   the same, then SIGTERM raised as Finish is pressed, so that it arrives with
//                the repair under way; ready then
// When ready it writes the file HALVORA_TEST_DRIVER_READY and does nothing more, so that what
// happens next is the program's own doing. HALVORA_TEST_DRIVER_RBK is the rollback file's path.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QList>
#include <QTimer>

#include <csignal>
#include <functional>

namespace {

struct Driver {
    QString walk = qEnvironmentVariable("HALVORA_TEST_DRIVER");
    QString ready_path = qEnvironmentVariable("HALVORA_TEST_DRIVER_READY");
    QString rbk = qEnvironmentVariable("HALVORA_TEST_DRIVER_RBK");
    // The windows acted on; a window that is gone drops out, as the next box may be made at
    // the same address.
    QList<QPointer<QWidget>> handled;
    bool ready = false;
};

void later(QObject* target, std::function<void()> act) {
    QMetaObject::invokeMethod(target, std::move(act), Qt::QueuedConnection);
}

void press(QWidget* window, const QString& name) {
    auto* b = window->findChild<QAbstractButton*>(name);
    if (b) later(b, [b] { b->click(); });
}

void press_yes(QWidget* box) {
    for (auto* b : box->findChildren<QAbstractButton*>())
        if (b->text() == QLatin1String("&Yes")) {
            later(b, [b] { b->click(); });
            return;
        }
}

void mark_ready(Driver& d) {
    QFile f(d.ready_path);
    if (f.open(QIODevice::WriteOnly)) f.write("ready\n");
    d.ready = true;
}

void tick(Driver& d) {
    if (d.ready) return;
    d.handled.removeAll(QPointer<QWidget>());
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || d.handled.contains(QPointer<QWidget>(top))) continue;
        const QString name = top->objectName();
        bool acted = true;
        if (name == QLatin1String("main_window")) {
            if (d.walk == QLatin1String("help")) {
                press(top, QStringLiteral("c1006"));
            } else {
                auto* box = top->findChild<QComboBox*>(QStringLiteral("c1009"));
                if (!box) return;
                for (int i = 0; i < box->count(); ++i)
                    if (box->itemText(i).startsWith(QLatin1String("Disk 0 "))) box->setCurrentIndex(i);
                press(top, QStringLiteral("c1004"));
            }
        } else if (name == QLatin1String("help_menu")) {
            auto* menu = qobject_cast<QMenu*>(top);
            for (QAction* a : menu->actions())
                if (a->text() == QLatin1String("User Guide")) menu->setActiveAction(a);
            later(menu, [menu] {
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(menu, &enter);
            });
        } else if (name == QLatin1String("help_window")) {
            mark_ready(d);
        } else if (name == QLatin1String("analysis_options_dialog")) {
            press(top, QStringLiteral("c1488"));
        } else if (name == QLatin1String("drive_status")) {
            press(top, QStringLiteral("c1"));
        } else if (name == QLatin1String("message_box")) {
            press_yes(top);
        } else if (name == QLatin1String("repair_summary_dialog")) {
            press(top, QStringLiteral("c3"));
        } else if (name == QLatin1String("rollback_selection_dialog")) {
            press(top, QStringLiteral("c1"));
        } else if (name == QLatin1String("rollback_file_dialog")) {
            if (auto* edit = top->findChild<QLineEdit*>(QStringLiteral("c1005"))) edit->setText(d.rbk);
            if (d.walk == QLatin1String("repair-run")) {
                // The signal as Finish is pressed: it is served once the repair is under way.
                if (auto* b = top->findChild<QAbstractButton*>(QStringLiteral("c1")))
                    later(b, [b] {
                        raise(SIGTERM);
                        b->click();
                    });
            }
            mark_ready(d);
        } else {
            acted = false;
        }
        if (!acted) continue;
        d.handled.append(top);
        return;
    }
}

void start_driver() {
    if (qEnvironmentVariableIsEmpty("HALVORA_TEST_DRIVER")) return;
    auto* d = new Driver;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [d] { tick(*d); });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [d] { delete d; });
    timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
