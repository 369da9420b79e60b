/*
 * Tests for the three pictures of the view: the drive view panels, the drive map grid and the
 * statistics pie with its table, along with their hover tips and explore clicks. Disks are built
 * by the real partitioning and mkfs tools. ViewTest opens one as the main window would, then
 * either runs a real scan or pushes results straight into the session. Each view_*_picture call
 * returns a plain struct that is checked field by field. Calls such as view_hover and
 * view_panel_at read state that the last draw left in the ViewPane, so every test draws a picture
 * before probing points. The map's indicators alternate from one draw to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/results_list.h"
#include "app/session.h"
#include "app/settings.h"
#include "diagnostics/catalogue.h"
#include "diagnostics/results.h"
#include "diagnostics/scan_control.h"
#include "disk/drive_list.h"
#include "disk/text.h"
#include "repair/repair_support.h"
#include "structures/layout.h"
#include "support/images.h"
#include "support/test_env.h"
#include "view/view.h"

namespace halvora {
namespace {

using test::TestEnv;

// A primary FAT32, and an extended partition holding an NTFS and a FAT16 logical one.
constexpr uint32_t kFat32Start = 2048, kFat32Size = 68000;
// The extended partition starts where FAT32 ends (2048 + 68000 = 70048). It has no size in the
// script, so sfdisk runs it to the end of the disk.
constexpr uint32_t kExtendedStart = 70048;
// Each logical partition starts 2048 sectors past the previous boundary: 70048 + 2048 = 72096
// here. The NTFS partition then ends at 72096 + 16384 - 1 = 88479.
constexpr uint32_t kNtfsStart = 72096, kNtfsSize = 16384;
// 88480 + 2048 = 90528; FAT16 ends at 102527, leaving a free tail of the extended partition
// unused.
constexpr uint32_t kFat16Start = 90528, kFat16Size = 12000;
// 104448 sectors are 51 MiB (104448 / 2048 = 51), which is the "51.00 MB" the drive view caption
// expects.
constexpr uint64_t kSampleSectors = 104448;

void make_three_partitions(const std::string& image) {
    test::make_sparse_file(image, kSampleSectors * 512);
    // The script's %u fields are filled in order: FAT32 start and size, extended start, NTFS start
    // and size, FAT16 start and size.
    test::sfdisk_write(image, text_format("label: dos\n"
                                          "start=%u, size=%u, type=c\n"
                                          "start=%u, type=5\n"
                                          "start=%u, size=%u, type=7\n"
                                          "start=%u, size=%u, type=6\n",
                                          kFat32Start, kFat32Size, kExtendedStart, kNtfsStart,
                                          kNtfsSize, kFat16Start, kFat16Size));
    // -s 1 sets one sector per cluster and -i sets the volume serial (mkfs.fat options).
    test::make_fs_at(image, kFat32Start, kFat32Size, "fat32", {"-s", "1", "-i", "1A2B3C4D"});
    test::make_fs_at(image, kNtfsStart, kNtfsSize, "ntfs");
    test::make_fs_at(image, kFat16Start, kFat16Size, "fat16", {"-s", "1", "-i", "5E6F7081"});
}

// Pushes a result as if a scan had found it. It takes the results lock first, the same mutex the
// list is guarded by elsewhere. The current and initial severity start equal.
void add_result(Session& s, int32_t code, uint64_t sector, uint32_t severity) {
    std::lock_guard<std::mutex> guard(s.diag.results.lock);
    DiagnosticResult r;
    r.check_code = code;
    r.sector = sector;
    r.severity = r.initial_severity = severity;
    s.diag.results.items.push_back(r);
}

struct ViewTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s;
    ViewPane pane;

    // The drive chosen from the drive list, as the main window chooses it, with a pane of the
    // main window's size at start (client 1000 wide, pane 220 high).
    void open(const std::vector<Attachment>& attachments, const std::string& prefix) {
        // The attachment flags and the prefix decide which drive-list entry is chosen, so each
        // test uses the prefix of the kind of drive it attached.
        s = env.session(attachments);
        s->settings = kSettingsStartupOr;
        ASSERT_TRUE(drive_list_build(*s));
        int index = -1;
        for (size_t i = 0; i < s->drives.entries.size(); ++i)
            if (s->drives.entries[i].text.rfind(prefix, 0) == 0) index = static_cast<int>(i);
        ASSERT_GE(index, 0) << prefix;
        s->drives.selected = index;
        drive_caption_update(s->drives);
        // The order follows the main window: select the entry, update the caption, remember its
        // text, reset the per-drive state, then build the layout from that text.
        s->main.selected_drive_text = s->drives.entries[static_cast<size_t>(index)].text;
        drive_state_reset(*s);
        ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
        // 1000 by 220 is the main window's starting pane; the map tests derive columns and rows
        // from this size.
        view_set_size(pane, 1000, 220);
    }

    void scan(uint64_t type) {
        s->diag.scan_type = type;
        ASSERT_TRUE(start_diagnostics(*s));
        // Blocks until the scan has finished, so the results are complete before any picture is
        // drawn.
        scan_wait(*s);
    }

    // The pointer points into v.panels and is only valid while v lives.
    const ViewPanelPicture* panel_titled(const DriveViewPicture& v, const std::string& title) {
        for (const ViewPanelPicture& p : v.panels)
            if (p.title == title) return &p;
        return nullptr;
    }
};

// ---- colours ----

TEST(ViewColours, RampsFollowTheirFormulas) {
    // Each ramp runs from index 0 (palest) to 9 (deepest).
    EXPECT_EQ(ramp_colour(Ramp::pass, 0), (ViewRgb{230, 249, 230}));
    EXPECT_EQ(ramp_colour(Ramp::pass, 9), (ViewRgb{5, 195, 5}));
    EXPECT_EQ(ramp_colour(Ramp::minor, 3), (ViewRgb{155, 155, 231}));
    EXPECT_EQ(ramp_colour(Ramp::moderate, 1), (ViewRgb{205, 243, 243}));
    EXPECT_EQ(ramp_colour(Ramp::major, 9), (ViewRgb{195, 5, 5}));
    EXPECT_EQ(ramp_colour(Ramp::highlight, 2), (ViewRgb{237, 237, 180}));
    EXPECT_EQ(ramp_colour(Ramp::grey, 5), (ViewRgb{219, 219, 219}));
    EXPECT_EQ(ramp_colour(Ramp::lost, 0), (ViewRgb{255, 226, 170}));
    EXPECT_EQ(ramp_colour(Ramp::lost, 9), (ViewRgb{201, 172, 116}));
    // Indexes above 9 are clamped to 9.
    EXPECT_EQ(ramp_colour(Ramp::lost, 42), ramp_colour(Ramp::lost, 9));
    EXPECT_EQ(ramp_of_severity(severity_terminal), Ramp::major);
    // A severity of 6 falls on the grey ramp.
    EXPECT_EQ(ramp_of_severity(6), Ramp::grey);
}

// ---- drive view ----

TEST_F(ViewTest, HealthyThreePartitionDiskShowsThreePanelsAndTheExtendedBand) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");
    // The boot-sector scan first offers a complete drive scan; this queued No declines it.
    env.ui.answer(Answer::no);  // a complete drive diagnostic scan?
    scan(kScanTypeBootSector);

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    EXPECT_FALSE(v.no_drive);
    EXPECT_EQ(v.caption, "Physical Disk 0 (51.00 MB)");
    ASSERT_EQ(v.panels.size(), 3u);
    EXPECT_EQ(v.panels[0].title, "FAT 32 (Excellent)");
    EXPECT_EQ(v.panels[1].title, "NTFS (Excellent)");
    EXPECT_EQ(v.panels[2].title, "FAT 16 (Excellent)");
    for (const ViewPanelPicture& p : v.panels) {
        EXPECT_EQ(p.ramp, Ramp::pass);
        EXPECT_EQ(p.explore_hint, "Click panel to Explore");
    }
    // The three panels share the width in thirds (1000 / 3 = 333), and the last one ends exactly
    // at the pane's edge, so it takes the remainder.
    EXPECT_EQ(v.panels[0].rect.w, pane.width / 3);
    EXPECT_EQ(v.panels[2].rect.x + v.panels[2].rect.w, pane.width);
    EXPECT_EQ(v.panels[0].lines, (std::vector<std::string>{"Drive C:", "33.20 MB", "Sector 2048 to 70047"}));
    EXPECT_EQ(v.panels[1].lines.back(), "Sector 72096 to 88479");
    // The band lies under the two logical partitions only.
    ASSERT_TRUE(v.extended);
    EXPECT_EQ(v.extended_text, "Extended Partition");
    // The band starts under the second panel, because the FAT32 panel is a primary partition.
    EXPECT_EQ(v.extended_band.x, pane.width / 3);
    EXPECT_EQ(v.extended_band.x + v.extended_band.w, pane.width);
    // The band ends 20 pixels above the bottom, on top of the strip that holds the legend.
    EXPECT_EQ(v.extended_band.y + v.extended_band.h, pane.height - 20);
    std::vector<std::string> legend;
    for (const ViewLegendItem& i : v.legend) legend.push_back(i.text);
    EXPECT_EQ(legend, (std::vector<std::string>{"Online", "Lost", "Corrupted", "Extended", "Non-Windows"}));
    // Legend items sit a fifth of the width apart, from an x of 5: the second is at 5 + 200 = 205.
    EXPECT_EQ(v.legend[1].x, 5 + pane.width / 5);

    // Panels map back to their entries; the click strip at the bottom is not a panel click.
    EXPECT_EQ(s->partitions[*view_panel_at(pane, 10)].start, kFat32Start);
    EXPECT_EQ(s->partitions[*view_panel_at(pane, pane.width - 1)].start, kFat16Start);
    // y = height - 21 is the last panel row; from height - 20 downwards lies the strip where
    // clicks are refused.
    EXPECT_TRUE(view_click_accepted(pane, ViewTab::drive_view, s->partitions, 10, pane.height - 21));
    EXPECT_FALSE(view_click_accepted(pane, ViewTab::drive_view, s->partitions, 10, pane.height - 20));
    // Panel clicks count only on the drive view tab.
    EXPECT_FALSE(view_click_accepted(pane, ViewTab::drive_map, s->partitions, 10, 40));

    // An error inside the NTFS partition changes its suffix and its tip only.
    add_result(*s, 36, kNtfsStart, severity_moderate);
    const DriveViewPicture after = view_drive_picture(*s, s->partitions, pane);
    EXPECT_EQ(after.panels[0].title, "FAT 32 (Excellent)");
    EXPECT_EQ(after.panels[1].title, "NTFS (Moderate)");
    // x = 500 falls in the middle third (333..666), the NTFS panel.
    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, pane.width / 2, 60, false);
    ASSERT_TRUE(tip && tip->show);
    EXPECT_EQ(tip->text, "Moderate Error - Diagnostic check 36 at sector 72096");
    // Over the FAT32 panel: a lettered volume that is not mounted, with a sound boot sector.
    const auto fat_tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, 10, 60, false);
    ASSERT_TRUE(fat_tip && fat_tip->show);
    // The FAT32 partition has a drive letter, but the image is not mounted, so the tip cannot name
    // a mounted volume.
    EXPECT_EQ(fat_tip->text, "Unknown Drive");
    // Outside the panels the tip is hidden.
    const auto none = view_hover(*s, s->partitions, pane, ViewTab::drive_view, 10, 5, false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->show);
}

TEST_F(ViewTest, NoPartitionListAsksForADrive) {
    s = env.session();
    view_set_size(pane, 1000, 220);
    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    EXPECT_TRUE(v.no_drive);
    EXPECT_EQ(v.message, "Select a drive to display the Drive View");
    EXPECT_TRUE(v.panels.empty());
    // With no panels drawn, no point maps to a panel.
    EXPECT_FALSE(view_panel_at(pane, 10));
}

TEST_F(ViewTest, VolumeWithoutPartitionsShowsOnePanel) {
    const std::string image = env.file("vol.img");
    test::make_sparse_file(image, 20480ull * 512);
    // The file system fills the whole image from sector 0, with no partition table.
    test::make_fs_at(image, 0, 20480, "fat16", {"-i", "0BADF00D"});
    open({{image, true, false}}, "C:");
    env.ui.answer(Answer::no);  // a complete drive diagnostic scan?
    scan(kScanTypeBootSector);

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 1u);
    const ViewPanelPicture& p = v.panels[0];
    // The one panel stands for entry 0, the volume itself, and spans the full width.
    EXPECT_EQ(p.entry, 0u);
    EXPECT_EQ(p.rect.w, pane.width);
    EXPECT_EQ(p.ramp, Ramp::pass);
    EXPECT_EQ(p.title, "FAT 16 (Excellent)");
    EXPECT_EQ(p.lines.front(), "Drive C:");
    EXPECT_EQ(p.lines.back(), "Sector 0 to 20479");
    EXPECT_EQ(p.explore_hint, "Click panel to Explore");
    // The explore hint sits 65 pixels above the panel's bottom edge.
    EXPECT_EQ(p.hint_y, p.rect.y + p.rect.h - 65);
    EXPECT_FALSE(v.extended);
    // The single panel's tip speaks of the whole drive.
    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, 100, 60, false);
    ASSERT_TRUE(tip && tip->show);
    EXPECT_EQ(tip->text, s->main.selected_drive_text + " Health status is excellent");
}

TEST_F(ViewTest, UnformattedVolumeIsDrawnInTheMajorRamp) {
    const std::string image = env.file("blank.img");
    // The image is left all zero: the layout has neither a table nor a boot sector to read.
    test::make_sparse_file(image, 8192ull * 512);
    open({{image, true, false}}, "C:");
    env.ui.answer(Answer::no);  // a complete drive diagnostic scan?
    scan(kScanTypeBootSector);

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 1u);
    EXPECT_EQ(v.panels[0].ramp, Ramp::major);
    EXPECT_EQ(v.panels[0].title, "Unknown FS (Disk is not formatted)");

    const StatisticsPicture st = view_statistics_picture(*s, s->partitions, pane);
    EXPECT_EQ(st.pie_ramp, Ramp::major);
    // An unformatted drive gets no slices; the pie is coloured whole with the major ramp.
    EXPECT_TRUE(st.slices.empty());
    EXPECT_EQ(st.health, "Disk is not formatted");

    // Exploring it says it is not formatted, under that caption.
    const size_t before = env.ui.messages.size();
    view_explore(*s, s->partitions, 0, {});
    ASSERT_EQ(env.ui.messages.size(), before + 1);
    EXPECT_EQ(env.ui.messages.back().caption, "Unable to browse");
    // The message uses the drive text cut just before its '(' (the size part), followed by the
    // fixed sentence.
    EXPECT_EQ(env.ui.messages.back().text,
              s->main.selected_drive_text.substr(0, s->main.selected_drive_text.find('(')) +
                  " : is not formatted. The entire drive should be analyzed to determine if the "
                  "drive can be repaired.");
}

// A GUID partition's panel is titled by what it holds, as an MBR one, and carries the entry's
// name and type too, which no type byte tells.
TEST_F(ViewTest, GuidPartitionsCarryTheirEntryNames) {
    const std::string image = env.file("gpt.img");
    test::make_sparse_file(image, 81920ull * 512);
    // Partition 1 gets type 8300 and name "root" and stays without a file system. Partition 2 gets
    // type 0700, name "Photos", and a FAT32 volume made at its 32768 sectors.
    const test::ToolRun r = test::run_tool({"sgdisk", "-n", "1:2048:+15M", "-t", "1:8300", "-c",
                                            "1:root", "-n", "2:32768:+16M", "-t", "2:0700", "-c",
                                            "2:Photos", image});
    ASSERT_EQ(r.status, 0) << r.output;
    test::make_fs_at(image, 32768, 32768, "fat32", {"-s", "1"});
    open({{image, false, false}}, "Disk 0");

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 2u);
    // With no file system inside, the GUID type alone decides the title, as type byte 0x83 does
    // for MBR partitions.
    EXPECT_EQ(v.panels[0].title, "Linux Native");
    EXPECT_NE(std::find(v.panels[0].lines.begin(), v.panels[0].lines.end(), "root (Linux filesystem)"),
              v.panels[0].lines.end());
    // Only the prefix is checked, because the health suffix depends on the state of the volume.
    EXPECT_EQ(v.panels[1].title.rfind("FAT 32", 0), 0u);
    EXPECT_EQ(v.panels[1].ramp, Ramp::pass);
    EXPECT_NE(std::find(v.panels[1].lines.begin(), v.panels[1].lines.end(),
                        "Photos (Microsoft basic data)"),
              v.panels[1].lines.end());
}

// A name in a script Windows-1252 lacks reaches the panel as UTF-8, marked so for the painter,
// and a control character in it is escaped.
TEST_F(ViewTest, GuidPartitionNamesReachThePanelAsUtf8) {
    const std::string image = env.file("gpt.img");
    test::make_sparse_file(image, 81920ull * 512);
    const test::ToolRun r = test::run_tool({"sgdisk", "-n", "1:2048:+15M", "-t", "1:8300", "-c",
                                            "1:\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC\x1B[2J", image});
    ASSERT_EQ(r.status, 0) << r.output;
    open({{image, false, false}}, "Disk 0");

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 1u);
    const ViewPanelPicture& p = v.panels[0];
    // utf8_line is the index of the line to be painted as UTF-8, or negative when no line needs
    // it.
    ASSERT_GE(p.utf8_line, 0);
    EXPECT_EQ(p.lines[static_cast<size_t>(p.utf8_line)],
              "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC\\x1B[2J (Linux filesystem)");
    // Everything else the system shows of it keeps its Windows-1252 name.
    EXPECT_EQ(s->partitions[1].name, "?mega ??\\x1B[2J (Linux filesystem)");
}

TEST_F(ViewTest, LinuxAndFat32PartitionsAreNamedByTheirType) {
    const std::string image = env.file("linux.img");
    test::make_sparse_file(image, 81920ull * 512);
    // Partition 1 has type 0x83 and no file system; partition 2 has type 0x0B and holds a FAT32
    // volume.
    test::sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=83\n"
                              "start=32768, size=49152, type=b\n");
    test::make_fs_at(image, 32768, 49152, "fat32", {"-s", "1"});
    open({{image, false, false}}, "Disk 0");

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 2u);
    EXPECT_EQ(v.panels[0].title, "Linux Native");
    // A non-Windows partition is drawn in the minor ramp and gets no explore hint.
    EXPECT_EQ(v.panels[0].ramp, Ramp::minor);
    EXPECT_EQ(v.panels[0].explore_hint, "");
    EXPECT_EQ(v.panels[1].title.rfind("FAT 32", 0), 0u);
    EXPECT_EQ(v.panels[1].ramp, Ramp::pass);
    EXPECT_EQ(v.panels[1].explore_hint, "Click panel to Explore");
    EXPECT_FALSE(v.extended);

    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, 10, 60, false);
    ASSERT_TRUE(tip && tip->show);
    EXPECT_EQ(tip->text, "Non-Windows Partition");
    // Exploring it queues one information message and opens nothing.
    view_explore(*s, s->partitions, *view_panel_at(pane, 10), {});
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "Non-Windows partition. It is not possible to Explore non-Windows partitions.");
    EXPECT_EQ(env.ui.messages[0].caption, "Unable to browse");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);
}

TEST_F(ViewTest, CorruptVolumeCannotBeExplored) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    auto bytes = test::read_file_bytes(image);
    // Zeroing the NTFS partition's first sector removes its boot sector; the two FAT volumes stay
    // intact.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(kNtfsStart) * 512, 512, uint8_t{0});
    test::write_file_bytes(image, bytes);
    open({{image, false, false}}, "Disk 0");

    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    ASSERT_EQ(v.panels.size(), 3u);
    EXPECT_EQ(v.panels[1].title, "NTFS (Corrupt)");
    EXPECT_EQ(v.panels[1].ramp, Ramp::major);
    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, pane.width / 2, 60, false);
    EXPECT_EQ(tip->text, "Corrupt Partition");

    std::vector<uint64_t> explored;
    ViewHooks h;
    h.open_explorer = [&](uint64_t at) { explored.push_back(at); };
    // The corrupt volume is refused with a message, and the hook is not called.
    view_explore(*s, s->partitions, v.panels[1].entry, h);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "Drive is corrupted. Analyze and repair the drive to enable the Explore function.");
    EXPECT_EQ(env.ui.messages[0].caption, "Unable to browse");
    // A sound volume that is not mounted goes to the partition explorer instead.
    view_explore(*s, s->partitions, v.panels[0].entry, h);
    EXPECT_EQ(explored, (std::vector<uint64_t>{kFat32Start}));
    // The explorer hook is used in place of the shell, so no shell call is recorded.
    EXPECT_TRUE(env.shell.calls.empty());
}

TEST_F(ViewTest, TipsStopShortOfTheToolTipsLimit) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");
    // 400 moderate results inside the FAT32 panel make a tip far longer than the limit allows.
    for (uint64_t i = 0; i < 400; ++i) add_result(*s, 4, kFat32Start + i, severity_moderate);
    view_drive_picture(*s, s->partitions, pane);  // the tip reads the panels of the last draw
    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::drive_view, 10, 60, false);
    ASSERT_TRUE(tip && tip->show);
    EXPECT_LE(tip->text.size(), kViewTipLimit - kViewTipMargin);
    // The tip is cut no more than 60 characters short of the limit, so whole lines are dropped one
    // at a time, not in large chunks.
    EXPECT_GT(tip->text.size(), kViewTipLimit - kViewTipMargin - 60);
    // Whole lines only.
    const std::string last = tip->text.substr(tip->text.rfind('\n') + 1);
    EXPECT_EQ(last.rfind("Moderate Error - Bad block detected at sector ", 0), 0u);
}

TEST(ViewNames, TypeBytesName) {
    const std::vector<std::pair<uint8_t, const char*>> cases = {
        {0x01, "FAT 12"}, {0xD1, "FAT 12"}, {0x06, "FAT 16"}, {0xF2, "FAT 16"}, {0x07, "NTFS"},
        {0xC7, "NTFS"},   {0x0C, "FAT 32"}, {0xD0, "FAT 32"}, {0x81, "Linux"},  {0x82, "Linux Swap"},
        {0x83, "Linux Native"}, {0xA8, "MAC OS-X"}, {0xAB, "MAC OS-X Boot"},
        {0xAF, "MAC OS-X HFS"}, {0xEE, "Non-Windows"}, {0x00, "Non-Windows"}};
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(view_type_name(type), name);
        const std::string n = name;
        // A type counts as non-Windows exactly when its name has neither "FAT" nor is "NTFS": here
        // the Linux, Mac, 0xEE and 0x00 entries.
        EXPECT_EQ(view_type_non_windows(type), n.find("FAT") == std::string::npos && n != "NTFS");
    }
}

// ---- drive map ----

TEST_F(ViewTest, MapBlocksTakeTheWorstResultAndTurnSolidOnASecondResult) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");
    // 61 columns by 21 rows give 1281 blocks.
    view_set_size(pane, 800, 220);  // 61 columns x 21 rows
    ASSERT_EQ(pane.columns, 61);
    ASSERT_EQ(pane.rows, 21);
    const uint64_t spb = view_sectors_per_block(s->partitions, 61 * 21);
    // A block holds one more sector than the floor division. For example, if entry 0 ended at
    // 104447: 104447 / 1281 = 81, so 82 sectors per block, and 1281 × 82 = 105042 covers the whole
    // disk.
    EXPECT_EQ(spb, s->partitions[0].end / (61 * 21) + 1);

    // Block 3: a pass, then an error. Block 5: an error, then a pass. Block 7: a terminal
    // error. Block 9: an information line and a lost partition, which the map leaves out.
    add_result(*s, 10, 3 * spb, severity_pass);
    add_result(*s, 36, 3 * spb + 1, severity_moderate);
    add_result(*s, 5, 5 * spb, severity_minor);
    add_result(*s, 12, 5 * spb + 2, severity_pass);
    add_result(*s, 2, 7 * spb, severity_terminal);
    add_result(*s, -1, 9 * spb, severity_pass);
    add_result(*s, 31, 9 * spb, severity_minor);
    // Sector 2^40 lies far past every block, so this result must not touch the map.
    add_result(*s, 4, uint64_t{1} << 40, severity_moderate);  // beyond the map: left out

    const DriveMapPicture m = view_map_picture(*s, s->partitions, pane);
    EXPECT_EQ(m.sectors_per_block, spb);
    ASSERT_EQ(m.cells.size(), 61u * 21u);
    // Block 3 got its error after the pass and keeps the moderate severity, without the 0x10 bit,
    // so it is drawn as a gradient.
    EXPECT_EQ(pane.blocks[3], severity_moderate);
    EXPECT_EQ(m.cells[3], map_gradient | static_cast<uint8_t>(Ramp::moderate));
    // Block 5 already held a minor error when the pass arrived. That sets the 0x10 bit, and the
    // block turns solid in the minor ramp.
    EXPECT_EQ(pane.blocks[5], severity_minor | 0x10);
    EXPECT_EQ(m.cells[5], map_solid | static_cast<uint8_t>(Ramp::minor));
    // A terminal severity is drawn in the major ramp, as ramp_of_severity maps it.
    EXPECT_EQ(m.cells[7], map_gradient | static_cast<uint8_t>(Ramp::major));
    EXPECT_EQ(m.cells[9], map_empty);
    // Only blocks 3, 5 and 7 are painted. Block 9 stays empty, and no scan is running, so no block
    // shows as scanned either.
    EXPECT_EQ(std::count(m.cells.begin(), m.cells.end(), map_empty),
              static_cast<std::ptrdiff_t>(m.cells.size() - 3));
    // Brackets open and close each partition (not the extended container).
    std::vector<std::pair<int, bool>> brackets;
    for (const MapBracket& b : m.brackets) brackets.push_back({b.block, b.opening});
    // Each bracket sits in the block of the partition's first or last sector (sector / spb). The
    // extended container gets no brackets of its own.
    EXPECT_EQ(brackets, (std::vector<std::pair<int, bool>>{
                            {static_cast<int>(kFat32Start / spb), true},
                            {static_cast<int>((kFat32Start + kFat32Size - 1) / spb), false},
                            {static_cast<int>(kNtfsStart / spb), true},
                            {static_cast<int>((kNtfsStart + kNtfsSize - 1) / spb), false},
                            {static_cast<int>(kFat16Start / spb), true},
                            {static_cast<int>((kFat16Start + kFat16Size - 1) / spb), false}}));
    // The last legend item is the block size in sectors; the items before it are fixed.
    EXPECT_EQ(m.legend.back().text, text_format("%llu Sectors", static_cast<unsigned long long>(spb)));
    std::vector<std::string> legend;
    for (const ViewLegendItem& i : m.legend) legend.push_back(i.text);
    EXPECT_EQ(std::vector<std::string>(legend.begin(), legend.end() - 1),
              (std::vector<std::string>{"Passed Test", "Minor Error", "Moderate Error", "Major Error",
                                        "Lost Partition", "Solid - Multiple Errors"}));

    // Hover: the errors of a block, else where it lies; nothing beyond the disk.
    auto tip_at = [&](int block) {
        // The +4 lands inside the cell, clear of its border; columns wrap every 61 blocks.
        const int x = kMapGridX + (block % 61) * kMapCellWidth + 4;
        const int y = kMapGridY + (block / 61) * kMapCellHeight + 4;
        return view_hover(*s, s->partitions, pane, ViewTab::drive_map, x, y, false);
    };
    EXPECT_EQ(tip_at(5)->text, "Minor Error - Diagnostic check 5 at sector " + std::to_string(5 * spb));
    const int in_fat32 = static_cast<int>(kFat32Start / spb) + 2;
    // Entry 1 is the FAT32 partition; its tip gives the name, the letter and the block's first
    // sector.
    EXPECT_EQ(tip_at(in_fat32)->text,
              s->partitions[1].name + " - C: - Sector " + std::to_string(in_fat32 * spb));
    // With 82 sectors per block this would be block 104448 / 82 - 1 = 1272. That block starts at
    // sector 104304, past the FAT16 end at 102527, where no partition lies, so the tip gives only
    // the sector.
    const int in_gap = static_cast<int>(kSampleSectors / spb) - 1;
    EXPECT_EQ(tip_at(in_gap)->text, "Sector " + std::to_string(in_gap * spb));
}

TEST_F(ViewTest, MapShowsTheScannedPartDeletedPartitionsAndTheBlinkingIndicators) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");
    const int blocks = pane.rows * pane.columns;
    const uint64_t spb = view_sectors_per_block(s->partitions, blocks);

    // A scan halfway through the disk, with a deleted partition in the part not yet scanned.
    PartitionRecord lost;
    lost.start = 95000;
    lost.end = 100000;
    lost.lost = true;
    // The lost entry is added by hand after the layout is built, so it is not one the layout
    // found.
    lost.name = "Lost/Deleted Partition (2.44 MB)";
    s->partitions.push_back(lost);
    // With the scan at sector 50000, the blocks up to the one holding sector 49999 are drawn as
    // scanned.
    s->scan.data.current_sector = 50000;
    s->main.operation_running = true;
    s->main.operation_kind = op_scan;
    add_result(*s, 4, 20000, severity_moderate);
    s->main.highlighted_sector = 20000;

    DriveMapPicture m = view_map_picture(*s, s->partitions, pane);
    const auto scanned_to = static_cast<size_t>(49999 / spb);
    EXPECT_EQ(m.cells[0], map_scanned);
    EXPECT_EQ(m.cells[scanned_to], map_scanned);
    // A result inside the scanned part keeps its own colour over the scanned fill.
    EXPECT_EQ(m.cells[20000 / spb], map_gradient | static_cast<uint8_t>(Ramp::moderate));
    EXPECT_EQ(m.cells[scanned_to + 1], map_empty);
    // Both the first and the last block of the lost range are drawn as deleted, even in the part
    // not yet scanned.
    EXPECT_EQ(m.cells[95000 / spb], map_deleted);
    EXPECT_EQ(m.cells[100000 / spb], map_deleted);
    // The indicators show on every other draw.
    const bool first_shows = m.scan_block >= 0;
    // The scan and highlight indicators show in the same phase, so both appear or both hide.
    EXPECT_EQ(first_shows, m.highlight_block >= 0);
    m = view_map_picture(*s, s->partitions, pane);
    EXPECT_NE(m.scan_block >= 0, first_shows);
    // One more draw reaches the showing phase whichever phase the second draw landed in.
    if (m.scan_block < 0) m = view_map_picture(*s, s->partitions, pane);
    EXPECT_EQ(m.scan_block, static_cast<int>(50000 / spb));
    EXPECT_EQ(m.highlight_block, static_cast<int>(20000 / spb));

    // A held scan shows no indicator; with the indicator switched off nothing blinks.
    s->main.worker_hold = true;
    for (int i = 0; i < 2; ++i) {
        m = view_map_picture(*s, s->partitions, pane);
        EXPECT_EQ(m.scan_block, -1);
        EXPECT_EQ(m.highlight_block, -1);
    }
    s->main.worker_hold = false;
    // The indicator-off flag is added to the stored settings word, keeping the other settings as
    // they were.
    s->settings = s->settings.load() | block_indicator_off;
    for (int i = 0; i < 2; ++i) {
        m = view_map_picture(*s, s->partitions, pane);
        EXPECT_EQ(m.scan_block, -1);
        EXPECT_EQ(m.highlight_block, -1);
    }
}

TEST_F(ViewTest, MapHighlightsNoBlockUntilARowIsSelected) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    // The drive as the program starts on it: chosen without a drive change, then scanned.
    open({{image, false, false}}, "Disk 0");
    // A result at sector 0 would put a wrong highlight in block 0 if the default sector were taken
    // as a selection.
    add_result(*s, 36, 0, severity_pass);
    add_result(*s, 4, 20000, severity_moderate);
    const uint64_t spb = view_sectors_per_block(s->partitions, pane.rows * pane.columns);

    // Neither of two draws (the indicator blinks) marks a block, block 0 least of all.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(view_map_picture(*s, s->partitions, pane).highlight_block, -1);

    results_set_filter(*s, ResultsFilter::all);
    ResultsView rows;
    // With the all filter both results are listed.
    ASSERT_EQ(results_view_refresh(*s, rows), 2u);
    // Row 1 is the result at sector 20000; selecting it sets the block the map highlights.
    ASSERT_TRUE(results_select_row(*s, rows, 1));
    DriveMapPicture m = view_map_picture(*s, s->partitions, pane);
    // The highlight blinks, so one more draw reaches the showing phase.
    if (m.highlight_block < 0) m = view_map_picture(*s, s->partitions, pane);
    EXPECT_EQ(m.highlight_block, static_cast<int>(20000 / spb));
}

// ---- statistics ----

std::vector<std::string> column(const StatisticsPicture& st, int which) {
    std::vector<std::string> out;
    for (const StatisticsRow& r : st.rows) {
        // Indexes 0 to 3 pick the label, the before number, the before percent and the after
        // number; any other index gives the after percent.
        switch (which) {
            case 0: out.push_back(r.label); break;
            case 1: out.push_back(r.before_number); break;
            case 2: out.push_back(r.before_percent); break;
            case 3: out.push_back(r.after_number); break;
            default: out.push_back(r.after_percent); break;
        }
    }
    return out;
}

TEST_F(ViewTest, StatisticsWithoutTestsShowNoSliceAndZeroPercentages) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");

    const StatisticsPicture st = view_statistics_picture(*s, s->partitions, pane);
    EXPECT_FALSE(st.after);
    EXPECT_EQ(column(st, 0),
              (std::vector<std::string>{"Bad Sectors", "Partition Errors", "Boot Sector Errors",
                                        "Lost Partitions", "Online Partitions", "Corrupt Partitions",
                                        "Successful Tests", "Failed Tests", "Repairs Performed",
                                        "Total Sectors"}));
    // All three partitions count as online, which is 100%. Total Sectors shows 104447, one less
    // than the image's 104448 sectors.
    EXPECT_EQ(column(st, 1), (std::vector<std::string>{"0", "0 (0)", "0 (0)", "0", "3", "0", "0 (0)",
                                                       "0 (0)", "0", "104447"}));
    EXPECT_EQ(column(st, 2), (std::vector<std::string>{"0.00%", "0.00%", "0.00%", "0.00%", "100.00%",
                                                       "0.00%", "0.00%", "0.00%", "0.00%", "100.00%"}));
    EXPECT_TRUE(st.slices.empty());
    EXPECT_EQ(st.pie_ramp, Ramp::grey);
    EXPECT_EQ(st.health, "Unknown");
    EXPECT_LE(st.pie_diameter, kPieMaxDiameter);
    // The pie is larger than 100 pixels but no larger than kPieMaxDiameter at this pane size.
    EXPECT_GT(st.pie_diameter, 100);
    // Inside the pie, with no slice: the drive's health; outside it the tip hides.
    auto inside = view_hover(*s, s->partitions, pane, ViewTab::statistics, st.pie_x, st.pie_y, false);
    ASSERT_TRUE(inside && inside->show);
    EXPECT_EQ(inside->text, s->main.selected_drive_text + " Health status is unknown");
    auto outside = view_hover(*s, s->partitions, pane, ViewTab::statistics, 5, 5, false);
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->show);
    // A pop-up menu keeps the tip as it is.
    EXPECT_FALSE(view_hover(*s, s->partitions, pane, ViewTab::statistics, st.pie_x, st.pie_y, true));
}

TEST_F(ViewTest, StatisticsOfADiagnosticScanWithErrors) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    open({{image, false, false}}, "Disk 0");
    s->diag.stats.tests = 6;
    s->diag.stats.errors = 2;
    s->diag.stats.bad_sectors = 1;
    s->diag.stats.boot_sector_errors = 1;
    add_result(*s, 4, 50000, severity_moderate);
    add_result(*s, 36, kNtfsStart, severity_major);

    const StatisticsPicture st = view_statistics_picture(*s, s->partitions, pane);
    EXPECT_EQ(st.rows[0].before_number, "1");
    // One bad sector out of 104447 rounds below 0.01%, so a bound is shown in place of 0.00%.
    EXPECT_EQ(st.rows[0].before_percent, "< 0.01%");
    EXPECT_EQ(st.rows[2].before_number, "1 (1)");
    EXPECT_EQ(st.rows[2].before_percent, "100.00%");
    // 6 tests plus 2 errors make 8 in all: 6 / 8 = 75.00% succeeded and 2 / 8 = 25.00% failed.
    EXPECT_EQ(st.rows[6].before_number, "6 (8)");
    EXPECT_EQ(st.rows[6].before_percent, "75.00%");
    EXPECT_EQ(st.rows[7].before_number, "2 (8)");
    EXPECT_EQ(st.rows[7].before_percent, "25.00%");
    ASSERT_EQ(st.slices.size(), 1u);
    EXPECT_DOUBLE_EQ(st.slices[0].start_degrees, 0.0);
    // 2 / 8 × 360 = 90 degrees, starting at 0 degrees.
    EXPECT_DOUBLE_EQ(st.slices[0].span_degrees, 90.0);  // 2 errors of 8 tests
    EXPECT_EQ(st.slices[0].ramp, Ramp::major);
    EXPECT_EQ(st.health, "Poor");
    // Up and right of the centre lies in the slice; down and left does not.
    const int r = st.pie_diameter / 4;
    const auto in = view_hover(*s, s->partitions, pane, ViewTab::statistics, st.pie_x + r, st.pie_y - r, false);
    // The slice's tip lists the error results in the order they were added, one per line.
    EXPECT_EQ(in->text, "Moderate Error - Bad block detected at sector 50000\n"
                        "Major Error - Diagnostic check 36 at sector 72096");
    const auto out = view_hover(*s, s->partitions, pane, ViewTab::statistics, st.pie_x - r, st.pie_y + r, false);
    EXPECT_EQ(out->text, s->main.selected_drive_text + " Health status is unknown");
}

TEST_F(ViewTest, LostPartitionScanGivesOneSlicePerLostPartition) {
    const std::string image = env.file("disk.img");
    make_three_partitions(image);
    // Deleting entry 1 removes FAT32 from the table but leaves its volume on the disk for the lost
    // scan to find.
    ASSERT_EQ(test::run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", image, "1"}).status, 0);
    open({{image, false, false}}, "Disk 0");
    env.ui.answer(Answer::no);  // recover now
    env.ui.answer(Answer::no);  // a diagnostic scan may find more
    lost_drive_scan(*s);

    size_t lost_entry = 0;
    // Entry 0 is skipped; the lost partition found is the last lost entry.
    for (size_t i = 1; i < s->partitions.size(); ++i)
        if (s->partitions[i].lost) lost_entry = i;
    ASSERT_NE(lost_entry, 0u);
    const StatisticsPicture st = view_statistics_picture(*s, s->partitions, pane);
    EXPECT_EQ(st.pie_ramp, Ramp::pass);
    // Every entry after entry 0 takes an equal slice, and a lost entry's slice starts at (index -
    // 1) × step.
    const double step = 360.0 / static_cast<double>(s->partitions.size() - 1);
    ASSERT_EQ(st.slices.size(), 1u);
    EXPECT_DOUBLE_EQ(st.slices[0].start_degrees, static_cast<double>(lost_entry - 1) * step);
    EXPECT_DOUBLE_EQ(st.slices[0].span_degrees, step);
    EXPECT_EQ(st.slices[0].ramp, Ramp::lost);
    EXPECT_EQ(st.health, "Lost Partitions Detected");

    // The drive view shows it as lost; the map fills its area.
    const DriveViewPicture v = view_drive_picture(*s, s->partitions, pane);
    const ViewPanelPicture* lost = panel_titled(v, "FAT 32 (Lost/Deleted)");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->ramp, Ramp::lost);
    const DriveMapPicture m = view_map_picture(*s, s->partitions, pane);
    // One block past the start block lies wholly inside the lost FAT32 area, so it must be drawn
    // deleted.
    EXPECT_EQ(m.cells[kFat32Start / m.sectors_per_block + 1], map_deleted);

    // Over the lost slice, the partition it stands for.
    const double middle = (static_cast<double>(lost_entry - 1) + 0.5) * step * M_PI / 180.0;
    const int r = st.pie_diameter / 4;
    const auto tip = view_hover(*s, s->partitions, pane, ViewTab::statistics,
                                st.pie_x + static_cast<int>(std::lround(r * std::sin(middle))),
                                st.pie_y - static_cast<int>(std::lround(r * std::cos(middle))), false);
    ASSERT_TRUE(tip && tip->show);
    EXPECT_EQ(tip->text, "Deleted partition detected - " +
                             format_size(s->partitions[lost_entry].end - s->partitions[lost_entry].start) +
                             " (FAT 32)");

    // Idle, a click on the lost panel opens the explorer at its first sector.
    std::vector<uint64_t> explored;
    ViewHooks h;
    h.open_explorer = [&](uint64_t at) { explored.push_back(at); };
    const size_t before = env.ui.messages.size();
    view_explore(*s, s->partitions, lost->entry, h);
    // The explorer opens at the lost partition's first sector, which is the FAT32 start it had
    // before being deleted.
    EXPECT_EQ(explored, (std::vector<uint64_t>{kFat32Start}));
    // During a scan it may not be browsed.
    s->main.operation_running = true;
    view_explore(*s, s->partitions, lost->entry, h);
    ASSERT_EQ(env.ui.messages.size(), before + 1);
    EXPECT_EQ(env.ui.messages.back().text, "Browsing deleted partitions is not available during a scan.");
    EXPECT_EQ(env.ui.messages.back().caption, "Unable to browse");
    // During the scan the hook is not called again; only the message is added.
    EXPECT_EQ(explored.size(), 1u);
}

TEST(ViewStatisticsAfter, AfterColumnFollowsTheRepair) {
    test::RepairFixture f;
    test::make_sparse_file(f.image, 49152ull * 512);
    test::sfdisk_write(f.image, "label: dos\nstart=2048, size=30000, type=6\n");
    test::make_fs_at(f.image, 2048, 30000, "fat16", {"-i", "C0FFEE11"});
    // Total sectors beyond the partition: a boot-sector error the repair mends.
    auto bytes = test::read_file_bytes(f.image);
    // Bytes 19 and 20 of a FAT boot sector hold its 16-bit total sector count, little-endian:
    // 0x7FC8 = 32712, more than the 30000 sectors of the partition.
    bytes[2048 * 512 + 19] = 0xC8;
    bytes[2048 * 512 + 20] = 0x7F;
    test::write_file_bytes(f.image, bytes);
    f.open();
    Session& s = *f.s;
    // Without the drive list, the per-drive state is reset and the layout built here, the same way
    // open() does it.
    drive_state_reset(s);
    ASSERT_TRUE(layout_build(s, s.main.selected_drive_text, true));
    s.diag.scan_type = kScanTypeBootSector;
    // After the scan the program offers to repair; this No leaves the repair to f.run() below.
    f.env.ui.answer(Answer::no);  // repair now?
    ASSERT_TRUE(start_diagnostics(s));
    scan_wait(s);
    ViewPane pane;
    view_set_size(pane, 1000, 220);
    const StatisticsPicture before = view_statistics_picture(s, s.partitions, pane);
    ASSERT_FALSE(before.after);
    // Row 1, Partition Errors, holds the one boot-sector finding before the repair.
    ASSERT_EQ(before.rows[1].before_number, "1 (1)");  // check 29 counts as a partition error
    ASSERT_EQ(before.column_x.size(), 4u);

    ASSERT_GT(count_repairable(s), 0);
    const RepairOutcome out = f.run();
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.repaired, 1);
    const StatisticsPicture st = view_statistics_picture(s, s.partitions, pane);
    ASSERT_TRUE(st.after);
    // The repair fills only the after column; the before counts stay as they were.
    EXPECT_EQ(column(st, 1), column(before, 1));  // Before keeps its counts
    EXPECT_EQ(st.rows[1].after_number, "0");
    EXPECT_EQ(st.rows[1].after_percent, "0.00%");
    EXPECT_EQ(st.rows[6].after_percent, "100.00%");
    EXPECT_EQ(st.rows[7].after_number.substr(0, 3), "0 (");
    EXPECT_EQ(st.rows[8].before_number, "0");
    // Row 8, Repairs Performed, goes from 0 to 1, and 1 of 1 is 100%.
    EXPECT_EQ(st.rows[8].after_number, "1");
    EXPECT_EQ(st.rows[8].after_percent, "100.00%");
    EXPECT_EQ(st.rows[4].after_number, "1");  // online after the repair
    EXPECT_EQ(st.rows[9].after_number, st.rows[9].before_number);
    // The table goes from four column positions to six, one each for the after number and the
    // after percent.
    EXPECT_EQ(st.column_x.size(), 6u);
}

}  // namespace
}  // namespace halvora
