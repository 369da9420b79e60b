#pragma once
// The Explore window (409): the files of a partition's root directory, listed by core's
// explorer (structures/explorer.h) on a thread of its own so that the window stays responsive
// while the disk is read. One at a time, from wherever it is asked for.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <thread>

#include "structures/explorer.h"

class QAbstractButton;
class QLabel;
class QTreeWidget;

namespace halvora {
struct Session;
}

namespace halvora::gui {

class ExploreWindow : public QDialog {
    Q_OBJECT
public:
    // Starts listing the partition that starts at first_sector of the drive selected in the
    // main window. objectName "explore".
    ExploreWindow(halvora::Session& s, uint32_t first_sector, QWidget* parent);
    ~ExploreWindow() override;

    // The listing has arrived and is shown.
    bool listed() const { return listed_; }
    const halvora::ExplorerListing& listing() const { return listing_; }

signals:
    void listing_shown();

public slots:
    // OK and the close box wait for the listing: the disk is in use until it is done.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void show_listing(halvora::ExplorerListing listing);

    halvora::Session& s_;
    halvora::ExplorerListing listing_;
    bool listed_ = false;
    bool close_pending_ = false;
    int pending_result_ = 0;
    std::thread worker_;
    QLabel* heading_ = nullptr;
    QTreeWidget* files_ = nullptr;
    QAbstractButton* ok_ = nullptr;
};

// Set while an Explore window is open, whoever opened it: the desktop program shows one at a
// time.
std::atomic<bool>& explore_window_open();

// Shows the Explore window modally over `parent` for the partition that starts at
// first_sector, and returns when it is closed. Opens nothing, and returns false, while another
// Explore window is open, or for sector 0 or a sector beyond 32 bits, which no partition of
// the explorer's model starts at. Call on the GUI thread.
bool explore_window_run(halvora::Session& s, QWidget* parent, uint64_t first_sector);

}  // namespace halvora::gui
