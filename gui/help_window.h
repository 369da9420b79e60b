#pragma once
// The user guide's window ("Halvora Professional User Guide": contents beside the page) and
// the help menu. Every Help button of the program comes here with the name of its topic
// (help_topics() in app/help.h: "drive-wizard", "settings", "repair-wizard", ...).
#include <QPoint>
#include <QWidget>

#include <string_view>

class QListWidget;
class QTextBrowser;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // The guide as written out to `folder` (its contents page and the pages beside it).
    explicit HelpWindow(const QString& folder);
    void show_topic(std::string_view topic);
    // The page and anchor shown now, "scans.html#settings" (tests read it).
    QString shown() const;

private:
    QString folder_;
    QListWidget* contents_ = nullptr;
    QTextBrowser* page_ = nullptr;
};

// Writes the guide out afresh to the private temporary folder and shows it at the topic: in
// the guide's window when one is open (raised, no second one), else in a new one without an
// owner, so that it outlives the dialog that asked. While a modal dialog is up the window is
// lent to it (else Qt would block it) and handed back when the dialog ends. An unknown topic
// shows the contents.
// Returns the window, or nothing when the guide could not be written.
HelpWindow* open_help(halvora::Session& s, std::string_view topic);
// The guide's window open now, if any.
HelpWindow* help_window();

// The help menu at `at` ("User Guide", "Online Support", "E-Mail Support"); its User Guide
// opens the guide at `topic`. Every Help button calls this.
void help_menu(halvora::Session& s, QWidget* parent, const QPoint& at, std::string_view topic);
// What choosing an item of the help menu does (the menu calls it; tests too).
void help_menu_chosen(halvora::Session& s, int id, std::string_view topic);

}  // namespace halvora::gui
