/*
 * Holds the main window's logic apart from drawing: which commands are enabled and their tips,
 * where each control goes for a window size, and the flows behind the buttons, the drive box, the
 * Options menu and closing. State lives in two places. The Session holds the settings word, the
 * selected drive and atomic flags such as operation_running, modal_open and question_open.
 * MainWindowState holds what belongs to this window alone. Windows and redraws come in as
 * MainWindowHooks, each called only when set. Most flows end with apply_command_states and the
 * show_state hook, so the buttons follow what has changed.
 */
#include "app/main_window.h"

#include <algorithm>

#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_settings.h"
#include "disk/drive_id.h"
#include "disk/drive_list.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "editor/editor.h"
#include "repair/interrupt.h"
#include "report/event_log.h"
#include "structures/layout.h"

namespace halvora {

namespace {

// Drive box text is cut to 100 characters before it is stored as the selection.
constexpr size_t kMaxSelectionText = 100;

// A hook is called only when it is set, so an empty std::function is skipped instead of throwing
// bad_function_call.
template <typename F, typename... A>
void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

// A volume's text has a colon as its second character, as "E:"; a disk's has 'i' or 'I', as "Disk
// 1".
bool names_volume(const std::string& text) { return text.size() >= 2 && text[1] == ':'; }
bool names_disk(const std::string& text) {
    return text.size() >= 2 && (text[1] == 'i' || text[1] == 'I');
}

void set_status(Session& s, const std::string& text) {
    // status_text is written only while status_lock is held.
    std::lock_guard<std::mutex> guard(s.main.status_lock);
    s.main.status_text = text;
}

// A question of the main window: never two at once, and a running worker holds still while
// it is on screen.
struct Question {
    Session& s;
    bool hold;
    // The constructor marks a question as open and, when asked, holds the worker; the destructor
    // undoes both, so every return path releases them.
    explicit Question(Session& session, bool hold_worker) : s(session), hold(hold_worker) {
        s.main.question_open = true;
        if (hold) s.main.worker_hold = true;
    }
    ~Question() {
        if (hold) s.main.worker_hold = false;
        s.main.question_open = false;
    }
    Question(const Question&) = delete;
    Question& operator=(const Question&) = delete;
};

bool confirm(Session& s, const std::string& text, const std::string& caption, Icon icon,
             bool hold_worker = false) {
    Question q(s, hold_worker);
    // The default answer is No, so only an explicit Yes confirms.
    return s.ui.ask({text, caption, icon, Buttons::yes_no, {}, Answer::no}).answer == Answer::yes;
}

// A dialog opened from the main window: Diagnose and drive-view clicks wait for it.
template <typename F>
auto modal(Session& s, const F& f) {
    // Mark keeps modal_open's earlier value and restores it on leaving, so with nested dialogs the
    // flag stays set until the outermost one ends.
    struct Mark {
        Session& s;
        bool was;
        ~Mark() { s.main.modal_open = was; }
    } mark{s, s.main.modal_open.exchange(true)};
    return f();
}

bool run_drive_wizard(Session& s, const MainWindowHooks& h) {
    if (!h.run_drive_wizard) return false;
    return modal(s, [&] { return h.run_drive_wizard(); });
}

bool drive_selected(const Session& s) {
    return drive_id_from_text(s.main.selected_drive_text).has_value();
}


bool results_present(const Session& s) { return results_count(s) > 0; }

// The running operation's kind, counting one the window has started on a worker; 0 when idle.
int running_kind(const Session& s, const MainWindowState& w) {
    if (s.main.operation_running.load()) return s.main.operation_kind.load();
    return w.worker_operation;
}

void request_cancel_for_close(Session& s, MainWindowState& w) {
    // A running scan is told through scan_closing; any other operation only through
    // cancel_requested. close_confirmed then stops later close paths from asking again.
    if (s.main.operation_kind.load() == op_scan) scan_closing(s);
    else s.main.cancel_requested = true;
    w.close_confirmed = true;
}

ControlState control(int id, bool enabled, std::string tip, std::string label = {},
                     std::string label2 = {}) {
    ControlState c;
    c.control = id;
    c.enabled = enabled;
    c.label = std::move(label);
    c.label2 = std::move(label2);
    c.tip = std::move(tip);
    return c;
}

}  // namespace

ViewTab view_tab_of(uint32_t settings) {
    // Drive map wins when both view bits are set.
    if (settings & view_drive_map) return ViewTab::drive_map;
    if (settings & view_statistics) return ViewTab::statistics;
    return ViewTab::drive_view;
}

const ControlState* CommandStates::find(int id) const {
    for (const ControlState& c : controls)
        if (c.control == id) return &c;
    return nullptr;
}

bool CommandStates::enabled(int id) const {
    const ControlState* c = find(id);
    // An id that is not in the list counts as disabled.
    return c && c->enabled;
}

const char* maximise_tip(bool maximized) { return maximized ? "Restore Down" : "Maximize"; }

Indicators main_indicators(uint32_t settings) {
    const SettingsIndicators si = settings_indicators(settings);
    Indicators i;
    i.rollback_on = si.rollback_on;
    i.auto_detect_on = si.auto_detect_on;
    i.rollback_tip = si.rollback_tip;
    i.auto_detect_tip = si.auto_detect_tip;
    // The block indicator bit is stored inverted: set means off, so a clear settings word shows
    // the indicator on.
    i.block_on = !(settings & block_indicator_off);
    i.block_tip = i.block_on ? "Block Indicator - Enabled" : "Block Indicator - Disabled";
    return i;
}

// Each call flips the bit.
void block_indicator_toggle(Session& s) { s.settings.fetch_xor(block_indicator_off); }

const CommandStates& apply_command_states(const Session& s, MainWindowState& w) {
    const int kind = running_kind(s, w);
    const bool running = kind != op_none;
    const std::string& text = s.main.selected_drive_text;
    const bool results = results_count(s) > 0;
    const bool idle = !running;
    const Indicators ind = main_indicators(s.settings.load());

    // Properties needs an idle window and a drive text whose second character is ':' or a
    // lowercase 'i', as in "E:" or "Disk 1".
    const bool properties = (text.size() >= 2 && (text[1] == ':' || text[1] == 'i')) && idle;
    // While an operation runs, Recovery stays enabled only for a repair; when idle, it is enabled
    // only when some result can be repaired.
    const bool recovery = running ? kind == op_repair : count_repairable(s) > 0;
    // While the Cancel question is asked (from the progress window or from Diagnose itself),
    // neither Close nor Diagnose can ask another.
    const bool cancel_asked = s.progress.cancel_question_open.load();
    // During a scan Diagnose stays enabled, because main_diagnose then asks whether to cancel;
    // during any other operation it is grey.
    const bool diagnose = (running ? kind == op_scan : true) && !cancel_asked;
    const bool rollback = running ? kind == op_rollback : true;

    std::vector<ControlState> c;
    c.push_back(control(ctl_close, !cancel_asked, "Close"));
    c.push_back(control(ctl_minimise, true, "Minimize"));
    c.push_back(control(ctl_maximise, true, maximise_tip(w.maximized)));
    c.push_back(control(ctl_refresh, idle, "Refresh the drive list"));
    c.push_back(control(ctl_properties, properties, "View drive properties"));
    c.push_back(control(ctl_wizard, idle, "Start Wizard"));
    c.push_back(control(ctl_drive_box, idle, {}));
    c.push_back(control(ctl_diagnose, diagnose, s.main.diagnose_tip,
                        s.main.diagnose_is_cancel ? "Cancel" : "Diagnose"));
    c.push_back(control(ctl_settings, idle, "Drive scan settings", "Settings"));
    c.push_back(control(ctl_recovery, recovery, "Automated drive repair and optimization",
                        "Automated", "Recovery"));
    c.push_back(control(ctl_editor, idle, "Advanced disk editor", "Disk Editor"));
    c.push_back(control(ctl_rollback, rollback, "Drive rollback", "Rollback"));
    c.push_back(control(ctl_clear_scan, idle && results, "Clear scan results", "Clear Scan"));
    c.push_back(control(ctl_help, true, "Help options", "Help"));
    c.push_back(control(ctl_rollback_indicator, true, ind.rollback_tip));
    c.push_back(control(ctl_auto_detect_indicator, true, ind.auto_detect_tip));
    c.push_back(control(ctl_block_indicator, true, ind.block_tip));
    c.push_back(control(ctl_csv, idle && results, "Export diagnostic report to a csv file"));
    c.push_back(control(ctl_print, idle && results, "Print Options"));
    c.push_back(control(ctl_options, true, "Options"));
    c.push_back(control(ctl_event_log, true, "Event log"));
    // Controls listed in w.unavailable are greyed last, whatever the rules above decided.
    for (ControlState& cs : c)
        if (std::find(w.unavailable.begin(), w.unavailable.end(), cs.control) != w.unavailable.end())
            cs.enabled = false;
    // The returned reference is w.commands, whose list the next call replaces.
    w.commands.controls = std::move(c);
    return w.commands;
}

// ---- layout ----

int pane_after_resize(int pane, int height, bool minimised) {
    // A minimised window keeps its pane. Otherwise a pane under 200 is reset to 150, for example
    // 180 becomes 150, and then the pane is cut so the upper part keeps kMinUpperHeight.
    if (minimised) return pane;
    if (pane < 200) pane = 150;
    if (height - pane < kMinUpperHeight) pane = height - kMinUpperHeight;
    return pane;
}

int pane_while_dragging(int pane_at_press, int press_y, int y, int height) {
    // Dragging up enlarges the pane: with pane 200 pressed at y 400 and moved to 350, the pane
    // becomes 250. The result is then capped to leave kMinUpperHeight and floored at kMinDragPane;
    // the floor is applied last, so it wins if the two conflict.
    int pane = pane_at_press + (press_y - y);
    pane = std::min(pane, height - kMinUpperHeight);
    return std::max(pane, kMinDragPane);
}

constexpr int kCompactToolbarWidth = 860;

// W and H are the client size and P is the lower pane's height. Everything below the result list
// is placed from the bottom using P, so raising P grows the view and shrinks the results by the
// same amount.
MainLayout main_layout(int W, int H, int P) {
    MainLayout l;
    // The three caption buttons are right-aligned, 23 apart and 10 from the top.
    l.minimise = {W - 76, 10, 23, 26};
    l.maximise = {W - 53, 10, 23, 26};
    l.close = {W - 30, 10, 23, 26};

    constexpr int kRow = 92;
    l.drive_caption = {170, kRow, 48, 27};
    l.drive_box = {220, kRow, 190, 27};
    l.refresh = {425, kRow, 33, 27};
    l.properties = {461, kRow, 33, 27};
    l.wizard = {497, kRow, 33, 27};
    l.show_all = {W - 320, kRow, 98, 27};
    l.show_errors = {W - 220, kRow, 98, 27};
    l.show_lost = {W - 120, kRow, 115, 27};
    // Below 860 pixels "Show All" would run into the toolbar's buttons: the drive selector
    // gives up 40 pixels and the filters close up, down to the smallest window.
    if (W < kCompactToolbarWidth) {
        l.drive_box.w = 150;
        l.refresh.x = 385;
        l.properties.x = 421;
        l.wizard.x = 457;
        l.show_all = {W - 305, kRow, 90, 27};
        l.show_errors = {W - 212, kRow, 92, 27};
        l.show_lost = {W - 117, kRow, 116, 27};
    }

    constexpr int kColumnX = 8, kColumnW = 139, kButtonH = 45;
    l.diagnose = {kColumnX, 79, kColumnW, kButtonH};
    PixelRect* column[] = {&l.settings, &l.recovery, &l.editor, &l.rollback, &l.clear_scan};
    // Settings to Clear Scan stack 43 apart from y 123, each 45 high, so neighbours overlap by 2.
    // Clear Scan lands at 295, and Help at 338 follows with the same step.
    for (int i = 0; i < 5; ++i) *column[i] = {kColumnX, 123 + 43 * i, kColumnW, kButtonH};
    l.help = {kColumnX, 338, kColumnW, kButtonH};
    l.scan_date = {15, H - 127, 125, 18};
    l.repair_date = {15, H - 89, 125, 18};
    // Each date heading sits 18 pixels above its date line.
    l.scan_date_heading = {kColumnX, H - 127 - 18, kColumnW, 16};
    l.repair_date_heading = {kColumnX, H - 89 - 18, kColumnW, 16};

    l.results = {165, 125, W - 175, H - P - 191};
    l.results_column = W - 180;
    l.splitter = {165, H - P - 67, W - 177, 5};
    l.tabs = {166, H - P - 61, W - 178, 20};
    l.view = {165, H - P - 41, W - 175, P - 20};
    l.surface = {165, H - P - 39, W - 176, P - 24};

    const int y = H - 40;
    l.bottom_bar_y = y;
    l.rollback_indicator = {170, y, 60, 31};
    l.auto_detect_indicator = {240, y, 60, 31};
    l.block_indicator = {310, y, 49, 31};
    // The status field runs from x 365 to W - 246, between the separators at 362 and W - 242.
    l.status = {365, y, (W - 246) - 365, 31};
    l.csv = {W - 237, y, 49, 31};
    l.print = {W - 182, y, 49, 31};
    l.options = {W - 127, y, 49, 31};
    l.event_log = {W - 72, y, 49, 31};
    l.separator_x[0] = 362;
    l.separator_x[1] = W - 242;

    // Drive map cells are 8 pixels per row in the pane less 47, and 10 pixels per column in the
    // width less 182, with at least one of each. For example, P 300 and W 1000 give 31 rows and 81
    // columns.
    l.map_rows = std::max(1, (P - 47) / 8);
    l.map_columns = std::max(1, (W - 182) / 10);
    return l;
}

PixelRect main_window_start_rect(const PixelRect& desktop) {
    PixelRect r = desktop;
    // Desktops wider than 800 lose a fifteenth at each side. Desktops at least 601 high lose a
    // fifteenth at the top and two at the bottom, then every window loses 25 more, and the
    // minimums apply last. For example, 1920 by 1080 gives x 128, width 1664, y 72 and height 1080
    // - 216 - 25 = 839.
    if (desktop.w > 800) {
        const int margin = desktop.w / 15;
        r.x = desktop.x + margin;
        r.w = desktop.w - 2 * margin;
    }
    if (desktop.h >= 601) {
        const int margin = desktop.h / 15;
        r.y = desktop.y + margin;
        r.h = desktop.h - 3 * margin;
    }
    r.h -= 25;
    r.w = std::max(r.w, kMainMinWidth);
    r.h = std::max(r.h, kMainMinHeight);
    return r;
}

bool on_splitter(const MainLayout& l, int x, int y) {
    const PixelRect& b = l.splitter;
    // The edges are half-open: the first pixel past the right or bottom edge is outside the
    // splitter.
    return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
}

// ---- flows ----

bool main_drive_layout(Session& s) {
    // check_overlapping is set for the build; fetch_or returns the word as it was before.
    const uint32_t saved = s.settings.fetch_or(check_overlapping);
    const bool built = layout_build(s, s.main.selected_drive_text, true, LayoutCaller::drive_change);
    // Only the bit lent for the build goes back; anything a question changed meanwhile stays.
    if (!(saved & check_overlapping)) s.settings.fetch_and(~uint32_t{check_overlapping});
    return built;
}

std::string drive_box_status(const std::string& text) {
    // Text naming a volume or a disk is shown as it is; anything else, including empty text, shows
    // kSelectADrive.
    if (names_volume(text) || names_disk(text)) return text;
    return kSelectADrive;
}

bool main_window_start(Session& s, MainWindowState& w) {
    w.tab = view_tab_of(s.settings.load());
    // Command states are computed once before the drive list is built, and again after it, with
    // the new selection.
    apply_command_states(s, w);
    drive_list_build(s);
    w.previous_selection = s.drives.selected;
    apply_command_states(s, w);
    set_status(s, kSelectADrive);
    s.startup_in_progress = false;
    // The result tells the caller whether to show the wizard at start-up.
    return !setting_on(s, no_wizard_at_startup);
}

namespace {

void clear_for_new_drive(Session& s, MainWindowState& w) {
    drive_state_reset(s);
    s.main.highlighted_sector = kNoHighlightedSector;
    w.view_tip.clear();
    s.scan_settings.manual_range = false;
}

void show_drive_status_for(Session& s, MainWindowState& w, const MainWindowHooks& h,
                           bool lost_analysis) {
    const DriveStatus status = drive_status_open(s, lost_analysis);
    // Without a hook, the status window counts as closed with OK, and its auto-detect tick stays
    // as it was.
    DriveStatusClosed closed{true, status.auto_detect_ticked};
    w.drive_status_open = true;
    if (h.show_drive_status) closed = modal(s, [&] { return h.show_drive_status(status); });
    w.drive_status_open = false;
    if (closed.ok) drive_status_ok(s, closed.auto_detect_ticked);
    else drive_status_close(s, closed.auto_detect_ticked);
}

}  // namespace

void main_drive_box_shows(Session& s, MainWindowState& w, int index) {
    // An index of -1 or out of range clears the selection text, and the label and status show
    // kSelectADrive.
    w.previous_selection = index;
    s.drives.selected = index;
    std::string text;
    if (index >= 0 && static_cast<size_t>(index) < s.drives.entries.size())
        text = s.drives.entries[static_cast<size_t>(index)].text.substr(0, kMaxSelectionText);
    s.main.selected_drive_text = text;
    s.drives.selection_label = text.empty() ? std::string(kSelectADrive) : text;
    set_status(s, drive_box_status(text));
    s.main.selected_identity = 0;
    s.main.last_scanned_letter = 0;
    if (const auto id = drive_id_from_text(text)) {
        s.remembered_drive = *id;
        // selected_identity holds the disk number for a physical drive and the letter for a
        // volume; last_scanned_letter is set only for a volume.
        s.main.selected_identity = id->physical ? id->number : id->letter;
        if (!id->physical) s.main.last_scanned_letter = id->letter;
    }
    drive_caption_update(s.drives);
}

bool main_drive_selected(Session& s, MainWindowState& w, const MainWindowHooks& h, int index) {
    // Declining the question leaves the old drive and its results untouched, and the function
    // returns false.
    if (results_present(s) && !confirm(s, kResultsLostQuestion, "Confirm", Icon::warning))
        return false;

    main_drive_box_shows(s, w, index);
    clear_for_new_drive(s, w);
    main_drive_layout(s);

    const auto lost = static_cast<int>(s.diag.stats.lost_drives.load());
    // What the report of this drive calls its analysis: the lost partitions found on the change,
    // never an earlier drive's lost drive scan.
    s.scan.lost_partition_analysis = lost > 0 && setting_on(s, auto_detect_lost);
    if (lost > 0) {
        set_status(s, lost == 1 ? std::string("1 Deleted Partition Detected")
                                : text_format("%i Deleted Partitions Detected", lost));
        if (setting_on(s, auto_detect_lost)) {
            {
                // Matching results are marked selected under the results lock, before the status
                // window shows them.
                std::lock_guard<std::mutex> guard(s.diag.results.lock);
                for (DiagnosticResult& r : s.diag.results.items)
                    if (r.check_code == 31) r.selected = true;
            }
            call(h.show_state);
            call(h.redraw_view);
            show_drive_status_for(s, w, h, true);
            call(h.show_state);
            if (confirm(s, "Lost drives have been detected.\r\nWould you like to recover the drives now?",
                        "Confirm", Icon::question))
                call(h.automated_recovery);
        }
    }

    w.tab = ViewTab::drive_view;
    // A new drive always opens on the drive view tab, with both view bits cleared.
    set_setting(s, view_drive_map | view_statistics, false);
    apply_command_states(s, w);
    call(h.show_state);
    call(h.redraw_view);
    return true;
}

void main_refresh_drives(Session& s, MainWindowState& w) {
    drive_list_build(s);
    w.previous_selection = s.drives.selected;
    apply_command_states(s, w);
}

namespace {

// The block devices a drive's bytes are on: its own, and for a volume its disk's.
std::vector<std::string> drive_devices(const Machine& m, const DriveId& id) {
    std::vector<std::string> paths;
    if (id.physical) {
        if (const MachineDisk* d = machine_disk(m, id.number)) paths.push_back(d->where.path);
        return paths;
    }
    if (const MachineVolume* v = machine_volume(m, id.letter)) {
        paths.push_back(v->where.path);
        if (const MachineDisk* d = machine_disk(m, v->disk)) paths.push_back(d->where.path);
    }
    return paths;
}

}  // namespace

bool main_machine_changed(Session& s, MainWindowState& w, Machine fresh) {
    // Nothing changes while an operation runs or a dialog is open; false tells the caller the new
    // machine was not taken.
    if (running_kind(s, w) != op_none || s.main.modal_open.load()) return false;
    // The new machine keeps the session's opener.
    fresh.opener = s.machine.opener;
    // A drive keeps its selection only while its name still leads to the same bytes: after a
    // disk has gone, "Disk 1" or "E:" may name another one.
    if (s.remembered_drive) {
        const auto before = device_path(s, *s.remembered_drive);
        s.machine = std::move(fresh);
        const auto after = device_path(s, *s.remembered_drive);
        // Path, offset and length must all match; a drive that can no longer be found counts as
        // changed.
        if (!before || !after || before->path != after->path || before->offset != after->offset ||
            before->length != after->length) {
            drive_state_reset(s);
            s.remembered_drive.reset();
            s.main.selected_drive_text.clear();
        }
    } else {
        s.machine = std::move(fresh);
    }
    main_refresh_drives(s, w);
    return true;
}

bool main_device_removed(Session& s, const MainWindowState& w, const std::string& devnode) {
    const int kind = running_kind(s, w);
    // Only a running operation on the remembered drive reacts; removing any other device returns
    // false.
    if (kind == op_none || !s.remembered_drive || devnode.empty()) return false;
    const std::vector<std::string> paths = drive_devices(s.machine, *s.remembered_drive);
    if (std::find(paths.begin(), paths.end(), devnode) == paths.end()) return false;
    // A scan ends as after Cancel; a repair or rollback stops after the change in hand, and
    // every later change would fail on the vanished device rather than reach another one.
    if (kind == op_scan) s.main.cancel_requested = true;
    else interrupt_requested = true;
    ui_inform(s.ui,
              text_format("The drive %s (%s) has been removed. The operation on it has been stopped.",
                          drive_id_text(*s.remembered_drive).c_str(), devnode.c_str()),
              "Drive removed", Icon::warning);
    return true;
}

void main_diagnose(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    if (s.main.modal_open.load()) return;
    if (running_kind(s, w) != op_none) {
        // During a repair or rollback, Diagnose only reports that another operation is running;
        // the Question marks a question as open while the message is shown.
        if (running_kind(s, w) != op_scan) {
            Question q(s, false);
            ui_inform(s.ui, kAnotherOperation, "Operation in progress", Icon::warning);
            return;
        }
        // No second cancel question is asked while a cancel is pending or another question is
        // open.
        if (s.main.cancel_requested.load() || s.main.question_open.load() ||
            s.progress.cancel_question_open.load())
            return;
        // Marked as the progress window's question is, so that every refresh of the commands
        // keeps Close and Diagnose grey until it is answered.
        s.progress.cancel_question_open = true;
        call(h.enable_control, ctl_close, false);
        call(h.enable_control, ctl_diagnose, false);
        // The worker is held while this question is on screen.
        if (confirm(s, "Are you sure you want to CANCEL?", "Confirm", Icon::warning, true))
            s.main.cancel_requested = true;
        s.progress.cancel_question_open = false;
        call(h.enable_control, ctl_close, true);
        call(h.enable_control, ctl_diagnose, true);
        return;
    }

    if (results_present(s)) {
        if (!confirm(s, kResultsLostQuestion, "Confirm", Icon::warning)) return;
    }
    // The drive wizard runs when no drive is selected, or when Always show Drive Wizard is on;
    // cancelling it ends Diagnose.
    if (!drive_selected(s)) {
        if (!run_drive_wizard(s, h)) return;
    } else if (setting_on(s, always_show_drive_wizard)) {
        if (!run_drive_wizard(s, h)) return;
    }
    // The wizard can end without a drive being selected.
    if (!drive_selected(s)) return;
    manual_range_question(s);
    call(h.show_state);
    if (h.open_analysis_options) modal(s, [&] { h.open_analysis_options(); });
    apply_command_states(s, w);
    call(h.show_state);
}

void main_settings(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    if (!drive_selected(s) && !run_drive_wizard(s, h)) return;
    if (!drive_selected(s)) return;
    if (h.open_settings) modal(s, [&] { return h.open_settings(); });
    apply_command_states(s, w);
    call(h.show_state);
}

void main_disk_editor(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    // The editor is refused without a message while an operation runs.
    if (s.main.operation_running.load()) return;
    if (!drive_selected(s) && !run_drive_wizard(s, h)) return;
    if (!drive_selected(s)) return;
    main_open_editor(s, w, h, 0);
}

void main_open_editor(Session& s, MainWindowState& w, const MainWindowHooks& h, int partition_index) {
    if (s.main.operation_running.load() || !drive_selected(s)) return;
    bool go;
    {
        Question q(s, false);
        // editor_warning is asked as a main-window question, so Close and Diagnose wait for it.
        go = editor_warning(s);
    }
    // The results stay as the scan left them; the status line counts them again. Without a
    // scan it keeps naming the drive.
    if (go && h.open_editor && modal(s, [&] { return h.open_editor(partition_index); }) &&
        results_present(s))
        update_selection_status(s);
    apply_command_states(s, w);
    call(h.show_state);
    call(h.redraw_view);
}

void main_clear_results(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    drive_state_reset(s);
    s.main.highlighted_sector = kNoHighlightedSector;
    // The results are dropped and, if a drive is still selected, its layout is rebuilt for the
    // clear_scan caller.
    if (drive_selected(s))
        layout_build(s, s.main.selected_drive_text, true, LayoutCaller::clear_scan);
    apply_command_states(s, w);
    set_status(s, drive_box_status(s.main.selected_drive_text));
    call(h.show_state);
    call(h.redraw_view);
}

void main_rollback_ended(Session& s, MainWindowState& w, const MainWindowHooks& h,
                         const RollbackOutcome& outcome) {
    if (!outcome.started) {
        apply_command_states(s, w);
        call(h.show_state);
        return;
    }
    // Only a rollback that applied changes drops the results and rebuilds the selected drive's
    // layout.
    if (outcome.applied > 0 && drive_selected(s)) {
        drive_state_reset(s);
        s.main.highlighted_sector = kNoHighlightedSector;
        w.view_tip.clear();
        main_drive_layout(s);
        s.scan.lost_partition_analysis = false;
    }
    apply_command_states(s, w);
    set_status(s, outcome.status_text);
    call(h.show_state);
    call(h.redraw_view);
    // No message is shown when a restart was asked for or the window is closing.
    if (outcome.restart_asked || w.close_confirmed) return;
    Question q(s, false);
    ui_inform(s.ui, outcome.status_text, outcome.completed ? kRollbackCompleteCaption : "Information",
              Icon::information);
}

void main_clear_scan(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    if (!confirm(s, "Are you sure you want to CLEAR the diagnostic results?", "Warning",
                 Icon::warning))
        return;
    main_clear_results(s, w, h);
}

void main_wizard(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    if (results_present(s)) {
        if (!confirm(s, kResultsLostQuestion, "Confirm", Icon::warning)) return;
        main_clear_results(s, w, h);
    }
    // Without the hook, the wizard counts as cancelled.
    const int choice =
        h.open_diagnostics_wizard ? modal(s, [&] { return h.open_diagnostics_wizard(); })
                                  : static_cast<int>(wizard_cancelled);
    if (choice == wizard_health) {
        // With Always show Drive Wizard on, main_diagnose runs the drive wizard itself, so it is
        // not run here as well.
        const bool always = setting_on(s, always_show_drive_wizard);
        if (always || run_drive_wizard(s, h)) main_diagnose(s, w, h);
    } else if (choice == wizard_lost) {
        if (!run_drive_wizard(s, h) || !drive_selected(s)) return;
        bool yes;
        {
            Question q(s, false);
            yes = wizard_lost_scan_question(s, s.main.selected_drive_text);
        }
        if (yes) call(h.start_lost_scan);
    }
    apply_command_states(s, w);
    call(h.show_state);
}

bool main_operation_may_start(Session& s, const MainWindowState& w) {
    if (running_kind(s, w) == op_none) return true;
    Question q(s, false);
    ui_inform(s.ui, kAnotherOperation, "Operation in progress", Icon::warning);
    return false;
}

bool main_properties_allowed(Session& s) {
    // Only operation_running is checked here.
    if (!s.main.operation_running.load()) return true;
    ui_inform(s.ui, "Properties cannot be displayed while another operation is in progress.",
              "Please Wait", Icon::information);
    return false;
}

// The statistics tab clears the drive map bit, because view_tab_of lets drive map win when both
// bits are set.
void main_tab_chosen(Session& s, MainWindowState& w, ViewTab tab) {
    w.tab = tab;
    switch (tab) {
        case ViewTab::drive_map:
            set_setting(s, view_drive_map, true);
            break;
        case ViewTab::drive_view:
            set_setting(s, view_drive_map | view_statistics, false);
            break;
        case ViewTab::statistics:
            set_setting(s, view_drive_map, false);
            set_setting(s, view_statistics, true);
            w.view_tip.clear();
            break;
    }
}

// ---- closing ----

void main_close_button(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    // Nothing happens while another question is on screen.
    if (s.main.question_open.load()) return;
    if (running_kind(s, w) == op_none) {
        call(h.close_request);
        return;
    }
    if (!confirm(s, "Are you sure you want to CLOSE?", "Warning", Icon::warning, true)) return;
    request_cancel_for_close(s, w);
    call(h.close_request);
}

bool scan_threads_busy(const Session& s) {
    return s.scan.worker_active.load() ||
           (s.main.operation_running.load() && s.main.operation_kind.load() == op_scan);
}

CloseStep main_close_request(Session& s, MainWindowState& w, bool user_request) {
    if (s.main.question_open.load()) return CloseStep::refuse;
    const bool running = running_kind(s, w) != op_none;
    // Only a person's request asks. A request from elsewhere, or one made after close_confirmed,
    // skips the questions.
    if (user_request && (running || results_present(s)) && !w.close_confirmed) {
        if (running) {
            if (!confirm(s, "Are you sure you want to CLOSE?", "Warning", Icon::warning, true))
                return CloseStep::refuse;
            // The sector scan logs where it stopped as it sees the cancel, and the log file is
            // written only after the worker has ended: the line is there once, with the
            // sector it really stopped at.
            request_cancel_for_close(s, w);
        } else if (!confirm(s,
                            "The current diagnostic results will be lost. Are you sure you want "
                            "to CLOSE?",
                            "Confirm", Icon::warning)) {
            return CloseStep::refuse;
        }
    }
    // The window cannot close while the scan worker runs; the caller gets wait_for_worker instead.
    if (scan_threads_busy(s)) {
        // Whatever the way of closing, the scan must stop before the window and session go.
        if (!w.close_confirmed) request_cancel_for_close(s, w);
        return CloseStep::wait_for_worker;
    }
    return CloseStep::close;
}

void main_close_without_asking(Session& s, MainWindowState& w) {
    if (running_kind(s, w) != op_none) request_cancel_for_close(s, w);
    w.close_confirmed = true;
}

void main_close_finish(Session& s, bool user_request) {
    // The log file is written only when a person closes the window; the settings are always saved.
    if (user_request) log_write_file(s);
    settings_save(s);
}

// ---- options menu ----

std::vector<MenuItem> options_menu_items(const Session& s, const MainWindowState& w) {
    // The third field ticks an item and the fourth greys it; the empty items are separators.
    const uint32_t f = s.settings.load();
    const bool running = s.main.operation_running.load();
    const bool results = results_count(s) > 0;
    std::vector<MenuItem> m;
    m.push_back({opt_wizard_at_startup, "Show Wizard at Startup", !(f & no_wizard_at_startup), false});
    m.push_back({opt_always_drive_wizard, "Always show Drive Wizard", (f & always_show_drive_wizard) != 0,
                 false});
    m.push_back({opt_editor_warning, "Always show Editor Warning", !(f & no_editor_warning), false});
    m.push_back({});
    m.push_back({opt_detect_lost, "Detect Lost Partitions Automatically", (f & auto_detect_lost) != 0,
                 false});
    m.push_back({opt_last_results, "Show Results from Last Scan", false,
                 !results || w.drive_status_open || running});
    m.push_back({});
    m.push_back({opt_product_defaults, "Restore Product Defaults", false, running});
    m.push_back({});
    // Chkdsk needs a selected volume and no running operation.
    m.push_back({opt_chkdsk, "Chkdsk", false, !names_volume(s.main.selected_drive_text) || running});
    return m;
}

namespace {

std::string drive_name_before_size(const std::string& text) {
    // Cuts at the first '(' and trims trailing spaces, so "E: Data (500 GB)" gives "E: Data".
    std::string name = text.substr(0, text.find('('));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

void show_last_results(Session& s, MainWindowState& w, const MainWindowHooks& h) {
    if (!results_present(s)) {
        Question q(s, false);
        ui_inform(s.ui, "No deleted drives detected.", "No deleted drives detected",
                  Icon::information);
        return;
    }
    // include_repaired is set only while the last results are shown, and cleared at the end.
    s.diag.include_repaired = true;
    // A drive that is not formatted and has nothing repairable gets a message instead of the
    // status window; the wording depends on whether a full diagnostic has been done.
    if (!s.diag.disk_formatted.load() && count_repairable(s) == 0) {
        const std::string ending =
            s.scan.full_diagnostic_done.load()
                ? " : is not formatted. The data should be recovered with Tressel's Varnic "
                  "Professional."
                : " : is not formatted. The entire drive should be analyzed to determine if the "
                  "drive can be repaired.";
        w.not_formatted_open = true;
        {
            Question q(s, false);
            ui_inform(s.ui, drive_name_before_size(s.main.selected_drive_text) + ending,
                      "Disk is not formatted", Icon::warning);
        }
        w.not_formatted_open = false;
    } else {
        show_drive_status_for(s, w, h, s.diag.scan_type == kScanTypeLostDrive);
    }
    s.diag.include_repaired = false;
}

void run_chkdsk(Session& s) {
    const std::string text = s.main.selected_drive_text;
    const auto id = drive_id_from_text(text);
    if (!id || id->physical) return;
    bool yes;
    {
        Question q(s, false);
        yes = ui_confirm(s.ui,
                         "Chkdsk will verify the logical integrity of the file system. Would you "
                         "like to run Chkdsk now?",
                         "Chkdsk", Icon::information);
    }
    if (!yes) return;
    const std::string name = drive_id_text(*id);
    const std::optional<DeviceLocation> where = device_path(s, *id);
    // The checker reads a whole device or file: a volume that is only a window of an image
    // has no path of its own to give it.
    std::string result;
    if (!where || where->offset != 0 || where->length)
        result = text_format("%s cannot be checked by the file system checker.", name.c_str());
    else if (s.shell.run_fsck(where->path))
        result = text_format("The file system checker found no errors on %s.", name.c_str());
    else
        result = text_format("The file system checker found errors on %s, or could not check it.",
                             name.c_str());
    Question q(s, false);
    ui_inform(s.ui, result, "Chkdsk", Icon::information);
}

}  // namespace

void options_menu_choose(Session& s, MainWindowState& w, const MainWindowHooks& h, int id) {
    switch (id) {
        case opt_wizard_at_startup:
            // These four items flip their bits; two of them are stored as "no_" bits, so a ticked
            // item means its bit is clear.
            s.settings.fetch_xor(no_wizard_at_startup);
            break;
        case opt_always_drive_wizard:
            s.settings.fetch_xor(always_show_drive_wizard);
            break;
        case opt_editor_warning:
            s.settings.fetch_xor(no_editor_warning);
            break;
        case opt_detect_lost:
            s.settings.fetch_xor(auto_detect_lost);
            break;
        case opt_last_results:
            if (!s.main.operation_running.load() && !w.drive_status_open) show_last_results(s, w, h);
            break;
        case opt_product_defaults:
            if (s.main.operation_running.load()) break;
            // The whole settings word is replaced; logging is then turned on if it is off, and the
            // view moves to the drive map.
            s.settings = kSettingsProductDefaults;
            if (!log_is_on(s)) log_enable(s);
            w.tab = ViewTab::drive_map;
            call(h.redraw_view);
            break;
        case opt_chkdsk:
            if (!s.main.operation_running.load()) run_chkdsk(s);
            break;
        default:
            // An unknown id changes nothing and skips the refresh below.
            return;
    }
    apply_command_states(s, w);
    call(h.show_state);
}

}  // namespace halvora
