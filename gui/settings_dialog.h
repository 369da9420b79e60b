#pragma once
// The Settings dialog (165): scan range and the switches the checks consult. The rules live in
// core (SettingsDialog); this window forwards its events there and shows what comes back.
#include <QDialog>

#include <cstdint>
#include <vector>

#include "diagnostics/scan_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QAbstractButton;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class SettingsDialogWindow : public QDialog {
    Q_OBJECT
public:
    SettingsDialogWindow(halvora::Session& s, QWidget* parent);
    ~SettingsDialogWindow() override;

    const halvora::SettingsDialog& state() const { return d_; }

public slots:
    void reject() override;

private:
    void show_state();
    void on_choose(int index);
    void on_edit(int field, const QString& text);
    void on_box_clicked(uint32_t bit, bool ticked);
    void on_ok();
    void on_reset();

    halvora::Session& s_;
    halvora::SettingsDialog d_;
    QLabel* heading_ = nullptr;
    QComboBox* choices_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* last_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    struct Box {
        uint32_t bit;
        QCheckBox* box;
    };
    std::vector<Box> boxes_;
};

// Modal over `parent`; returns whether OK applied the settings.
bool settings_dialog_run(halvora::Session& s, QWidget* parent);

}  // namespace halvora::gui
