/*
 * Drives rollback_command against a disk image, with most cases first recording changes through
 * record_changes, which alters the image and writes the rollback file, and then answering the
 * questions the rollback asks. RollbackApplyTest builds a Session over the image with a scripted
 * UI, clock, random source and StubShell, and keeps the original bytes so a full rollback can be
 * checked byte for byte. When a case needs failing writes or a hook between writes, use_fault_disk
 * swaps the session's opener for one that serves a FaultDisk from memory through HookedBackend.
 * The cases cover undo order, status and log wording, refusals before anything is written, cut
 * rollback files, stops in mid-run, write-guard limits, and the kernel re-read and restart offer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "repair/interrupt.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_support.h"
#include "repair/write_guard.h"
#include "structures/layout.h"
#include "support/fault_disk.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Every line the rollback adds to the log starts with this stamp, so expected logs are built by
// putting it in front of each line.
constexpr const char* kStamp = "March 7, 09:05:03 - ";
constexpr const char* kDriveText = "Disk 0 (24.00 MB)";
// The question asked before any change is written back; its caption is Confirm.
constexpr const char* kCommit =
    "Disk 0 : You are about to commit these changes to the disk.\r\nAre you sure you want to proceed?";
constexpr const char* kInvalid =
    "The file you have selected does not appear to be a valid rollback file or is corrupt";

// Joins lines into the expected log text with kStamp in front of each; the lines carry their own
// line ends.
std::string stamped(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += kStamp + l;
    return out;
}

// Calls a hook after every write that reaches the back-end.
struct HookedBackend final : Backend {
    // The wrapped back-end; every call is forwarded to it unchanged.
    std::unique_ptr<Backend> inner;
    // Shared with the fixture, so a hook assigned through the fixture's pointer after the opener
    // is built still reaches every back-end opened later; an empty function is skipped.
    std::shared_ptr<std::function<void()>> after_write;
    int64_t read_at(uint64_t o, std::span<uint8_t> out) override { return inner->read_at(o, out); }
    int64_t write_at(uint64_t o, std::span<const uint8_t> in) override {
        // The inner write runs first, so the write the hook reacts to has already landed, and its
        // result is returned whatever the hook then changes, such as setting fail_writes for the
        // next write.
        const int64_t n = inner->write_at(o, in);
        if (*after_write) (*after_write)();
        return n;
    }
    std::optional<uint64_t> size_bytes() override { return inner->size_bytes(); }
    std::optional<Geometry> geometry() override { return inner->geometry(); }
    int lock() override { return inner->lock(); }
    void unlock() override { inner->unlock(); }
    std::string write_refusal() override { return inner->write_refusal(); }
    bool writable() const override { return inner->writable(); }
};

// Keeps re-read and restart requests in calls, in order; the other shell actions just report
// success.
struct StubShell final : Shell {
    bool reread_ok = true;
    // Restart reports failure by default, so a rollback that needs a restart still reports
    // restart_needed after the user accepts it.
    bool restart_ok = false;
    std::vector<std::string> calls;
    bool open_url(const std::string&) override { return true; }
    bool open_mail(const std::string&) override { return true; }
    bool open_folder(const std::string&) override { return true; }
    bool run_fsck(const std::string&) override { return true; }
    bool reread_partition_table(const std::string& p) override {
        calls.push_back("reread " + p);
        return reread_ok;
    }
    bool restart() override {
        calls.push_back("restart");
        return restart_ok;
    }
};

struct RollbackApplyTest : ::testing::Test {
    TestEnv env;
    StubShell shell;
    std::string image = env.file("disk.img");
    std::string rbk;
    // The image before any recording; a complete rollback must give these bytes back.
    std::vector<uint8_t> original;
    std::shared_ptr<FaultDisk> fault;  // the disk, when a test needs it to fail
    // Allocated up front, so use_fault_disk can capture it and a test can assign *after_write
    // later.
    std::shared_ptr<std::function<void()>> after_write = std::make_shared<std::function<void()>>();
    std::unique_ptr<Session> s;

    void SetUp() override {
        make_rollback_disk(image);
        original = read_file_bytes(image);
        Seams seams{&env.ui, &env.clock, &env.random, &shell};
        s = std::make_unique<Session>(seams, env.paths, machine_probe({{image, false, false}}, true));
        // The default path for drive 0 is the name the file dialog later proposes; its folders
        // must exist before record_changes writes the file there.
        rbk = rollback_default_path(*s, 0);
        ASSERT_TRUE(rollback_make_folders(rbk));
        s->main.selected_drive_text = kDriveText;
    }

    // Serves the disk from memory from now on, with every write passing the hook.
    void use_fault_disk(std::shared_ptr<FaultDisk> disk) {
        fault = std::move(disk);
        // Serves the image path from the FaultDisk's memory, so later writes change fault->bytes
        // and not the file.
        auto inner = fault_opener({{image, fault}});
        auto hook = after_write;
        // Wraps each opened back-end in HookedBackend; a failed open returns null and is passed
        // through unwrapped.
        s->machine.opener = [inner, hook](const DeviceLocation& w, OpenMode m, int* e) -> std::unique_ptr<Backend> {
            auto b = inner(w, m, e);
            if (!b) return b;
            auto h = std::make_unique<HookedBackend>();
            h->inner = std::move(b);
            h->after_write = hook;
            return h;
        };
    }

    // Reads from the fault disk when one is in use, since the image file is then no longer
    // written.
    std::vector<uint8_t> disk_bytes() const { return fault ? fault->bytes : read_file_bytes(image); }
    std::vector<uint8_t> sector(uint32_t n) const {
        const auto b = disk_bytes();
        return {b.begin() + n * 512, b.begin() + (n + 1) * 512};
    }

    void record(const std::vector<RecordedChange>& changes, uint8_t drive_id = 0) {
        // Writes the changes to the disk and to the rollback file under the given drive id before
        // logging is enabled for the rollback itself.
        record_changes(*s, "Disk 0", rbk, drive_id, changes);
        log_enable(*s);
    }

    RollbackOutcome run(std::vector<Answer> answers, const RollbackPages& pages = {}) {
        // The rollback asks for its file through the file dialog, which takes this queued choice;
        // answers are consumed in the order the questions come.
        env.ui.file_choices.push_back(rbk);
        for (Answer a : answers) env.ui.answer(a);
        RollbackOutcome out = rollback_command(*s, pages);
        // A leftover answer means the rollback stopped before a question the case expected.
        EXPECT_TRUE(env.ui.replies.empty()) << "a question was not asked";
        // The running flag must be cleared on every way out, refusals and stops included.
        EXPECT_FALSE(s->main.operation_running.load());
        return out;
    }

    // The log after the last "Logging Started" (the cases before it are in the file it loads).
    std::string log_added() const {
        const std::string text = log_text(*s);
        const size_t at = text.rfind("Logging Started\r\n");
        // 17 is the length of "Logging Started\r\n"; with no such line the whole log is returned.
        return at == std::string::npos ? text : text.substr(at + 17);
    }
};

}  // namespace

TEST_F(RollbackApplyTest, GivesBackTheImageByteForByte) {
    // Two changes hit sector 2100, so undoing must run newest first: 2100 goes back from C to B,
    // then from B to its original A, and the expected log lists the changes in that reverse order.
    record({{0, 1, 6, [](uint8_t* b) { b[446] = 0x80; }},
            {kRollbackFatStart, 4, kRollbackTagEditor, fill_with(0xB2, 2048)},
            {2100, 1, kRollbackTagRestore, fill_with(0xC3)},
            {2100, 1, 45, fill_with(0xD4)}});  // the same sector again: A to B to C
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(read_file_bytes(image), original);
    const std::vector<uint8_t> file_before = read_file_bytes(rbk);

    const RollbackOutcome out = run({Answer::yes});

    EXPECT_EQ(read_file_bytes(image), original);
    EXPECT_EQ(read_file_bytes(rbk), file_before) << "the rollback file is never changed";
    EXPECT_EQ(env.ui.texts(), std::vector<std::string>{kCommit});
    EXPECT_EQ(env.ui.messages[0].caption, "Confirm");
    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    const FileDialog& d = env.ui.file_dialogs[0];
    EXPECT_EQ(d.title, "Please select the Rollback file location");
    EXPECT_EQ(d.proposed_name, env.paths.desktop_dir + "/RollBack Files/RollBack_0.RBK");
    EXPECT_EQ(d.default_extension, "RBK");
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].name, "Rollback Files");
    EXPECT_EQ(d.filters[0].pattern, "*.RBK");
    // Each change gets its own line; a disk editor change is announced by a selection line before
    // its own, and having one picks the final status wording.
    EXPECT_EQ(log_added(), stamped({"\r\n", "Rollback process started on Disk 0 \r\n",
                                    "Repair for error 45 at sector 2100 rolled back\r\n",
                                    "Deleted partition recovery at sector 2100 rolled back.\r\n",
                                    "Disk Editor changes selected for Rollback\r\n",
                                    "User disk edit at sector 2048 rolled back.\r\n",
                                    "Repair for error 6 at sector 0 rolled back\r\n",
                                    "Disk editor changes successfully Rolled Back\r\n"}));
    EXPECT_TRUE(out.started && out.completed);
    EXPECT_EQ(out.applied, 4);
    EXPECT_EQ(out.status_text, "Disk editor changes successfully Rolled Back");
    // An image file: nobody needs telling, so there is neither a re-read nor a restart offer.
    EXPECT_FALSE(out.restart_needed);
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(RollbackApplyTest, StatusCountsTheRepairsRolledBack) {
    // The status says Repair for exactly one and Repairs otherwise, zero included.
    const std::pair<int, const char*> cases[] = {
        {0, "0 Repairs Successfully Rolled Back"},
        {1, "1 Repair Successfully Rolled Back"},
        {3, "3 Repairs Successfully Rolled Back"},
    };
    for (auto [n, status] : cases) {
        SCOPED_TRACE(n);
        std::vector<RecordedChange> changes;
        for (int i = 0; i < n; ++i) changes.push_back({static_cast<uint32_t>(3000 + i), 1, 52, fill_with(0x11)});
        record(changes);
        const RollbackOutcome out = run({Answer::yes});
        EXPECT_EQ(out.status_text, status);
        EXPECT_EQ(out.applied, n);
        EXPECT_TRUE(out.completed);
        const std::string log = log_text(*s);
        // The status is also the log's last line: its text and \r\n at the very end.
        EXPECT_EQ(log.substr(log.size() - out.status_text.size() - 2), out.status_text + "\r\n");
        // Each round undoes everything, so the next round records again from the original image.
        EXPECT_EQ(read_file_bytes(image), original);
    }
}

TEST_F(RollbackApplyTest, FileOfAnotherDriveAsksTwice) {
    const std::string tail =
        "\r\nIf an incorrect rollback file is used the data can be lost!\r\nAre you sure you want to proceed?\r\n";
    const std::string other_disk = "This rollback file appears to be for Disk 1, not the currently selected disk." + tail;
    const std::string other_drive = "The rollback file you have selected does not appear to be for this drive!" + tail;
    const std::string ignore =
        "You have chosen to ignore the warning and proceed with the drive roll back.\r\nClick YES to "
        "confirm the drive roll back. Click NO to abort the drive roll back.\r\n";
    struct Case {
        uint8_t drive_id;
        std::vector<Answer> answers;
        std::vector<std::string> asked;
        bool applied;
    };
    // Drive id 1 gets the text naming Disk 1; 'D' gets the text for a file not meant for this
    // drive. A No at the first question or at the ignore question stops with nothing written;
    // three Yes answers reach the commit question and the rollback runs.
    const Case cases[] = {
        {1, {Answer::no}, {other_disk}, false},
        {'D', {Answer::yes, Answer::no}, {other_drive, ignore}, false},
        {1, {Answer::yes, Answer::yes, Answer::yes}, {other_disk, ignore, kCommit}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked[0] + std::to_string(c.answers.size()));
        env.ui.messages.clear();
        record({{2100, 1, 45, fill_with(0x99)}}, c.drive_id);
        const std::vector<uint8_t> changed = read_file_bytes(image);
        const RollbackOutcome out = run(c.answers);
        EXPECT_EQ(env.ui.texts(), c.asked);
        EXPECT_EQ(env.ui.messages[0].caption, "Invalid rollback file");
        EXPECT_EQ(env.ui.messages[0].icon, Icon::error);
        EXPECT_EQ(env.ui.messages[0].buttons, Buttons::yes_no);
        if (c.asked.size() > 1) {
            EXPECT_EQ(env.ui.messages[1].caption, "Confirm");
        }
        EXPECT_EQ(out.completed, c.applied);
        // Without a rollback the image keeps the recorded change.
        EXPECT_EQ(read_file_bytes(image), c.applied ? original : changed);
        if (!c.applied) {
            // A refused file adds nothing to the log.
            EXPECT_EQ(log_added(), "");
        }
        // Resets the image, since the next case records onto it again.
        write_file_bytes(image, original);
    }
}

TEST_F(RollbackApplyTest, DiskChangedSinceAsksBeforeWriting) {
    for (const Answer answer : {Answer::no, Answer::yes}) {
        SCOPED_TRACE(answer == Answer::no ? "No" : "Yes");
        env.ui.messages.clear();
        // Each round starts from the original, as the No round leaves the changed bytes on the
        // image.
        write_file_bytes(image, original);
        record({{2100, 1, 45, fill_with(0x21)}, {2200, 1, 52, fill_with(0x22)}});
        // Something else wrote to the sector of the last change since.
        std::vector<uint8_t> bytes = read_file_bytes(image);
        // Four bytes at offset 100 of sector 2200 no longer match what was recorded there.
        std::fill_n(bytes.begin() + 2200 * 512 + 100, 4, 0xEE);
        write_file_bytes(image, bytes);

        // The first Yes answers the commit question, the second the mismatch warning.
        const RollbackOutcome out = run({Answer::yes, answer});

        ASSERT_EQ(env.ui.messages.size(), 2u);
        EXPECT_EQ(env.ui.messages[1].text,
                  "The data on the disk does not match the changes performed. Are you still sure you "
                  "want to perform the rollback?");
        EXPECT_EQ(env.ui.messages[1].caption, "Warning");
        EXPECT_EQ(env.ui.messages[1].icon, Icon::warning);
        if (answer == Answer::no) {
            EXPECT_EQ(read_file_bytes(image), bytes) << "nothing was written";
            // Sector 2200, the newest change, is taken first, so its line is logged before the
            // mismatch stops the run with nothing applied.
            EXPECT_EQ(log_added(), stamped({"\r\n", "Rollback process started on Disk 0 \r\n",
                                            "Repair for error 52 at sector 2200 rolled back\r\n",
                                            "0 Repairs Successfully Rolled Back\r\n"}));
            EXPECT_FALSE(out.completed);
        } else {
            EXPECT_EQ(read_file_bytes(image), original);
            EXPECT_TRUE(out.completed);
            EXPECT_EQ(out.applied, 2);
        }
    }
}

TEST_F(RollbackApplyTest, DamagedOrMissingFileChangesNothing) {
    record({{2100, 1, 45, fill_with(0x31)}, {2101, 1, 45, fill_with(0x32)}});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> changed = read_file_bytes(image);
    const std::vector<uint8_t> good = read_file_bytes(rbk);
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string text, caption;
    };
    // The offsets below take the file as 517 bytes ahead of records of 528 bytes each, a 16-byte
    // header plus one sector, before- and after-images in turn, with the sector count at offset 8
    // of a header.
    const Case cases[] = {
        // More sectors than any writer stores at once (64 sectors, running past the end, read
        // as a before-image the run was cut inside).
        {"count past the end", [&] {
             auto b = good;
             b[517 + 2 * 528 + 8] = 0x41;  // the second before-image claims 65 sectors
             write_file_bytes(rbk, b);
         }, kInvalid, "File Error"},
        {"images of different counts", [&] {
             auto b = good;
             b[517 + 528 + 8] = 0x02;  // the first after-image claims 2 sectors
             write_file_bytes(rbk, b);
         }, kInvalid, "File Error"},
        {"foreign", [&] { write_file_bytes(rbk, std::vector<uint8_t>(4096, 'x')); }, kInvalid, "File Error"},
        {"unreadable", [&] { std::filesystem::remove(rbk); std::filesystem::create_directory(rbk); },
         "Unable to open rollback file!", "File Error"},
        {"missing", [&] { std::filesystem::remove(rbk); },
         "Rollback file does not exist. Please try again.", "File not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        // remove_all, not remove, because the unreadable case leaves a directory at the rollback
        // path.
        std::filesystem::remove_all(rbk);
        write_file_bytes(rbk, good);
        c.damage();
        // No answers are queued: each damage is reported before any question, in a single warning.
        const RollbackOutcome out = run({});
        ASSERT_EQ(env.ui.messages.size(), 1u);
        EXPECT_EQ(env.ui.messages[0].text, c.text);
        EXPECT_EQ(env.ui.messages[0].caption, c.caption);
        EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
        EXPECT_FALSE(out.started);
        // Neither the image nor the log is changed.
        EXPECT_EQ(read_file_bytes(image), changed);
        EXPECT_EQ(log_added(), "");
    }
}

// A run stopped between a write and its after-image (killed, disk full) leaves a last pair
// without it: that pair is undone from its before-image without the comparison, whether or not
// its write reached the disk; a cut record header, or a record cut inside its before-image,
// after the last pair is what a run leaves that stopped before its next change: ignored.
TEST_F(RollbackApplyTest, RunStoppedBeforeItsLastAfterImageIsUndoneWhole) {
    struct Case {
        const char* name;
        uint64_t cut_back;       // bytes cut from the end of the finished file
        size_t tail;             // bytes of a record header left after it
        bool write_landed;       // the last change reached the disk
        size_t zeros = 0;        // zero bytes after what is left
        size_t next_record = 0;  // bytes of a third change's before-image record after it
    };
    // A cut of 528 drops the whole last after-image, 200 leaves part of its data, and 519 leaves 9
    // of its 16 header bytes. tail adds 11 bytes of 0x07, fewer than a header; zeros adds 2048
    // zero bytes where the after-image was; next_record 116 is a full header and 100 of a third
    // record's 512 data bytes.
    const Case cases[] = {
        {"after-image missing", 528, 0, true},
        {"after-image cut in its data", 200, 0, true},
        {"after-image header cut", 528 - 9, 0, true},
        {"stopped before the write", 528, 0, false},
        {"a record header begun after the last pair", 0, 11, true},
        {"zeros in the after-image's place", 528, 0, true, 2048},
        // The before-image goes to the file before the disk is touched: the third change was
        // never made, and the file ends before it.
        {"the next change's before-image cut", 0, 0, true, 0, 16 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        write_file_bytes(image, original);
        record({{2100, 1, 45, fill_with(0x31)}, {2101, 1, 45, fill_with(0x32)}});
        ASSERT_FALSE(HasFatalFailure());
        std::vector<uint8_t> file = read_file_bytes(rbk);
        // Trims first, then pads with 0x07, then with zeros, each case setting only the amounts it
        // needs.
        file.resize(file.size() - c.cut_back);
        file.resize(file.size() + c.tail, 0x07);
        file.resize(file.size() + c.zeros, 0x00);
        if (c.next_record != 0) {
            // Sector 2102 as it is, under a record header as the writers make it.
            std::vector<uint8_t> record = {0x36, 0x08, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 45, 0, 0, 0};
            record.insert(record.end(), original.begin() + 2102 * 512, original.begin() + 2103 * 512);
            // Only the first next_record bytes of the 528-byte record are appended.
            file.insert(file.end(), record.begin(), record.begin() + static_cast<long>(c.next_record));
        }
        write_file_bytes(rbk, file);
        // Puts sector 2101 back to its original bytes, as if the last change never reached the
        // disk; its before-image then matches what is there.
        if (!c.write_landed) {
            std::vector<uint8_t> b = read_file_bytes(image);
            std::copy(original.begin() + 2101 * 512, original.begin() + 2102 * 512, b.begin() + 2101 * 512);
            write_file_bytes(image, b);
        }

        const RollbackOutcome out = run({Answer::yes});

        // A last pair without an after-image is undone without the comparison, so only the commit
        // question is asked even when the write did not land.
        EXPECT_EQ(env.ui.texts(), std::vector<std::string>{kCommit}) << "no mismatch question";
        EXPECT_EQ(out.applied, 2);
        EXPECT_EQ(out.status_text, "2 Repairs Successfully Rolled Back");
        EXPECT_EQ(read_file_bytes(image), original);
    }
}

// A change made at the start of a partition whose boot sector became a copy of another
// partition's goes back to that partition only, whatever letter its record carries.
TEST_F(RollbackApplyTest, ChangeAtACopiedBootSectorGoesBackToItsOwnPartition) {
    make_twin_boot_disk(image);
    const std::vector<uint8_t> twins = read_file_bytes(image);
    const std::vector<uint8_t> first_boot = read_sectors(image, kTwinFirst, 1);
    // The second partition's own boot sector, before the first one's was copied over it.
    std::vector<uint8_t> own(first_boot);
    own[39] ^= 0xFF;  // another serial number
    // The image with the second partition's own boot sector in place: the state before the copy.
    std::vector<uint8_t> b = twins;
    std::copy(own.begin(), own.end(), b.begin() + kTwinSecond * 512);
    write_file_bytes(image, b);
    const std::vector<uint8_t> before_copy = b;
    // A new session, so the probe and layout see the modified image.
    s = std::make_unique<Session>(Seams{&env.ui, &env.clock, &env.random, &shell}, env.paths,
                                  machine_probe({{image, false, false}}, true));
    s->main.selected_drive_text = kDriveText;
    // The change: the copy of the first boot sector put over the second one.
    record({{kTwinSecond, 1, 45, [&first_boot](uint8_t* x) { std::copy(first_boot.begin(), first_boot.end(), x); }}});
    ASSERT_FALSE(HasFatalFailure());
    // Recording puts the copy back, so the image is the twin layout again, both partitions
    // starting with the same boot sector.
    ASSERT_EQ(read_file_bytes(image), twins);

    // The second partition is given its own 'D' and then 'C', the first partition's letter; either
    // way the change must land only at kTwinSecond.
    for (const char letter : {'D', 'C'}) {
        SCOPED_TRACE(letter);
        // Each round starts from the twin image and rebuilds the layout, since the rollback
        // rewrites the image.
        write_file_bytes(image, twins);
        ASSERT_TRUE(layout_build(*s, "Disk 0", true));
        ASSERT_EQ(s->partitions.size(), 3u);
        EXPECT_EQ(s->partitions[1].drive_letter, 'C');
        EXPECT_EQ(s->partitions[2].drive_letter, 'D');
        s->partitions[2].drive_letter = static_cast<uint8_t>(letter);

        const RollbackOutcome out = run({Answer::yes});

        EXPECT_EQ(out.applied, 1);
        EXPECT_EQ(read_file_bytes(image), before_copy);
    }
}

TEST_F(RollbackApplyTest, StopsCleanlyAfterTheChangeInHand) {
    struct Case {
        const char* name;
        std::function<void()> after_first_write;
        std::string text, caption, log_line;
    };
    const std::string failed =
        "Sector 2200 of the drive could not be written. The rollback has been stopped; the changes "
        "not yet rolled back are still on the drive.";
    const std::string interrupted =
        "The rollback was interrupted after 1 of 3 changes. The changes not yet rolled back are "
        "still on the drive.";
    // Changes are undone newest first, so 2300 is written first and the hook fires right after it:
    // either later writes fail, or an interrupt is requested before 2200 is taken.
    const Case cases[] = {
        {"write failure", [this] { fault->fail_writes = true; }, failed, "Error",
         "Repair for error 45 at sector 2200 rolled back\r\n"},
        {"interrupt", [] { interrupt_requested = true; }, interrupted, "Warning", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        interrupt_requested = false;
        *after_write = nullptr;
        // The hook was emptied just above, so the writes made while recording pass unhooked; the
        // case's hook is assigned only after recording.
        use_fault_disk(FaultDisk::from_file(image));
        record({{2100, 1, 45, fill_with(0x41)}, {2200, 1, 45, fill_with(0x42)}, {2300, 1, 45, fill_with(0x43)}});
        *after_write = c.after_first_write;

        const RollbackOutcome out = run({Answer::yes});
        // Reset again so the flag does not carry into the next case or test.
        interrupt_requested = false;

        EXPECT_EQ(env.ui.texts(), (std::vector<std::string>{kCommit, c.text}));
        EXPECT_EQ(env.ui.messages[1].caption, c.caption);
        // Only 2300 is back; 2200 and 2100 still hold the recorded fill.
        EXPECT_EQ(sector(2300), std::vector<uint8_t>(original.begin() + 2300 * 512, original.begin() + 2301 * 512));
        EXPECT_EQ(sector(2200), std::vector<uint8_t>(512, 0x42));
        EXPECT_EQ(sector(2100), std::vector<uint8_t>(512, 0x41));
        // A failed write still logs the 2200 line before the failure text, while an interrupt
        // stops before it; both end with the failure text and a count of one.
        EXPECT_EQ(log_added(), stamped({"\r\n", "Rollback process started on Disk 0 \r\n",
                                        "Repair for error 45 at sector 2300 rolled back\r\n"}) +
                                   (c.log_line.empty() ? "" : kStamp + c.log_line) +
                                   stamped({c.text + "\r\n", "1 Repair Successfully Rolled Back\r\n"}));
        EXPECT_FALSE(out.completed);
        EXPECT_EQ(out.applied, 1);
        EXPECT_FALSE(out.restart_needed);
    }
}

TEST_F(RollbackApplyTest, WriteGuardRules) {
    // 200 sectors here, so the GPT area is sectors 0 to 33 and 167 to 199, the last 33.
    auto disk = FaultDisk::of_size(200);
    use_fault_disk(disk);
    const std::string gpt_head =
        "Sector 0 of this disk lies in its GUID partition table area (the first 34 and the last 33 "
        "sectors). Writing there would damage the partition table, so it is refused.";
    auto area = [](const std::string& what) {
        return what + " of this disk lies in its GUID partition table area (the first 34 and the "
                      "last 33 sectors). Writing there would damage the partition table, so it is refused.";
    };
    enum Kind { plain, protective, efi_only };
    struct Case {
        Kind kind;
        uint32_t transfer_unit, sector, count;
        std::string refusal;
    };
    // Sectors 34 and 166 are the first and last outside the area; 164 to 167 is refused as a range
    // because its last sector lies in it.
    const Case cases[] = {
        {plain, 1, 0, 1, ""},
        {protective, 1, 0, 1, gpt_head},
        {protective, 1, 33, 1, area("Sector 33")},
        {protective, 1, 34, 1, ""},
        {protective, 1, 166, 1, ""},
        {protective, 1, 167, 1, area("Sector 167")},
        {protective, 1, 164, 4,
         "Sectors 164 to 167 of this disk lie in its GUID partition table area (the first 34 and the "
         "last 33 sectors). Writing there would damage the partition table, so it is refused."},
        {efi_only, 1, 10, 1, area("Sector 10")},
        {plain, 8, 100, 8,
         "This drive has logical sectors of 4096 bytes. Changes are made in sectors of 512 bytes, "
         "which would corrupt it, so nothing is written to this drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.sector);
        // Clears sectors 0 and 1 so the last case's type byte and EFI signature do not carry over.
        std::fill(disk->bytes.begin(), disk->bytes.begin() + 1024, 0);
        // The boot signature makes sector 0 an MBR, whose first entry's type byte is set next.
        disk->bytes[510] = 0x55, disk->bytes[511] = 0xAA;
        // 0xEE marks a protective MBR; 0x0C is an ordinary entry type.
        disk->bytes[446 + 4] = c.kind == protective ? 0xEE : 0x0C;
        // With an ordinary MBR, the EFI PART signature in sector 1 alone still puts the disk under
        // the GPT rule.
        if (c.kind == efi_only) std::memcpy(disk->bytes.data() + 512, "EFI PART", 8);
        ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
        // Set after opening; a transfer unit of 8 sectors is the 4096-byte case.
        s->device.transfer_unit = c.transfer_unit;
        EXPECT_EQ(write_guard(*s, c.sector, c.count), c.refusal);
    }
    // A volume is never a GPT disk, whatever its first sector looks like.
    disk->bytes[446 + 4] = 0xEE;
    // The identity now names a volume letter, so the same 0xEE type no longer yields a GPT area.
    s->device.identity = DriveId{false, 'C', 0};
    s->device.transfer_unit = 1;
    EXPECT_EQ(write_guard(*s, 0, 1), "");
}

TEST_F(RollbackApplyTest, RefusedDrivesAreNotWritten) {
    struct Case {
        const char* name;
        std::function<void(FaultDisk&)> make;
        uint32_t sector;
        std::string text;
    };
    const Case cases[] = {
        {"GPT area", [](FaultDisk& d) { d.bytes[446 + 4] = 0xEE; }, 20,
         "Sector 20 of this disk lies in its GUID partition table area (the first 34 and the last 33 "
         "sectors). Writing there would damage the partition table, so it is refused."},
        {"4096-byte sectors", [](FaultDisk& d) { d.min_transfer_sectors = 8; }, 3000,
         "This drive has logical sectors of 4096 bytes. Changes are made in sectors of 512 bytes, "
         "which would corrupt it, so nothing is written to this drive."},
        {"mounted", [](FaultDisk& d) { d.write_refusal = "/dev/sdz is mounted on /mnt."; }, 3000,
         "/dev/sdz is mounted on /mnt. Unmount it before changing the drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        use_fault_disk(FaultDisk::from_file(image));
        record({{c.sector, 1, 45, fill_with(0x51)}});
        // The refusal is set up only after recording, so the changes were written but rolling them
        // back is refused.
        c.make(*fault);
        const std::vector<uint8_t> changed = fault->bytes;
        // Writes so far; the rollback must add none.
        const int writes = fault->writes;

        // No answers: the refusal comes before the commit question.
        const RollbackOutcome out = run({});

        EXPECT_EQ(env.ui.texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(env.ui.messages[0].caption, "Error");
        EXPECT_FALSE(out.started);
        EXPECT_EQ(fault->bytes, changed);
        EXPECT_EQ(fault->writes, writes);
        EXPECT_EQ(log_added(), "");
    }
}

TEST_F(RollbackApplyTest, ChangeAtAVolumeStartIsWrittenThroughTheVolume) {
    ASSERT_TRUE(layout_build(*s, "Disk 0", true));
    ASSERT_GE(s->partitions.size(), 2u);
    ASSERT_EQ(s->partitions[1].start, kRollbackFatStart);
    ASSERT_EQ(s->partitions[1].drive_letter, 'C');
    // Sets the 16-bit little-endian field at offset 11 of C:'s first sector to 1024 (0 + 4 × 256).
    record({{kRollbackFatStart, 1, 32, [](uint8_t* b) { b[11] = 0, b[12] = 4; }}});
    const std::vector<uint8_t> changed = read_file_bytes(image);

    // The volume C: is served from a file of its own here, so the write shows where it went.
    const std::string volume = env.file("volume.img");
    // The volume file holds 8 sectors copied from the changed image, from C:'s first sector on.
    write_file_bytes(volume, std::vector<uint8_t>(changed.begin() + kRollbackFatStart * 512,
                                                  changed.begin() + (kRollbackFatStart + 8) * 512));
    MachineVolume* c = nullptr;
    for (auto& v : s->machine.volumes)
        if (v.letter == 'C') c = &v;
    ASSERT_TRUE(c);
    // Volume C: is opened from the volume file from now on.
    c->where = DeviceLocation{volume, 0, std::nullopt};

    const RollbackOutcome out = run({Answer::yes});

    EXPECT_EQ(out.applied, 1);
    EXPECT_EQ(read_file_bytes(image), changed) << "the disk device was not written";
    const std::vector<uint8_t> v = read_file_bytes(volume);
    // Sector 0 of the volume file is C:'s original first sector again.
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 512, original.begin() + kRollbackFatStart * 512));
}

TEST_F(RollbackApplyTest, KernelIsToldBeforeARestartIsOffered) {
    const std::string offer =
        "Drive roll back is complete. Some changes require a system restart before the drive is "
        "restored to its previous state. Would you like to shutdown and restart the computer now?";
    struct Case {
        const char* name;
        bool reread_ok, may_restart;
        std::vector<Answer> answers;
        std::vector<std::string> calls;
        bool restart_needed;
    };
    // A successful re-read is enough and no restart is offered; when it fails, the offer follows
    // the commit question only if the pages allow a restart, and restart_needed stays set whether
    // the offer is declined, accepted with the stub's restart failing, or never made.
    const Case cases[] = {
        {"re-read is enough", true, true, {Answer::yes}, {"reread " + image}, false},
        {"restart accepted", false, true, {Answer::yes, Answer::yes}, {"reread " + image, "restart"}, true},
        {"restart declined", false, true, {Answer::yes, Answer::no}, {"reread " + image}, true},
        {"command line", false, false, {Answer::yes}, {"reread " + image}, true},
    };
    // Served as if it were a block device of the kernel's.
    s->machine.disks[0].kernel_name = "sdz";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        shell.calls.clear();
        shell.reread_ok = c.reread_ok;
        record({{0, 1, 6, [](uint8_t* b) { b[446] = 0x80; }}});
        RollbackPages pages;
        pages.may_restart = c.may_restart;
        const RollbackOutcome out = run(c.answers, pages);
        EXPECT_EQ(shell.calls, c.calls);
        // The restart offer is the only second question, so two queued answers mean it was
        // expected.
        const bool offered = c.answers.size() == 2;
        ASSERT_EQ(env.ui.messages.size(), offered ? 2u : 1u);
        if (offered) {
            EXPECT_EQ(env.ui.messages[1].text, offer);
            EXPECT_EQ(env.ui.messages[1].caption, "Rollback Complete");
            EXPECT_EQ(env.ui.messages[1].icon, Icon::information);
        }
        // The stub's restart fails, so a restart is still needed after a Yes.
        EXPECT_EQ(out.restart_needed, c.restart_needed);
        EXPECT_EQ(read_file_bytes(image), original);
    }
}
