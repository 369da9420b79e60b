#pragma once
// The main window's rules: which commands are enabled and what they say, where every control
// goes for a client size, and the flows of its commands, the drive box, the options menu and
// closing. The desktop window forwards its events here and shows what comes back; windows that
// a flow opens are reached through MainWindowHooks.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/scan_control.h"
#include "platform/machine.h"
#include "repair/rollback_apply.h"

namespace halvora {

struct Session;
struct DriveStatus;

// Control identifiers of the main window.
enum MainControl : int {
    ctl_close = 1000,
    ctl_minimise = 1001,
    ctl_maximise = 1002,
    ctl_refresh = 1003,
    ctl_diagnose = 1004,
    ctl_help = 1006,
    ctl_properties = 1007,
    ctl_drive_box = 1009,
    ctl_results = 1013,
    ctl_editor = 1015,
    ctl_recovery = 1016,
    ctl_event_log = 1017,
    ctl_rollback = 1018,
    ctl_view = 1020,
    ctl_block_indicator = 1021,
    ctl_options = 1024,
    ctl_show_errors = 1026,
    ctl_show_all = 1027,
    ctl_csv = 1028,
    ctl_show_lost = 1029,
    ctl_tabs = 1084,
    ctl_scan_date = 1097,
    ctl_status = 1103,
    ctl_print = 1135,
    ctl_wizard = 1218,
    ctl_splitter = 1281,
    ctl_settings = 1285,
    ctl_clear_scan = 1319,
    ctl_rollback_indicator = 1372,
    ctl_auto_detect_indicator = 1393,
    ctl_repair_date = 1498,
};

// Private message of the main window: a lost-partition scan of the selected drive.
constexpr int kMessageLostScan = 1029;

constexpr const char* kSelectADrive = "Select a Drive";
constexpr const char* kNotAvailable = "N/A";
constexpr const char* kResultsLostQuestion =
    "The current diagnostic results will be lost.\r\nAre you sure you want to proceed?";
constexpr const char* kAnotherOperation =
    "Another operation is in progress.\r\nPlease wait for it to complete before scanning a drive.";

enum class ViewTab { drive_view = 0, drive_map = 1, statistics = 2 };

// The tab as the settings flags hold it ("Drive Map" wins over "Statistics").
ViewTab view_tab_of(uint32_t settings);

// One control's face: whether it takes input, its label (two lines for Automated Recovery) and
// its tool tip.
struct ControlState {
    int control = 0;
    bool enabled = true;
    std::string label;
    std::string label2;
    std::string tip;
};

struct CommandStates {
    std::vector<ControlState> controls;
    const ControlState* find(int control) const;
    bool enabled(int control) const;
};

// The window's own state; what workers share with it lives in Session::main.
struct MainWindowState {
    CommandStates commands;
    // Commands this build does not offer yet: shown, but never enabled.
    std::vector<int> unavailable;
    bool popup_open = false;        // a pop-up menu is tracked: no hover tips of the view pane
    bool close_confirmed = false;   // "Close" during a scan was confirmed already
    int previous_selection = -1;    // the drive box entry before the last change
    int pane_height = 220;          // tab strip plus drawing area
    bool maximized = false;
    bool minimized = false;
    bool drive_status_open = false;    // greys "Show Results from Last Scan"
    // The scan reads it from its thread: it then keeps its own not-formatted message back.
    std::atomic<bool> not_formatted_open{false};
    ViewTab tab = ViewTab::drive_view; // the tab shown
    // An operation (an OperationKind) the window runs on a worker thread: it counts as running
    // from the worker's start to its end, before the engine marks it and after it unmarks it.
    int worker_operation = 0;
    std::string view_tip = "Nothing";  // the view pane's tracking tip
};

// ---- command states ----

// Re-applies the enabled states, labels and tips from the session; stores them in w.commands
// and returns them.
const CommandStates& apply_command_states(const Session& s, MainWindowState& w);

// The bottom bar's three toggles.
struct Indicators {
    bool rollback_on = false;
    bool auto_detect_on = false;
    bool block_on = false;
    std::string rollback_tip;
    std::string auto_detect_tip;
    std::string block_tip;
};
Indicators main_indicators(uint32_t settings);

// Toggles the block-indicator bit (button 1021).
void block_indicator_toggle(Session& s);

// The maximise button's tip for the window state.
const char* maximise_tip(bool maximized);

// ---- layout ----

struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const PixelRect&) const = default;
};

constexpr int kMainMinWidth = 800;
constexpr int kMainMinHeight = 590;
constexpr int kStartPaneHeight = 220;
// The pane that the splitter leaves at least, and the list height above the pane that every
// rule keeps.
constexpr int kMinDragPane = 70;
constexpr int kMinUpperHeight = 200;
// The top band of the client area that drags the whole window.
constexpr int kWindowDragBand = 50;

struct MainLayout {
    PixelRect minimise, maximise, close;
    PixelRect drive_caption, drive_box, refresh, properties, wizard;
    PixelRect show_all, show_errors, show_lost;
    PixelRect diagnose, settings, recovery, editor, rollback, clear_scan, help;
    PixelRect scan_date, repair_date;            // the two date texts
    PixelRect scan_date_heading, repair_date_heading;
    PixelRect results;
    int results_column = 0;
    PixelRect splitter, tabs, view, surface;
    PixelRect rollback_indicator, auto_detect_indicator, block_indicator;
    PixelRect status;
    PixelRect csv, print, options, event_log;
    int separator_x[2] = {0, 0};  // thin lines between the bottom bar's groups
    int bottom_bar_y = 0;
    int map_rows = 1;
    int map_columns = 1;
};

// Rule 1 of a size change: a pane below 200 becomes 150, then the part above it keeps at
// least 200 pixels. A minimised window keeps its pane.
int pane_after_resize(int pane, int height, bool minimised);
// The pane while the splitter is dragged: the pane at the press plus the upward distance, at
// least 70 and at most height - 200.
int pane_while_dragging(int pane_at_press, int press_y, int y, int height);
// Every rectangle for the client size and pane height (the pane as it stands).
MainLayout main_layout(int width, int height, int pane);

// The window at start for the desktop's available area: one fifteenth of the width free left
// and right (when wider than 800), one fifteenth of the height above and two below (when 601
// or higher), 25 pixels shorter still, never below 800 x 590.
PixelRect main_window_start_rect(const PixelRect& desktop);

// Whether a press at (x, y) of the client area lies on the splitter bar.
bool on_splitter(const MainLayout& l, int x, int y);

// ---- flows ----

// What a flow asks of the window. Each may be empty: it then counts as "nothing selected" or
// "cancelled".
struct MainWindowHooks {
    std::function<bool()> run_drive_wizard;        // dialog 400; true when it ended with a selection
    std::function<void()> open_analysis_options;   // dialog 183, which starts the chosen scan
    std::function<bool()> open_settings;           // dialog 165
    std::function<int()> open_diagnostics_wizard;  // dialog 399: a WizardChoice
    std::function<DriveStatusClosed(const DriveStatus&)> show_drive_status;  // dialog 411
    std::function<void()> start_lost_scan;         // private message 1029
    std::function<void()> automated_recovery;      // command 1016
    // Dialog 406 on sector 0 (index 0) or on the start of partition record `index`; true when
    // a change reached the disk.
    std::function<bool(int partition_index)> open_editor;
    std::function<void()> close_request;           // the window's own close request
    std::function<void(int control, bool enabled)> enable_control;
    std::function<void()> show_state;  // status line, dates, list, filters, tab, indicators, commands
    std::function<void()> redraw_view;
};

// The part of the start algorithm that is not drawing: tab and filter from the settings, the
// command states, the drive list, "Select a Drive". Returns whether to post the Diagnostics
// Wizard.
bool main_window_start(Session& s, MainWindowState& w);

// The drive box's selection changed to `index`. False when the person kept the results: the
// caller selects w.previous_selection again.
bool main_drive_selected(Session& s, MainWindowState& w, const MainWindowHooks& h, int index);

// The drive box shows `index` without a drive change of the window's own (the Drive Wizard
// chose the drive and read its layout): the previous entry, the status line and the selected
// drive's identity follow it. -1 leaves nothing selected.
void main_drive_box_shows(Session& s, MainWindowState& w, int index);

// Refresh (1003).
void main_refresh_drives(Session& s, MainWindowState& w);

// A disk came or went: `fresh` is the machine listed again. With no operation running and no
// box open it replaces the session's (the test's opener stays), the drive list is rebuilt from
// it, and the selected drive stays selected only while its name leads to the same device.
// False, changing nothing, while an operation runs: the window tries again after it.
bool main_machine_changed(Session& s, MainWindowState& w, Machine fresh);

// The device `devnode` was removed. When an operation runs on it (the selected drive, or the
// disk that holds the selected volume) a scan is cancelled, a repair or rollback stops after
// the change in hand, and the person is told; true then.
bool main_device_removed(Session& s, const MainWindowState& w, const std::string& devnode);
// Diagnose / Cancel (1004).
void main_diagnose(Session& s, MainWindowState& w, const MainWindowHooks& h);
// Settings (1285).
void main_settings(Session& s, MainWindowState& w, const MainWindowHooks& h);
// Clear Scan (1319): asks, then main_clear_results.
void main_clear_scan(Session& s, MainWindowState& w, const MainWindowHooks& h);
// What Clear Scan does after Yes (also the wizard after Yes).
void main_clear_results(Session& s, MainWindowState& w, const MainWindowHooks& h);
// Wizard (1218).
void main_wizard(Session& s, MainWindowState& w, const MainWindowHooks& h);
// Automated Recovery (1016) and Rollback (1018) start only from idle: false, with "Another
// operation is in progress", while an operation runs.
bool main_operation_may_start(Session& s, const MainWindowState& w);
// Disk Editor (1015): the Drive Wizard when no drive is selected, then main_open_editor on
// sector 0.
void main_disk_editor(Session& s, MainWindowState& w, const MainWindowHooks& h);
// The editor warning unless switched off, then the editor on partition record
// `partition_index` (0: sector 0); the drive view's "Open Editor" comes in here with its
// panel's record. After a change the selection status line is written again when there are
// results.
void main_open_editor(Session& s, MainWindowState& w, const MainWindowHooks& h, int partition_index);
// Drive Properties (1007): false, with its message, while an operation runs.
bool main_properties_allowed(Session& s);
// Tab strip (1084).
void main_tab_chosen(Session& s, MainWindowState& w, ViewTab tab);

// The status line for a drive box text: the text itself for a volume or a disk, else
// "Select a Drive".
std::string drive_box_status(const std::string& text);

// The layout of the newly selected drive (s.main.selected_drive_text), read with overlap
// detection lent for the read. False when the drive cannot be opened.
bool main_drive_layout(Session& s);

// After the Rollback command (1018), once its run has ended. When it wrote anything back the
// disk is no longer what the results say (their rows would still call the undone repairs
// REPAIRED), so they go and the layout is read again, as choosing the drive reads it but
// without the lost-drive questions: what the disk now holds is drawn and listed. The status
// line keeps the outcome, and a box tells it (caption "Rollback Complete" when every change was
// undone, else "Information") unless the restart question already did or the window is closing.
void main_rollback_ended(Session& s, MainWindowState& w, const MainWindowHooks& h,
                         const RollbackOutcome& outcome);

// ---- closing ----

// Close button (1000).
void main_close_button(Session& s, MainWindowState& w, const MainWindowHooks& h);

enum class CloseStep {
    refuse,           // the window stays
    wait_for_worker,  // the scan was told to stop: close once the worker has ended
    close,            // main_close_finish, then close
};

// The close request (closing the window, or Close after its question). `user_request`: false
// for shutdown, log-off and window destruction, which ask nothing.
CloseStep main_close_request(Session& s, MainWindowState& w, bool user_request);
// A close that asks nothing (a termination signal): whatever runs is told to stop as a Yes to
// "Are you sure you want to CLOSE?" tells it, and the close request that follows asks no more.
void main_close_without_asking(Session& s, MainWindowState& w);
// Writes the event log file (for a close request) and stores the settings word.
void main_close_finish(Session& s, bool user_request);
// A scan or lost drive scan still has a thread at work.
bool scan_threads_busy(const Session& s);

// ---- options menu (1024) ----

enum OptionsItem : int {
    opt_wizard_at_startup = 256,
    opt_always_drive_wizard = 512,
    opt_detect_lost = 1024,
    opt_editor_warning = 4096,
    opt_last_results = 8192,
    opt_product_defaults = 16384,
    opt_chkdsk = 32768,
};

struct MenuItem {
    int id = 0;          // 0 for a separator
    std::string text;
    bool ticked = false;
    bool greyed = false;
};

std::vector<MenuItem> options_menu_items(const Session& s, const MainWindowState& w);
void options_menu_choose(Session& s, MainWindowState& w, const MainWindowHooks& h, int id);

}  // namespace halvora
