#pragma once
// The Drive Status summary (411): the verdict on the last scan with its picture, the counts and
// a row for every problem found. Core builds the whole summary (DriveStatus); this window shows
// it and reports how it was left.
#include <QDialog>

#include "diagnostics/drive_status.h"
#include "diagnostics/scan_control.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QListWidget;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class DriveStatusWindow : public QDialog {
    Q_OBJECT
public:
    DriveStatusWindow(halvora::Session& s, const halvora::DriveStatus& status, QWidget* parent);
    ~DriveStatusWindow() override;

    halvora::DriveStatusClosed closed() const { return closed_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void finish(bool ok);

    halvora::Session& s_;
    const halvora::DriveStatus& status_;
    halvora::DriveStatusClosed closed_{false, false};
    bool finished_ = false;
    QListWidget* rows_ = nullptr;
    QLabel* counts_ = nullptr;
    QCheckBox* auto_detect_ = nullptr;
    QAbstractButton* ok_ = nullptr;
    QAbstractButton* help_ = nullptr;
};

// The health picture, drawn by code at the given size.
QPixmap drive_status_picture(halvora::HealthPicture picture, int size);

// Shows the summary modally over `parent` and returns how it was left (OK or the close box, and
// the "Always Detect Lost Partitions Automatically" box). It does not apply that itself: the
// scan control does after its show_drive_status hook returns. Call on the GUI thread.
halvora::DriveStatusClosed drive_status_run(halvora::Session& s, QWidget* parent,
                                            const halvora::DriveStatus& status);

// The whole summary for the main window ("Show Results from Last Scan", the automatic
// lost-partition detection): builds it, shows it, and applies OK (the physical-damage message)
// or the close box to the settings.
void drive_status_show(halvora::Session& s, QWidget* parent, bool lost_partition_analysis);

}  // namespace halvora::gui
