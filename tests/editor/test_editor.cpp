/*
 * Exercises the disk sector editor end to end against image files. Each test writes an image,
 * opens a session over it through the EditorTest fixture, starts the editor on a sector, edits
 * fields by name and applies. It then checks the dialog texts, the bytes on disk, the event log
 * and, where rollback is on, the rollback file. Answers to the confirmation questions must be
 * queued on env.ui before editor_apply asks them. The fixture's pages() stands in for the rollback
 * wizard, answering Next and giving the fixture's rollback path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/settings.h"
#include "diagnostics/results.h"
#include "editor/editor.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/wizard.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"
#include "structures/layout.h"
#include "support/fault_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// First sector of the FAT partition, matching "start=2048" in the sfdisk script below. Its boot
// sector lies at byte 2048 * 512 = 1048576 of the image.
constexpr uint32_t kFatStart = 2048;
// The confirmation the editor shows before writing: the write covers four sectors, 2048 to 2051,
// from the partition's boot sector on.
constexpr const char* kConfirm =
    "Disk 0 : You are about to commit the drive parameter changes to the disk.\r\nAre you sure you want to proceed?"
    "\r\n\r\nThis writes sectors 2048 to 2051 of Disk 0 (the start of C:).";
constexpr const char* kDone = "Disk 0 : The drive parameter changes have been successfully written to the disk.";

// A disk with one FAT16 partition at 2048 made by mkfs.fat with 32 reserved sectors.
void make_fat_disk(const std::string& path) {
    // The first call builds the image with the external tools and keeps its bytes. Every later
    // call only copies them to path, so each test gets the same image without running mkfs again.
    static std::vector<uint8_t> made;
    if (made.empty()) {
        // 24 << 20 is 25165824 bytes, or 49152 sectors, so the partition ending at 2048 + 40960 =
        // 43008 fits.
        make_sparse_file(path, 24ull << 20);
        sfdisk_write(path, "start=2048, size=40960, type=6\n");
        make_fs_at(path, kFatStart, 40960, "fat16", {"-R", "32"});
        made = read_file_bytes(path);
        return;
    }
    write_file_bytes(path, made);
}

// Gives each test its own temporary files, a session made by open() and an editor state that the
// destructor closes.
struct EditorTest : ::testing::Test {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string rbk = env.file("edit.RBK");
    std::unique_ptr<Session> s;
    EditorState e;

    // Rewrites the image from bytes and replaces the session with a new one over it, so each call
    // starts from exactly those bytes. Settings become only rollback_enabled, or none at all,
    // which also clears any earlier no_editor_warning.
    void open(const std::vector<uint8_t>& bytes, bool rollback = true) {
        write_file_bytes(image, bytes);
        s = env.session({{image, false, false}});
        s->main.selected_drive_text = "Disk 0 (24.00 MB)";
        s->settings = rollback ? uint32_t{rollback_enabled} : 0u;
        log_enable(*s);
    }
    ~EditorTest() override { editor_close(e); }

    // The selection page checks that Back is hidden and answers Next. The file page points the
    // wizard at rbk, and a finish that yields no result counts as a cancel.
    WizardPages pages() {
        WizardPages p;
        p.selection = [](Session&, RollbackSelection& page) {
            EXPECT_FALSE(page.back_shown);
            return WizardResult::next;
        };
        p.file = [this](Session& session, RollbackFilePage& page) {
            page.path = rbk;
            return rollback_file_page_finish(session, page).value_or(WizardResult::cancel);
        };
        return p;
    }

    // The tests spell names with differing case and spacing, such as "reservedsectors" and
    // "Reserved Sectors" for the same field, and rely on editor_field_index to match them alike. A
    // name it does not find fails the test here.
    void set(const std::string& name, const std::string& value) {
        const int i = editor_field_index(e, name);
        ASSERT_GE(i, 0) << name;
        ASSERT_TRUE(editor_set_text(e, static_cast<size_t>(i), value));
    }
    std::string text(const std::string& name) const {
        const int i = editor_field_index(e, name);
        return i < 0 ? "<none>" : e.fields[static_cast<size_t>(i)].text;
    }

    // The log after "Logging Started", one text per line without its time.
    std::vector<std::string> log_lines() const {
        const std::string all = log_text(*s);
        // 17 is the length of "Logging Started\r\n", so rest begins on the line after it.
        std::string rest = all.substr(all.find("Logging Started\r\n") + 17);
        std::vector<std::string> out;
        // Splits at each CRLF. Text after the last CRLF is not a finished line and is dropped.
        for (size_t at; (at = rest.find("\r\n")) != std::string::npos; rest = rest.substr(at + 2)) {
            std::string line = rest.substr(0, at);
            // Cuts the time prefix up to the first " - ". A line without one is kept whole, which
            // is why the tests expect a leading "" entry.
            const size_t dash = line.find(" - ");
            out.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
        }
        return out;
    }
    std::vector<uint8_t> disk() const { return read_file_bytes(image); }
};

// Returns the offsets where the two buffers differ, comparing only over the shorter length.
std::vector<size_t> differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<size_t> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

}  // namespace

TEST_F(EditorTest, FatReservedSectorsWithRollbackAndUndo) {
    std::vector<uint8_t> original;
    make_fat_disk(image);
    original = read_file_bytes(image);
    open(original);
    ASSERT_TRUE(layout_build(*s, s->main.selected_drive_text, true));
    // Started with 1, the editor is expected to land on the partition's boot sector at 2048, in
    // FAT mode on tab 1, with nothing yet to apply.
    ASSERT_TRUE(editor_start(*s, e, 1));
    EXPECT_EQ(e.sector, kFatStart);
    EXPECT_EQ(e.mode, EditorMode::fat);
    EXPECT_EQ(e.tab, 1);
    EXPECT_EQ(e.fs_label, "FAT 16");
    EXPECT_EQ(text("reservedsectors"), "32");
    EXPECT_EQ(text("Bytes Per Sector"), "512");
    EXPECT_FALSE(e.apply_enabled);

    set("Reserved Sectors", "6");
    // A single edit enables both Apply and Reset.
    EXPECT_TRUE(e.apply_enabled && e.reset_enabled);
    env.ui.answer(Answer::yes);
    const EditorApplyOutcome out = editor_apply(*s, e, false, pages());
    EXPECT_TRUE(out.started && out.written);
    // With rollback on, no "Rollback has been disabled" question appears: only the confirmation
    // and the success message.
    EXPECT_EQ(env.ui.texts(), (std::vector<std::string>{kConfirm, kDone}));
    EXPECT_FALSE(e.apply_enabled);

    const std::vector<uint8_t> after = disk();
    // 32 and 6 share their high byte: only byte 14 of the volume differs.
    EXPECT_EQ(differing(original, after), (std::vector<size_t>{kFatStart * 512 + 14}));
    EXPECT_EQ(le16(after.data() + kFatStart * 512 + 14), 6);
    // One edit logs two change lines, one for reserved sectors and one for boot sectors, both from
    // 32 to 6.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "", "Disk editor changes saved to sector 2048 of Disk 0 ",
                               "Reserved sectors changed from 32 to 6", "Number of boot sectors changed from 32 to 6",
                               "Changes written to the disk", "Rollback file created at: " + rbk}));

    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    ASSERT_EQ(f.pairs.size(), 1u);
    EXPECT_EQ(f.pairs[0].sector, kFatStart);
    // The rollback pair covers the same four sectors as the confirmation names, starting at 2048.
    EXPECT_EQ(f.pairs[0].count, 4u);
    EXPECT_EQ(f.pairs[0].tag, -1);
    rollback_close(f);

    // The editor is closed before rolling back. rollback_command takes rbk from the queued file
    // choice and the queued Yes, then restores the image byte for byte.
    editor_close(e);
    env.ui.messages.clear();
    env.ui.file_choices.push_back(rbk);
    env.ui.answer(Answer::yes);
    const RollbackOutcome undone = rollback_command(*s, {});
    EXPECT_TRUE(undone.completed) << ::testing::PrintToString(env.ui.texts());
    EXPECT_EQ(undone.status_text, "Disk editor changes successfully Rolled Back");
    EXPECT_EQ(disk(), original);
}

TEST_F(EditorTest, FatValuesAreCheckedBeforeAnythingIsWritten) {
    make_fat_disk(image);
    const std::vector<uint8_t> original = read_file_bytes(image);
    struct Case {
        const char* field;
        const char* value;
        const char* message;  // empty: accepted
    };
    // The limits are probed on both sides. 256 is one past the 255 maximum. " " counts as blank.
    // "12abc" and "-1" are not whole numbers. 4294967296 is 2^32, one past the 32-bit maximum.
    // 65536 is one past 65535. The maximum written with thousands separators is accepted.
    const Case cases[] = {
        {"Sectors Per Cluster", "256", "Sectors Per Cluster value is too large.  The maximum allowed is 255"},
        {"Sectors Per Cluster", "255", ""},
        {"Reserved Sectors", " ", "Reserved Sectors value is blank.  Please make an entry in this field."},
        {"Sectors Large", "12abc",
         "Total Sectors Large value is not a valid number.  Please enter a whole number in this field."},
        {"Sectors Large", "-1",
         "Total Sectors Large value is not a valid number.  Please enter a whole number in this field."},
        {"Sectors Large", "4294967296", "Total Sectors Large value is too large.  The maximum allowed is 4294967295"},
        {"Root Dir Entries", "65536",
         "Number of Root Dir Enteries value is too large.  The maximum allowed is 65535"},
        {"Sectors Large", "4,294,967,295", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        // Each case reopens the untouched image with rollback off, so a write from an accepted
        // case does not carry over into the next one.
        open(original, false);
        env.ui.messages.clear();
        e.choice = 0;
        ASSERT_TRUE(editor_start(*s, e, 0));
        // Moving to sector 2048 and refilling loads the FAT boot sector, whichever sector
        // editor_start chose.
        e.sector = kFatStart;
        editor_fill(*s, e, EditorFillMode::automatic);
        set(c.field, c.value);
        if (*c.message) {
            const EditorApplyOutcome out = editor_apply(*s, e, false, pages());
            EXPECT_FALSE(out.started);
            ASSERT_EQ(env.ui.messages.size(), 1u);
            EXPECT_EQ(env.ui.messages[0].text, c.message);
            EXPECT_EQ(env.ui.messages[0].caption, "Invalid Value");
            // A refused value stops apply before any question is asked, so exactly one message is
            // shown and the disk is unchanged.
            EXPECT_EQ(disk(), original);
        } else {
            env.ui.answer(Answer::yes);
            env.ui.answer(Answer::yes);  // rollback is off: the second question
            EXPECT_TRUE(editor_apply(*s, e, false, pages()).written);
            EXPECT_EQ(env.ui.messages[1].text,
                      "Rollback has been disabled. You will not be able to reverse any changes once these have "
                      "been committed to the drive.  Are you sure you want to proceed?");
            // 255 changes one byte. 4294967295 is 0xFFFFFFFF, so all four bytes of the 32-bit
            // field are expected to differ.
            EXPECT_EQ(differing(original, disk()).size(), std::string(c.value) == "255" ? 1u : 4u);
        }
        editor_close(e);
    }
}

TEST_F(EditorTest, NtfsShowsSignedAndStoresSixtyFourBits) {
    // Builds a minimal NTFS boot sector by hand: jump byte, "NTFS    " id, 512-byte sectors, 8
    // sectors per cluster and the 0x55AA signature.
    SyntheticDisk d(64);
    uint8_t* b = d.sector(0);
    b[0] = 0xEB;
    std::memcpy(b + 3, "NTFS    ", 8);
    d.put16(11, 512);
    b[13] = 8;
    // Offset 40 holds total sectors, which the test later sets beyond 32 bits.
    d.put64(40, 1000);
    d.put64(48, 4);
    // 0xFFFFFFFFFFFFFFFE is read as signed, so it shows as "-2". The 0xF6 at 64 shows as 246.
    d.put64(56, 0xFFFFFFFFFFFFFFFEull);
    d.put32(64, 0xF6);
    b[510] = 0x55;
    b[511] = 0xAA;
    open(d.bytes, false);
    ASSERT_TRUE(editor_start(*s, e, 0));
    EXPECT_EQ(e.mode, EditorMode::ntfs);
    EXPECT_EQ(e.fs_label, "NTFS");
    EXPECT_EQ(text("Mirror Start Cluster"), "-2");
    EXPECT_EQ(text("Clusters per FRS"), "246");
    EXPECT_EQ(text("Sectors Per Cluster"), "8");

    set("Total Sectors", "5000000000");
    env.ui.answer(Answer::yes);
    env.ui.answer(Answer::yes);
    EXPECT_TRUE(editor_apply(*s, e, false, pages()).written);
    const std::vector<uint8_t> after = disk();
    // 5000000000 needs more than 32 bits, so this checks the full 64-bit field at 40.
    EXPECT_EQ(le64(after.data() + 40), 5000000000ull);
    EXPECT_EQ(le64(after.data() + 56), 0xFFFFFFFFFFFFFFFEull) << "a negative text keeps its bits";
    // Only bytes 40 to 47 may change. Storing the "-2" text again must give back the same eight
    // bytes.
    for (size_t at : differing(d.bytes, after)) EXPECT_TRUE(at >= 40 && at < 48) << at;
    const auto lines = log_lines();
    // The four lines are the blank line, the "saved to" line, one change line and the "written"
    // line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Total sectors changed from 1000 to 5000000000");
}

TEST_F(EditorTest, PartitionTablesOfMasterAndExtended) {
    SyntheticDisk d(8192);
    // Sector 0 gets a bootable type 6 entry at 63 for 1000 sectors, then a type 5 extended entry
    // at 2000 for 4000. Sector 2000 holds its own table with one type 6 entry.
    d.mbr_entry(0, 0, 0x06, 63, 1000, true);
    d.mbr_entry(0, 1, 0x05, 2000, 4000);
    d.mbr_entry(2000, 0, 0x06, 63, 500);
    // The 0xEB first byte makes sector 2000 also pass as a boot sector, which the second half
    // relies on.
    d.sector(2000)[0] = 0xEB;  // looks like a boot sector on its own
    open(d.bytes, false);
    // Registering 2000 as a table sector is what makes the editor offer "Extended Partition at
    // sector 2000" as its second choice.
    remember_table_sector(*s, 2000);
    ASSERT_TRUE(editor_start(*s, e, 0));
    EXPECT_EQ(e.mode, EditorMode::partition_table);
    EXPECT_TRUE(e.hint_shown);
    EXPECT_EQ(e.group_titles[0], "Partition 0 (Online)");
    EXPECT_EQ(e.group_titles[2], "Partition 2 (Deleted/Empty)");
    ASSERT_EQ(e.choices.size(), 2u);
    EXPECT_EQ(e.choices[1].text, "Extended Partition at sector 2000");

    // Setting entry 2 bootable clears entry 0's flag, so at most one entry stays bootable.
    EXPECT_TRUE(editor_set_bootable(e, 2, true));
    EXPECT_FALSE(e.fields[static_cast<size_t>(editor_field_index(e, "Partition 0 Bootable"))].checked);
    set("Partition 2 Starting Sector", "6000");
    set("partition 2 length", "100");
    set("Partition 2 File System", "7");
    env.ui.answer(Answer::yes);
    env.ui.answer(Answer::yes);
    EXPECT_TRUE(editor_apply(*s, e, false, pages()).written);
    std::vector<uint8_t> after = disk();
    // 0x80 is the active boot indicator.
    EXPECT_EQ(mbr_entry_boot_indicator(after.data(), 0), 0);
    EXPECT_EQ(mbr_entry_boot_indicator(after.data(), 2), 0x80);
    EXPECT_EQ(mbr_entry_start(after.data(), 2), 6000u);
    EXPECT_EQ(mbr_entry_count(after.data(), 2), 100u);
    EXPECT_EQ(mbr_entry_type(after.data(), 2), 7);
    // Entry 2 was empty, so each of its fields is logged as changed from 0. The flag removal is
    // logged before the flag set.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "", "Disk editor changes saved to sector 0 of Disk 0 ",
                               "Partition bootable flag removed", "Partition bootable flag set",
                               "Starting sector changed from 0 to 6000", "Total sectors changed from 0 to 100",
                               "File system type changed from 0 to 7", "Changes written to the disk"}));

    // The same sector opens as a boot sector by itself, as a table through its item.
    e.sector = 2000;
    // Opened by itself, sector 2000 fills as a FAT boot sector because of its 0xEB. Choosing item
    // 1 reopens the same sector as a partition table.
    editor_fill(*s, e, EditorFillMode::automatic);
    EXPECT_EQ(e.mode, EditorMode::fat);
    editor_choose_sector(*s, e, 1);
    EXPECT_EQ(e.mode, EditorMode::partition_table);
    EXPECT_EQ(text("Partition 0 Starting Sector"), "63");
    set("Partition 0 File System", "11");
    env.ui.answer(Answer::yes);
    env.ui.answer(Answer::yes);
    EXPECT_TRUE(editor_apply(*s, e, false, pages()).written);
    // The table entry lives in sector 2000, at byte offset 2000 * 512.
    EXPECT_EQ(mbr_entry_type(disk().data() + 2000 * 512, 0), 11);
    EXPECT_EQ(log_lines().back(), "Changes written to the disk");
    EXPECT_EQ(log_lines()[log_lines().size() - 2], "File system type changed from 6 to 11");

    // Nonsense is refused here as well.
    after = disk();
    env.ui.messages.clear();
    set("Partition 1 Starting Sector", "12x");
    // "12x" is refused with one message, and 4294967296 below is one past the 32-bit maximum.
    EXPECT_FALSE(editor_apply(*s, e, false, pages()).started);
    EXPECT_EQ(env.ui.texts(),
              (std::vector<std::string>{"Partition 1 Starting Sector value is not a valid number.  Please enter a "
                                        "whole number in this field."}));
    set("Partition 1 Starting Sector", "4294967296");
    EXPECT_FALSE(editor_apply(*s, e, false, pages()).started);
    // Neither refused value reached the disk.
    EXPECT_EQ(disk(), after);
}

TEST_F(EditorTest, ZeroSectorClearsFourSectorsAndLogsOneLine) {
    SyntheticDisk d(64);
    // Sectors 10 through 14 are filled with 0xAA. Sector 14 lies past the four sectors zeroed and
    // must keep its bytes.
    for (uint32_t n = 10; n < 15; ++n) std::fill(d.sector(n), d.sector(n) + 512, 0xAA);
    open(d.bytes, false);
    ASSERT_TRUE(editor_start(*s, e, 0));
    e.sector = 10;
    editor_fill(*s, e, EditorFillMode::automatic);
    set("Partition 0 Length", "77");  // pending edits do not matter to Zero Sector
    env.ui.answer(Answer::yes);
    env.ui.answer(Answer::yes);
    // true selects Zero Sector. The two answers go to its confirmation and to the rollback-off
    // question.
    EXPECT_TRUE(editor_apply(*s, e, true, pages()).written);
    EXPECT_EQ(env.ui.messages[0].text,
              "Disk 0 : You are about to destroy all information stored on this sector.\r\nAre you sure you want "
              "to proceed?\r\n\r\nThis writes sectors 10 to 13 of Disk 0.");
    const std::vector<uint8_t> after = disk();
    // 4 * 512 = 2048 bytes turn from 0xAA to zero.
    EXPECT_EQ(differing(d.bytes, after).size(), 4u * 512);
    EXPECT_EQ(after[14 * 512], 0xAA);
    // The fields are read again from the zeroed sector, so the pending "77" edit is gone.
    EXPECT_EQ(text("Partition 0 Length"), "0") << "refilled after zeroing";
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"", "Disk editor changes saved to sector 10 of Disk 0 ",
                                                     "Disk Sector 10 has been set to zero",
                                                     "Changes written to the disk"}));
}

TEST_F(EditorTest, FailedWriteIsReportedAndKeepsItsAfterImage) {
    SyntheticDisk d(64);
    d.mbr_entry(0, 0, 0x06, 63, 1000);
    open(d.bytes, true);
    // Writes go to a FaultDisk copy of the image that refuses them, through the session's opener.
    auto fault = FaultDisk::from_file(image);
    fault->fail_writes = true;
    s->machine.opener = fault_opener({{image, fault}});
    ASSERT_TRUE(editor_start(*s, e, 0));
    set("Partition 0 File System", "7");
    // One answer is enough: rollback is on, so only the confirmation is asked.
    env.ui.answer(Answer::yes);
    const EditorApplyOutcome out = editor_apply(*s, e, false, pages());
    EXPECT_TRUE(out.started);
    EXPECT_FALSE(out.written);
    ASSERT_FALSE(env.ui.messages.empty());
    EXPECT_EQ(env.ui.messages.back().text, "An error occured when applying changes to the disk.");
    EXPECT_EQ(env.ui.messages.back().caption, "Update Failed");
    // The failed write leaves the entry's type at 6.
    EXPECT_EQ(mbr_entry_type(fault->bytes.data(), 0), 6);
    for (const std::string& line : log_lines()) EXPECT_NE(line, "Changes written to the disk");

    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    ASSERT_EQ(f.pairs.size(), 1u);
    // 2048 bytes are the four sectors of the after image the rollback file keeps.
    std::vector<uint8_t> meant(2048);
    ASSERT_TRUE(rollback_read_at(f, f.pairs[0].after_data, meant.data(), meant.size()));
    // The rollback file still holds the intended after image with type 7, even though the disk was
    // never written.
    EXPECT_EQ(mbr_entry_type(meant.data(), 0), 7);
}

TEST_F(EditorTest, WarningAndNoDeviceAndDeclines) {
    SyntheticDisk d(64);
    open(d.bytes, true);
    // Answering No to the warning keeps the editor closed.
    env.ui.answer(Answer::no);
    EXPECT_FALSE(editor_open(*s, e));
    EXPECT_EQ(env.ui.messages[0].caption, "Warning");
    EXPECT_EQ(env.ui.messages[0].check_text, "Do not show this again");
    EXPECT_EQ(env.ui.messages[0].text,
              "WARNING! Incorrect use of the Editor can cause data loss. If you are not familiar with disk file "
              "system structures then it is recommended that you do not use this function.\r\n\r\nAre you sure "
              "you want to continue?");
    // Yes with the check box ticked stores no_editor_warning, so the next open asks nothing.
    env.ui.answer(Answer::yes, true);
    EXPECT_TRUE(editor_open(*s, e));
    EXPECT_TRUE(s->settings.load() & no_editor_warning);
    env.ui.messages.clear();
    EXPECT_TRUE(editor_open(*s, e));
    EXPECT_TRUE(env.ui.messages.empty()) << "the warning is switched off";

    // A declined confirmation or a cancelled wizard writes nothing and logs nothing.
    set("Partition 3 File System", "6");
    env.ui.answer(Answer::no);
    EXPECT_FALSE(editor_apply(*s, e, false, pages()).started);
    // The confirmation is accepted here, but the wizard is cancelled at its selection page.
    env.ui.answer(Answer::yes);
    WizardPages cancel = pages();
    cancel.selection = [](Session&, RollbackSelection&) { return WizardResult::cancel; };
    EXPECT_FALSE(editor_apply(*s, e, false, cancel).started);
    EXPECT_EQ(disk(), d.bytes);
    // Nothing was logged after "Logging Started".
    EXPECT_TRUE(log_lines().empty());
}

// The editor names the sector it edits on the drive it opened, and where that lies on the disk.
TEST_F(EditorTest, LocationNamesTheSectorTheDriveAndItsPlaceOnTheDisk) {
    make_fat_disk(image);
    // A 4 MB FAT12 file system from sector 0 with no partition table, given to the session as a
    // second drive.
    const std::string volume = env.file("whole.vol");
    make_sparse_file(volume, 4ull << 20);
    make_fs_at(volume, 0, 8192, "fat12");
    s = env.session({{image, false, false}, {volume, true, false}});
    struct Case {
        std::string drive_text;
        uint32_t sector;
        uint32_t count;
        std::string expected;
    };
    // Sector 2048 of Disk 0 is where C: starts. Sector 6 of C: is 2048 + 6 = 2054 on the disk, and
    // four sectors from there end at 2057. D: has no disk to name.
    const std::vector<Case> cases = {
        {"Disk 0 (24.00 MB)", 2048, 1, "sector 2048 of Disk 0 (the start of C:)"},
        {"Disk 0 (24.00 MB)", 2048, 4, "sectors 2048 to 2051 of Disk 0 (the start of C:)"},
        {"Disk 0 (24.00 MB)", 0, 4, "sectors 0 to 3 of Disk 0"},
        {"C:\\ (20.00 MB)", 0, 1, "sector 0 of C: (sector 2048 of Disk 0)"},
        {"C:\\ (20.00 MB)", 6, 4, "sectors 6 to 9 of C: (sectors 2054 to 2057 of Disk 0)"},
        {"D:\\ (4.00 MB)", 0, 1, "sector 0 of D:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drive_text);
        s->main.selected_drive_text = c.drive_text;
        ASSERT_TRUE(editor_start(*s, e, 0));
        e.sector = c.sector;
        EXPECT_EQ(editor_location_text(*s, e, c.count), c.expected);
        editor_close(e);
    }
}
