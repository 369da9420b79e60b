#pragma once
// Plain windows for the two rollback pages of the editor's sequence: the Rollback Selection
// (416) and Create a Rollback File (358). They stand in until the shared wizard windows of the
// repair and rollback commands are in, which replace them through
// MainWindow::rollback_wizard_pages. The rules are core's (repair/wizard.h); these windows
// only forward their events there.
#include <QDialog>

#include "repair/wizard.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QAbstractButton;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class EditorRollbackSelectionWindow : public QDialog {
    Q_OBJECT
public:
    // objectName "rollback_selection_dialog"; closes with a WizardResult as its result code.
    EditorRollbackSelectionWindow(halvora::Session& s, halvora::RollbackSelection& page, QWidget* parent);
    ~EditorRollbackSelectionWindow() override;

public slots:
    void reject() override;

protected:
    // A click on a choice's text checks its button.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    halvora::Session& s_;
    halvora::RollbackSelection& p_;
    QRadioButton* file_ = nullptr;
    QRadioButton* boot_disk_ = nullptr;
};

class EditorRollbackFileWindow : public QDialog {
    Q_OBJECT
public:
    // objectName "rollback_file_dialog"; closes with a WizardResult as its result code.
    EditorRollbackFileWindow(halvora::Session& s, halvora::RollbackFilePage& page, QWidget* parent);
    ~EditorRollbackFileWindow() override;

public slots:
    void reject() override;

private:
    void show_state();

    halvora::Session& s_;
    halvora::RollbackFilePage& p_;
    QLineEdit* path_ = nullptr;
    QAbstractButton* finish_ = nullptr;
};

// The two pages as WizardPages, modal over `parent`; they must be called on the GUI thread.
halvora::WizardPages editor_rollback_pages(QWidget* parent);

}  // namespace halvora::gui
