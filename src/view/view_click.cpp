// Clicks on the drive view: exploring a partition (the desktop's file manager on a mounted
// volume, the partition explorer on one that is not mounted, lost or without a letter) and the
// messages of the cases that cannot be explored.
#include <dirent.h>

#include <cerrno>

#include "app/session.h"
#include "diagnostics/results.h"
#include "disk/text.h"
#include "view/view.h"

namespace halvora {

namespace {

// Captions and texts of the boxes raised by view_explore; kLetterCorrupted takes the drive letter
// through its %c.
constexpr const char* kUnableToBrowse = "Unable to browse";
constexpr const char* kNotFormattedCaption = "Disk is not formatted";
constexpr const char* kDriveCorrupted =
    "Drive is corrupted. Analyze and repair the drive to enable the Explore function.";
constexpr const char* kLetterCorrupted =
    "%c: is corrupted. Analyze and repair the drive to enable the Explore function.";
// Appended to the selected drive's text cut before its first '('; it starts with " : " because
// that cut keeps the text's own trailing space.
constexpr const char* kNotFormattedTail =
    " : is not formatted. The entire drive should be analyzed to determine if the drive can be "
    "repaired.";
constexpr const char* kNonWindows =
    "Non-Windows partition. It is not possible to Explore non-Windows partitions.";
constexpr const char* kDeletedDuringScan =
    "Browsing deleted partitions is not available during a scan.";
constexpr const char* kNotReady = "The drive is not ready.\r\nWould you like to try again?";

// A letter of 0 or 0xFF both count as no letter, so neither is looked up as a machine volume.
bool has_letter(const PartitionRecord& r) { return r.drive_letter != 0 && r.drive_letter != 0xFF; }

// Keeps everything before the first '(' of the selected drive text, or all of it when there is
// none: "Disk 0 (20.00 MB)" keeps "Disk 0 " and then gains the tail.
std::string not_formatted_text(const Session& s) {
    const std::string& t = s.main.selected_drive_text;
    return t.substr(0, t.find('(')) + kNotFormattedTail;
}

// Warning is the default icon; only the non-Windows message passes information instead.
void inform(Session& s, const std::string& text, const char* caption, Icon icon = Icon::warning) {
    ui_inform(s.ui, text, caption, icon);
}

// not_ready is the one outcome for which view_explore offers a retry; ok opens the folder and
// failed falls through to a corrupted or not-formatted message.
enum class Listing { ok, not_ready, failed };

// Whether the mount point's root can be listed (an empty root lists too).
Listing list_root(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d) {
        ::closedir(d);
        return Listing::ok;
    }
    switch (errno) {
        case ENOMEDIUM:
        case ENXIO:
        case ENODEV:
        case ENOTCONN: return Listing::not_ready;
        default: return Listing::failed;
    }
}

}  // namespace

// Accepts a click only on the Drive View tab with at least one partition, and only inside the pane
// above its bottom strip: y must be below pane.height - kViewBottomStrip.
bool view_click_accepted(const ViewPane& pane, ViewTab tab, const PartitionList& parts, int x,
                         int y) {
    return tab == ViewTab::drive_view && !parts.empty() && x >= 0 && x < pane.width && y >= 0 &&
           y < pane.height - kViewBottomStrip;
}

// The editor needs its hook to be set and no operation running; the atomic flag is read once per
// call.
bool view_editor_available(const Session& s, const ViewHooks& h) {
    return static_cast<bool>(h.open_editor) && !s.main.operation_running.load();
}

// Ignores an entry index past the end of the list. Otherwise it picks one of four routes in order.
// A lettered volume that is mounted or offline is listed through its mount point. An offline
// non-Windows partition gets the non-Windows message. While an operation runs, a message is shown.
// Anything else goes to the partition explorer, or to a corrupted or not-formatted message.
void view_explore(Session& s, const PartitionList& parts, size_t entry, const ViewHooks& h) {
    if (entry >= parts.size()) return;
    const PartitionRecord& e = parts[entry];
    // Counts as unformatted only when the list holds a single entry and that entry is offline; any
    // list of two or more counts as formatted.
    const bool formatted = !(parts.size() == 1 && !e.online);
    const bool letter = has_letter(e);
    // A machine volume is looked up only for a lettered entry; mounted further needs a non-empty
    // mount path.
    const MachineVolume* volume =
        letter ? machine_volume(s.machine, static_cast<char>(e.drive_letter)) : nullptr;
    const bool mounted = volume && !volume->mounted_on.empty();
    const bool results = results_count(s) > 0;
    const int repairable = count_repairable_errors(s);

    // A lettered volume: listed through its mount point; one that is not mounted and holds no
    // sound file system cannot be listed at all.
    if (letter && (mounted || !e.online)) {
        Listing listing = Listing::failed;
        if (mounted) {
            // Lists the root again for each Yes to the retry box, passing the retry count along;
            // any other answer returns without opening anything or showing more.
            for (int retries = 0;; ++retries) {
                listing = list_root(volume->mounted_on);
                if (listing != Listing::not_ready) break;
                // No is the default answer, so a box dismissed without a choice ends the loop.
                const Message m{kNotReady, "Drive error", Icon::warning, Buttons::yes_no, {}, Answer::no};
                if (s.ui.ask_retry(m, retries).answer != Answer::yes) return;
            }
        }
        if (listing == Listing::ok) {
            s.shell.open_folder(volume->mounted_on);
            return;
        }
        // An unmounted, offline lettered volume keeps listing at failed. It gets the not-formatted
        // text only when the list counts as unformatted, results exist and none of them is
        // repairable; otherwise it gets the lettered corrupted text.
        if (!formatted && results && repairable == 0)
            inform(s, not_formatted_text(s), kUnableToBrowse);
        else
            inform(s, text_format(kLetterCorrupted, e.drive_letter), kUnableToBrowse);
        return;
    }
    // Entry 0 never gets this message; a lost partition passes on to the checks below.
    if (entry != 0 && view_type_non_windows(e.type) && !e.online && !e.lost) {
        inform(s, kNonWindows, kUnableToBrowse, Icon::information);
        return;
    }
    if (s.main.operation_running.load()) {
        // The caption reads "Disk is not formatted" while progress is active and "Unable to
        // browse" otherwise.
        const char* caption = s.progress.progress_active.load() ? kNotFormattedCaption : kUnableToBrowse;
        if (e.lost) inform(s, kDeletedDuringScan, caption);
        else if (letter) inform(s, text_format(kLetterCorrupted, e.drive_letter), caption);
        else inform(s, kDriveCorrupted, caption);
        return;
    }
    if (formatted) {
        if (e.online || e.lost) {
            // An explorer already open absorbs the click; either hook may be empty, and then that
            // step does nothing.
            if (h.explorer_open && h.explorer_open()) return;
            if (h.open_explorer) h.open_explorer(e.start);
            return;
        }
        // Reached for an offline entry that is not lost and was not handled above as a lettered
        // volume.
        inform(s, kDriveCorrupted, kUnableToBrowse);
        return;
    }
    // Repairable errors, or no results at all, give the corrupted text; only results with nothing
    // repairable give the not-formatted text.
    if (repairable > 0 || !results) inform(s, kDriveCorrupted, kNotFormattedCaption);
    else inform(s, not_formatted_text(s), kNotFormattedCaption);
}

}  // namespace halvora
