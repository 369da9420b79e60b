/*
 * The program's main window: a frameless Qt widget that paints its own skin, builds every control
 * into maps keyed by control id, and sends clicks, shortcuts and menu choices to the session's
 * core functions, passing window and drive-box hooks back to them. Scan threads reach the window
 * through the session's scan hooks, which post their visible work to this window's thread and
 * merge floods of redraw and results requests into one. Repairs and rollbacks run on an
 * OperationWorker, with a 200 ms timer refreshing the window meanwhile. A udev watch marks disk
 * changes, which are applied once no scan, operation or modal box is in the way. Closing goes
 * through closeEvent, a polling close timer and, for an ended session, end_tick, so the window
 * never closes while a worker still runs.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStyle>
#include <QTabBar>
#include <QThread>
#include <QWindow>

#include <memory>

#include "analysis_options_dialog.h"
#include "app/log_menu.h"
#include "app/results_list.h"
#include "app/session.h"
#include "diagnostics/drive_status.h"
#include "diagnostics/progress.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_settings.h"
#include "diagnostics_wizard_dialog.h"
#include "disk/drive_wizard.h"
#include "drive_properties_dialog.h"
#include "drive_status_dialog.h"
#include "drive_wizard_dialog.h"
#include "event_log_dialog.h"
#include "print_dialog.h"
#include "operation_worker.h"
#include "editor_dialog.h"
#include "explore_dialog.h"
#include "help_window.h"
#include "progress_window.h"
#include "report/csv_export.h"
#include "qt_ui.h"
#include "repair/interrupt.h"
#include "repair/repair_engine.h"
#include "repair/rollback_apply.h"
#include "report/event_log.h"
#include "results_list.h"
#include "settings_dialog.h"
#include "skin.h"
#include "text.h"
#include "view_pane.h"
#include "wizard_pages_dialogs.h"

namespace halvora::gui {

namespace {

// Pixel sizes of the painted header band, footer band and left column. paintEvent uses them for
// its gradient fills, while the controls themselves are placed by the session's layout.
constexpr int kHeaderHeight = 75;
constexpr int kFooterHeight = 48;
constexpr int kLeftColumnWidth = 155;
// The headings painted above the two date boxes.
constexpr const char* kScanDateHeading = "Last Diagnostic Scan";
// These two headings are painted above the date boxes and are also stored in each date label's
// "heading" property, where show_date puts them in front of the accessible name.
constexpr const char* kRepairDateHeading = "Last Halvora";

// Copies the core's PixelRect into a QRect field by field. The fields are x, y, width and height,
// so no corner arithmetic is done.
QRect rect_of(const PixelRect& r) { return QRect(r.x, r.y, r.w, r.h); }

// Makes a centred label in 13-pixel Arial. Its object name is "c" followed by the control number,
// the same pattern the other controls use, so control 7 gets the name "c7".
QLabel* centred_text(QWidget* parent, int control, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("c%1").arg(control));
    l->setAlignment(Qt::AlignCenter);
    l->setFont(arial(13));
    return l;
}

// The status line between the indicators and the report buttons: a long selection summary in a
// narrow window is drawn in a smaller type until it fits, rather than losing its ends.
class StatusLine final : public QLabel {
public:
    StatusLine(QWidget* parent, const QString& text) : QLabel(text, parent) {}

protected:
    // Tries each pixel size from the font's own downwards and stops at the first that fits. For
    // example, with an 18-pixel font and 200 pixels of room it tries 18, 17, 16 and so on. If
    // nothing fits by 10, the font stays at 10 and the text is elided at its right end. A font
    // without a pixel size (pixelSize() of -1) skips the loop and is only elided.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        // Leaves four pixels of room inside the contents rectangle so the text does not touch its
        // edges.
        const int room = contentsRect().width() - 4;
        for (int px = f.pixelSize(); px > 9; --px) {
            f.setPixelSize(px);
            if (QFontMetrics(f).horizontalAdvance(text()) <= room) break;
        }
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), Qt::AlignCenter,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, room));
    }
};

// The colours of text on the skin's own light surfaces (the left column, the footer, the
// window's white ground): they stay dark whatever the desktop's palette, as the skin does.
QPalette skin_text_palette(QPalette p) {
    // Active and inactive windows get the same dark-on-light colours, so the text does not change
    // when the window loses focus. Only the disabled group is greyed, below.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::WindowText, Qt::black);
        p.setColor(g, QPalette::Text, Qt::black);
        p.setColor(g, QPalette::ButtonText, Qt::black);
        p.setColor(g, QPalette::Window, QColor(240, 240, 240));
        p.setColor(g, QPalette::Button, QColor(232, 232, 232));
        p.setColor(g, QPalette::Base, Qt::white);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 160));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 160));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 160));
    return p;
}

// NativeText gives the key sequence in the platform's own wording, which refresh_commands appends
// to each button's accessible description.
QString key_text(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

// The lower pane's tabs: the strip above the pane is 20 pixels high, so the tabs are made that
// high and no higher; the style's own tabs would be taller and lose the bottom of their labels.
class PaneTabs final : public QTabBar {
public:
    explicit PaneTabs(QWidget* parent) : QTabBar(parent) {}

protected:
    QSize tabSizeHint(int index) const override {
        QSize size = QTabBar::tabSizeHint(index);
        // The height is never less than 20 pixels, and is taller only when the font needs it. A
        // font 18 pixels high gives 22, and one 14 pixels high gives 20.
        size.setHeight(std::max(kStripHeight, fontMetrics().height() + 4));
        return size;
    }
    // Made equal to the size hint so the bar cannot shrink the tabs below that height when space
    // is short.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

private:
    static constexpr int kStripHeight = 20;
};

// The style argument is not used. Icon code kIconNone gives no icon, floppy and removable codes
// get their own 16-pixel art, and every other code gets the plain drive art.
QIcon drive_icon(const QStyle*, int icon) {
    switch (icon) {
        case kIconNone: return {};
        case kIconFloppy: return QIcon(skin_art(QStringLiteral("drive-floppy"), QSize(16, 16)));
        case kIconRemovable: return QIcon(skin_art(QStringLiteral("drive-removable"), QSize(16, 16)));
        default: return QIcon(skin_art(QStringLiteral("drive"), QSize(16, 16)));
    }
}

}  // namespace

// A function-local static, built on its first call and shared after that. The same table creates
// the shortcuts, labels the buttons' accessible descriptions and is searched in refresh_commands.
const std::vector<CommandKey>& main_command_keys() {
    static const std::vector<CommandKey> keys{
        {ctl_help, QKeySequence(QKeySequence::HelpContents)},
        {ctl_refresh, QKeySequence(Qt::Key_F5)},
        {ctl_print, QKeySequence(QKeySequence::Print)},
        {ctl_event_log, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {ctl_diagnose, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {ctl_recovery, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {ctl_rollback, QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {ctl_settings, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
    };
    return keys;
}

// The order matters here. The tab from settings must be in w_ before build_controls shows it. The
// scan hooks are filled before any scan can start, and the owner is set on the UI before dialogs
// need it.
MainWindow::MainWindow(halvora::Session& s, QtUi& ui) : QWidget(nullptr), s_(s), ui_(ui) {
    setObjectName(QStringLiteral("main_window"));
    // Frameless: the window paints its own title bar and buttons, and mousePressEvent handles
    // moving it by its top band.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(to_qt(kMainWindowTitle));
    setMinimumSize(kMainMinWidth, kMainMinHeight);
    // Opaque paint: paintEvent fills the whole rectangle white first, so Qt need not clear the
    // background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    w_.tab = view_tab_of(s_.settings.load());

    build_controls();
    fill_scan_hooks();
    worker_ = new OperationWorker(this);
    // Lets the properties dialog print through this window. A null owner falls back to the main
    // window as the print dialog's parent.
    print_drive_properties = [this](const halvora::DriveProperties& p, QWidget* owner) {
        gui::print_drive_properties(owner ? owner : this, s_, p);
    };
    // Lets the repair summary open the sector explorer at a given sector. The destructor clears
    // this global hook so it cannot call into a window that is gone.
    repair_summary_explore_hook() = [this](QWidget* parent, uint32_t sector) {
        explore_window_run(s_, parent, sector);
    };
    // Runs only while a repair or rollback is under way: operation_started starts it and
    // operation_ended stops it. Every 200 ms it brings the commands and the status line up to
    // date.
    operation_timer_.setInterval(200);
    connect(&operation_timer_, &QTimer::timeout, this, [this] {
        refresh_commands();
        show_status();
    });

    ui_.set_owner(this);
    // The UI is told the status is held while the worker holds it or a question is open. Both are
    // atomics, so this can be asked from any thread.
    ui_.set_status_held([this] { return s_.main.worker_hold.load() || s_.main.question_open.load(); });

    // Every 250 ms: tracks the skin button under the mouse and feeds the drive view's hover tip.
    // On the drive map, every second tick also repaints the view.
    hover_timer_.setInterval(250);
    connect(&hover_timer_, &QTimer::timeout, this, &MainWindow::hover_tick);
    // Started by end_session. Every 50 ms end_tick closes whatever still holds the window, until
    // the window itself can close.
    end_timer_.setInterval(50);
    connect(&end_timer_, &QTimer::timeout, this, &MainWindow::end_tick);
    // Polled after a close that must wait. Once no scan thread and no operation is busy, it
    // finishes the close and sets close_ready_, so the closeEvent that follows is accepted at
    // once.
    close_timer_.setInterval(100);
    connect(&close_timer_, &QTimer::timeout, this, [this] {
        if (halvora::scan_threads_busy(s_) || operation_busy()) return;
        close_timer_.stop();
        halvora::main_close_finish(s_, true);
        close_ready_ = true;
        close();
    });
}

// The timers are stopped first so that none of their slots can fire during the teardown below.
MainWindow::~MainWindow() {
    hover_timer_.stop();
    close_timer_.stop();
    end_timer_.stop();
    operation_timer_.stop();
    // A run still at work gets its questions answered as their close boxes would, and is waited
    // for: it works on the session this window was given.
    if (operation_busy()) {
        // The interrupt flag tells the repair or rollback to stop after the change in hand.
        // stop_carrying releases any question it is waiting on.
        halvora::interrupt_requested = true;
        ui_.stop_carrying();
    }
    delete worker_;
    worker_ = nullptr;
    repair_summary_explore_hook() = nullptr;
    // Nothing may call into a window that is gone; a scan still running has been told to stop
    // and the session waits for it.
    s_.scan.hooks = halvora::ScanHooks{};
    s_.diag.on_results_changed = nullptr;
    // Only clears the UI's owner if it still points here, so an owner set by another window is
    // left in place.
    if (ui_.owner() == this) ui_.set_owner(nullptr);
    ui_.set_status_held({});
    skin_unregister_window(this);
}

// ---- building ----

void MainWindow::build_controls() {
    // Each button is registered in both maps: buttons_ for skin work and controls_ for enabling
    // and layout. Every click goes through command(), so a click is refused in the same way as a
    // key when the control is listed as unavailable.
    auto button = [this](int id, SkinKind kind, QSize size, const QString& glyph = {}) {
        auto* b = new SkinButton(this, id, this, kind, size, glyph);
        buttons_[id] = b;
        controls_[id] = b;
        connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
        return b;
    };
    // Title-bar buttons are 23 by 26 pixels. The maximise button's art is swapped for "restore" in
    // command() while the window is maximised.
    button(ctl_close, SkinKind::title, QSize(23, 26), QStringLiteral("close"));
    button(ctl_minimise, SkinKind::title, QSize(23, 26), QStringLiteral("minimise"));
    button(ctl_maximise, SkinKind::title, QSize(23, 26), QStringLiteral("maximise"));
    button(ctl_refresh, SkinKind::toolbar, QSize(33, 27), QStringLiteral("refresh"));
    button(ctl_properties, SkinKind::toolbar, QSize(33, 27), QStringLiteral("properties"));
    button(ctl_wizard, SkinKind::toolbar, QSize(33, 27), QStringLiteral("wizard"));

    // All seven buttons of the left command column share one size. lay_out places them and then
    // raises some of them so their two-pixel overlaps stack correctly.
    const QSize command_size(139, 45);
    button(ctl_diagnose, SkinKind::command, command_size, QStringLiteral("diagnose"));
    button(ctl_settings, SkinKind::command, command_size, QStringLiteral("settings"));
    button(ctl_recovery, SkinKind::command, command_size, QStringLiteral("recovery"));
    button(ctl_editor, SkinKind::command, command_size, QStringLiteral("editor"));
    button(ctl_rollback, SkinKind::command, command_size, QStringLiteral("rollback"));
    button(ctl_clear_scan, SkinKind::command, command_size, QStringLiteral("clear-scan"));
    button(ctl_help, SkinKind::command, command_size, QStringLiteral("help"));

    // Indicator art is drawn at these sizes here, and show_indicators redraws it at the same sizes
    // when a setting changes between its on and off art.
    button(ctl_rollback_indicator, SkinKind::indicator, QSize(60, 31), QStringLiteral("rollback-on"));
    button(ctl_auto_detect_indicator, SkinKind::indicator, QSize(60, 31), QStringLiteral("auto-detect-on"));
    button(ctl_block_indicator, SkinKind::indicator, QSize(49, 31), QStringLiteral("block-on"));
    button(ctl_csv, SkinKind::bottom, QSize(49, 31), QStringLiteral("csv"));
    button(ctl_print, SkinKind::bottom, QSize(49, 31), QStringLiteral("print"));
    button(ctl_options, SkinKind::bottom, QSize(49, 31), QStringLiteral("options"));
    button(ctl_event_log, SkinKind::bottom, QSize(49, 31), QStringLiteral("event-log"));
    // The indicators show a state; only the block indicator is a command.
    buttons_[ctl_rollback_indicator]->setFocusPolicy(Qt::NoFocus);
    buttons_[ctl_auto_detect_indicator]->setFocusPolicy(Qt::NoFocus);

    // Each button gets an empty tip when it is created. refresh_commands and show_indicators fill
    // in the text later from the core's state.
    for (auto& [id, b] : buttons_) tip_add(b, QString());
    // Each shortcut is named "key" plus its control number. It goes through key_command, which
    // acts only while the matching button is enabled and visible.
    for (const CommandKey& k : main_command_keys()) {
        auto* key = new QShortcut(k.keys, this);
        key->setObjectName(QStringLiteral("key%1").arg(k.control));
        connect(key, &QShortcut::activated, this, [this, id = k.control] { key_command(id); });
    }

    auto* caption = new QLabel(this);
    caption->setObjectName(QStringLiteral("drive_caption"));
    caption->setPixmap(skin_art(QStringLiteral("drive"), QSize(24, 24)));
    caption->setAlignment(Qt::AlignCenter);
    accessible_set(caption, QStringLiteral("Drive"));
    // The drive caption is not a command control, so it is kept under key -1, which lay_out also
    // uses to place it.
    controls_[-1] = caption;

    drive_box_ = new QComboBox(this);
    drive_box_->setObjectName(QStringLiteral("c%1").arg(ctl_drive_box));
    drive_box_->setIconSize(QSize(16, 16));
    drive_box_->setFont(arial(13));
    accessible_set(drive_box_, QStringLiteral("Drive"), QString::fromLatin1(kSelectADrive));
    controls_[ctl_drive_box] = drive_box_;
    // The signal also fires when the code itself changes the index. filling_drive_box_ is set
    // during fill_drive_box and select_drive_box_entry, so only a person's choice reaches
    // drive_selected, while the tip is kept up to date in every case.
    connect(drive_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
        show_drive_tip();
        if (!filling_drive_box_) drive_selected(index);
    });

    // The handler listens to clicked rather than toggled, so the checks set by show_filters do not
    // feed back into a filter change. After each click, show_filters sets the checks from the
    // filter the session reports.
    auto radio = [this](int id, const char* text, halvora::ResultsFilter f) {
        auto* r = new QRadioButton(QString::fromLatin1(text), this);
        r->setObjectName(QStringLiteral("c%1").arg(id));
        r->setFont(arial(12));
        r->setAutoExclusive(true);
        controls_[id] = r;
        connect(r, &QRadioButton::clicked, this, [this, f] {
            if (results_) results_->set_filter(f);
            show_filters();
            refresh_commands();
        });
        return r;
    };
    // The three buttons are auto-exclusive siblings, so checking one in show_filters unchecks the
    // other two.
    show_errors_ = radio(ctl_show_errors, "Show Errors", halvora::ResultsFilter::errors);
    show_all_ = radio(ctl_show_all, "Show All", halvora::ResultsFilter::all);
    show_lost_ = radio(ctl_show_lost, "Show Lost Drives", halvora::ResultsFilter::lost_drives);

    // The results list may show its notices only while the drive map is not the shown tab and no
    // modal box is marked open.
    results_ = new ResultsList(s_, this);
    results_->notice_allowed = [this] {
        return w_.tab != halvora::ViewTab::drive_map && !s_.main.modal_open.load();
    };
    controls_[ctl_results] = results_;
    // Ticking results can change which commands are allowed and what the status line says, so both
    // are refreshed.
    connect(results_, &ResultsList::ticks_changed, this, [this] {
        refresh_commands();
        show_status();
    });
    connect(results_, &ResultsList::highlighted_changed, this, [this] { redraw_view(); });
    connect(results_, &ResultsList::explore_requested, this, [this](quint64 sector) { explore(sector); });

    // The tabs must be added in the ViewTab enum's order: show_tab and tab_selected cast directly
    // between tab index and ViewTab.
    tabs_ = new PaneTabs(this);
    tabs_->setObjectName(QStringLiteral("c%1").arg(ctl_tabs));
    tabs_->setFont(arial(13));
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->addTab(QStringLiteral("Drive View"));
    tabs_->addTab(QStringLiteral("Drive Map"));
    tabs_->addTab(QStringLiteral("Statistics"));
    controls_[ctl_tabs] = tabs_;
    accessible_set(tabs_, QStringLiteral("Drive View, Drive Map and Statistics"));
    // showing_tab_ is set while show_tab changes the index, so only a person's click reaches
    // tab_selected and the core.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (!showing_tab_) tab_selected(index);
    });

    // The view pane shares the window state w_ with this window. Its hooks open the explorer and
    // the editor through this window.
    view_pane_ = new ViewPaneWidget(s_, w_, this);
    view_pane_->hooks.open_explorer = [this](uint64_t start_sector) { explore(start_sector); };
    view_pane_->hooks.explorer_open = [] { return explore_window_open().load(); };
    view_pane_->hooks.open_editor = [this](size_t entry) { open_editor(static_cast<int>(entry)); };
    view_ = view_pane_;
    view_->setObjectName(QStringLiteral("c%1").arg(ctl_view));
    controls_[ctl_view] = view_;
    // While a drive-view message is open the window cannot be closed.
    connect(view_pane_, &ViewPaneWidget::message_open, this,
            [this](bool open) { controls_[ctl_close]->setEnabled(!open); });

    // The splitter is a plain widget. eventFilter turns a left-button drag on it into a new pane
    // height and a fresh layout.
    splitter_ = new QWidget(this);
    splitter_->setObjectName(QStringLiteral("c%1").arg(ctl_splitter));
    splitter_->setCursor(Qt::PointingHandCursor);
    splitter_->installEventFilter(this);
    accessible_set(splitter_, QStringLiteral("Splitter"),
                   QStringLiteral("Drag to share the window between the results and the lower pane"));
    controls_[ctl_splitter] = splitter_;

    // Both dates start as "not available" until show_dates or the scan's dates_changed hook brings
    // the session's texts.
    scan_date_ = centred_text(this, ctl_scan_date, QString::fromLatin1(kNotAvailable));
    repair_date_ = centred_text(this, ctl_repair_date, QString::fromLatin1(kNotAvailable));
    status_ = new StatusLine(this, QString::fromLatin1(kSelectADrive));
    status_->setObjectName(QStringLiteral("c%1").arg(ctl_status));
    status_->setAlignment(Qt::AlignCenter);
    status_->setFont(arial(14, true));
    controls_[ctl_scan_date] = scan_date_;
    controls_[ctl_repair_date] = repair_date_;
    controls_[ctl_status] = status_;
    // The heading property has to be in place before show_date runs below, because show_date reads
    // it to build the accessible name.
    scan_date_->setProperty("heading", QString::fromLatin1(kScanDateHeading));
    repair_date_->setProperty("heading", QString::fromLatin1(kRepairDateHeading));
    show_date(scan_date_, scan_date_->text());
    show_date(repair_date_, repair_date_->text());
    // Text on the skin's light surfaces keeps the skin's dark colours under a dark desktop.
    for (QWidget* w : std::initializer_list<QWidget*>{show_errors_, show_all_, show_lost_, scan_date_,
                                                      repair_date_, status_, tabs_})
        w->setPalette(skin_text_palette(w->palette()));

    // With every control built, the window shows the starting tab, filter, indicators and command
    // states. Positions come later, in lay_out.
    show_tab(static_cast<int>(w_.tab));
    show_filters();
    show_indicators();
    refresh_commands();
}

void MainWindow::fill_scan_hooks() {
    halvora::ScanHooks& h = s_.scan.hooks;
    // Each hook runs on the thread of the scan; everything visible is posted to this window's
    // thread. A hook called on this thread itself is posted all the same, so it never runs
    // inside the call that caused it.
    auto post = [this](auto fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); };
    // Called when a scan changes state. Besides refreshing, it retries any disk change that was
    // put off while the scan ran.
    h.refresh_commands = [this, post] {
        post([this] {
            refresh_commands();
            refresh_texts();
            // A scan has ended or changed state: disks that came or went meanwhile.
            follow_machine_change();
        });
    };
    h.diagnose_look_changed = [this, post] { post([this] { refresh_commands(); }); };
    h.enable_diagnose = [this, post](bool enabled) {
        post([this, enabled] { controls_[ctl_diagnose]->setEnabled(enabled); });
    };
    // The window does not act on this request; the results list stays enabled throughout.
    h.enable_results_control = [](bool) {};
    // Only the drive-map scan tab maps to the drive map; any other scan tab shows the drive view.
    h.select_tab = [this, post](halvora::ScanTab tab) {
        post([this, tab] {
            w_.tab = tab == halvora::ScanTab::drive_map ? halvora::ViewTab::drive_map
                                                        : halvora::ViewTab::drive_view;
            show_tab(static_cast<int>(w_.tab));
        });
    };
    // The data-area scan asks with every map block it enters, thousands of times a second on
    // a fast disk; one request on its way serves them all, as the redraw reads the state it
    // finds when it runs.
    h.refresh_view = [this, post] {
        // exchange returns the earlier value, so only the first call since the last redraw posts
        // anything. If a thousand blocks ask before this thread runs, one redraw serves them all.
        // The flag is cleared before redrawing, so a request that arrives during the redraw posts
        // a new one.
        if (view_pending_.exchange(true)) return;
        post([this] {
            view_pending_ = false;
            redraw_view();
        });
    };
    h.relayout = [this, post] { post([this] { lay_out(); }); };
    h.list_filter_changed = [this, post] {
        post([this] {
            show_filters();
            if (results_) results_->refresh();
        });
    };
    h.list_redraw = [this, post] {
        post([this] {
            if (results_) results_->refresh();
            show_status();
        });
    };
    // The scan date text is read on the scan's thread when the hook is called and captured by
    // value for the post. Only the scan date is passed this way; the repair date is left alone.
    h.dates_changed = [this, post] {
        const QString scan = to_qt(s_.layout.scan_date_text);
        post([this, scan] { show_date(scan_date_, scan); });
    };
    // The flag is set at once on the scan's thread, so progress_window_open answers true even
    // before the posted open_progress has run.
    h.progress_started = [this, post] {
        progress_open_ = true;
        post([this] { open_progress(); });
    };
    h.progress_window_open = [this] { return progress_open_.load(); };
    // The tick that closes the window, now: the closing dialogs wait for it, and a 500 ms
    // tick would leave the person looking at a finished scan for up to half a second.
    h.progress_ending = [this, post] {
        post([this] {
            if (progress_ && !s_.progress.progress_active.load()) progress_->tick();
        });
    };
    // Atomics kept up to date on this thread and read by the scan's thread without posting.
    h.main_window_minimised = [this] { return minimised_.load(); };
    h.not_formatted_message_open = [this] { return w_.not_formatted_open.load(); };
    // The scan thread waits for the answer. On this thread the dialog runs directly; from any
    // other thread it runs through a blocking queued call, which also keeps the captured
    // references alive until it returns. modal_open is put back to whatever it was before.
    h.show_drive_status = [this](const halvora::DriveStatus& status) {
        halvora::DriveStatusClosed closed{true, status.auto_detect_ticked};
        auto run = [this, &status, &closed] {
            w_.drive_status_open = true;
            const bool was = s_.main.modal_open.exchange(true);
            closed = drive_status_run(s_, this, status);
            s_.main.modal_open = was;
            w_.drive_status_open = false;
        };
        if (QThread::currentThread() == thread()) run();
        else QMetaObject::invokeMethod(this, run, Qt::BlockingQueuedConnection);
        return closed;
    };
    // Posted, so recovery_after_scan runs after the scan's hook has returned and can wait for that
    // thread to finish.
    h.post_automated_recovery = [this, post] { post([this] { recovery_after_scan(); }); };
    h.question_opening = [] {};
    h.repair_question_asked = [](bool) {};

    // Uses the same coalescing as refresh_view: a flag exchanged to true lets one queued refresh
    // serve every change recorded before it runs.
    s_.diag.on_results_changed = [this] {
        // A scan of many bad sectors records thousands of results: one refresh at a time.
        if (results_pending_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                results_pending_ = false;
                if (results_) results_->refresh();
                show_status();
            },
            Qt::QueuedConnection);
    };
}

// Built afresh for each core call. The lambdas capture only this, so the hooks must not be kept
// past the window's life.
halvora::MainWindowHooks MainWindow::window_hooks() {
    halvora::MainWindowHooks h;
    // The wizard gets the drive-box hooks so it can select or rebuild drives. Only an outcome of 1
    // counts as true for the caller.
    h.run_drive_wizard = [this] {
        halvora::DriveBoxHooks box = drive_box_hooks();
        const int outcome = drive_wizard_run(s_, this, box);
        refresh_commands();
        refresh_texts();
        return outcome == 1;
    };
    h.open_analysis_options = [this] { analysis_options_run(s_, this); };
    h.open_settings = [this] { return settings_dialog_run(s_, this); };
    h.open_diagnostics_wizard = [this] { return diagnostics_wizard_run(s_, this); };
    h.show_drive_status = [this](const halvora::DriveStatus& status) {
        return drive_status_run(s_, this, status);
    };
    h.start_lost_scan = [this] { halvora::lost_drive_scan_start(s_); };
    // Started once the flow that asked has ended, so that its own state settles first.
    h.automated_recovery = [this] { QTimer::singleShot(0, this, [this] { command(ctl_recovery); }); };
    // The editor gets the UI and a factory for rollback wizard pages parented on whichever window
    // it passes.
    h.open_editor = [this](int partition_index) {
        return editor_dialog_run(s_, ui_, this, partition_index,
                                 [this](QWidget* parent) { return rollback_wizard_pages(parent); });
    };
    // Closing is deferred to the next turn of the event loop, so the core flow that asked has
    // returned before closeEvent runs.
    h.close_request = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    // Control ids not built by this window are ignored.
    h.enable_control = [this](int control, bool enabled) {
        auto it = controls_.find(control);
        if (it != controls_.end()) it->second->setEnabled(enabled);
    };
    h.show_state = [this] {
        refresh_commands();
        refresh_texts();
        if (results_) results_->refresh();
    };
    h.redraw_view = [this] { redraw_view(); };
    return h;
}

halvora::DriveBoxHooks MainWindow::drive_box_hooks() {
    halvora::DriveBoxHooks box;
    // Finds the first drive entry whose text matches exactly and selects it without firing
    // drive_selected. It returns false, and changes nothing, when no entry matches.
    box.select = [this](const std::string& text) {
        for (size_t i = 0; i < s_.drives.entries.size(); ++i) {
            if (s_.drives.entries[i].text != text) continue;
            select_drive_box_entry(static_cast<int>(i));
            halvora::main_drive_box_shows(s_, w_, static_cast<int>(i));
            show_status();
            return true;
        }
        return false;
    };
    box.set_selection_label = [](const std::string&) {};
    // Index -1 leaves the drop-down with no current entry, and the core is told that nothing is
    // shown.
    box.clear_selection = [this] {
        select_drive_box_entry(-1);
        halvora::main_drive_box_shows(s_, w_, -1);
        show_status();
    };
    box.set_dates = [this](const std::string& scan, const std::string& repair) {
        show_date(scan_date_, to_qt(scan));
        show_date(repair_date_, to_qt(repair));
    };
    box.redraw = [this] {
        if (results_) results_->refresh();
        redraw_view();
    };
    box.run_properties = [this] {
        // The wizard that asks owns the window.
        QWidget* owner = QApplication::activeModalWidget();
        drive_properties_run(s_, owner ? owner : this, print_drive_properties);
    };
    box.enable_properties = [this](bool enabled) { controls_[ctl_properties]->setEnabled(enabled); };
    box.update_commands = [this] { refresh_commands(); };
    // Called when the session's drive list has changed, so the drop-down is filled again from it.
    box.list_rebuilt = [this] { fill_drive_box(); };
    return box;
}

// ---- start ----

const char* MainWindow::device_event_source() const {
    // An empty string when no device watch could be opened.
    return device_watch_ ? device_watch_->source() : "";
}

// The re-entry guard and the disabled notifier keep a nested event loop, such as the one running
// the removed drive's message, from reading events in the middle of this pass. Only disk and
// partition events with add, remove or change count. Each marks a machine change, and removals are
// also reported with their device node. All of them are then followed once, at the end.
void MainWindow::device_events() {
    if (!device_watch_ || handling_device_events_) return;
    handling_device_events_ = true;
    // The removed drive's message is a modal box: no more events are taken until it is closed.
    device_notifier_->setEnabled(false);
    const std::vector<halvora::UdevEvent> events = device_watch_->drain();
    for (const halvora::UdevEvent& e : events) {
        if (e.devtype != "disk" && e.devtype != "partition") continue;
        if (e.action != "add" && e.action != "remove" && e.action != "change") continue;
        machine_change_pending_ = true;
        if (e.action == "remove") halvora::main_device_removed(s_, w_, e.devnode);
    }
    device_notifier_->setEnabled(true);
    handling_device_events_ = false;
    follow_machine_change();
}

void MainWindow::follow_machine_change() {
    // Any one of these holds the change back. machine_change_pending_ stays set, so later calls
    // retry it: those from device_events, the scan's refresh_commands hook, operation_ended and
    // the progress window's close. While main_machine_changed answers false, the flag also stays
    // set.
    if (!machine_change_pending_ || !probe_machine || ending_ || handling_device_events_) return;
    if (operation_busy() || s_.main.operation_running.load() || s_.main.modal_open.load()) return;
    if (!halvora::main_machine_changed(s_, w_, probe_machine())) return;
    machine_change_pending_ = false;
    fill_drive_box();
    refresh_commands();
    refresh_texts();
    if (results_) results_->refresh();
    redraw_view();
}

void MainWindow::show_drive_tip() {
    // Header entries and an index of -1 or past the list's end get an empty tip. A drive entry's
    // tip is its facts text.
    const int i = drive_box_->currentIndex();
    const auto& entries = s_.drives.entries;
    const bool drive = i >= 0 && static_cast<size_t>(i) < entries.size() &&
                       entries[static_cast<size_t>(i)].kind != halvora::DriveKind::header;
    drive_box_->setToolTip(
        drive ? QString::fromStdString(halvora::drive_facts_text(s_, entries[static_cast<size_t>(i)].id))
              : QString());
}

// May be called more than once: the device watch is opened only the first time. Without a primary
// screen, the start rectangle is worked out from a 1024 by 768 desktop at the origin.
void MainWindow::start() {
    // Disks plugged in or removed while the window is open: udevd's events, or the kernel's
    // where no udevd runs.
    if (!device_watch_) {
        device_watch_ = halvora::UdevWatch::open();
        if (device_watch_) {
            device_notifier_ = new QSocketNotifier(device_watch_->fd(), QSocketNotifier::Read, this);
            connect(device_notifier_, &QSocketNotifier::activated, this, [this] { device_events(); });
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const PixelRect r =
        halvora::main_window_start_rect({desk.x(), desk.y(), desk.width(), desk.height()});
    setGeometry(r.x, r.y, r.w, r.h);

    hover_timer_.start();
    // Answers whether the drive wizard should open. The wizard is then started after show(), on
    // the next loop turn, so the window is on screen first.
    const bool wizard = halvora::main_window_start(s_, w_);
    fill_drive_box();
    if (s_.drives.close_requested) {
        // The administrator-rights message asked the program to end.
        QTimer::singleShot(0, this, [this] { close(); });
    }
    show_tab(static_cast<int>(w_.tab));
    show_filters();
    refresh_commands();
    refresh_texts();
    // The pane height is fitted to the window's new height before the first layout places the
    // controls.
    w_.pane_height = halvora::pane_after_resize(w_.pane_height, height(), false);
    lay_out();
    show();
    if (wizard) QTimer::singleShot(0, this, [this] { command(ctl_wizard); });
}

// ---- commands ----

void MainWindow::command(int control) {
    // Commands the core lists as unavailable are dropped before anything else, whether they came
    // from a click, a key or a deferred call.
    if (std::find(w_.unavailable.begin(), w_.unavailable.end(), control) != w_.unavailable.end())
        return;
    const halvora::MainWindowHooks h = window_hooks();
    switch (control) {
        case ctl_close:
            halvora::main_close_button(s_, w_, h);
            break;
        case ctl_minimise:
            // Minimising hides the status and progress windows with it. changeEvent shows the
            // progress window again when the window is restored.
            if (ui_.status_window()) ui_.status_close();
            if (progress_) progress_->hide();
            showMinimized();
            break;
        case ctl_maximise:
            // The window keeps its own maximised flag and swaps the button's art between
            // "maximise" and "restore" to match the new state.
            if (w_.maximized) showNormal();
            else showMaximized();
            w_.maximized = !w_.maximized;
            buttons_[ctl_maximise]->set_images(skin_images(
                SkinKind::title, QSize(23, 26),
                w_.maximized ? QStringLiteral("restore") : QStringLiteral("maximise")));
            if (progress_) {
                progress_->show();
                progress_->raise();
            }
            break;
        case ctl_refresh:
            halvora::main_refresh_drives(s_, w_);
            fill_drive_box();
            break;
        case ctl_diagnose:
            halvora::main_diagnose(s_, w_, h);
            break;
        case ctl_settings:
            halvora::main_settings(s_, w_, h);
            break;
        case ctl_clear_scan:
            halvora::main_clear_scan(s_, w_, h);
            break;
        case ctl_wizard:
            halvora::main_wizard(s_, w_, h);
            break;
        case ctl_recovery:
            // Recovery and rollback both start only when the core allows an operation to begin
            // now.
            if (halvora::main_operation_may_start(s_, w_)) start_recovery();
            break;
        case ctl_rollback:
            if (halvora::main_operation_may_start(s_, w_)) start_rollback();
            break;
        case ctl_editor:
            halvora::main_disk_editor(s_, w_, h);
            break;
        case ctl_block_indicator:
            halvora::block_indicator_toggle(s_);
            show_indicators();
            break;
        case ctl_options:
            show_options_menu(menu_at(ctl_options));
            break;
        case ctl_event_log:
            // popup_choice answers 0 when the menu is dismissed, and the log and print handlers
            // are given that 0 as well.
            log_choice(popup_choice(halvora::log_menu_items(s_), QStringLiteral("event_log_menu"),
                                    menu_at(ctl_event_log)));
            break;
        case ctl_print:
            print_choice(popup_choice(halvora::print_menu_items(), QStringLiteral("print_menu"),
                                      menu_at(ctl_print)));
            break;
        case ctl_properties:
            if (halvora::main_properties_allowed(s_))
                drive_properties_run(s_, this, print_drive_properties);
            break;
        case ctl_csv:
            // The export is told whether a lost-partition analysis is in force, read from the
            // scan's atomic flag.
            halvora::report_export_csv(s_, s_.scan.lost_partition_analysis.load());
            break;
        case ctl_help:
            help_menu(s_, this, menu_at(ctl_help), "contents");
            break;
        // Unknown ids return here, skipping the refresh that every handled command gets below.
        default:
            return;
    }
    refresh_commands();
    refresh_texts();
}

void MainWindow::open_editor(int partition_index) {
    halvora::main_open_editor(s_, w_, window_hooks(), partition_index);
    refresh_commands();
    refresh_texts();
}

halvora::WizardPages MainWindow::rollback_wizard_pages(QWidget* parent) {
    return wizard_pages(ui_, parent);
}

bool MainWindow::explore(quint64 first_sector) {
    return explore_window_run(s_, this, first_sector);
}

void MainWindow::options_choice(int id) {
    halvora::options_menu_choose(s_, w_, window_hooks(), id);
    show_tab(static_cast<int>(w_.tab));
    refresh_commands();
    refresh_texts();
}

// Items with id 0 become separators. Only ticked items are made checkable, so unticked ones show
// no check box. popup_open is set while the menu's own event loop runs.
void MainWindow::show_options_menu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("options_menu"));
    for (const halvora::MenuItem& item : halvora::options_menu_items(s_, w_)) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(to_qt(item.text));
        a->setData(item.id);
        a->setCheckable(item.ticked);
        a->setChecked(item.ticked);
        a->setEnabled(!item.greyed);
    }
    w_.popup_open = true;
    QAction* chosen = menu.exec(at);
    w_.popup_open = false;
    if (chosen) options_choice(chosen->data().toInt());
}

// Answers the chosen item's id, or 0 when nothing is chosen, so ids here must not be 0.
int MainWindow::popup_choice(const std::vector<halvora::MenuItem>& items, const QString& name,
                             const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(name);
    for (const halvora::MenuItem& item : items) {
        QAction* a = menu.addAction(to_qt(item.text));
        a->setData(item.id);
        a->setEnabled(!item.greyed);
    }
    w_.popup_open = true;
    QAction* chosen = menu.exec(at);
    w_.popup_open = false;
    return chosen ? chosen->data().toInt() : 0;
}

QPoint MainWindow::menu_at(int control) const {
    const auto b = buttons_.find(control);
    // A button under the mouse opens its menu at the cursor. Otherwise, as when a key was used,
    // the menu opens at the button's lower left corner: for a button 31 pixels high, 31 pixels
    // below its top left.
    if (b == buttons_.end() || b->second->underMouse()) return QCursor::pos();
    return b->second->mapToGlobal(QPoint(0, b->second->height()));
}

void MainWindow::key_command(int control) {
    const auto b = buttons_.find(control);
    // Keys follow their buttons: a greyed or hidden button's key does nothing.
    if (b == buttons_.end() || !b->second->isEnabled() || !b->second->isVisible()) return;
    // F1 opens the user guide itself, as F1 does on the desktop; the Help button's menu also
    // offers the support addresses.
    if (control == ctl_help) {
        open_help(s_, "contents");
        return;
    }
    // The button is seen to press, then does what its click does.
    b->second->animateClick();
}

void MainWindow::log_choice(int id) {
    halvora::LogMenuHooks h;
    // popup_open is cleared before the dialog opens, because the log menu that led here has
    // already closed.
    h.view_log = [this](const std::string& text) {
        EventLogDialog dialog(this, text, [this] { halvora::log_save_as(s_); },
                              [this] { print_log(this, s_); });
        w_.popup_open = false;
        dialog.exec();
    };
    h.print_log = [this] { print_log(this, s_); };
    // Its dialogs and questions are modal: Diagnose and the drive view wait for them.
    const bool was = s_.main.modal_open.exchange(true);
    halvora::log_menu_choose(s_, h, id);
    s_.main.modal_open = was;
}

void MainWindow::print_choice(int id) {
    const bool was = s_.main.modal_open.exchange(true);
    // Ids other than these two, including the 0 of a dismissed menu, print nothing.
    if (id == halvora::printm_statistics) print_statistics(this, s_);
    else if (id == halvora::printm_results) print_results(this, s_);
    s_.main.modal_open = was;
}

void MainWindow::drive_selected(int index) {
    // When the core refuses the choice, the drop-down goes back to the last accepted entry without
    // firing drive_selected again.
    if (!halvora::main_drive_selected(s_, w_, window_hooks(), index))
        select_drive_box_entry(w_.previous_selection);
    show_tab(static_cast<int>(w_.tab));
    refresh_commands();
    refresh_texts();
    if (results_) results_->refresh();
}

void MainWindow::tab_selected(int index) {
    // The tab index is cast straight to ViewTab, relying on the order the tabs were added in.
    halvora::main_tab_chosen(s_, w_, static_cast<halvora::ViewTab>(index));
    view_->setAccessibleName(tabs_->tabText(tabs_->currentIndex()));
    redraw_view();
}

// ---- repair and rollback ----

bool MainWindow::operation_busy() const { return worker_ && worker_->busy(); }

void MainWindow::recovery_after_scan() {
    // The scan asked from its own thread, which ends right after: the run waits for it.
    if (s_.scan.worker_active.load() || s_.main.operation_running.load()) {
        // Polls every 50 ms until the scan's worker and any operation have finished, then runs
        // Recovery as if it were clicked, through the unavailable check.
        QTimer::singleShot(50, this, [this] { recovery_after_scan(); });
        return;
    }
    command(ctl_recovery);
}

void MainWindow::operation_started(int kind) {
    // The interrupt flag is cleared before the run starts, so an earlier stop request cannot end
    // the new run.
    w_.worker_operation = kind;
    halvora::interrupt_requested = false;
    operation_timer_.start();
    refresh_commands();
}

void MainWindow::start_recovery() {
    halvora::RepairPages pages;
    // The pages are built on this thread and captured by value into the worker's task.
    pages.wizard = wizard_pages(ui_, this);
    pages.may_restart = true;
    operation_started(halvora::op_repair);
    // If the worker does not start, operation_ended undoes what operation_started set up: the
    // timer, the operation kind and the interrupt flag.
    if (!worker_->start(halvora::op_repair, [this, pages] { halvora::automated_recovery(s_, pages); },
                        [this] { operation_ended(); }))
        operation_ended();
}

void MainWindow::start_rollback() {
    halvora::RollbackPages pages;
    rollback_pages_fill(pages, ui_, this);
    // The rollback asks for a drive from the worker's thread. run_on_gui runs the drive wizard on
    // this thread, and the answer comes back through the captured flag.
    pages.drive_wizard = [this](halvora::Session&) {
        bool selected = false;
        ui_.run_on_gui([&] {
            const halvora::MainWindowHooks h = window_hooks();
            selected = h.run_drive_wizard && h.run_drive_wizard();
        });
        return selected;
    };
    pages.may_restart = true;
    operation_started(halvora::op_rollback);
    // Shared because the task and the end callback are separate copies: the task writes the
    // outcome, and the end callback reads it after operation_ended.
    auto outcome = std::make_shared<halvora::RollbackOutcome>();
    if (!worker_->start(halvora::op_rollback,
                        [this, pages, outcome] { *outcome = halvora::rollback_command(s_, pages); },
                        [this, outcome] {
                            operation_ended();
                            halvora::main_rollback_ended(s_, w_, window_hooks(), *outcome);
                            refresh_commands();
                            refresh_texts();
                        }))
        operation_ended();
}

// Undoes operation_started, then rebuilds everything visible from the session, since the run may
// have changed both the drives and the results.
void MainWindow::operation_ended() {
    operation_timer_.stop();
    w_.worker_operation = halvora::op_none;
    halvora::interrupt_requested = false;
    // The run rebuilt the drive list and changed the results: show them as they now stand.
    fill_drive_box();
    refresh_commands();
    refresh_texts();
    if (results_) results_->refresh();
    redraw_view();
    // Disks that came or went meanwhile.
    follow_machine_change();
}

// ---- showing core's state ----

void MainWindow::refresh_commands() {
    // For each control state the core returns, the matching control is enabled or greyed. Buttons
    // also get their labels, but only when a label is given, along with their tip text.
    const halvora::CommandStates& c = halvora::apply_command_states(s_, w_);
    for (const halvora::ControlState& cs : c.controls) {
        auto it = controls_.find(cs.control);
        if (it == controls_.end()) continue;
        it->second->setEnabled(cs.enabled);
        auto b = buttons_.find(cs.control);
        if (b == buttons_.end()) continue;
        if (!cs.label.empty()) b->second->set_main_label(to_qt(cs.label), to_qt(cs.label2));
        tip_set_text(b->second, to_qt(cs.tip));
        // A button with a shortcut gets its tip and key as its accessible description: a tip "X"
        // and the key Ctrl+D give "X (Ctrl+D)".
        for (const CommandKey& k : main_command_keys())
            if (k.control == cs.control)
                b->second->setAccessibleDescription(to_qt(cs.tip) + QStringLiteral(" (") + key_text(k.keys) + QLatin1Char(')'));
    }
}

void MainWindow::refresh_texts() {
    show_status();
    show_filters();
    show_indicators();
    show_dates();
}

void MainWindow::show_status() {
    std::string text;
    {
        // The text is copied under the session's lock and set on the label only after the lock is
        // released.
        std::lock_guard<std::mutex> guard(s_.main.status_lock);
        text = s_.main.status_text;
    }
    status_->setText(to_qt(text));
}

void MainWindow::show_dates() {
    // The scan writes these while it runs; it tells the window through dates_changed.
    if (s_.scan.worker_active.load()) return;
    show_date(scan_date_, to_qt(s_.layout.scan_date_text));
    show_date(repair_date_, to_qt(s_.layout.repair_date_text));
}

void MainWindow::show_date(QLabel* date, const QString& text) {
    date->setText(text);
    // The heading is painted above the box: a screen reader hears it with the date.
    date->setAccessibleName(date->property("heading").toString() + QStringLiteral(": ") + text);
}

void MainWindow::show_filters() {
    // The checks always follow the filter the session holds, whatever the last click was.
    switch (halvora::results_filter(s_)) {
        case halvora::ResultsFilter::all: show_all_->setChecked(true); break;
        case halvora::ResultsFilter::lost_drives: show_lost_->setChecked(true); break;
        case halvora::ResultsFilter::errors: show_errors_->setChecked(true); break;
    }
}

void MainWindow::show_indicators() {
    // Works from a snapshot of the settings. Each indicator gets its on or off art and a tip at
    // the size it was built with.
    const halvora::Indicators ind = halvora::main_indicators(s_.settings.load());
    auto face = [this](int id, QSize size, const QString& glyph, const std::string& tip) {
        SkinButton* b = buttons_[id];
        b->set_images(skin_images(SkinKind::indicator, size, glyph));
        tip_set_text(b, to_qt(tip));
    };
    face(ctl_rollback_indicator, QSize(60, 31),
         ind.rollback_on ? QStringLiteral("rollback-on") : QStringLiteral("rollback-off"), ind.rollback_tip);
    face(ctl_auto_detect_indicator, QSize(60, 31),
         ind.auto_detect_on ? QStringLiteral("auto-detect-on") : QStringLiteral("auto-detect-off"),
         ind.auto_detect_tip);
    face(ctl_block_indicator, QSize(49, 31),
         ind.block_on ? QStringLiteral("block-on") : QStringLiteral("block-off"), ind.block_tip);
}

void MainWindow::show_tab(int index) {
    // The guard keeps this change of index from reaching tab_selected and the core.
    showing_tab_ = true;
    tabs_->setCurrentIndex(index);
    showing_tab_ = false;
    view_->setAccessibleName(tabs_->tabText(tabs_->currentIndex()));
    redraw_view();
}

void MainWindow::redraw_view() {
    // Asks the pane for a redraw, which it may put off; nothing here paints directly.
    if (view_pane_) view_pane_->request_redraw();
}

void MainWindow::fill_drive_box() {
    filling_drive_box_ = true;
    // filling_drive_box_ is set across the clear and refill, so the index changes they cause do
    // not count as selections. The session's selection, which may be -1, is then shown and
    // recorded as the previous one.
    drive_box_->clear();
    for (const halvora::DriveEntry& e : s_.drives.entries) {
        drive_box_->addItem(drive_icon(style(), e.icon), to_qt(e.text));
        // Each drive's device, as the drop-down's tip.
        if (e.kind != halvora::DriveKind::header)
            drive_box_->setItemData(drive_box_->count() - 1,
                                    QString::fromStdString(halvora::drive_facts_text(s_, e.id)),
                                    Qt::ToolTipRole);
    }
    drive_box_->setCurrentIndex(s_.drives.selected);
    filling_drive_box_ = false;
    show_drive_tip();
    w_.previous_selection = s_.drives.selected;
}

void MainWindow::select_drive_box_entry(int index) {
    filling_drive_box_ = true;
    // Changes the shown entry without telling the core; callers tell the core themselves when they
    // need to.
    drive_box_->setCurrentIndex(index);
    filling_drive_box_ = false;
}

void MainWindow::open_progress() {
    progress_open_ = true;
    // The progress window is made once and kept. Its connections are made only at that time, and
    // later calls only set the flag and re-centre it.
    if (!progress_) {
        progress_ = new ProgressWindow(s_, this);
        // Progress text goes straight into the status line, and the progress window's title
        // becomes the main window's title.
        connect(progress_, &ProgressWindow::status_line, status_, &QLabel::setText);
        connect(progress_, &ProgressWindow::window_title, this, &QWidget::setWindowTitle);
        // Close and Diagnose go grey while its Cancel question is asked, and come back after.
        // Queued: the question is marked open once the signal has gone, and served in its box.
        connect(progress_, &ProgressWindow::cancel_question, this, [this](bool) { refresh_commands(); },
                Qt::QueuedConnection);
        // When the progress window closes or is destroyed, the flag read by the scan thread is
        // cleared and the waiting scan is woken. A close also retries any disk change that was put
        // off.
        connect(progress_, &ProgressWindow::progress_closed, this, [this] {
            progress_open_ = false;
            halvora::scan_wake(s_);
            refresh_commands();
            refresh_texts();
            follow_machine_change();
        });
        connect(progress_, &QObject::destroyed, this, [this] {
            progress_open_ = false;
            halvora::scan_wake(s_);
        });
    }
    place_progress();
}

void MainWindow::place_progress() {
    if (!progress_) return;
    // Centres the progress window over this window. With the centre at (600, 400) and a 300 by 120
    // progress window, it moves to (450, 340).
    const QPoint centre = mapToGlobal(rect().center());
    progress_->move(centre - QPoint(progress_->width() / 2, progress_->height() / 2));
}

// ---- layout and painting ----

void MainWindow::lay_out() {
    // Every rectangle comes from the core's layout for the current size and pane height. lay_out
    // and paintEvent work from the same inputs, so the painted lines match the controls.
    const halvora::MainLayout l = halvora::main_layout(width(), height(), w_.pane_height);
    auto place = [this](int id, const PixelRect& r) {
        auto it = controls_.find(id);
        if (it != controls_.end()) it->second->setGeometry(rect_of(r));
    };
    place(ctl_minimise, l.minimise);
    place(ctl_maximise, l.maximise);
    place(ctl_close, l.close);
    place(-1, l.drive_caption);
    place(ctl_drive_box, l.drive_box);
    place(ctl_refresh, l.refresh);
    place(ctl_properties, l.properties);
    place(ctl_wizard, l.wizard);
    place(ctl_show_all, l.show_all);
    place(ctl_show_errors, l.show_errors);
    place(ctl_show_lost, l.show_lost);
    place(ctl_diagnose, l.diagnose);
    place(ctl_settings, l.settings);
    place(ctl_recovery, l.recovery);
    place(ctl_editor, l.editor);
    place(ctl_rollback, l.rollback);
    place(ctl_clear_scan, l.clear_scan);
    place(ctl_help, l.help);
    place(ctl_scan_date, l.scan_date);
    place(ctl_repair_date, l.repair_date);
    place(ctl_results, l.results);
    place(ctl_splitter, l.splitter);
    place(ctl_tabs, l.tabs);
    place(ctl_view, l.view);
    // The view pane also learns the window's width and the pane height for its own drawing.
    view_pane_->set_client_size(width(), w_.pane_height);
    place(ctl_rollback_indicator, l.rollback_indicator);
    place(ctl_auto_detect_indicator, l.auto_detect_indicator);
    place(ctl_block_indicator, l.block_indicator);
    place(ctl_status, l.status);
    place(ctl_csv, l.csv);
    place(ctl_print, l.print);
    place(ctl_options, l.options);
    place(ctl_event_log, l.event_log);
    // The column buttons overlap by two pixels: the lower one stays on top.
    for (int id : {ctl_settings, ctl_recovery, ctl_editor, ctl_rollback, ctl_clear_scan})
        controls_[id]->raise();
    // Re-centres the progress window and repaints the painted frame, which depends on the same
    // layout.
    place_progress();
    update();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int W = width(), H = height();
    p.fillRect(rect(), Qt::white);

    QLinearGradient header(0, 0, 0, kHeaderHeight);
    header.setColorAt(0, QColor(70, 78, 92));
    header.setColorAt(1, QColor(112, 122, 138));
    p.fillRect(QRect(0, 0, W, kHeaderHeight), header);
    QLinearGradient footer(0, H - kFooterHeight, 0, H);
    footer.setColorAt(0, QColor(236, 238, 240));
    footer.setColorAt(1, QColor(204, 208, 212));
    p.fillRect(QRect(0, H - kFooterHeight, W, kFooterHeight), footer);
    QLinearGradient column(0, 0, kLeftColumnWidth, 0);
    column.setColorAt(0, QColor(226, 230, 236));
    column.setColorAt(1, QColor(244, 246, 248));
    p.fillRect(QRect(0, kHeaderHeight, kLeftColumnWidth, H - kHeaderHeight - kFooterHeight), column);

    // The header's art: the program's mark beside its name, and the tracks of a platter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(255, 255, 255, 26), 2));
    // Three faint rings of radius 70, 100 and 130 are centred 120 pixels from the right edge and
    // 40 pixels below the header. The antialiasing is turned on only for them, inside save and
    // restore.
    for (int r : {70, 100, 130}) p.drawEllipse(QPoint(W - 120, kHeaderHeight + 40), r, r);
    p.restore();
    p.drawPixmap(12, 8, skin_art(QStringLiteral("halvora"), QSize(56, 56)));
    p.setPen(QColor(235, 235, 235));
    p.setFont(arial(20, true));
    p.drawText(QRect(76, 8, 400, 30), Qt::AlignLeft | Qt::AlignVCenter, to_qt(kMainWindowTitle));
    p.setFont(arial(18, true));
    p.drawText(QRect(0, 44, W - 20, 26), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Advanced Drive Health Diagnostics & Repair"));

    // The layout is worked out again here from the same width, height and pane height as lay_out
    // used.
    const halvora::MainLayout l = halvora::main_layout(W, H, w_.pane_height);
    p.setPen(QColor(188, 188, 188));
    // A grey rule runs from x = 155 to the right edge, three pixels below the drive box.
    p.drawLine(155, l.drive_box.y + l.drive_box.h + 3, W, l.drive_box.y + l.drive_box.h + 3);

    // The date boxes with their headings.
    p.setFont(arial(13, true));
    p.setPen(QColor(80, 80, 80));
    for (const auto& [heading, box] :
         {std::pair{QString::fromLatin1(kScanDateHeading), l.scan_date_heading},
          std::pair{QString::fromLatin1(kRepairDateHeading), l.repair_date_heading}}) {
        p.drawText(rect_of(box), Qt::AlignCenter, heading);
    }
    p.setPen(QColor(188, 188, 188));
    // Each box is drawn two pixels left of its label and one pixel above it, with the right edge
    // one pixel wider.
    p.drawRect(rect_of(l.scan_date).adjusted(-2, -1, 1, 0));
    p.drawRect(rect_of(l.repair_date).adjusted(-2, -1, 1, 0));

    // A line 25 pixels high above each side edge of the view's drawing surface.
    p.setPen(QColor(0, 0, 0));
    const int surface_top = l.surface.y;
    const int left = l.surface.x, right = l.surface.x + l.surface.w - 1;
    p.drawLine(left, surface_top - 25, left, surface_top - 1);
    p.drawLine(right, surface_top - 25, right, surface_top - 1);

    // The splitter bar and the bottom bar's separators.
    p.fillRect(rect_of(l.splitter), QColor(210, 212, 216));
    p.setPen(QColor(150, 154, 160));
    // The layout gives each separator's x position. The separators run from 2 to 29 pixels below
    // the bottom bar's top.
    for (int x : l.separator_x) p.drawLine(x, l.bottom_bar_y + 2, x, l.bottom_bar_y + 29);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The pane height is fitted to the new window height. Whether the window is minimised is
    // passed along too, and left to pane_after_resize to handle.
    w_.pane_height = halvora::pane_after_resize(w_.pane_height, height(), isMinimized());
    lay_out();
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    place_progress();
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
    // A left press in the top drag band moves the window. The window manager's own move is tried
    // first; when that is refused, the window moves itself and keeps the offset of the press from
    // its top left corner.
    if (e->button() == Qt::LeftButton && e->position().y() < halvora::kWindowDragBand) {
        if (windowHandle() && windowHandle()->startSystemMove()) return;
        window_drag_ = true;
        window_drag_offset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QWidget::mousePressEvent(e);
}

void MainWindow::mouseMoveEvent(QMouseEvent* e) {
    if (window_drag_) {
        // Keeps the pressed point under the cursor: the new top left is the cursor minus the
        // offset taken at the press.
        move(e->globalPosition().toPoint() - window_drag_offset_);
        return;
    }
    QWidget::mouseMoveEvent(e);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* e) {
    window_drag_ = false;
    QWidget::mouseReleaseEvent(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched != splitter_) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton) break;
            // The drag records the press's screen y and the pane height at that moment. Each move
            // works the new height out from these, so small errors do not build up.
            splitter_drag_ = true;
            drag_press_y_ = static_cast<int>(m->globalPosition().y());
            drag_press_pane_ = w_.pane_height;
            // The press is consumed so the splitter widget does nothing else with it.
            return true;
        }
        case QEvent::MouseMove: {
            if (!splitter_drag_) break;
            auto* m = static_cast<QMouseEvent*>(e);
            w_.pane_height = halvora::pane_while_dragging(
                drag_press_pane_, drag_press_y_, static_cast<int>(m->globalPosition().y()), height());
            lay_out();
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (!splitter_drag_) break;
            splitter_drag_ = false;
            return true;
        default:
            break;
    }
    return QWidget::eventFilter(watched, e);
}

void MainWindow::hover_tick() {
    const QPoint at = mapFromGlobal(QCursor::pos());
    // control stays 0 when the cursor is outside the window or over no skin button of this window.
    // The walk goes up from the child under the cursor and stops at this window.
    int control = 0;
    if (rect().contains(at)) {
        for (QWidget* child = childAt(at); child; child = child->parentWidget()) {
            if (auto* b = qobject_cast<SkinButton*>(child); b && b->skin_window() == this) {
                control = b->control();
                break;
            }
            if (child == this) break;
        }
    }
    skin_hover(this, control);
    // The drive map redraws twice a second (the block indicator blinks); the tip follows the
    // mouse on every tick.
    if (++timer_ticks_ % 2 == 0 && w_.tab == halvora::ViewTab::drive_map) view_pane_->update();
    view_pane_->hover(QCursor::pos());
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) {
        // Keeps the atomic copy read by the scan thread. On restore, the scan is woken and the
        // progress window hidden at minimise is shown again.
        const bool was = minimised_.exchange(isMinimized());
        w_.minimized = isMinimized();
        if (was && !isMinimized()) halvora::scan_wake(s_);
        if (was && !isMinimized() && progress_) {
            progress_->show();
            progress_->raise();
        }
    } else if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // On activation, the progress window is raised above this window unless the UI has a
        // status window open.
        if (progress_ && !ui_.status_window()) progress_->raise();
    }
    QWidget::changeEvent(e);
}

void MainWindow::end_session() {
    // Only the first call acts. It closes the session without asking, then end_tick repeats every
    // 50 ms until the window can close.
    if (ending_) return;
    ending_ = true;
    halvora::main_close_without_asking(s_, w_);
    // A repair or rollback stops after the change in hand, as after a confirmed Close.
    if (operation_busy()) halvora::interrupt_requested = true;
    end_timer_.start();
    end_tick();
}

void MainWindow::end_tick() {
    // Whatever would hold the close or outlive the window goes, each as its close box would
    // end it: the boxes and pages answer Cancel or No, so no question is ever answered Yes.
    bool held = false;
    // Menus and help windows are closed without holding the close. Message boxes and modal dialogs
    // are closed or rejected, and hold the close for this tick. Each of them is visible and not
    // this window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == this || !top->isVisible()) continue;
        if (auto* menu = qobject_cast<QMenu*>(top)) {
            menu->close();
        } else if (auto* box = qobject_cast<QMessageBox*>(top)) {
            box->close();
            held = true;
        } else if (auto* dialog = qobject_cast<QDialog*>(top);
                   dialog && dialog->windowModality() != Qt::NonModal) {
            // The progress window is not one of them: it goes with the window.
            dialog->reject();
            held = true;
        } else if (qobject_cast<HelpWindow*>(top)) {
            top->close();
        }
    }
    // The window stays open while anything was closed this tick, a question is open, the close is
    // already done, or the close timer is waiting for a worker.
    if (held || s_.main.question_open.load() || close_ready_ || close_timer_.isActive()) return;
    close();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Set by the close timer or by an earlier accepted close, so a close that has already been
    // decided is accepted without asking again.
    if (close_ready_) {
        hover_timer_.stop();
        end_timer_.stop();
        if (progress_) progress_->close();
        e->accept();
        emit closed();
        return;
    }
    // A close is already waiting for a worker, so later requests are ignored until the timer
    // finishes it.
    if (close_timer_.isActive()) {
        e->ignore();
        return;
    }
    // The core decides whether the close is refused, must wait for the worker, or may go ahead.
    switch (halvora::main_close_request(s_, w_, true)) {
        case halvora::CloseStep::refuse:
            e->ignore();
            return;
        case halvora::CloseStep::wait_for_worker:
            // The worker ends at its next cancel test; never wait for it on this thread.
            e->ignore();
            close_timer_.start();
            return;
        case halvora::CloseStep::close:
            if (operation_busy()) {
                // A repair or rollback stops after the change in hand, as an interrupt stops
                // it on the command line; the window closes once the worker has ended.
                halvora::interrupt_requested = true;
                e->ignore();
                close_timer_.start();
                return;
            }
            // With nothing running, the close finishes now: the session is told first, then the
            // timers stop, the progress window closes and closed() is emitted.
            halvora::main_close_finish(s_, true);
            close_ready_ = true;
            hover_timer_.stop();
            end_timer_.stop();
            if (progress_) progress_->close();
            e->accept();
            emit closed();
            return;
    }
}

}  // namespace halvora::gui
