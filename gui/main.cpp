// halvora-gui: the desktop program. Start-up prepares the session, loads the settings and runs
// the main window; the main window saves the settings and writes the event log when it closes.
#include <QApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "app/session.h"
#include "app/settings.h"
#include "app/eula.h"
#include "app/splash.h"
#include "desktop_shell.h"
#include "eula_dialog.h"
#include "main_window.h"
#include "print_dialog.h"
#include "qt_ui.h"
#include "skin.h"
#include "splash_window.h"

using namespace halvora;

namespace {

struct Options {
    std::vector<Attachment> attachments;
    bool no_probe = false;
    std::string config_dir;
    std::string temp_dir;
};

constexpr const char* kUsage =
    "usage: halvora-gui [--disk PATH]... [--volume PATH]... [--removable] [--no-probe]\n"
    "                   [--config-dir DIR] [--temp-dir DIR] [--no-splash]\n"
    "  --disk PATH      attach a disk image or block device as a physical disk\n"
    "  --volume PATH    attach an image of a single volume\n"
    "  --removable      the next --disk or --volume is removable\n"
    "  --no-probe       list no drive of the machine, only attached ones\n"
    "  --config-dir DIR where the settings file lives (also HALVORA_CONFIG_DIR)\n"
    "  --temp-dir DIR   where the event log lives (also HALVORA_TEMP_DIR)\n"
    "  --no-splash      start without the splash window (also HALVORA_NO_SPLASH=1)\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "Qt's own options (-platform, -display, -style ...) are taken as well.\n";

// What the command line asks before any window: help or the version need no display, so they
// are answered before the QApplication, which cannot be made without one. The values of our
// options are passed over, so that "--disk --help" attaches a file named --help.
enum class Early { run, help, version };

Early early_request(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--disk" || a == "--volume" || a == "--config-dir" || a == "--temp-dir") {
            ++i;
        } else if (a == "--help" || a == "-h") {
            return Early::help;
        } else if (a == "--version") {
            return Early::version;
        }
    }
    return Early::run;
}

// The same attaching options as the command line; --removable marks the next attachment. Qt's
// own options (-platform and the like) were taken out of argv by QApplication already.
bool parse_options(const QStringList& args, Options& o) {
    bool pending_removable = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i].toStdString();
            return true;
        };
        std::string v;
        if (a == "--disk" || a == "--volume") {
            if (!value(v)) return false;
            o.attachments.push_back({v, a == "--volume", pending_removable});
            pending_removable = false;
        } else if (a == "--removable") {
            pending_removable = true;
        } else if (a == "--no-probe") {
            o.no_probe = true;
        } else if (a == "--no-splash") {
            // Read by splash_wanted.
        } else if (a == "--config-dir") {
            if (!value(o.config_dir)) return false;
        } else if (a == "--temp-dir") {
            if (!value(o.temp_dir)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A termination signal is turned into an event of the GUI thread through a pipe, since a
// signal handler may do nothing but write.
int signal_pipe[2] = {-1, -1};

extern "C" void on_termination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signal_pipe[1], &byte, 1);
}

bool watch_termination_signals() {
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_termination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
    return true;
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string(v) != "0";
}

}  // namespace

int main(int argc, char** argv) {
    switch (early_request(argc, argv)) {
        case Early::help:
            std::fputs(kUsage, stdout);
            return 0;
        case Early::version:
            std::printf("halvora-gui %s\n", HALVORA_VERSION);
            return 0;
        case Early::run:
            break;
    }
    QApplication app(argc, argv);
    // Lets the desktop match the window to halvora.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("halvora"));
    const QStringList args = QApplication::arguments();
    Options options;
    if (!parse_options(args, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (const std::string refusal = attachments_refusal(options.attachments); !refusal.empty()) {
        std::fprintf(stderr, "halvora-gui: %s\n", refusal.c_str());
        return 2;
    }

    gui::QtUi ui;
    SystemClock clock;
    SeededRandom random(static_cast<uint64_t>(time(nullptr)) ^
                        (uint64_t{static_cast<uint32_t>(getpid())} << 32));
    gui::DesktopShell shell;

    Paths paths = paths_from_environment();
    if (!options.config_dir.empty()) paths.config_dir = options.config_dir;
    if (!options.temp_dir.empty()) paths.temp_dir = options.temp_dir;
    paths_make_private_dir(paths.temp_dir);

    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(Seams{&ui, &clock, &random, &shell}, paths,
                                            machine_probe(options.attachments,
                                                          options.no_probe || env_on("HALVORA_NO_PROBE")));
    } catch (const std::bad_alloc&) {
        QMessageBox::critical(nullptr, "Out Of Memory", "Insufficient memory to proceed");
        return 1;
    }
    Session& s = *session;
    // No separate "Scanning for disk devices..." window while the main window builds its list.
    s.startup_in_progress = true;
    log_enable(s);
    settings_load(s);
    QApplication::setWindowIcon(QIcon(gui::skin_art(QStringLiteral("halvora"), QSize(64, 64))));
    // Declining the agreement ends the program with nothing stored, so it comes again next time.
    gui::EulaHooks eula;
    eula.print = [&s](QWidget* owner, const std::string& text) {
        gui::print_with_dialog(owner, s, [text](const PrintGeometry& g, const PrintMetrics& m) {
            return print_layout_agreement(kEulaPrintJob, text, g, m);
        });
    };
    if (!gui::startup_licence(s, eula)) return 0;
    std::unique_ptr<gui::SplashWindow> splash;
    if (gui::splash_wanted(args)) splash = gui::splash_start(kSplashWaitMs);
    s.settings = settings_startup_amend(s.settings.load());
    s.time_bias_minutes = clock.utc_offset_minutes();

    gui::MainWindow window(s, ui);
    // A disk plugged in or removed: the machine is listed again as at the start.
    window.probe_machine = [attachments = options.attachments,
                            no_probe = options.no_probe || env_on("HALVORA_NO_PROBE")] {
        return machine_probe(attachments, no_probe);
    };
    // The desktop session asks before log-off or shutdown: the settings are stored then (the
    // session manager, not the program, decides whether the program ends). A termination signal
    // closes the window as a confirmed Close does, without questions.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&s](QSessionManager&) { settings_save(s); });
    // The program ends with its main window, whatever else is still open (the user guide).
    QObject::connect(&window, &gui::MainWindow::closed, &app, [] { QCoreApplication::exit(0); },
                     Qt::QueuedConnection);
    std::unique_ptr<QSocketNotifier> termination;
    if (watch_termination_signals()) {
        termination = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(termination.get(), &QSocketNotifier::activated, &window, [&window] {
            char bytes[16];
            while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
            }
            window.end_session();
        });
    }
    window.start();
    // The main window has built its drive list: the splash has done its work.
    splash.reset();
    return QApplication::exec();
}
