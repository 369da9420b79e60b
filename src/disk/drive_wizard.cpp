/*
 * Runs the Drive Wizard's state: opening rebuilds the main window's drive list and copies it into
 * the wizard, choosing an entry reads that drive's layout and writes the description, and Next,
 * properties or Cancel hand the choice back to the main window's drive box through the hooks. The
 * wizard keeps its own copy of the list in w.list, while box_select writes the session's list,
 * label, selected text and remembered drive. Every hook goes through call(), so an empty hook is
 * skipped and only the session changes. drive_wizard_describe relies on the device the layout read
 * left open, and closes it.
 */
#include "disk/drive_wizard.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/session.h"
#include "app/settings.h"
#include "disk/sector_device.h"
#include "disk/text.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"

namespace halvora {

namespace {

// Each button's tool tip, keyed by its control identifier and handed out as a span by
// drive_wizard_tips.
constexpr std::array<DriveWizardTip, 5> kTips{{
    {kDriveWizardCancel, "Cancel Wizard"},
    {kDriveWizardNext, "Next Step"},
    {kDriveWizardProperties, "View drive properties"},
    {kDriveWizardRefresh, "Refresh drive list"},
    {kDriveWizardHelp, "Open Help"},
}};

// Read from the first partition's start to recognise its file system: 16 * 512 = 8192 bytes.
constexpr uint32_t kDescribeSectors = 16;
// A device this small with no file-system text is taken for a FAT12 floppy.
constexpr uint32_t kFloppySectors = 2999;

// Calls the hook only when it is set, so an empty std::function does nothing.
template <typename F, typename... A>
void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
}

const DriveEntry* chosen_entry(const DriveWizard& w) {
    // Returns null for -1 (nothing chosen) and for a position past the end, which happens after a
    // refresh has emptied the list.
    if (w.chosen < 0 || static_cast<size_t>(w.chosen) >= w.list.entries.size()) return nullptr;
    return &w.list.entries[static_cast<size_t>(w.chosen)];
}

// Header entries do not parse as a drive identity; that test is what tells them apart from drives.
bool names_drive(const std::string& text) { return drive_id_from_text(text).has_value(); }

void no_drive_chosen(DriveWizard& w) {
    w.label = kDriveWizardNoDrive;
    w.next_enabled = false;
    w.properties_enabled = false;
}

// Rebuilds the main window's list and takes the wizard's copy of it, with nothing chosen.
void rebuild(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    // The wizard copies s.drives even when the build fails, because a failed build leaves the list
    // as it was; the box only refills after a real rebuild.
    const bool built = drive_list_build(s);
    w.list = s.drives;
    w.list.selected = -1;
    w.chosen = -1;
    w.long_caption.clear();
    if (built) call(box.list_rebuilt);
}

// Selects `text` in the main window's drive box, its label and the remembered drive.
bool box_select(Session& s, const DriveBoxHooks& box, const std::string& text) {
    int position = -1;
    // When several entries share the text, the last one wins.
    for (size_t i = 0; i < s.drives.entries.size(); ++i)
        if (s.drives.entries[i].text == text) position = static_cast<int>(i);
    // With a select hook the drive box decides whether it holds the text; without one, the
    // session's own list decides.
    const bool found = box.select ? box.select(text) : position >= 0;
    if (!found) return false;
    // If the hook found the text but s.drives did not, position is -1 and the session's selected
    // index is left as it was.
    if (position >= 0) s.drives.selected = position;
    s.drives.selection_label = text;
    s.main.selected_drive_text = text;
    if (const auto id = drive_id_from_text(text)) s.remembered_drive = *id;
    call(box.set_selection_label, text);
    return true;
}

void show_dates(Session& s, const DriveBoxHooks& box) {
    call(box.set_dates, s.layout.scan_date_text, s.layout.repair_date_text);
}

// Choosing a header clears the drive everywhere: the wizard's buttons, both dates set to "N/A",
// the remembered drive, the session's selection and the box.
void choose_header(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    no_drive_chosen(w);
    w.default_button = kDriveWizardCancel;
    w.description = "Please select a valid drive.";
    w.device.clear();
    w.long_caption.clear();
    s.layout.scan_date_text = "N/A";
    s.layout.repair_date_text = "N/A";
    show_dates(s, box);
    s.remembered_drive.reset();
    drive_state_reset(s);
    s.drives.selected = -1;
    s.drives.selection_label = "Select a Drive";
    s.main.selected_drive_text.clear();
    drive_caption_update(s.drives);
    call(box.clear_selection);
    call(box.set_selection_label, std::string("Select a Drive"));
    call(box.redraw);
}

}  // namespace

std::span<const DriveWizardTip> drive_wizard_tips() { return kTips; }

void drive_wizard_open(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    w = DriveWizard{};
    w.open = true;
    rebuild(s, w, box);
    w.description = kDriveWizardListedAs;
    w.device.clear();
}

std::string drive_wizard_describe(Session& s, const std::string& entry_text) {
    // With no partitions, start and end are both 0, so total is 0. In that case, if no file system
    // is recognised, 0 <= 2999 reports FAT 12.
    const uint64_t start = s.partitions.empty() ? 0 : s.partitions[0].start;
    const uint64_t end = s.partitions.empty() ? 0 : s.partitions[0].end;
    std::vector<uint8_t> buffer(size_t{kDescribeSectors} * kSectorSize, 0);
    // Without an open handle the buffer stays all zeros.
    if (s.device.handle) sector_read(s, *s.device.handle, start, kDescribeSectors, buffer.data());
    const uint64_t total = end - start;

    std::string out = entry_text + "\r\n";
    switch (fs_recognise(buffer.data(), FsOrder::fixed_fields)) {
        case fs_ntfs: out += "File System: NTFS\r\n"; break;
        case fs_fat32: out += "File System: FAT 32\r\n"; break;
        case fs_fat16: out += "File System: FAT 16\r\n"; break;
        case fs_fat12: out += "File System: FAT 12\r\n"; break;
        default:
            if (total <= kFloppySectors) out += "File System: FAT 12\r\n";
            break;
    }
    // Unsigned and 64-bit: a disk of 2^31 sectors or more must not show a negative count, nor
    // one of 2^32 or more a count held at the last 32-bit sector.
    out += text_format("Total sectors: %llu\r\nTotal Size: ", static_cast<unsigned long long>(total));
    // format_size takes a signed count, so total is clamped to INT64_MAX first.
    out += format_size(static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX)));
    // Closes the current device that the layout read kept open.
    device_close(s.device.handle);
    return out;
}

void drive_wizard_choose(Session& s, DriveWizard& w, const DriveBoxHooks& box, int position) {
    // A position outside the wizard's list is ignored and leaves the wizard unchanged.
    if (position < 0 || static_cast<size_t>(position) >= w.list.entries.size()) return;
    w.chosen = position;
    const std::string text = w.list.entries[static_cast<size_t>(position)].text;
    if (!names_drive(text)) {
        choose_header(s, w, box);
        return;
    }

    // Forces check_overlapping on for this read and keeps the earlier bits. The flag is cleared
    // afterwards only if it was off before, so a setting the person already had survives.
    const uint32_t before = s.settings.fetch_or(check_overlapping);
    bool built = false;
    bool redrawn = false;
    for (int retries = 0;; ++retries) {
        // Each try starts from a reset drive state, so a failed try leaves no partial results
        // behind.
        drive_state_reset(s);
        built = layout_build(s, text, false, LayoutCaller::wizard);
        if (built) break;
        // The results are gone already: the views must not draw the old ones under the box.
        if (!redrawn) call(box.redraw);
        redrawn = true;
        const Message m{"The drive is not ready.\r\nWould you like to try again?", "Drive error",
                        Icon::warning, Buttons::yes_no, {}, Answer::yes};
        // Any answer but Yes ends the loop with built still false; the retry count is passed on to
        // ask_retry.
        if (s.ui.ask_retry(m, retries).answer != Answer::yes) break;
    }
    if (!(before & check_overlapping)) s.settings.fetch_and(~uint32_t{check_overlapping});
    // The dates are shown on both paths and reflect whatever the layout read or the reset left.
    show_dates(s, box);
    if (!built) {
        no_drive_chosen(w);
        w.long_caption.clear();
        return;
    }

    w.next_enabled = true;
    w.properties_enabled = true;
    w.default_button = kDriveWizardNext;
    w.description = drive_wizard_describe(s, text);
    // The device line is filled from what the system knows of the drive, and is empty when nothing
    // is known.
    if (const auto id = drive_id_from_text(text)) w.device = drive_facts_text(s, *id);
    // Taken from the wizard's list at the same position, then also used as the label.
    w.long_caption = drive_long_caption(w.list, position);
    w.label = w.long_caption;
    call(box.redraw);
}

void drive_wizard_next(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    const DriveEntry* e = chosen_entry(w);
    // Does nothing until a layout read has succeeded (next_enabled) and an entry is still chosen.
    if (!w.next_enabled || !e) return;
    // Outcome 0 when the box does not hold the drive; the window then stays open.
    w.outcome = box_select(s, box, e->text) ? 1 : 0;
    if (w.outcome == 1) {
        drive_caption_update(s.drives);
        w.close = true;
    }
}

void drive_wizard_properties(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    const DriveEntry* e = chosen_entry(w);
    if (!w.properties_enabled || !e) return;
    w.outcome = box_select(s, box, e->text) ? 1 : 0;
    // Without the drive in the box the command would describe another drive.
    if (w.outcome == 1) {
        drive_caption_update(s.drives);
        call(box.run_properties);
    }
    // The commands are re-applied whether or not the selection succeeded.
    call(box.update_commands);
}

void drive_wizard_cancel(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    w.outcome = 0;
    const DriveEntry* e = chosen_entry(w);
    // With nothing chosen, or a header chosen, the window closes at once with outcome 0.
    if (!e || !names_drive(e->text)) {
        w.close = true;
        return;
    }
    // If the box does not hold the chosen drive, the window stays open.
    if (!box_select(s, box, e->text)) return;
    drive_caption_update(s.drives);
    call(box.redraw);
    w.close = true;
}

void drive_wizard_refresh(Session& s, DriveWizard& w, const DriveBoxHooks& box,
                          const std::function<void(const DriveWizard&)>& shown) {
    w.description = "Refreshing drive list...";
    w.device.clear();
    no_drive_chosen(w);
    // The list and choice are emptied before `shown`, so the window shows an empty list with the
    // refreshing text during the rebuild.
    w.list.entries.clear();
    w.chosen = -1;
    call(shown, w);
    rebuild(s, w, box);
    w.description = kDriveWizardListedAs;
    w.device.clear();
}

void drive_wizard_close(Session& s, DriveWizard& w, const DriveBoxHooks& box) {
    w.open = false;
    const std::string& text = s.main.selected_drive_text;
    // Enabled only when the main window's selected text has at least two characters and its second
    // is ':' or 'i'.
    call(box.enable_properties, text.size() >= 2 && (text[1] == ':' || text[1] == 'i'));
}

}  // namespace halvora
