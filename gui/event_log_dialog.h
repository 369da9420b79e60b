#pragma once
// The Event Log dialog (215): a copy of the log text in a read-only box, with Print, Save, Copy
// and Close. Save and Print run the menu's own commands through the hooks.
#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QPushButton;
class QTextEdit;

namespace halvora::gui {

class EventLogDialog : public QDialog {
    Q_OBJECT
public:
    EventLogDialog(QWidget* owner, const std::string& log_text, std::function<void()> save,
                   std::function<void()> print);

    QTextEdit* box() const { return box_; }
    // Copy (1120): the whole text to the clipboard with CR LF line ends, as Save writes it; the
    // box's selection kept as it was.
    void copy_all();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QTextEdit* box_ = nullptr;
    QString text_;  // the log as it was when the dialog opened, CR LF line ends
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* copy_ = nullptr;
};

}  // namespace halvora::gui
