/*
 * Implements the Shell interface for the desktop program. Opening a URL, a mail address or a
 * folder uses QDesktopServices on the GUI thread and the Linux shell on any other thread. fsck,
 * partition-table rereads and restart always go to the Linux shell.
 */
#include "desktop_shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QThread>
#include <QUrl>

namespace halvora::gui {

namespace {

// Qt's desktop services belong to the GUI thread; a worker asking goes to the opener directly.
bool on_gui_thread() {
    // With no application object there is no GUI thread, so every caller counts as off it.
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

bool DesktopShell::open_url(const std::string& url) {
    if (!on_gui_thread()) return system_.open_url(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool DesktopShell::open_mail(const std::string& address) {
    if (!on_gui_thread()) return system_.open_mail(address);
    // The address becomes a mailto: URL before it goes to the desktop.
    return QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromStdString(address)));
}

bool DesktopShell::open_folder(const std::string& path) {
    if (!on_gui_thread()) return system_.open_folder(path);
    // decodeName turns the local 8-bit path into a QString before it is made into a file URL.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

bool DesktopShell::run_fsck(const std::string& device_path) { return system_.run_fsck(device_path); }

bool DesktopShell::reread_partition_table(const std::string& device_path) {
    return system_.reread_partition_table(device_path);
}

bool DesktopShell::restart() { return system_.restart(); }

}  // namespace halvora::gui
