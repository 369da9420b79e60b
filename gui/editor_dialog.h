#pragma once
// The Disk Editor (406): the choice of sector, the partition-table and boot-sector tabs with
// their fields, Apply, Reset and Zero Sector. The rules live in core (EditorState); this window
// forwards its events there and shows what the record holds. A change is written on a worker
// thread while this thread keeps the status window and the questions going.
#include <QDialog>

#include <functional>
#include <map>

#include "editor/editor.h"
#include "repair/wizard.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTabBar;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class QtUi;

class EditorWindow : public QDialog {
    Q_OBJECT
public:
    // The rollback pages a window shows, modal over `parent`; called on the GUI thread.
    using PagesFor = std::function<halvora::WizardPages(QWidget* parent)>;

    // Opens the editor on sector 0, or on the start of partition record `partition_index`.
    // objectName "editor_dialog".
    EditorWindow(halvora::Session& s, QtUi& ui, int partition_index, const PagesFor& pages, QWidget* parent);
    ~EditorWindow() override;

    const halvora::EditorState& state() const { return e_; }
    // Whether a change reached the disk while the editor was open.
    bool written() const { return written_; }
    // Apply (zero false) or Zero Sector, as the buttons do; returns once the run has ended.
    void apply(bool zero);

public slots:
    void reject() override;

private:
    void build_partition_page();
    void build_boot_page();
    void show_state();
    int field_of(int control) const;
    void on_edit(int control, const QString& text);
    void on_bootable(int entry, bool checked);

    halvora::Session& s_;
    QtUi& ui_;
    QWidget* previous_owner_ = nullptr;
    halvora::WizardPages pages_;
    halvora::EditorState e_;
    bool showing_ = false;
    bool busy_ = false;
    bool written_ = false;

    QWidget* body_ = nullptr;
    QComboBox* choice_ = nullptr;
    QLabel* location_ = nullptr;  // "Editing sector 722944 of Disk 1 (the start of E:)"
    QTabBar* tabs_ = nullptr;
    QWidget* table_page_ = nullptr;
    QWidget* boot_page_ = nullptr;
    QLabel* fs_label_ = nullptr;
    QLabel* hint_ = nullptr;
    QGroupBox* groups_[4] = {};
    std::map<int, QLineEdit*> edits_;     // by control
    std::map<int, QLabel*> labels_;       // the boot-sector fields' labels, by control
    std::map<int, QCheckBox*> bootable_;  // by entry
    QAbstractButton* apply_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    QAbstractButton* zero_ = nullptr;
};

// Modal over `parent`; true when a change reached the disk.
bool editor_dialog_run(halvora::Session& s, QtUi& ui, QWidget* parent, int partition_index,
                       const EditorWindow::PagesFor& pages);

}  // namespace halvora::gui
