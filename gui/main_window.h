#pragma once
// The one top-level window: drive box, results list, view pane, command column, bottom bar and
// status line. Every rule lives in core (app/main_window.h); this class forwards its events
// there and shows what comes back.
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "platform/udev.h"
#include "disk/drive_wizard.h"
#include "repair/wizard.h"

class QComboBox;
class QSocketNotifier;
class QLabel;
class QRadioButton;
class QTabBar;
class QMenu;

namespace halvora {
struct Session;
struct DriveProperties;
}

namespace halvora::gui {

class QtUi;
class OperationWorker;
class ProgressWindow;
class ResultsList;
class SkinButton;
class ViewPaneWidget;

// The keys of the main commands: F1 the user guide, F5 Refresh, Ctrl+P the print menu, Ctrl+L
// the event log menu, Ctrl+D Diagnose, Ctrl+R Automated Recovery, Ctrl+Z Rollback, Ctrl+,
// Settings. A key does what its button does, and nothing while the button is greyed.
struct CommandKey {
    int control;
    QKeySequence keys;
};
const std::vector<CommandKey>& main_command_keys();

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(halvora::Session& s, QtUi& ui);
    ~MainWindow() override;

    // The window's start algorithm: drive list, layout, show, "Select a Drive", and the
    // Diagnostics Wizard posted unless switched off.
    void start();

    // The desktop session ends (a termination signal, as log-off and shutdown send): the window
    // closes as after a confirmed Close, asking nothing. The boxes, dialogs, menus and the user
    // guide still open are closed as their close boxes would close them, a scan is cancelled,
    // a repair or rollback stops between two changes, and once every worker has ended the
    // event log file is written and the settings are stored.
    void end_session();

    // Core's record of the window (tests read it).
    const halvora::MainWindowState& state() const { return w_; }
    halvora::MainWindowState& state() { return w_; }

    // Commands, as the buttons and menus call them; public so tests can drive them.
    void command(int control);
    // A command's key (main_command_keys) was pressed.
    void key_command(int control);
    // A choice of the options menu by its identifier (256, 512, ...).
    void options_choice(int id);
    // A choice of the Event log menu (1 Enable ... 32 Disable) or of the print menu (1
    // statistics, 2 diagnostic report); 0 is none.
    void log_choice(int id);
    void print_choice(int id);
    // The drive box's selection changed to `index`.
    void drive_selected(int index);
    // The tab strip changed to tab `index` (0 Drive View, 1 Drive Map, 2 Statistics).
    void tab_selected(int index);

    QPointer<ProgressWindow> progress_window() const { return progress_; }
    // A repair or rollback runs on the window's worker (until its end has been shown).
    bool operation_busy() const;

    // The drive view's "Open Editor": the editor warning unless switched off, then the Disk
    // Editor on partition record `partition_index` of the selected drive.
    void open_editor(int partition_index);
    // The Rollback Selection and Create a Rollback File pages as the editor shows them, modal
    // over `parent`.
    halvora::WizardPages rollback_wizard_pages(QWidget* parent);

    // The Explore window on the partition that starts at first_sector of the selected drive
    // (the results list's Explore link; the Repair Summary's rows and the drive view call it
    // too). False when nothing opened: another Explore window is open, or no such sector.
    bool explore(quint64 first_sector);

    // Prints the drive properties (the Properties window's Print); empty until printing is
    // wired, and Print stays disabled meanwhile.
    std::function<void(const halvora::DriveProperties&, QWidget* owner)> print_drive_properties;

    // Lists the machine again when a disk comes or goes (gui/main.cpp: machine_probe with the
    // program's attachments; tests give their own). Empty: the drive list follows no device
    // events, and only a removed drive's operation is stopped.
    std::function<halvora::Machine()> probe_machine;
    // Which device events are heard: "udev", "kernel", or empty when none can be.
    const char* device_event_source() const;

    // The view pane; its hooks open the partition explorer and the Disk Editor.
    ViewPaneWidget* view_pane() const { return view_pane_; }

signals:
    // The window has closed for good: the log and the settings are written. The program ends.
    void closed();

public:
    // Re-applies the command states (core apply_command_states) and shows them.
    void refresh_commands();
    // The texts that follow the session: status line, dates, filters, indicators.
    void refresh_texts();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build_controls();
    void fill_scan_hooks();
    halvora::MainWindowHooks window_hooks();
    halvora::DriveBoxHooks drive_box_hooks();
    void lay_out();
    void fill_drive_box();
    void select_drive_box_entry(int index);
    void show_tab(int index);
    void show_filters();
    void show_indicators();
    void show_status();
    void show_dates();
    void redraw_view();
    void open_progress();
    void place_progress();
    void show_options_menu(const QPoint& at);
    // Where a button's menu opens: at the mouse when it is over the button, else under the
    // button (a key or the keyboard's focus pressed it).
    QPoint menu_at(int control) const;
    void show_date(QLabel* date, const QString& text);
    // Shows a pop-up menu of the items at the mouse; the chosen item's id, or 0.
    int popup_choice(const std::vector<halvora::MenuItem>& items, const QString& name, const QPoint& at);
    void hover_tick();
    // Disks came or went: a removed drive's operation stops, the drive list follows.
    void device_events();
    // Lists the machine again if a device event asked for it and nothing runs now.
    void follow_machine_change();
    // The drive box's tip: the selected drive's device.
    void show_drive_tip();
    // One step of end_session: closes what is open over the window, then the window.
    void end_tick();
    // Automated Recovery and Rollback on the worker, and what follows their end.
    void start_recovery();
    void start_rollback();
    void recovery_after_scan();
    void operation_started(int kind);
    void operation_ended();

    halvora::Session& s_;
    QtUi& ui_;
    halvora::MainWindowState w_;

    std::map<int, QWidget*> controls_;
    std::map<int, SkinButton*> buttons_;
    QComboBox* drive_box_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* scan_date_ = nullptr;
    QLabel* repair_date_ = nullptr;
    QRadioButton* show_errors_ = nullptr;
    QRadioButton* show_all_ = nullptr;
    QRadioButton* show_lost_ = nullptr;
    ResultsList* results_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QWidget* view_ = nullptr;
    ViewPaneWidget* view_pane_ = nullptr;
    int timer_ticks_ = 0;  // the drive map redraws on every second tick
    QWidget* splitter_ = nullptr;
    QTimer hover_timer_;
    QTimer close_timer_;
    QTimer end_timer_;
    bool ending_ = false;
    QPointer<ProgressWindow> progress_;
    OperationWorker* worker_ = nullptr;
    std::unique_ptr<halvora::UdevWatch> device_watch_;
    QSocketNotifier* device_notifier_ = nullptr;
    bool machine_change_pending_ = false;
    bool handling_device_events_ = false;
    QTimer operation_timer_;  // follows the engine's status line while the worker runs
    // Read by the scan's thread through its hooks.
    std::atomic<bool> progress_open_{false};
    std::atomic<bool> minimised_{false};
    std::atomic<bool> results_pending_{false};
    std::atomic<bool> view_pending_{false};
    bool filling_drive_box_ = false;
    bool showing_tab_ = false;
    bool close_ready_ = false;
    // Splitter and window drags.
    bool splitter_drag_ = false;
    int drag_press_y_ = 0;
    int drag_press_pane_ = 0;
    bool window_drag_ = false;
    QPoint window_drag_offset_;
};

}  // namespace halvora::gui
