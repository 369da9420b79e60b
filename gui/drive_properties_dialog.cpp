/*
 * Shows the selected drive's DriveProperties as a table. A bold row-name column is followed by one
 * column per partition, with Copy, Save, Print, Cancel and Help buttons below. Every resize places
 * things through drive_properties_layout. The first width starts from drive_properties_start_size
 * and is widened so every heading and cell fits, up to the screen width. widest_ is measured once
 * after the table is filled and then serves as each column's minimum width. drive_properties_run
 * builds the data, sets the session's modal flag while the window runs, and restores the earlier
 * value.
 */
#include "drive_properties_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>

#include "app/drive_properties_window.h"
#include "app/session.h"
#include "help_window.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

// Copies the engine's rectangle field by field into a QRect.
QRect rect_of(const halvora::PixelRect& r) { return QRect(r.x, r.y, r.w, r.h); }

}  // namespace

DrivePropertiesWindow::DrivePropertiesWindow(halvora::Session& s, const halvora::DriveProperties& p,
                                             PrintPropertiesHook print, QWidget* parent)
    : QDialog(parent), s_(s), p_(p), print_(std::move(print)) {
    setObjectName(QStringLiteral("drive_properties"));
    setWindowTitle(to_qt(halvora::kDrivePropertiesCaption));
    // One extra column for the row names; three partitions give four columns.
    const int columns = static_cast<int>(p.columns.size()) + 1;

    label_ = new QLabel(to_qt(p.label), this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setFont(arial(15, true));

    // The row count is fixed and the same for every drive.
    table_ = new QTableWidget(halvora::kPropertiesRows, columns, this);
    table_->setObjectName(QStringLiteral("table"));
    accessible_set(table_, to_qt(halvora::kDrivePropertiesCaption));
    table_->setFont(arial(13));
    table_->verticalHeader()->hide();
    // Ten rows fit the window's first size without scrolling.
    table_->verticalHeader()->setMinimumSectionSize(20);
    table_->verticalHeader()->setDefaultSectionSize(22);
    // Display only: no focus, no editing, no selection.
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QStringList headings{to_qt(halvora::kPropertiesCorner)};
    for (const halvora::PropertiesColumn& c : p.columns)
        headings << (c.heading_utf8.empty() ? to_qt(c.heading) : QString::fromUtf8(c.heading_utf8));
    table_->setHorizontalHeaderLabels(headings);
    for (size_t row = 0; row < halvora::kPropertiesRows; ++row) {
        auto* name = new QTableWidgetItem(to_qt(halvora::kPropertiesRowNames[row]));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        table_->setItem(static_cast<int>(row), 0, name);
        // Each partition's cells must hold at least kPropertiesRows entries, one per row name.
        for (size_t c = 0; c < p.columns.size(); ++c)
            table_->setItem(static_cast<int>(row), static_cast<int>(c) + 1,
                            new QTableWidgetItem(to_qt(p.columns[c].cells[row])));
    }

    for (const halvora::PropertiesButtonFace& face : halvora::kPropertiesButtons) {
        // The Help button shows the "help" skin face instead of a text label.
        const bool help = face.id == halvora::properties_help;
        auto* b = new SkinButton(this, face.id, this, SkinKind::dialog,
                                 QSize(halvora::kPropertiesButtonWidth, halvora::kPropertiesButtonHeight),
                                 help ? QStringLiteral("help") : QString());
        if (!help) b->set_text_label(QString::fromLatin1(face.label));
        tip_add(b, QString::fromLatin1(face.tip));
        // Keyed by face id, so the connects below and resizeEvent find each button by id.
        buttons_[face.id] = b;
    }
    connect(buttons_[halvora::properties_copy], &QAbstractButton::clicked, this, &DrivePropertiesWindow::copy);
    connect(buttons_[halvora::properties_save], &QAbstractButton::clicked, this, &DrivePropertiesWindow::save);
    connect(buttons_[halvora::properties_cancel], &QAbstractButton::clicked, this, &QDialog::reject);
    connect(buttons_[halvora::properties_print], &QAbstractButton::clicked, this, [this] {
        // The print hook gets the table data and this window as the print dialog's owner.
        if (print_) print_(p_, this);
    });
    connect(buttons_[halvora::properties_help], &QAbstractButton::clicked, this,
            [this] { help_menu(s_, this, QCursor::pos(), "properties"); });
    // Print stays disabled when no hook was given.
    buttons_[halvora::properties_print]->setEnabled(static_cast<bool>(print_));

    const halvora::PixelRect start = halvora::drive_properties_start_size(static_cast<size_t>(columns));
    // Measured after the table is filled, because first_width and resizeEvent both read it.
    widest_ = widest_column();
    resize(first_width(start.w), start.h);
    // The minimum is fixed in pixels, below which layout stops shrinking.
    setMinimumSize(360, 240);
}

DrivePropertiesWindow::~DrivePropertiesWindow() { skin_unregister_window(this); }

int DrivePropertiesWindow::widest_column() const {
    const QFontMetrics heading(table_->horizontalHeader()->font());
    int widest = 0;
    for (int c = 0; c < table_->columnCount(); ++c) {
        // Headings get 12 pixels of padding and cells get 10; the maximum runs over all columns,
        // not per column.
        widest = std::max(widest, heading.horizontalAdvance(table_->horizontalHeaderItem(c)->text()) + 12);
        for (int r = 0; r < table_->rowCount(); ++r)
            if (const QTableWidgetItem* item = table_->item(r, c))
                widest = std::max(widest, QFontMetrics(item->font()).horizontalAdvance(item->text()) + 10);
    }
    return widest;
}

int DrivePropertiesWindow::first_width(int width) const {
    // Each column is as wide as its widest heading or cell, so that the first size shows them
    // whole (a label in the heading, many partitions, a larger desktop font), as far as the
    // screen allows; beyond that the table scrolls.
    const int columns = table_->columnCount();
    // The column width the engine would give at the proposed width.
    const int column = halvora::drive_properties_layout(width, height(), static_cast<size_t>(columns)).column_width;
    // For example, widest_ 120, engine column 100 and 4 columns: width grows by 20 * 4 + 4 = 84.
    if (widest_ > column) width += (widest_ - column) * columns + columns;
    // Clamped to the screen's free area; any shortfall becomes horizontal scrolling.
    if (const QScreen* screen = this->screen()) width = std::min(width, screen->availableGeometry().width());
    return width;
}

void DrivePropertiesWindow::copy() {
    // The text form as it would be saved, CR LF line ends included.
    QApplication::clipboard()->setText(to_qt(p_.text));
}

// Saving is left wholly to the engine, with the same data the window shows.
void DrivePropertiesWindow::save() { halvora::drive_properties_save(s_, p_); }

void DrivePropertiesWindow::resizeEvent(QResizeEvent* e) {
    // The base handler runs first, then every child is placed from the new size.
    QDialog::resizeEvent(e);
    const halvora::PropertiesLayout l = halvora::drive_properties_layout(
        width(), height(), static_cast<size_t>(table_->columnCount()));
    label_->setGeometry(rect_of(l.label));
    table_->setGeometry(rect_of(l.table));
    // Never narrower than the widest text: a small window scrolls the table instead.
    for (int c = 0; c < table_->columnCount(); ++c)
        table_->setColumnWidth(c, std::max(l.column_width, widest_));
    // The layout's button rectangles follow kPropertiesButtons order, so index i belongs to that
    // face's id.
    for (size_t i = 0; i < halvora::kPropertiesButtons.size(); ++i)
        buttons_[halvora::kPropertiesButtons[i].id]->setGeometry(rect_of(l.buttons[i]));
}

bool drive_properties_run(halvora::Session& s, QWidget* parent, const PrintPropertiesHook& print) {
    halvora::DriveProperties p;
    // On a build failure the function returns before any window is made or flag is changed.
    if (!halvora::drive_properties_build(s, p)) return false;
    // exchange sets the flag and keeps the earlier value, so an outer modal window's flag is
    // restored, not cleared.
    const bool was_modal = s.main.modal_open.exchange(true);
    {
        // Scoped so that the window, which holds a reference to p, is destroyed before the flag is
        // restored.
        DrivePropertiesWindow window(s, p, print, parent);
        window.exec();
    }
    s.main.modal_open = was_modal;
    return true;
}

}  // namespace halvora::gui
