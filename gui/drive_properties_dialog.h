#pragma once
// The Drive Properties window (214): the selected drive's partitions side by side, one column
// each, with Copy, Save and Print of the same table as text. Core builds the table
// (structures/properties.h) and says where everything goes (app/drive_properties_window.h).
#include <QDialog>

#include <functional>
#include <map>

#include "structures/properties.h"

class QAbstractButton;
class QLabel;
class QTableWidget;

namespace halvora {
struct Session;
}

namespace halvora::gui {

// Prints the text form, with the window that asks as owner of the print dialog.
using PrintPropertiesHook = std::function<void(const halvora::DriveProperties&, QWidget* owner)>;

class DrivePropertiesWindow : public QDialog {
    Q_OBJECT
public:
    // objectName "drive_properties". Print stays disabled without a print hook.
    DrivePropertiesWindow(halvora::Session& s, const halvora::DriveProperties& p,
                          PrintPropertiesHook print, QWidget* parent);
    ~DrivePropertiesWindow() override;

    void copy();
    void save();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // The first width: the engine's, widened until every heading and cell is whole.
    int first_width(int width) const;
    // The room the widest heading or cell needs.
    int widest_column() const;

    halvora::Session& s_;
    const halvora::DriveProperties& p_;
    PrintPropertiesHook print_;
    QLabel* label_ = nullptr;
    QTableWidget* table_ = nullptr;
    int widest_ = 0;
    std::map<int, QAbstractButton*> buttons_;
};

// "View drive properties" for the drive selected in the main window: builds the table from the
// last layout and each partition's boot sector and shows it modally over `parent`. A drive
// that cannot be opened shows nothing more than the opening's own messages; false then.
bool drive_properties_run(halvora::Session& s, QWidget* parent, const PrintPropertiesHook& print);

}  // namespace halvora::gui
