#pragma once
// The Drive Wizard (400): the list of drives, the chosen drive's description, and the way back
// to the main window's drive box. The rules live in core (DriveWizard); this window forwards its
// events there and shows what comes back.
#include <QDialog>

#include "disk/drive_wizard.h"

class QAbstractButton;
class QLabel;
class QListWidget;
class QPlainTextEdit;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class DriveWizardWindow : public QDialog {
    Q_OBJECT
public:
    DriveWizardWindow(halvora::Session& s, const halvora::DriveBoxHooks& box, QWidget* parent);
    ~DriveWizardWindow() override;

    const halvora::DriveWizard& state() const { return w_; }
    // Chooses the entry at `position` of the list as a click would.
    void choose(int position);

protected:
    void reject() override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void fill_list();
    void show_state();
    void finish_if_closing();
    void on_next();
    void on_properties();
    void on_refresh();

    halvora::Session& s_;
    const halvora::DriveBoxHooks& box_;
    halvora::DriveWizard w_;
    bool filling_ = false;
    bool closed_ = false;
    QListWidget* list_ = nullptr;
    QLabel* label_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLabel* device_ = nullptr;
    QAbstractButton* next_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* properties_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QAbstractButton* help_ = nullptr;
};

// Modal over `parent`; returns the outcome (0 cancelled, 1 a drive chosen). On 1 the chosen
// drive is selected in the main window's drive box and is the remembered drive.
int drive_wizard_run(halvora::Session& s, QWidget* parent, const halvora::DriveBoxHooks& box);

}  // namespace halvora::gui
