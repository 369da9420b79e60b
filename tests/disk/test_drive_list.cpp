/*
 * Builds throwaway disk images from sparse files, sfdisk tables and FAT16 file systems, attaches
 * them to a test session, and checks what drive_list_build and removable_targets_build make of
 * them. The drive list is expected in three headed groups: logical, then removable, then physical.
 * Header rows carry no icon, and each build selects the session's remembered_drive again when that
 * drive is still present. Fault disks installed through the machine's opener make chosen images
 * fail to open. The tests then check which devices are left out, which are named as denied and
 * which messages the user sees.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "disk/drive_list.h"
#include "disk/sector_device.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// A disk image of `sectors` with one FAT16 partition of 20,000 sectors at each given start.
std::string make_disk(const TestEnv& env, const std::string& name, uint64_t sectors,
                      const std::vector<uint64_t>& starts, const std::string& label = {}) {
    const std::string path = env.file(name);
    // Sizes are in 512-byte sectors, and each partition is 20,000 sectors, which the list shows as
    // 9.77 MB (20,000 × 512 = 10,240,000 bytes, divided by 1,048,576).
    make_sparse_file(path, sectors * 512);
    std::string script = "label: dos\n";
    // The script gives sfdisk a DOS label, then one type-6 line per start. Each start must
    // therefore leave 20,000 free sectors before the next start and before the image end.
    for (uint64_t start : starts) script += "start=" + std::to_string(start) + ", size=20000, type=6\n";
    sfdisk_write(path, script);
    // File systems go in after the table is written. A non-empty label is passed to every
    // partition as the -n volume name, so all partitions on one disk share it.
    for (uint64_t start : starts) {
        std::vector<std::string> extra;
        if (!label.empty()) extra = {"-n", label};
        make_fs_at(path, start, 20000, "fat16", extra);
    }
    return path;
}

// A removable disk formatted whole, without a partition table.
std::string make_bare_disk(const TestEnv& env, const std::string& name, const std::string& label) {
    const std::string path = env.file(name);
    // There is no table: the FAT16 volume starts at sector 0 and fills all 20,000 sectors, so the
    // whole disk is the volume.
    make_sparse_file(path, 20000ull * 512);
    make_fs_at(path, 0, 20000, "fat16", {"-n", label});
    return path;
}

// Reduces entries to their display text so a whole list compares in one assertion.
std::vector<std::string> texts(const std::vector<DriveEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

}  // namespace

TEST(DriveList, GroupsInOrderAndTheRememberedDriveSelectedAgain) {
    TestEnv env;
    const std::string disk0 = make_disk(env, "disk0.img", 40000, {2048});
    const std::string stick = make_disk(env, "stick.img", 30000, {2048}, "STICK");
    // In this file's sessions the third flag marks a removable device, as the stick's entry shows.
    // The second flag marks a volume image rather than a disk.
    auto s = env.session({{disk0, false, false}, {stick, false, true}});
    // Remembering D: makes the build select the stick's volume again.
    s->remembered_drive = DriveId{false, 'D', 0};

    const DriveList& list = s->drives;
    ASSERT_TRUE(drive_list_build(*s));
    // Disk 0 is 40,000 sectors (19.53 MB) and the stick is 30,000 (14.65 MB). Both volumes are
    // 20,000 sectors (9.77 MB).
    EXPECT_EQ(texts(list.entries),
              (std::vector<std::string>{"Logical Drives:", "C:\\ (9.77 MB)", "Removable Drives:",
                                        "D:\\ STICK (9.77 MB)", "Physical Drives:",
                                        "Disk 0 (19.53 MB)", "Disk 1 (14.65 MB)"}));
    std::vector<int> icons;
    for (const auto& e : list.entries) icons.push_back(e.icon);
    // Headers take kIconNone, while the logical volume and both physical disks share kIconFixed.
    EXPECT_EQ(icons, (std::vector<int>{kIconNone, kIconFixed, kIconNone, kIconRemovable, kIconNone,
                                       kIconFixed, kIconFixed}));
    EXPECT_EQ(list.entries[6].kind, DriveKind::physical);
    EXPECT_EQ(list.entries[6].id, (DriveId{true, 0, 1}));
    // removable_position is the index of the "Removable Drives:" header, which is 2 here.
    EXPECT_EQ(list.removable_position, 2);
    // The scan shows one status line and closes the status window when it is done.
    EXPECT_EQ(env.ui.status_texts, std::vector<std::string>{"Scanning for disk devices..."});
    EXPECT_FALSE(env.ui.status_open);
    EXPECT_TRUE(env.ui.messages.empty());

    // Index 3 counts the header rows, so it lands on D: in the full entry list.
    EXPECT_EQ(list.selected, 3);
    EXPECT_EQ(list.selection_label, "D:\\ STICK (9.77 MB)");
    EXPECT_EQ(s->main.selected_drive_text, "D:\\ STICK (9.77 MB)");
    EXPECT_EQ(list.caption, "Removable Drive: D:\\ STICK (9.77 MB)");
    EXPECT_EQ(drive_long_caption(list, 1), "Logical Drive: C:\\ (9.77 MB)");
    EXPECT_EQ(drive_long_caption(list, 3), "Removable Drive: D:\\ STICK (9.77 MB)");
    EXPECT_EQ(drive_long_caption(list, 6), "Physical Drive: Disk 1 (14.65 MB)");

    s->remembered_drive = DriveId{true, 0, 1};
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(list.selected, 6);
    // This caption reads "Physical Disk 1 ...", unlike drive_long_caption's "Physical Drive: Disk
    // 1 ..." for the same entry.
    EXPECT_EQ(list.caption, "Physical Disk 1 (14.65 MB)");

    s->remembered_drive = DriveId{false, 'C', 0};
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(list.caption, "Logical Drive: C:\\ (9.77 MB)");

    // A remembered drive that is gone leaves nothing selected.
    s->remembered_drive = DriveId{true, 0, 7};
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(list.selected, -1);
    EXPECT_EQ(s->main.selected_drive_text, "");
    EXPECT_EQ(list.caption, "");
}

TEST(DriveList, WithoutRemovableOrFixedVolumes) {
    TestEnv env;
    const std::string blank = env.file("blank.img");
    // 8192 sectors × 512 bytes is exactly 4 MB, shown as 4.00 MB. The blank disk has no table and
    // no volume.
    make_sparse_file(blank, 8192ull * 512);
    const std::string volume = env.file("volume.img");
    make_sparse_file(volume, 20000ull * 512);
    make_fs_at(volume, 0, 20000, "fat16", {"-n", "DATA"});

    // Only a disk: no group but the physical one, and its icon is the default one.
    auto only_disk = env.session({{blank, false, false}});
    ASSERT_TRUE(drive_list_build(*only_disk));
    EXPECT_EQ(texts(only_disk->drives.entries),
              (std::vector<std::string>{"Physical Drives:", "Disk 0 (4.00 MB)"}));
    EXPECT_EQ(only_disk->drives.entries[1].icon, kIconDefault);

    // A fixed volume image and no removable drive: every volume is a logical drive.
    auto s = env.session({{blank, false, false}, {volume, true, false}});
    s->remembered_drive = DriveId{false, 'C', 0};
    const DriveList& list = s->drives;
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(texts(list.entries), (std::vector<std::string>{"Logical Drives:", "C:\\ DATA (9.77 MB)",
                                                             "Physical Drives:", "Disk 0 (4.00 MB)"}));
    // With no removable volume there is no removable header, and removable_position takes
    // kNoRemovablePosition.
    EXPECT_EQ(list.removable_position, kNoRemovablePosition);
    EXPECT_EQ(list.caption, "Logical Drive: C:\\ DATA (9.77 MB)");
}

TEST(DriveList, RefusedWhileAnOperationRunsAndQuietAtStartUp) {
    TestEnv env;
    const std::string disk0 = make_disk(env, "disk0.img", 40000, {2048});
    auto s = env.session({{disk0, false, false}});
    const DriveList& list = s->drives;
    // During start-up the build runs without putting up the scanning status text.
    s->startup_in_progress = true;
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_TRUE(env.ui.status_texts.empty());
    const auto before = texts(list.entries);
    // Two headers, C: and Disk 0.
    ASSERT_EQ(before.size(), 4u);

    s->startup_in_progress = false;
    // A running operation makes the build return false with a warning before any scanning. The
    // entries stay as they were and no status text appears.
    s->main.operation_running = true;
    EXPECT_FALSE(drive_list_build(*s));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Drive list cannot be refreshed at this time.");
    EXPECT_EQ(env.ui.messages[0].caption, "Unable to update");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
    EXPECT_EQ(texts(list.entries), before);
    EXPECT_TRUE(env.ui.status_texts.empty());
}

TEST(DriveList, DrivesThatCannotBeOpenedAreLeftOut) {
    TestEnv env;
    const std::string disk0 = make_disk(env, "disk0.img", 40000, {2048});
    const std::string sizeless = env.file("sizeless.img");
    const std::string fixed = env.file("fixed.img");
    const std::string card = env.file("card.img");
    // The three images exist only so the session can list them; the fault disks below decide how
    // opening each one fails.
    for (const auto& p : {sizeless, fixed, card}) make_sparse_file(p, 4096ull * 512);
    auto s = env.session({{disk0, false, false}, {sizeless, false, false}, {fixed, true, false},
                          {card, true, true}});
    // Three failures: a disk whose size cannot be read, a volume image refused with EACCES, and a
    // removable card with ENOMEDIUM. None of them reaches the list.
    auto no_size = FaultDisk::of_size(4096);
    no_size->size_unknown = true;
    auto denied = FaultDisk::of_size(4096);
    denied->open_error = EACCES;
    auto no_medium = FaultDisk::of_size(4096);
    no_medium->open_error = ENOMEDIUM;
    s->machine.opener = fault_opener({{sizeless, no_size}, {fixed, denied}, {card, no_medium}});

    const DriveList& list = s->drives;
    ASSERT_TRUE(drive_list_build(*s));
    // The list is built twice to show that the administrator message is not repeated on the second
    // build.
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(texts(list.entries), (std::vector<std::string>{"Logical Drives:", "C:\\ (9.77 MB)",
                                                             "Physical Drives:", "Disk 0 (19.53 MB)"}));
    // The administrator message comes once a run, and asks the program to close.
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text,
              "You must be logged in with Administrator rights to use Halvora Professional.\r\n"
              "Right mouse click the program icon and select \"Run as ... Administrator\"");
    EXPECT_EQ(env.ui.messages[0].caption, "Information");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);
    // Of the three failures only EACCES is a refusal of rights, and the build leaves both flags
    // set.
    EXPECT_TRUE(list.access_denied_seen);
    EXPECT_TRUE(list.close_requested);
}

// A person who is not root opens none of the machine's disks: the list names them, so that the
// command line can say why the list lacks them. Attached images the person chose are not named.
TEST(DriveList, MachineDisksDeniedForWantOfRightsAreNamed) {
    TestEnv env;
    const std::string disk0 = make_disk(env, "disk0.img", 40000, {2048});
    const std::string own = env.file("own.img");
    const std::string gone = env.file("gone.img");
    const std::string attached = env.file("attached.img");
    for (const auto& p : {own, gone, attached}) make_sparse_file(p, 4096ull * 512);
    auto s = env.session({{disk0, false, false}, {own, false, false}, {gone, false, false},
                          {attached, false, false}});
    // Disks 1 and 2 stand for the machine's own; 3 stays attached.
    s->machine.disks[1].attached = false;
    s->machine.disks[2].attached = false;
    // Only EACCES on a machine disk is named. ENOENT on the other machine disk and EPERM on the
    // attached image keep those out of denied_disks, though all three are missing from the
    // entries.
    auto denied = FaultDisk::of_size(4096);
    denied->open_error = EACCES;
    auto missing = FaultDisk::of_size(4096);
    missing->open_error = ENOENT;
    auto attached_denied = FaultDisk::of_size(4096);
    attached_denied->open_error = EPERM;
    s->machine.opener = fault_opener({{own, denied}, {gone, missing}, {attached, attached_denied}});

    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_EQ(s->drives.denied_disks, std::vector<std::string>{own});
    EXPECT_EQ(texts(s->drives.entries), (std::vector<std::string>{"Logical Drives:", "C:\\ (9.77 MB)",
                                                                  "Physical Drives:", "Disk 0 (19.53 MB)"}));
    // Built again with rights, the list names none.
    s->machine.opener = nullptr;
    ASSERT_TRUE(drive_list_build(*s));
    EXPECT_TRUE(s->drives.denied_disks.empty());
}

TEST(RemovableTargets, FoundOnTheirDisksAndNeverTheDriveUnderAnalysis) {
    TestEnv env;
    const std::string disk0 = make_disk(env, "disk0.img", 40000, {2048});
    const std::string stick = make_disk(env, "stick.img", 30000, {2048}, "STICK");
    const std::string bare = make_bare_disk(env, "bare.img", "BARE");
    const std::string twin = make_disk(env, "twin.img", 50000, {2048, 24000}, "TWIN");
    // C: on disk 0; D: on the stick (disk 1); E: the bare disk 2; F: and G: on disk 3.
    auto s = env.session({{disk0, false, false}, {stick, false, true}, {bare, false, true},
                          {twin, false, true}});

    s->remembered_drive = DriveId{false, 'C', 0};
    // With C: under analysis, every removable volume is a candidate.
    RemovableTargets t = removable_targets_build(*s);
    // A partition appears under its disk's text, so disk 3's two partitions give two identical
    // rows. The bare disk appears as its volume E:. Disk 3's 50,000 sectors give 24.41 MB.
    EXPECT_EQ(texts(t.entries), (std::vector<std::string>{"Disk 1 (14.65 MB)", "E:\\ BARE (9.77 MB)",
                                                          "Disk 3 (24.41 MB)", "Disk 3 (24.41 MB)"}));
    // The table holds three rows against four entries. Its first row puts D: on disk 1 at sector
    // 2048, and its last puts G: at sector 24000, the second partition's start.
    ASSERT_EQ(t.table.size(), 3u);
    EXPECT_EQ(t.table[0].letter, 'D');
    EXPECT_EQ(t.table[0].disk, 1);
    EXPECT_EQ(t.table[0].first_sector, 2048u);
    EXPECT_EQ(t.table[2].letter, 'G');
    EXPECT_EQ(t.table[2].first_sector, 24000u);
    EXPECT_TRUE(t.ok_enabled);
    EXPECT_EQ(t.selected, 0);

    // The drive under analysis is a partition of disk 3: neither its disk nor the bare volume
    // that is one of its partitions is offered.
    s->remembered_drive = DriveId{false, 'F', 0};
    PartitionRecord e;
    e.drive_letter = 'E';
    s->partitions = {PartitionRecord{}, e};
    t = removable_targets_build(*s);
    EXPECT_EQ(texts(t.entries), std::vector<std::string>{"Disk 1 (14.65 MB)"});

    s->partitions.clear();
    // A physical drive is now under analysis, and disk 2 is the bare disk. E: drops out, while
    // disk 1 and both disk 3 rows stay.
    s->remembered_drive = DriveId{true, 0, 2};
    t = removable_targets_build(*s);
    EXPECT_EQ(texts(t.entries), (std::vector<std::string>{"Disk 1 (14.65 MB)", "Disk 3 (24.41 MB)",
                                                          "Disk 3 (24.41 MB)"}));

    // Nothing left to offer.
    auto only_stick = env.session({{disk0, false, false}, {stick, false, true}});
    only_stick->remembered_drive = DriveId{true, 0, 1};
    t = removable_targets_build(*only_stick);
    // Excluding the stick's disk leaves no candidate, so a single placeholder row is shown, OK is
    // disabled and the selection still sits at 0.
    EXPECT_EQ(texts(t.entries), std::vector<std::string>{"Please attach a removable drive"});
    EXPECT_FALSE(t.ok_enabled);
    EXPECT_EQ(t.selected, 0);
}
