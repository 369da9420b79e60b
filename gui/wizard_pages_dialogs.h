#pragma once
// The pages a person walks through before a repair, an editor write or a rollback changes the
// disk: Repair Summary (408), Rollback Selection (416) and Create a Rollback File (358). Each is
// a humble view over the page records of repair/wizard.h: it forwards its events to the page
// functions there and shows what they return.
//
// Callers outside this file use the run functions or, for a whole sequence, wizard_pages():
//
//   RollbackWizard w = rollback_wizard_for_editor(is_system_drive(s, id));
//   if (rollback_wizard_run(s, w, wizard_pages(ui, parent))) { ... w.path ... }
//
// The page functions there may be called on the GUI thread or on a worker: a worker's call is
// carried to the GUI thread and waits for the page to close.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "repair/boot_disk.h"
#include "repair/rollback_apply.h"
#include "repair/wizard.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QRadioButton;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class QtUi;

// A click on a "Click to Explore" row opens the Explore dialog for the partition's sector. Until
// that dialog is wired in, the hook is empty and those rows cannot be selected.
std::function<void(QWidget* parent, uint32_t sector)>& repair_summary_explore_hook();

// The page's title line: its heading and the drive name after it.
struct PageTitle {
    QLabel* heading = nullptr;     // objectName "heading"
    QLabel* drive_name = nullptr;  // objectName "drive_name"
};

class RepairSummaryWindow : public QDialog {
    Q_OBJECT
public:
    RepairSummaryWindow(halvora::Session& s, halvora::RepairSummary& p, QWidget* parent);
    ~RepairSummaryWindow() override;
    bool committed() const { return p_.committed; }
    // A click on row `row`, as the list reports it.
    void row_clicked(int row);

public slots:
    void reject() override;

private:
    halvora::Session& s_;
    halvora::RepairSummary& p_;
    QListWidget* list_ = nullptr;
    bool exploring_ = false;
};

class RollbackSelectionWindow : public QDialog {
    Q_OBJECT
public:
    RollbackSelectionWindow(halvora::Session& s, halvora::RollbackSelection& p, QWidget* parent);
    ~RollbackSelectionWindow() override;
    halvora::WizardResult result_of_page() const { return result_; }

public slots:
    void reject() override;

private:
    void finish(halvora::WizardResult r);
    halvora::Session& s_;
    halvora::RollbackSelection& p_;
    QRadioButton* file_ = nullptr;
    QRadioButton* boot_disk_ = nullptr;
    halvora::WizardResult result_ = halvora::WizardResult::cancel;
    bool finished_ = false;
};

class RollbackFileWindow : public QDialog {
    Q_OBJECT
public:
    RollbackFileWindow(halvora::Session& s, halvora::RollbackFilePage& p, QWidget* parent);
    ~RollbackFileWindow() override;
    halvora::WizardResult result_of_page() const { return result_; }

public slots:
    void reject() override;

private:
    void finish_clicked();
    void browse_clicked();
    void path_edited();
    void finish(halvora::WizardResult r);
    halvora::Session& s_;
    halvora::RollbackFilePage& p_;
    QLineEdit* path_ = nullptr;
    QWidget* finish_button_ = nullptr;
    halvora::WizardResult result_ = halvora::WizardResult::cancel;
    bool finished_ = false;
};

class BootDiskWindow : public QDialog {
    Q_OBJECT
public:
    BootDiskWindow(halvora::Session& s, halvora::BootDiskPage& p, QWidget* parent);
    ~BootDiskWindow() override;
    halvora::WizardResult result_of_page() const { return result_; }

public slots:
    void reject() override;

private:
    void fill_targets();
    void selection_changed(int index);
    void finish_clicked();
    void finish(halvora::WizardResult r);
    halvora::Session& s_;
    halvora::BootDiskPage& p_;
    QComboBox* targets_ = nullptr;
    QWidget* finish_button_ = nullptr;
    halvora::WizardResult result_ = halvora::WizardResult::cancel;
    bool finished_ = false;
    bool writing_ = false;
};

// Each shows its page modal over `parent` (on the GUI thread) and returns how it closed; the
// record holds what the page left (the commit flag, the checked choice, the path).
bool repair_summary_run(halvora::Session& s, halvora::RepairSummary& p, QWidget* parent);
halvora::WizardResult rollback_selection_run(halvora::Session& s, halvora::RollbackSelection& p,
                                             QWidget* parent);
halvora::WizardResult rollback_file_page_run(halvora::Session& s, halvora::RollbackFilePage& p,
                                             QWidget* parent);
// Finish writes the boot image on a thread of its own while the page waits, disabled: hundreds
// of sectors go one at a time to a stick that may be slow, and meanwhile the GUI thread keeps
// painting and serving the questions create_boot_disk asks.
halvora::WizardResult boot_disk_page_run(halvora::Session& s, halvora::BootDiskPage& p, QWidget* parent);

// The four pages for rollback_wizard_run (repair engine, disk editor), callable from a worker.
halvora::WizardPages wizard_pages(QtUi& ui, QWidget* parent);

// The rollback command's two pages (its file chooser in the open form, and the Rollback
// Summary), callable from a worker.
void rollback_pages_fill(halvora::RollbackPages& pages, QtUi& ui, QWidget* parent);

}  // namespace halvora::gui
