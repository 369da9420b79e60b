#include "explore_dialog.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QStyle>
#include <QTreeWidget>

#include "app/session.h"
#include "skin.h"
#include "text.h"

namespace halvora::gui {

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 420;
constexpr int kOk = 1;
constexpr int kListTop = 40;
constexpr int kButtonsHeight = 48;

// The platform's icon for the file's type, or the built-in file picture.
QIcon file_icon(const halvora::FileListEntry& f, const QStyle* style) {
    if (f.size == halvora::kNoFileSize) return style->standardIcon(QStyle::SP_MessageBoxInformation);
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(to_qt(f.name), QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = style->standardIcon(QStyle::SP_FileIcon);
    return icon;
}

}  // namespace

ExploreWindow::ExploreWindow(halvora::Session& s, uint32_t first_sector, QWidget* parent)
    : QDialog(parent), s_(s) {
    setObjectName(QStringLiteral("explore"));
    setWindowTitle(to_qt(halvora::kExploreCaption));
    resize(kWidth, kHeight);
    setMinimumSize(360, 240);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    heading_->setFont(arial(15, true));
    heading_->setGeometry(12, 10, kWidth - 24, 22);

    files_ = new QTreeWidget(this);
    files_->setObjectName(QStringLiteral("files"));
    accessible_set(files_, QStringLiteral("Files"));
    files_->setRootIsDecorated(false);
    files_->setUniformRowHeights(true);
    files_->setAlternatingRowColors(true);
    files_->setSelectionMode(QAbstractItemView::SingleSelection);
    files_->setIconSize(QSize(16, 16));
    files_->setFont(arial(13));
    // The list takes the desktop's colours; on a light desktop its alternate rows are tinted
    // blue.
    if (files_->palette().color(QPalette::Base).lightness() > 128) {
        QPalette p = files_->palette();
        p.setColor(QPalette::AlternateBase, QColor(236, 241, 248));
        files_->setPalette(p);
    }
    QStringList titles;
    for (const halvora::ExplorerColumn& c : halvora::kExplorerColumns) titles << to_qt(c.title);
    files_->setHeaderLabels(titles);
    for (int i = 0; i < titles.size(); ++i) files_->setColumnWidth(i, halvora::kExplorerColumns[i].width);
    files_->header()->setStretchLastSection(true);

    auto* ok = new SkinButton(this, kOk, this, SkinKind::dialog, QSize(96, 28));
    ok->set_text_label(QStringLiteral("OK"));
    ok->resize(96, 28);
    tip_add(ok, QStringLiteral("OK"));
    ok_ = ok;
    connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);

    // Until the listing is in, the window says it is reading.
    setCursor(Qt::BusyCursor);
    worker_ = std::thread([this, &s, first_sector] {
        halvora::ExplorerListing listing = halvora::explore_partition(s, first_sector);
        QMetaObject::invokeMethod(
            this, [this, l = std::move(listing)]() mutable { show_listing(std::move(l)); },
            Qt::QueuedConnection);
    });
}

ExploreWindow::~ExploreWindow() {
    // The listing is bounded (ten directory reads, a thousand records), and done() waits for
    // it, so this does not wait in practice.
    if (worker_.joinable()) worker_.join();
    skin_unregister_window(this);
}

void ExploreWindow::show_listing(halvora::ExplorerListing listing) {
    if (worker_.joinable()) worker_.join();
    listing_ = std::move(listing);
    listed_ = true;
    unsetCursor();
    heading_->setText(to_qt(listing_.heading));
    files_->setColumnWidth(0, listing_.name_column_width);
    const QStyle* st = style();
    for (const halvora::FileListEntry& f : listing_.files) {
        auto* item = new QTreeWidgetItem(files_);
        item->setText(0, to_qt(f.name));
        item->setIcon(0, file_icon(f, st));
        item->setText(1, to_qt(halvora::explorer_size_text(f.size)));
        item->setText(2, to_qt(f.date));
        item->setText(3, to_qt(f.type));
        // The message line is no file: it reads across the empty columns.
        if (f.size == halvora::kNoFileSize) item->setFirstColumnSpanned(true);
    }
    emit listing_shown();
    if (close_pending_) done(pending_result_);
}

void ExploreWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    const int w = width(), h = height();
    heading_->setGeometry(12, 10, w - 24, 22);
    files_->setGeometry(12, kListTop, w - 24, h - kListTop - kButtonsHeight);
    ok_->move(w - ok_->width() - 12, h - kButtonsHeight + 10);
}

void ExploreWindow::done(int result) {
    if (!listed_) {
        close_pending_ = true;
        pending_result_ = result;
        return;
    }
    skin_unregister_window(this);
    QDialog::done(result);
}

std::atomic<bool>& explore_window_open() {
    static std::atomic<bool> open{false};
    return open;
}

bool explore_window_run(halvora::Session& s, QWidget* parent, uint64_t first_sector) {
    // Sector 0 is where a volume without a partition table begins (a volume image, a disk
    // formatted whole): it is explored like any partition.
    if (first_sector > 0xFFFFFFFFull) return false;
    if (explore_window_open().exchange(true)) return false;
    const bool was_modal = s.main.modal_open.exchange(true);
    {
        ExploreWindow window(s, static_cast<uint32_t>(first_sector), parent);
        window.exec();
    }
    s.main.modal_open = was_modal;
    explore_window_open() = false;
    return true;
}

}  // namespace halvora::gui
