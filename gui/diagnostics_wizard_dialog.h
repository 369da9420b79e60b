#pragma once
// The Diagnostics Wizard (399): the two ways in for a new user.
#include <QDialog>

class QCheckBox;
class QLabel;
class QTimer;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class DiagnosticsWizardWindow : public QDialog {
    Q_OBJECT
public:
    DiagnosticsWizardWindow(halvora::Session& s, QWidget* parent);
    ~DiagnosticsWizardWindow() override;

    void set_hovered(int control);
    QString description() const;
    int choice() const { return choice_; }

public slots:
    void reject() override;

private:
    void finish(int control);
    void track_pointer();

    halvora::Session& s_;
    QCheckBox* show_at_startup_ = nullptr;
    QLabel* description_ = nullptr;
    QTimer* hover_timer_ = nullptr;
    int hovered_ = -1;
    int choice_ = 0;
    bool finished_ = false;
};

// Modal over `parent`; returns a WizardChoice (0 cancelled, 1 health, 2 lost partitions) and
// stores the "Show Wizard at Startup" box.
int diagnostics_wizard_run(halvora::Session& s, QWidget* parent);

}  // namespace halvora::gui
