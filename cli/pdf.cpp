/*
 * Sends PDF output either through the Qt print library, when this build has it, or to the twin
 * program halvora-pdf. pdf_hand_over runs first in main: it re-executes the twin with unchanged
 * arguments when --pdf is present and this build cannot draw. pdf_print checks that the path may
 * be written, asks before replacing a file, draws through a lazily created offscreen Qt
 * application, and reports any failure through the UI.
 */
#include "pdf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "cli.h"
#include "platform/file_write.h"
#include "ui/ui.h"

#ifdef HALVORA_PDF_PAINTER
#include <QGuiApplication>

#include "qt_print.h"
#endif

namespace halvora::cli {

namespace {

bool asks_for_pdf(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind with position 0 is a prefix test, so both "--pdf" and "--pdf=FILE" count, wherever
        // they stand among the arguments.
        if (a == "--pdf" || a.rfind("--pdf=", 0) == 0) return true;
    }
    return false;
}

#ifdef HALVORA_PDF_PAINTER
// Fonts need an application object; a command line has no screen, so it draws offscreen.
void ensure_application() {
    if (QGuiApplication::instance()) return;
    // A platform the caller already chose is kept; "offscreen" is only a default.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's notes about the environment (no runtime folder, no screen) are not the command's.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::cerr << "halvora: " << text.toLocal8Bit().constData() << "\n";
    });
    // QGuiApplication keeps references to argc and argv, so they are static and outlive it. The
    // static unique_ptr keeps the one application alive until the program exits.
    static int argc = 1;
    static char name[] = "halvora";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}
#endif

}  // namespace

#ifdef HALVORA_PDF_PAINTER
bool pdf_painter_built() { return true; }
#else
bool pdf_painter_built() { return false; }
#endif

int pdf_hand_over(int argc, char** argv) {
    if (pdf_painter_built() || !asks_for_pdf(argc, argv)) return 0;
    // readlink does not add a terminating zero and returns the length it wrote; one byte is kept
    // spare, and the string is cut to that length below.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) {
        report_system_error("--pdf: cannot find this program's own path", "/proc/self/exe", errno);
        return exit_operational;
    }
    self.resize(static_cast<size_t>(n));
    // The directory keeps its trailing slash, so "/usr/bin/halvora" gives "/usr/bin/". With no
    // slash, npos + 1 wraps to 0 and the directory is empty.
    const std::string dir = self.substr(0, self.find_last_of('/') + 1);
    // Beside this program in the build tree; in the helpers' folder once installed.
    const std::string candidates[] = {dir + "halvora-pdf", dir + HALVORA_PDF_HELPER_FROM_BINDIR};
    for (const std::string& twin : candidates)
        if (::access(twin.c_str(), X_OK) == 0) ::execv(twin.c_str(), argv);
    report_error("--pdf needs halvora-pdf (looked for " + candidates[0] + " and " + candidates[1] +
                 "); it is built and installed with the desktop program");
    return exit_operational;
}

bool pdf_print(Session& s, const PrintJobBuilder& build, const std::string& path) {
    // Before the replace question: no answer may give a drive away.
    if (!session_output_allowed(s, path)) return false;
    // lstat sees any existing entry, including a symbolic link, so the replace question comes up
    // for those too.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 &&
        !ui_confirm(s.ui,
                    "The file " + path + " already exists. Do you want to replace the existing file?",
                    "File already exists"))
        return false;
    // Without the painter the result stays not_created, so a --pdf request in such a build always
    // ends with the failure message.
    FileWriteResult r = FileWriteResult::not_created;
    // errno is cleared before drawing and saved right after, so the detail names this write's
    // error and not a later one raised by the UI.
    errno = 0;
#ifdef HALVORA_PDF_PAINTER
    ensure_application();
    r = gui::print_pdf_file(build, path, session_drive_paths(s));
#else
    (void)build;
#endif
    const int error = errno;
    if (r == FileWriteResult::written) return true;
    // A refusal that the output check now explains returns false without the generic file error.
    if (r == FileWriteResult::refused && !session_output_allowed(s, path)) return false;
    ui_inform(s.ui, "Unable to create output file.", "File Error", Icon::warning,
              file_write_failure_detail(path, error));
    return false;
}

}  // namespace halvora::cli
