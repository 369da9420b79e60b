/*
 * Drives the drive-choosing wizard through its open, choose, next, cancel, properties, refresh and
 * close steps. The session holds one partitioned disk, a FAT32 volume image and a blank
 * floppy-sized removable volume. BoxRecord supplies the DriveBoxHooks and records each call the
 * wizard makes on the main window's drive box. Its box mirrors the session's drives whenever
 * list_rebuilt fires, and its select hook succeeds only for a text that box holds. Each test opens
 * the wizard first, since choosing and the buttons act on the list that opening builds. It then
 * checks the wizard's fields, the session and the recorded hook calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/settings.h"
#include "disk/drive_wizard.h"
#include "disk/sector_device.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// What the wizard did to the main window.
struct BoxRecord {
    std::vector<std::string> box;       // the drive box's entries
    bool holds_everything = false;      // the box answers every text (a box out of step)
    bool refuse = false;                // the box holds none
    std::vector<std::string> selected;  // select calls that found their entry
    // Each text passed to set_selection_label, in call order.
    std::vector<std::string> labels;
    int cleared = 0;
    // Pairs passed to set_dates; every choice in these tests shows "N/A" for both.
    std::vector<std::pair<std::string, std::string>> dates;
    int redraws = 0;
    int properties_runs = 0;
    // Each value passed to enable_properties, which these tests see when the wizard closes.
    std::vector<bool> properties_enabled;
    int command_updates = 0;
    int rebuilds = 0;
    DriveBoxHooks hooks;

    // The hooks capture this, so a copy's hooks would still write to the original. The session s
    // must also outlive the record, since list_rebuilt reads it.
    explicit BoxRecord(Session& s) {
        hooks.select = [this](const std::string& text) {
            bool found = false;
            // The search runs before the refuse check, but a refused box still records nothing and
            // reports failure.
            for (const auto& e : box) found = found || e == text;
            if (refuse || !found) return false;
            selected.push_back(text);
            return true;
        };
        hooks.set_selection_label = [this](const std::string& t) { labels.push_back(t); };
        hooks.clear_selection = [this] { ++cleared; };
        hooks.set_dates = [this](const std::string& a, const std::string& b) { dates.emplace_back(a, b); };
        hooks.redraw = [this] { ++redraws; };
        hooks.run_properties = [this] { ++properties_runs; };
        hooks.enable_properties = [this](bool on) { properties_enabled.push_back(on); };
        hooks.update_commands = [this] { ++command_updates; };
        // Refills box from the session's freshly built list, keeping box in step with s.drives
        // after every rebuild.
        hooks.list_rebuilt = [this, &s] {
            ++rebuilds;
            box.clear();
            for (const auto& e : s.drives.entries) box.push_back(e.text);
        };
    }
};

// Disk 0 with a FAT16 partition (volume C:), a FAT32 volume image (D:) and a blank removable
// volume of floppy size (E:).
struct WizardMachine {
    TestEnv env;
    // Members initialise in declaration order, so env exists before the paths are asked of it, and
    // the constructor body runs after all of them.
    std::string disk = env.file("disk0.img");
    std::string fat32 = env.file("fat32.img");
    std::string floppy = env.file("floppy.img");
    std::unique_ptr<Session> s;

    WizardMachine() {
        make_sparse_file(disk, 40000ull * 512);
        // One type-6 partition of 20,000 sectors at sector 2048 gives C: on the 40,000-sector disk
        // 0.
        sfdisk_write(disk, "label: dos\nstart=2048, size=20000, type=6\n");
        make_fs_at(disk, 2048, 20000, "fat16");
        make_sparse_file(fat32, 70000ull * 512);
        // "-s 1" asks the FAT32 formatter for one sector per cluster; the 70,000-sector image is
        // listed as 34.18 MB.
        make_fs_at(fat32, 0, 70000, "fat32", {"-s", "1"});
        // 2,880 sectors is floppy size, and this image gets no file system at all.
        make_sparse_file(floppy, 2880ull * 512);
        // The expected lists show the mapping: C: comes from the disk, D: from the volume image
        // and E: from the removable image.
        s = env.session({{disk, false, false}, {fat32, true, false}, {floppy, true, true}});
    }
    // rfind at position 0 is a prefix test. A missing entry records a test failure and returns -1
    // rather than stopping the test.
    int position(const std::string& prefix, const DriveWizard& w) const {
        for (size_t i = 0; i < w.list.entries.size(); ++i)
            if (w.list.entries[i].text.rfind(prefix, 0) == 0) return static_cast<int>(i);
        ADD_FAILURE() << "no entry " << prefix;
        return -1;
    }
    std::string text(const DriveWizard& w, int position) const {
        // There is no bounds check: position must be a valid index, such as one returned by
        // position.
        return w.list.entries[static_cast<size_t>(position)].text;
    }
};

// The description the wizard shows while no drive is chosen.
const std::string kListedAs =
    "Drives are listed as:\r\n\r\nLogical Drives.\r\nRemovable Drives.\r\nPhysical Drives.";

std::vector<std::string> texts(const DriveList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.entries) out.push_back(e.text);
    return out;
}

}  // namespace

TEST(DriveWizard, OpeningListsTheDrivesInBothLists) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);

    EXPECT_TRUE(w.open);
    // Worked sizes: C: is 20,000 sectors = 9.77 MB, D: 70,000 = 34.18 MB, E: 2,880 = 1.41 MB and
    // Disk 0 40,000 = 19.53 MB.
    EXPECT_EQ(texts(w.list), (std::vector<std::string>{
                                 "Logical Drives:", "C:\\ (9.77 MB)", "D:\\ (34.18 MB)",
                                 "Removable Drives:", "E:\\ (1.41 MB)", "Physical Drives:",
                                 "Disk 0 (19.53 MB)"}));
    // Opening rebuilds the session's drive list, copies it into the wizard and fires list_rebuilt
    // once.
    EXPECT_EQ(texts(m.s->drives), texts(w.list));
    EXPECT_EQ(box.rebuilds, 1);
    EXPECT_EQ(w.description, kListedAs);
    EXPECT_EQ(w.label, "Please select a drive");
    // chosen of -1 means no entry is chosen, so Next and Properties start disabled.
    EXPECT_EQ(w.chosen, -1);
    EXPECT_FALSE(w.next_enabled);
    EXPECT_FALSE(w.properties_enabled);
    EXPECT_EQ(m.env.ui.status_texts, std::vector<std::string>{"Scanning for disk devices..."});
}

TEST(DriveWizard, ChosenDrivesAreDescribed) {
    WizardMachine m;
    struct Case {
        const char* prefix;
        std::string description_tail;  // after the entry's text
        const char* caption;
    };
    // Total sectors is one less than each device's sector count, e.g. 69999 for the 70,000-sector
    // FAT32 image.
    const Case cases[] = {
        {"D:", "\r\nFile System: FAT 32\r\nTotal sectors: 69999\r\nTotal Size: 34.18 MB",
         "Logical Drive: "},
        {"C:", "\r\nFile System: FAT 16\r\nTotal sectors: 19999\r\nTotal Size: 9.77 MB",
         "Logical Drive: "},
        // Nothing recognised on a device of floppy size: taken for FAT12.
        {"E:", "\r\nFile System: FAT 12\r\nTotal sectors: 2879\r\nTotal Size: 1.41 MB",
         "Removable Drive: "},
        // A partition table at sector 0 of a larger device: no file-system line.
        {"Disk 0", "\r\nTotal sectors: 39999\r\nTotal Size: 19.53 MB", "Physical Drive: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // A fresh wizard and box per case keep the counts of one choice from leaking into the
        // next.
        BoxRecord box(*m.s);
        DriveWizard w;
        drive_wizard_open(*m.s, w, box.hooks);
        const int at = m.position(c.prefix, w);
        const std::string text = m.text(w, at);
        drive_wizard_choose(*m.s, w, box.hooks, at);

        EXPECT_EQ(w.description, text + c.description_tail);
        EXPECT_EQ(w.label, c.caption + text);
        EXPECT_EQ(w.long_caption, w.label);
        EXPECT_TRUE(w.next_enabled);
        EXPECT_TRUE(w.properties_enabled);
        EXPECT_EQ(w.default_button, kDriveWizardNext);
        EXPECT_FALSE(m.s->device.handle) << "the kept device is closed after the description";
        // Choosing fills the session's partitions from the chosen drive, even though the device
        // itself is closed again.
        EXPECT_FALSE(m.s->partitions.empty());
        EXPECT_EQ(box.dates, (std::vector<std::pair<std::string, std::string>>{{"N/A", "N/A"}}));
        EXPECT_EQ(box.redraws, 1);
        // Choosing alone changes nothing in the main window's box.
        EXPECT_TRUE(box.selected.empty());
        EXPECT_TRUE(m.env.ui.messages.empty());
    }
}

TEST(DriveWizard, OverlapCheckIsSetOnlyForTheBuild) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    // Runs once with no flags and once with both flags set; each time the stored settings must
    // come back unchanged after the choice.
    for (uint32_t settings : {0u, uint32_t{check_overlapping | auto_detect_lost}}) {
        m.s->settings = settings;
        drive_wizard_open(*m.s, w, box.hooks);
        drive_wizard_choose(*m.s, w, box.hooks, m.position("Disk 0", w));
        EXPECT_EQ(m.s->settings.load(), settings);
    }
}

TEST(DriveWizard, HeaderChoiceResetsTheDrive) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    m.s->remembered_drive = DriveId{false, 'C', 0};
    drive_wizard_open(*m.s, w, box.hooks);
    // Remembering C: makes the build select entry 1 before the wizard changes anything.
    ASSERT_EQ(m.s->drives.selected, 1);
    drive_wizard_choose(*m.s, w, box.hooks, m.position("D:", w));
    ASSERT_TRUE(w.next_enabled);
    box.dates.clear();
    box.redraws = 0;

    // A header row is not a drive. Choosing it undoes the earlier choice in the wizard, in the box
    // and in the session.
    drive_wizard_choose(*m.s, w, box.hooks, m.position("Physical Drives:", w));
    EXPECT_FALSE(w.next_enabled);
    EXPECT_FALSE(w.properties_enabled);
    EXPECT_EQ(w.default_button, kDriveWizardCancel);
    EXPECT_EQ(w.label, "Please select a drive");
    EXPECT_EQ(w.description, "Please select a valid drive.");
    EXPECT_EQ(box.dates, (std::vector<std::pair<std::string, std::string>>{{"N/A", "N/A"}}));
    // remembered_drive and partitions are emptied too, so nothing of D: survives.
    EXPECT_FALSE(m.s->remembered_drive.has_value());
    EXPECT_TRUE(m.s->partitions.empty());
    EXPECT_EQ(box.cleared, 1);
    EXPECT_EQ(box.labels, std::vector<std::string>{"Select a Drive"});
    EXPECT_EQ(m.s->drives.selected, -1);
    EXPECT_EQ(m.s->drives.selection_label, "Select a Drive");
    EXPECT_EQ(m.s->main.selected_drive_text, "");
    EXPECT_EQ(box.redraws, 1);

    // Next does nothing now; Cancel closes without touching the box.
    drive_wizard_next(*m.s, w, box.hooks);
    EXPECT_FALSE(w.close);
    drive_wizard_cancel(*m.s, w, box.hooks);
    EXPECT_TRUE(w.close);
    EXPECT_EQ(w.outcome, 0);
    EXPECT_TRUE(box.selected.empty());
}

TEST(DriveWizard, NextHandsTheDriveToTheBox) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);
    const int at = m.position("D:", w);
    const std::string text = m.text(w, at);
    drive_wizard_choose(*m.s, w, box.hooks, at);

    // A box that does not hold the entry: outcome 0 and the window stays.
    box.refuse = true;
    drive_wizard_next(*m.s, w, box.hooks);
    EXPECT_EQ(w.outcome, 0);
    EXPECT_FALSE(w.close);
    EXPECT_FALSE(m.s->remembered_drive.has_value());

    box.refuse = false;
    drive_wizard_next(*m.s, w, box.hooks);
    EXPECT_EQ(w.outcome, 1);
    EXPECT_TRUE(w.close);
    EXPECT_EQ(box.selected, std::vector<std::string>{text});
    EXPECT_EQ(box.labels, std::vector<std::string>{text});
    // Success records D: as a logical DriveId. The session's selection takes the same index the
    // entry has in the wizard's list, and its caption gains the "Logical Drive: " prefix.
    EXPECT_EQ(m.s->remembered_drive, (DriveId{false, 'D', 0}));
    EXPECT_EQ(m.s->main.selected_drive_text, text);
    EXPECT_EQ(m.s->drives.selected, at);
    EXPECT_EQ(m.s->drives.caption, "Logical Drive: " + text);

    // Closing hands the properties state back to the box: enabled, since a drive is now selected
    // there.
    drive_wizard_close(*m.s, w, box.hooks);
    EXPECT_FALSE(w.open);
    EXPECT_EQ(box.properties_enabled, std::vector<bool>{true});
}

TEST(DriveWizard, CancelKeepsTheChosenDriveButReportsNoChoice) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);
    const int at = m.position("Disk 0", w);
    const std::string text = m.text(w, at);
    drive_wizard_choose(*m.s, w, box.hooks, at);
    box.redraws = 0;

    box.refuse = true;
    drive_wizard_cancel(*m.s, w, box.hooks);
    EXPECT_FALSE(w.close) << "a drive the box does not hold keeps the wizard open";

    box.refuse = false;
    drive_wizard_cancel(*m.s, w, box.hooks);
    EXPECT_TRUE(w.close);
    EXPECT_EQ(w.outcome, 0);
    EXPECT_EQ(box.selected, std::vector<std::string>{text});
    EXPECT_EQ(box.labels, std::vector<std::string>{text});
    // Cancel still selects the chosen drive in the box and remembers disk 0 as DriveId{true, 0,
    // 0}, yet outcome stays 0.
    EXPECT_EQ(m.s->remembered_drive, (DriveId{true, 0, 0}));
    EXPECT_EQ(m.s->drives.caption, "Physical " + text);
    EXPECT_EQ(box.redraws, 1);

    // Closing with nothing chosen: the properties button goes by the box's text.
    DriveWizard fresh;
    // remembered_drive is cleared so that opening selects nothing and chosen stays -1.
    m.s->remembered_drive.reset();
    drive_wizard_open(*m.s, fresh, box.hooks);
    drive_wizard_cancel(*m.s, fresh, box.hooks);
    EXPECT_TRUE(fresh.close);
    drive_wizard_close(*m.s, fresh, box.hooks);
    EXPECT_EQ(box.properties_enabled, std::vector<bool>{false});
}

TEST(DriveWizard, PropertiesSelectsTheDriveAndStaysOpen) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);
    drive_wizard_properties(*m.s, w, box.hooks);
    EXPECT_EQ(box.properties_runs, 0) << "disabled until a drive is chosen";

    const int at = m.position("C:", w);
    drive_wizard_choose(*m.s, w, box.hooks, at);
    // Properties first selects the chosen drive in the box, then runs the box's properties and
    // command update. The wizard stays open with outcome 1.
    drive_wizard_properties(*m.s, w, box.hooks);
    EXPECT_EQ(w.outcome, 1);
    EXPECT_FALSE(w.close);
    EXPECT_EQ(box.selected, std::vector<std::string>{m.text(w, at)});
    EXPECT_EQ(box.properties_runs, 1);
    EXPECT_EQ(box.command_updates, 1);

    box.refuse = true;
    // When the box refuses the selection, outcome drops to 0 and the properties do not run again.
    drive_wizard_properties(*m.s, w, box.hooks);
    EXPECT_EQ(w.outcome, 0);
    EXPECT_EQ(box.properties_runs, 1);
}

TEST(DriveWizard, DriveNotReadyAsksUntilNo) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);
    // The fault disk serves the FAT32 image, but every open fails with ENOMEDIUM until
    // open_failures limits it.
    auto fault = FaultDisk::from_file(m.fat32);
    fault->open_error = ENOMEDIUM;
    m.s->machine.opener = fault_opener({{m.fat32, fault}});
    const int at = m.position("D:", w);

    // Three queued answers: the wizard asks after each failed open, retries on yes and gives up on
    // no, giving three opens and three questions.
    m.env.ui.answer(Answer::yes);
    m.env.ui.answer(Answer::yes);
    m.env.ui.answer(Answer::no);
    drive_wizard_choose(*m.s, w, box.hooks, at);
    ASSERT_EQ(m.env.ui.messages.size(), 3u);
    for (const Message& msg : m.env.ui.messages) {
        EXPECT_EQ(msg.text, "The drive is not ready.\r\nWould you like to try again?");
        EXPECT_EQ(msg.caption, "Drive error");
        EXPECT_EQ(msg.icon, Icon::warning);
        EXPECT_EQ(msg.buttons, Buttons::yes_no);
    }
    EXPECT_EQ(fault->opens, 3);
    EXPECT_EQ(box.redraws, 1) << "the emptied results are shown before the question";
    EXPECT_EQ(w.label, "Please select a drive");
    EXPECT_FALSE(w.next_enabled);
    EXPECT_FALSE(w.properties_enabled);
    EXPECT_FALSE(w.close);
    // The overlap flag is cleared again even when the choice fails.
    EXPECT_EQ(m.s->settings.load() & check_overlapping, 0u);

    // Ready at the second try: described as usual.
    m.env.ui.messages.clear();
    // Only the first open now fails, so one question answered yes leads to a second open that
    // succeeds.
    fault->open_failures = 1;
    fault->opens = 0;
    m.env.ui.answer(Answer::yes);
    drive_wizard_choose(*m.s, w, box.hooks, at);
    EXPECT_EQ(m.env.ui.messages.size(), 1u);
    EXPECT_TRUE(w.next_enabled);
    EXPECT_EQ(w.description, m.text(w, at) +
                                 "\r\nFile System: FAT 32\r\nTotal sectors: 69999\r\nTotal Size: 34.18 MB");
}

TEST(DriveWizard, RefreshReplacesBothLists) {
    WizardMachine m;
    BoxRecord box(*m.s);
    DriveWizard w;
    drive_wizard_open(*m.s, w, box.hooks);
    drive_wizard_choose(*m.s, w, box.hooks, m.position("D:", w));

    // The removable volume is gone by the time of the refresh.
    std::erase_if(m.s->machine.volumes, [](const MachineVolume& v) { return v.removable; });
    std::vector<DriveWizard> shown;
    // The callback sees the wizard once mid-refresh, with its list emptied and a progress
    // description, before the rebuild fills it.
    drive_wizard_refresh(*m.s, w, box.hooks, [&](const DriveWizard& now) { shown.push_back(now); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].description, "Refreshing drive list...");
    EXPECT_TRUE(shown[0].list.entries.empty());
    EXPECT_EQ(shown[0].label, "Please select a drive");
    EXPECT_FALSE(shown[0].next_enabled);

    // E: and the removable header are gone, since its volume was erased.
    const std::vector<std::string> now{"Logical Drives:", "C:\\ (9.77 MB)", "D:\\ (34.18 MB)",
                                       "Physical Drives:", "Disk 0 (19.53 MB)"};
    EXPECT_EQ(texts(w.list), now);
    EXPECT_EQ(texts(m.s->drives), now);
    EXPECT_EQ(box.box, now);
    EXPECT_EQ(w.description, kListedAs);
    EXPECT_EQ(w.chosen, -1);
    EXPECT_FALSE(w.next_enabled);
    EXPECT_FALSE(w.properties_enabled);

    // While an operation runs the list cannot be rebuilt, and both keep what they had.
    m.s->main.operation_running = true;
    drive_wizard_refresh(*m.s, w, box.hooks);
    // The warning is the only message, and nothing is rebuilt: rebuilds stays at 2, from the open
    // and the first refresh.
    EXPECT_EQ(m.env.ui.texts(), std::vector<std::string>{"Drive list cannot be refreshed at this time."});
    EXPECT_EQ(texts(w.list), now);
    EXPECT_EQ(box.rebuilds, 2);
}

TEST(DriveWizard, LargeDisksShowTheirWholeSectorCount) {
    TestEnv env;
    auto s = env.session();
    // No device is opened: the description comes from the session's partitions and the given text
    // alone.
    PartitionRecord whole;
    whole.start = 0;
    // 3,000,000,000 is above the signed 32-bit limit of 2,147,483,647. At 512 bytes a sector it
    // makes 1,536,000,000,000 bytes, which is 1430.51 GB in units of 2^30.
    whole.end = 3000000000u;
    s->partitions = {whole};
    EXPECT_EQ(drive_wizard_describe(*s, "Disk 3 (1.40 TB)"),
              "Disk 3 (1.40 TB)\r\nTotal sectors: 3000000000\r\nTotal Size: 1430.51 GB");
}
