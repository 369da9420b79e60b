#pragma once
// The Drive Analysis Options dialog (183): picks the scan type and starts the scan itself.
#include <QDialog>

class QLabel;
class QTimer;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class AnalysisOptionsWindow : public QDialog {
    Q_OBJECT
public:
    AnalysisOptionsWindow(halvora::Session& s, QWidget* parent);
    ~AnalysisOptionsWindow() override;

    // The description box follows the control under the pointer (0: none of the buttons).
    void set_hovered(int control);
    QString description() const;

public slots:
    void reject() override;

private:
    void on_click(int control);
    void track_pointer();

    halvora::Session& s_;
    QLabel* heading_ = nullptr;
    QLabel* description_ = nullptr;
    QTimer* hover_timer_ = nullptr;
    int hovered_ = -1;
    bool decided_ = false;
};

// Modal over `parent`; starts the chosen scan (start_diagnostics or lost_drive_scan_start).
void analysis_options_run(halvora::Session& s, QWidget* parent);

}  // namespace halvora::gui
