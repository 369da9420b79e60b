/*
 * Writes the bundled user guide out to files and shows it in an ownerless window, with a topic
 * list beside a page browser. guide_files() reads every resource under :/guide. open_help() passes
 * those files to core's help_write_guide, reuses a visible guide window or makes a new one for the
 * written folder, lends it to any active modal dialog, and shows the topic. show_topic() maps a
 * topic name through core to a page with an optional anchor, loads it and selects the matching
 * list row. The help menu lists core's items and hands the chosen id to help_menu_chosen().
 */
#include "help_window.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTextBrowser>
#include <QUrl>

#include <string>
#include <vector>

#include "app/help.h"
#include "app/session.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

// The guide as the program carries it, every file under :/guide with its relative name.
std::vector<halvora::HelpFile> guide_files() {
    std::vector<halvora::HelpFile> files;
    const QString root = QStringLiteral(":/guide/");
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // A resource that cannot be opened is left out of the guide.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        // The stored name is relative to the root, so ":/guide/img/a.png" is stored as
        // "img/a.png".
        files.push_back({path.mid(root.size()).toStdString(), std::string(bytes.constData(), static_cast<size_t>(bytes.size()))});
    }
    return files;
}

// A modal dialog blocks every window but its own: while one is up the guide is lent to it, and
// when the dialog ends it goes back to the desktop (or to the dialog still open under it), so
// it stays open and usable.
void lend_to_modal_dialog(QPointer<HelpWindow> window) {
    QWidget* modal = QApplication::activeModalWidget();
    // Nothing to do when no modal widget is up, when the modal widget is the guide itself, or when
    // the guide is already lent to it.
    if (!window || !modal || modal == window || window->parentWidget() == modal) return;
    // setParent hides the window and can move it, so its place and visibility are taken first and
    // restored afterwards.
    const QRect at = window->geometry();
    const bool shown = window->isVisible();
    window->setParent(modal, Qt::Window);
    window->setGeometry(at);
    if (shown) window->show();
    auto* dialog = qobject_cast<QDialog*>(modal);
    // Only a QDialog reports that it finished; under any other modal widget the window stays its
    // child.
    if (!dialog) return;
    QObject::connect(dialog, &QDialog::finished, window, [window] {
        // The guide can be closed, and so deleted, while it is lent; the QPointer is then null.
        if (!window) return;
        const QRect kept = window->geometry();
        window->setParent(nullptr, Qt::Window);
        window->setGeometry(kept);
        window->show();
        // Run on the next pass of the event loop, once the ended dialog is no longer the active
        // modal widget, so a dialog still open underneath gets the window in turn.
        QTimer::singleShot(0, window, [window] { lend_to_modal_dialog(window); });
    }, Qt::SingleShotConnection);
}

}  // namespace

HelpWindow::HelpWindow(const QString& folder) : QWidget(nullptr), folder_(folder) {
    setObjectName(QStringLiteral("help_window"));
    setWindowTitle(QString::fromLatin1(halvora::kHelpWindowTitle));
    setWindowIcon(QIcon(skin_art(QStringLiteral("help"), QSize(32, 32))));
    // Closing deletes the window; help_window() therefore looks only at visible windows.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(960, 680);

    auto* split = new QSplitter(this);
    accessible_set(split, QStringLiteral("User guide"));
    contents_ = new QListWidget(split);
    accessible_set(contents_, QStringLiteral("Contents"));
    contents_->setObjectName(QStringLiteral("help_contents"));
    contents_->setFont(arial(13));
    for (const halvora::HelpTopic& t : halvora::help_topics()) {
        auto* item = new QListWidgetItem(QString::fromLatin1(t.title), contents_);
        item->setData(Qt::UserRole, QString::fromLatin1(t.name));
    }
    page_ = new QTextBrowser(split);
    accessible_set(page_, QStringLiteral("Page"));
    page_->setObjectName(QStringLiteral("help_page"));
    page_->setOpenExternalLinks(true);
    // Relative links and images of the pages are looked up in the written folder.
    page_->setSearchPaths({folder_});
    split->addWidget(contents_);
    split->addWidget(page_);
    split->setStretchFactor(1, 1);
    split->setSizes({250, 710});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    connect(contents_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        show_topic(item->data(Qt::UserRole).toString().toStdString());
    });
}

void HelpWindow::show_topic(std::string_view topic) {
    const halvora::HelpTopic& t = halvora::help_topic(topic);
    const QString page = QString::fromLatin1(t.page);
    // For example, "scans.html#settings" loads folder/scans.html and scrolls to the anchor
    // "settings"; a page without '#' is loaded whole.
    const qsizetype hash = page.indexOf(QLatin1Char('#'));
    QUrl url = QUrl::fromLocalFile(folder_ + QLatin1Char('/') + (hash < 0 ? page : page.left(hash)));
    if (hash >= 0) url.setFragment(page.mid(hash + 1));
    page_->setSource(url);
    // The list row whose stored name equals the topic's name is selected; without a match the
    // selection is left as it was.
    for (int i = 0; i < contents_->count(); ++i) {
        if (contents_->item(i)->data(Qt::UserRole).toString() == QLatin1String(t.name)) {
            contents_->setCurrentRow(i);
            break;
        }
    }
}

QString HelpWindow::shown() const {
    const QUrl url = page_->source();
    // The reverse of show_topic(): the file name without its folder, plus "#anchor" when the URL
    // has one.
    QString name = url.fileName();
    if (url.hasFragment()) name += QLatin1Char('#') + url.fragment();
    return name;
}

HelpWindow* help_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* h = qobject_cast<HelpWindow*>(w);
        // A closed window is on its way to deletion: a new one is made instead.
        if (h && h->isVisible() && w->windowTitle() == QLatin1String(halvora::kHelpWindowTitle)) return h;
    }
    return nullptr;
}

HelpWindow* open_help(halvora::Session& s, std::string_view topic) {
    // Written every time, so the pages shown are always the program's own.
    const std::string contents = halvora::help_write_guide(s, guide_files());
    // An empty result from core means the guide was not written, so no window is shown.
    if (contents.empty()) return nullptr;
    HelpWindow* window = help_window();
    if (!window) {
        const QString page = QString::fromStdString(contents);
        // The window's folder is the written contents path up to its last '/';
        // "dir/guide/index.html" gives "dir/guide".
        window = new HelpWindow(page.left(page.lastIndexOf(QLatin1Char('/'))));
    }
    // Lent before it is shown, so that a modal dialog that is up does not block the window.
    lend_to_modal_dialog(window);
    window->show_topic(topic);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void help_menu_chosen(halvora::Session& s, int id, std::string_view topic) {
    if (id == halvora::kHelpUserGuide) open_help(s, topic);
    else halvora::help_menu_choose(s, id);
}

void help_menu(halvora::Session& s, QWidget* parent, const QPoint& at, std::string_view topic) {
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("help_menu"));
    for (const halvora::HelpMenuItem& item : halvora::help_menu_items())
        menu.addAction(QString::fromLatin1(item.text))->setData(item.id);
    // The topic is copied before exec(), so the name no longer depends on the caller's storage
    // while the menu's event loop runs.
    const std::string name(topic);
    if (QAction* chosen = menu.exec(at)) help_menu_chosen(s, chosen->data().toInt(), name);
}

}  // namespace halvora::gui
