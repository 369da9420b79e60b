/*
 * Tests the event log. Enabling it loads the previous run's log file from the temp folder, then
 * adds an empty stamped line and a stamped "Logging Started" line. Each `log_append` stamps its
 * text with the clock's time, grows the buffer in `kLogGrowth` steps and writes the line to the
 * file at once. The tests also cover disabling, clearing and save-as with their dialogs, and
 * oversized or foreign files at the log's name. Further tests cover a full disk, a killed process,
 * concurrent appends, and a log lock left free while the UI waits for a person.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "report/event_log.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

namespace fs = std::filesystem;
using test::TestEnv;

// Both strings assume the `TestEnv` clock's starting time. A stamp is the month name, the day, a
// zero-padded time and " - ".
const std::string kStarted = "March 7, 09:05:03 - Logging Started\r\n";
const std::string kStamp = "March 7, 09:05:03 - ";

// Reads in binary so CRLF is kept; a missing file yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Overwrites the file in binary mode with exactly `text`.
void spill(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct EventLogTest : ::testing::Test {
    TestEnv env;
    std::unique_ptr<Session> s = env.session();
    std::string log_path() const { return log_file_path(*s); }
};

TEST_F(EventLogTest, FirstRunIsOneStampedLine) {
    // The log lives in the session's temp folder under a fixed name.
    EXPECT_EQ(log_path(), env.paths.temp_dir + "/Halvora.log");
    log_enable(*s);
    EXPECT_TRUE(log_is_on(*s));
    EXPECT_EQ(log_text(*s), kStarted);
    // A first run, with nothing loaded, starts with a single growth step of capacity.
    EXPECT_EQ(s->log.capacity, kLogGrowth);
    EXPECT_EQ(slurp(log_path()), kStarted) << "the line is in the file as soon as it is logged";
    EXPECT_TRUE(env.ui.messages.empty());
}

TEST_F(EventLogTest, TextIsCarriedToTheNextRun) {
    log_enable(*s);
    log_append(*s, "Boot Sector Analysis Selected\r\n");
    log_write_file(*s);
    const std::string first = log_text(*s);
    EXPECT_EQ(slurp(log_path()), first);

    env.clock.now = {2026, 3, 8, 10, 0, 0, 0};
    auto next = env.session();
    log_enable(*next);
    // The second run loads the first run's text, then separates the runs with a stamp followed
    // only by CRLF, then logs "Logging Started" with the new time.
    EXPECT_EQ(log_text(*next), first + "March 8, 10:00:00 - \r\n" +
                                   "March 8, 10:00:00 - Logging Started\r\n");
    // Capacity is the loaded size plus one growth step.
    EXPECT_EQ(next->log.capacity, first.size() + kLogGrowth);
}

// The month number picks a full month name, and hours, minutes and seconds are padded to two
// digits. The 999 milliseconds in the third case leave no trace in the stamp.
TEST_F(EventLogTest, StampNamesTheMonthAndPadsTheTime) {
    struct Case {
        LocalTime at;
        const char* stamp;
    };
    const Case cases[] = {
        {{2026, 5, 3, 8, 7, 6, 0}, "May 3, 08:07:06 - "},
        {{2026, 1, 1, 0, 0, 0, 0}, "January 1, 00:00:00 - "},
        {{2026, 9, 30, 12, 30, 5, 999}, "September 30, 12:30:05 - "},
        {{2026, 12, 31, 23, 59, 59, 0}, "December 31, 23:59:59 - "},
    };
    log_enable(*s);
    std::string expected = kStarted;
    for (const auto& c : cases) {
        env.clock.now = c.at;
        log_append(*s, "Scan Completed\r\n");
        expected += std::string(c.stamp) + "Scan Completed\r\n";
    }
    EXPECT_EQ(log_text(*s), expected);
}

// Text of 260 characters or more is dropped, leaving the stamp alone without even a CRLF; 259
// characters are kept. A zero inside a `std::string` cuts the text there, so "ab\0cd" logs "ab".
// Empty text also leaves just the stamp.
TEST_F(EventLogTest, OverlongTextLeavesTheStampAlone) {
    struct Case {
        const char* name;
        std::string text;
        bool as_string;
        std::string line;
    };
    const std::string t259(259, 'x'), t260(260, 'y');
    const Case cases[] = {
        {"259 characters", t259, false, t259},
        {"260 characters", t260, false, ""},
        {"1000 characters", std::string(1000, 'z'), false, ""},
        {"259 as std::string", t259, true, t259},
        {"260 as std::string", t260, true, ""},
        {"zero inside a std::string", std::string("ab\0cd", 5), true, "ab"},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Disable, delete the file and enable again, so each case starts from a first run holding
        // only `kStarted`.
        log_disable(*s);
        fs::remove(log_path());  // each case from a first run
        log_enable(*s);
        if (c.as_string)
            log_append(*s, c.text);
        else
            log_append(*s, c.text.c_str());
        EXPECT_EQ(log_text(*s), kStarted + kStamp + c.line);
    }
}

// About 90 bytes per line over 400 lines. Capacity must stay put or rise by exactly one growth
// step per append, and the whole run takes exactly two steps, ending at three times `kLogGrowth`.
TEST_F(EventLogTest, GrowthKeepsEveryEarlierLine) {
    log_enable(*s);
    std::string expected = kStarted;
    uint32_t last_capacity = s->log.capacity;
    int steps = 0;
    for (int i = 0; i < 400; ++i) {
        std::string text = "Sector " + std::to_string(i) + std::string(60, '.') + "PASS\r\n";
        log_append(*s, text);
        expected += kStamp + text;
        uint32_t cap = s->log.capacity;
        ASSERT_TRUE(cap == last_capacity || cap == last_capacity + kLogGrowth) << i;
        // Length stays strictly below capacity, which leaves room for the terminating zero checked
        // after the loop.
        ASSERT_LT(s->log.length, cap) << "room for the terminating zero";
        steps += cap != last_capacity;
        last_capacity = cap;
    }
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(s->log.capacity, 3 * kLogGrowth);
    EXPECT_EQ(log_text(*s), expected);
    EXPECT_EQ(s->log.block[s->log.length], '\0');
}

TEST_F(EventLogTest, DisabledLogHoldsNothingAndReloadsTheFile) {
    log_enable(*s);
    log_append(*s, "A\r\n");
    log_write_file(*s);
    log_append(*s, "B\r\n");  // in the file at once, so the disable loses nothing
    const std::string written = slurp(log_path());
    EXPECT_EQ(written, log_text(*s));

    // Disabling empties the text and sets length to zero; later appends are dropped without any
    // message.
    log_disable(*s);
    EXPECT_FALSE(log_is_on(*s));
    log_append(*s, "C\r\n");
    EXPECT_EQ(log_text(*s), "");
    EXPECT_EQ(s->log.length, 0u);
    EXPECT_TRUE(env.ui.messages.empty());

    log_enable(*s);
    // Re-enabling reloads the file rather than keeping memory: the saved text, a separator and a
    // new "Logging Started" line.
    EXPECT_EQ(log_text(*s), written + kStamp + "\r\n" + kStarted);

    log_disable(*s);
    // Writing while logging is off truncates the file to empty but does not delete it.
    log_write_file(*s);
    EXPECT_TRUE(fs::exists(log_path()));
    EXPECT_EQ(fs::file_size(log_path()), 0u) << "the file is left empty while logging is off";
}

// Answering No leaves both the in-memory text and the file exactly as they were.
TEST_F(EventLogTest, ClearAskedNoChangesNothing) {
    log_enable(*s);
    log_write_file(*s);
    env.ui.answer(Answer::no);
    log_clear(*s);
    ASSERT_EQ(env.ui.messages.size(), 1u);
    const Message& q = env.ui.messages[0];
    EXPECT_EQ(q.text, "Are you sure you want to CLEAR the event log?");
    EXPECT_EQ(q.caption, "Warning");
    EXPECT_EQ(q.icon, Icon::warning);
    EXPECT_EQ(q.buttons, Buttons::yes_no);
    EXPECT_EQ(log_text(*s), kStarted);
    EXPECT_EQ(slurp(log_path()), kStarted);
}

// Yes deletes the file but keeps logging on, with empty text and one growth step of capacity. A
// save-as then writes an empty file. The next append starts the log file with just that line; no
// "Logging Started" line is added.
TEST_F(EventLogTest, ClearDeletesTheFileAndSaveThenWritesAnEmptyFile) {
    log_enable(*s);
    log_write_file(*s);
    env.ui.answer(Answer::yes);
    log_clear(*s);
    EXPECT_FALSE(fs::exists(log_path()));
    EXPECT_TRUE(log_is_on(*s));
    EXPECT_EQ(log_text(*s), "");
    EXPECT_EQ(s->log.capacity, kLogGrowth);
    ASSERT_EQ(env.ui.messages.size(), 2u);
    EXPECT_EQ(env.ui.messages[1].text, "Event log cleared successfully.");
    EXPECT_EQ(env.ui.messages[1].caption, "Event Log");
    EXPECT_EQ(env.ui.messages[1].icon, Icon::information);

    const std::string out = env.file("saved.txt");
    env.ui.file_choices.push_back(out);
    log_save_as(*s);
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
    EXPECT_EQ(env.ui.messages.back().text, "Log file created successfully.");

    log_append(*s, "Rollback Started\r\n");
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), kStamp + "Rollback Started\r\n");
}

// With logging off, clear still asks and reports success, but leaves the existing file untouched.
TEST_F(EventLogTest, ClearWhileOffTouchesNoFile) {
    spill(log_path(), "old run\r\n");
    env.ui.answer(Answer::yes);
    log_clear(*s);
    EXPECT_EQ(slurp(log_path()), "old run\r\n");
    EXPECT_EQ(env.ui.texts(), (std::vector<std::string>{
                                  "Are you sure you want to CLEAR the event log?",
                                  "Event log cleared successfully."}));
}

TEST_F(EventLogTest, SaveAsWritesTheTextWithTheDialogsFields) {
    log_enable(*s);
    log_append(*s, "Scan Cancelled\r\n");
    const std::string out = env.file("Event_log.txt");
    env.ui.file_choices.push_back(out);
    log_save_as(*s);

    ASSERT_EQ(env.ui.file_dialogs.size(), 1u);
    const FileDialog& d = env.ui.file_dialogs[0];
    EXPECT_EQ(d.title, "Please select the directory to save the event log to");
    EXPECT_EQ(d.proposed_name, "Event_log.txt");
    EXPECT_EQ(d.default_extension, "txt");
    // An empty `initial_folder` leaves the starting folder to the dialog.
    EXPECT_EQ(d.initial_folder, "");
    ASSERT_EQ(d.filters.size(), 2u);
    EXPECT_EQ(d.filters[0].name, "Text Files");
    EXPECT_EQ(d.filters[0].pattern, "*.txt");
    EXPECT_EQ(d.filters[1].name, "All Files");
    EXPECT_EQ(d.filters[1].pattern, "*.*");

    // The saved file holds exactly the in-memory text.
    EXPECT_EQ(slurp(out), log_text(*s));
    ASSERT_EQ(env.ui.messages.size(), 1u);
    EXPECT_EQ(env.ui.messages[0].text, "Log file created successfully.");
    EXPECT_EQ(env.ui.messages[0].caption, "Log file created");
    EXPECT_EQ(env.ui.messages[0].icon, Icon::information);
}

// A cancelled dialog writes nothing and shows no message.
TEST_F(EventLogTest, SaveAsCancelledDoesNothing) {
    log_enable(*s);
    env.ui.file_choices.push_back(std::nullopt);
    log_save_as(*s);
    EXPECT_TRUE(env.ui.messages.empty());
}

// Unlike the CSV export's question, this one breaks its two sentences with CRLF.
TEST_F(EventLogTest, SaveAsOverAnExistingFileAsksFirst) {
    log_enable(*s);
    const std::string out = env.file("old.txt");
    const std::string question =
        "The file " + out + " already exists.\r\nDo you want to replace the existing file?";
    for (Answer a : {Answer::no, Answer::yes}) {
        SCOPED_TRACE(a == Answer::yes ? "yes" : "no");
        // Each pass restores "keep me" and clears messages, so No is checked against an untouched
        // file.
        spill(out, "keep me");
        env.ui.messages.clear();
        env.ui.file_choices.push_back(out);
        env.ui.answer(a);
        log_save_as(*s);
        ASSERT_GE(env.ui.messages.size(), 1u);
        EXPECT_EQ(env.ui.messages[0].text, question);
        EXPECT_EQ(env.ui.messages[0].caption, "File already exists");
        EXPECT_EQ(env.ui.messages[0].icon, Icon::warning);
        EXPECT_EQ(env.ui.messages[0].buttons, Buttons::yes_no);
        if (a == Answer::no) {
            EXPECT_EQ(env.ui.messages.size(), 1u);
            EXPECT_EQ(slurp(out), "keep me");
        } else {
            EXPECT_EQ(env.ui.messages.back().text, "Log file created successfully.");
            // Yes replaces the file with the log text, which here is only `kStarted`.
            EXPECT_EQ(slurp(out), kStarted);
        }
    }
}

const char kScannedDriveQuestion[] =
    "Warning! The path you chose is located on the last drive scanned.\r\n"
    "To prevent the data from being overwritten, it is recommended that\r\n"
    "the log data be saved to another drive, partition, USB device etc.\r\n"
    "Are you sure you wish to proceed?";

// A path counts as being on the last scanned drive when it starts with that letter, in either
// case, or when it lies where the volume with that letter is mounted. E is mounted on /proc, so a
// path under mnt is not on E, and 0 means no drive has been scanned yet.
TEST_F(EventLogTest, SaveAsOntoTheLastScannedDriveAsksFirst) {
    // The volume with letter D is mounted at mnt, a folder of the scratch file system.
    const std::string mnt = env.file("mnt");
    fs::create_directories(mnt);
    MachineVolume d;
    d.letter = 'D';
    d.mounted_on = mnt;
    s->machine.volumes.push_back(d);
    MachineVolume e;
    e.letter = 'E';
    e.mounted_on = "/proc";  // a file system of its own
    s->machine.volumes.push_back(e);
    log_enable(*s);

    struct Case {
        const char* name;
        char last_scanned;
        std::string path;
        Answer answer;     // to the question, when asked
        bool asked;
        bool written;
    };
    const Case cases[] = {
        {"letter path, answered No", 'C', "c:\\Event_log.txt", Answer::no, true, false},
        {"letter path of another drive", 'C', "D:/nonexistent/Event_log.txt", Answer::no, false,
         false},
        {"mounted volume, answered No", 'D', mnt + "/a.txt", Answer::no, true, false},
        {"mounted volume, answered Yes", 'd', mnt + "/b.txt", Answer::yes, true, true},
        {"volume mounted elsewhere", 'E', mnt + "/c.txt", Answer::no, false, true},
        {"no drive scanned yet", 0, mnt + "/d.txt", Answer::no, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        // Zero means no drive has been scanned yet.
        s->main.last_scanned_letter = c.last_scanned;
        env.ui.file_choices.push_back(c.path);
        // An answer is scripted only for the cases that expect the question.
        if (c.asked) env.ui.answer(c.answer);
        log_save_as(*s);
        ASSERT_FALSE(env.ui.messages.empty());
        const Message& first = env.ui.messages[0];
        if (c.asked) {
            EXPECT_EQ(first.text, kScannedDriveQuestion);
            EXPECT_EQ(first.caption, "Warning! The file will be written onto the scanned drive.");
            EXPECT_EQ(first.icon, Icon::warning);
            EXPECT_EQ(first.buttons, Buttons::yes_no);
        } else {
            EXPECT_NE(first.text, kScannedDriveQuestion);
        }
        // The file exists only when no No answer stopped the save and its folder exists;
        // D:/nonexistent is never created.
        EXPECT_EQ(fs::exists(c.path), c.written);
        if (c.written) {
            EXPECT_EQ(env.ui.messages.back().text, "Log file created successfully.");
        }
        // After a No, the question is the only message shown.
        if (!c.written && c.asked) {
            EXPECT_EQ(env.ui.messages.size(), 1u);
        }
    }
}

// Logging off rejects the save before any dialog with "No log information exists". A missing
// folder fails when the file is created. /dev/full is refused as a device. Every failure is an
// OK-only warning.
TEST_F(EventLogTest, SaveAsFailuresAreReported) {
    struct Case {
        const char* name;
        bool logging_on;
        std::string path;
        const char* text;
        const char* caption;
    };
    const Case cases[] = {
        {"logging off", false, "", "No log information exists", "Save Aborted"},
        {"missing folder", true, env.file("missing/Event_log.txt"),
         "Unable to create output file.", "File Error"},
        {"a device", true, "/dev/full",
         "The file /dev/full is a device or a pipe, not a file.\r\nPlease select another "
         "location for the file.",
         "File Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.ui.messages.clear();
        env.ui.file_dialogs.clear();
        // Starts each case from off and enables only where the case wants logging on.
        log_disable(*s);
        if (c.logging_on) log_enable(*s);
        // No path is queued for the logging-off case, where no dialog opens.
        if (!c.path.empty()) env.ui.file_choices.push_back(c.path);
        log_save_as(*s);
        EXPECT_EQ(env.ui.file_dialogs.size(), c.logging_on ? 1u : 0u);
        ASSERT_FALSE(env.ui.messages.empty());
        const Message& m = env.ui.messages.back();
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.caption, c.caption);
        EXPECT_EQ(m.icon, Icon::warning);
        EXPECT_EQ(m.buttons, Buttons::ok);
    }
}

// An empty file still gets the separator line. With nothing loaded, capacity stays at one step.
TEST_F(EventLogTest, EmptyLogFileStillSeparatesTheRuns) {
    spill(log_path(), "");
    log_enable(*s);
    EXPECT_EQ(log_text(*s), kStamp + "\r\n" + kStarted);
    EXPECT_EQ(s->log.capacity, kLogGrowth);
}

// A log larger than `kLogLoadLimit` is not loaded. It is renamed to ".old", replacing the older
// file there, and the run starts a new log holding only its own lines.
TEST_F(EventLogTest, OversizedLogFileIsMovedAside) {
    const std::string old = log_path() + ".old";
    spill(old, "an older one");
    // Made sparse, the file passes the limit by 1 MiB without using that much disk.
    test::make_sparse_file(log_path(), kLogLoadLimit + (1u << 20));
    struct stat big {};
    ASSERT_EQ(::stat(log_path().c_str(), &big), 0);
    log_enable(*s);
    EXPECT_EQ(log_text(*s), kStarted);
    EXPECT_EQ(s->log.capacity, kLogGrowth);
    EXPECT_EQ(fs::file_size(old), kLogLoadLimit + (1u << 20));
    // Renamed, not copied: the old file is the same file under its new name.
    struct stat moved {};
    ASSERT_EQ(::stat(old.c_str(), &moved), 0);
    // The same inode shows the file was renamed, not copied.
    EXPECT_EQ(moved.st_ino, big.st_ino);
    EXPECT_EQ(slurp(log_path()), kStarted) << "the run's lines start a new file";
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), kStarted);
}

// A file of exactly `kLogLoadLimit` bytes is loaded. Length is the limit plus the separator (stamp
// and CRLF) plus `kStarted`, and capacity is the limit plus one step.
TEST_F(EventLogTest, LogFileAtTheLimitIsStillLoaded) {
    test::make_sparse_file(log_path(), kLogLoadLimit);
    log_enable(*s);
    EXPECT_EQ(s->log.length, kLogLoadLimit + kStamp.size() + 2 + kStarted.size());
    EXPECT_EQ(s->log.capacity, kLogLoadLimit + kLogGrowth);
    EXPECT_TRUE(fs::exists(log_path()));
}

// For a symlink, a folder or a FIFO at the log's name, the run reads none of it and never writes
// into the link's target. A link is replaced by a real log file, while a folder is left in place.
TEST_F(EventLogTest, ForeignThingAtTheLogsNameIsNeitherReadNorWrittenThrough) {
    const std::string target = env.file("elsewhere.txt");
    enum Kind { link, folder, fifo };
    for (Kind k : {link, folder, fifo}) {
        SCOPED_TRACE(k == link ? "link" : k == folder ? "folder" : "fifo");
        // Clears whatever the previous kind left at the log's name.
        fs::remove_all(log_path());
        spill(target, "not a log\r\n");
        if (k == link) fs::create_symlink(target, log_path());
        if (k == folder) fs::create_directory(log_path());
        if (k == fifo) {
            ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
        }

        // A new session per kind, so each enable is a fresh run.
        auto run = env.session();
        log_enable(*run);
        EXPECT_EQ(log_text(*run), kStarted);
        log_append(*run, "Scan Started\r\n");
        log_write_file(*run);
        EXPECT_EQ(slurp(target), "not a log\r\n");
        if (k == link) {
            // The link is replaced by the log itself, so the next run still finds its text.
            EXPECT_FALSE(fs::is_symlink(log_path()));
            EXPECT_EQ(slurp(log_path()), log_text(*run));
        }
        if (k == folder) {
            EXPECT_TRUE(fs::is_directory(log_path()));
        }
    }
}

TEST_F(EventLogTest, WriteFileMakesAMissingFolder) {
    // Removing the temp folder forces `log_write_file` to create it again.
    fs::remove_all(env.paths.temp_dir);
    log_enable(*s);
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), kStarted);
}

// Each line is in the file as soon as it is logged: a run killed between two lines keeps every
// line before the kill, and the next run carries them on.
TEST_F(EventLogTest, AKilledRunKeepsEveryLineLoggedBeforeIt) {
    spill(log_path(), "an earlier run\r\n");
    // The forked child is killed with SIGKILL, so no exit path or destructor runs. Its lines can
    // only reach the file through the writes each append makes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto run = env.session();
        log_enable(*run);
        log_append(*run, "Boot Sector Analysis Selected\r\n");
        log_append(*run, "Scan Started\r\n");
        ::raise(SIGKILL);
        log_append(*run, "Scan Completed\r\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms the child really died from SIGKILL, so nothing after the raise ran.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const std::string logged = "an earlier run\r\n" + kStamp + "\r\n" + kStarted + kStamp +
                               "Boot Sector Analysis Selected\r\n" + kStamp + "Scan Started\r\n";
    EXPECT_EQ(slurp(log_path()), logged);

    // The parent's session loads what the killed run left and carries it on.
    log_enable(*s);
    EXPECT_EQ(log_text(*s), logged + kStamp + "\r\n" + kStarted);
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), log_text(*s));
}

// A log file that cannot take a line (a full disk) keeps the lines it had, never a line cut
// short; the exit writes the whole text beside it and renames it over the old one.
TEST_F(EventLogTest, ALineTheDiskCannotTakeIsWrittenWholeAtExit) {
    log_enable(*s);
    log_append(*s, "Scan Started\r\n");
    const std::string kept = slurp(log_path());
    ASSERT_EQ(kept, log_text(*s));
    {
        // Caps the file size at ten bytes past the current file while in scope, so neither of the
        // next two lines fits.
        test::FileSizeLimit full(kept.size() + 10);
        log_append(*s, "Diagnostic check 4 at sector 0 PASS - Partition Table\r\n");
        log_append(*s, "Scan Completed\r\n");
        EXPECT_EQ(slurp(log_path()), kept) << "no part of the line that did not fit";
        log_write_file(*s);
        EXPECT_EQ(slurp(log_path()), kept) << "the old file stays when the whole cannot be written";
    }
    // Once the limit is lifted, the file still holds only the lines it had before.
    EXPECT_EQ(fs::file_size(log_path()), kept.size());
    // Without the limit, the exit write replaces the file with the whole text.
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), log_text(*s));
    // Written whole, the file takes the next lines as they come again.
    log_append(*s, "Repair Process Started\r\n");
    EXPECT_EQ(slurp(log_path()), log_text(*s));
    // Only the log file remains in the temp folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(env.paths.temp_dir)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left beside the log";
}

// The exit leaves a file that the appends kept up to date where it is; one that was replaced
// meanwhile (another run cleared it) is written again whole.
TEST_F(EventLogTest, ExitKeepsAnUpToDateFileAndRewritesAReplacedOne) {
    log_enable(*s);
    log_append(*s, "Scan Started\r\n");
    struct stat before {}, after {};
    ASSERT_EQ(::stat(log_path().c_str(), &before), 0);
    log_write_file(*s);
    ASSERT_EQ(::stat(log_path().c_str(), &after), 0);
    // An unchanged inode shows the up-to-date file was left in place, not rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(slurp(log_path()), log_text(*s));

    // Deleting the file stands for another run clearing it; the exit write then creates it again
    // whole.
    ASSERT_EQ(::unlink(log_path().c_str()), 0);
    log_write_file(*s);
    EXPECT_EQ(slurp(log_path()), log_text(*s));
}

// A run that only shows the log reads it and writes nothing to it.
TEST_F(EventLogTest, AReadOnlyRunLeavesTheFileAsItWas) {
    spill(log_path(), "an earlier run\r\n");
    // Set before enabling, so the run loads the file but never writes to it.
    s->log.file_read_only = true;
    log_enable(*s);
    log_append(*s, "Scan Started\r\n");
    log_write_file(*s);
    EXPECT_EQ(log_text(*s), "an earlier run\r\n" + kStamp + "\r\n" + kStarted + kStamp + "Scan Started\r\n");
    EXPECT_EQ(slurp(log_path()), "an earlier run\r\n");
}

// Four threads append 2000 lines each. Each text "worker t PASS\r\n" is 15 characters, so the
// total size and the per-line counts show that no line was lost, torn or mixed with another.
TEST_F(EventLogTest, ConcurrentAppendsAllLand) {
    log_enable(*s);
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            const std::string text = "worker " + std::to_string(t) + " PASS\r\n";
            for (int i = 0; i < kLines; ++i) log_append(*s, text);
        });
    for (auto& w : workers) w.join();
    const std::string text = log_text(*s);
    EXPECT_EQ(text.size(), kStarted.size() + kThreads * kLines * (kStamp.size() + 15));
    for (int t = 0; t < kThreads; ++t) {
        const std::string line = kStamp + "worker " + std::to_string(t) + " PASS\r\n";
        size_t count = 0;
        // Searches again from one character past each match, counting every whole stamped line.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, size_t{kLines});
    }
}

// Answers Yes to everything and notes whether the log's lock was free whenever it was asked.
struct LockProbeUi final : Ui {
    // Set after the session is built, since the session is constructed with this UI.
    Session* s = nullptr;
    std::string out;
    int calls = 0;
    bool lock_was_held = false;
    // A failed `try_lock` means the log lock was held while a person was being asked; the flag
    // records it and `probe` returns false.
    bool probe() {
        ++calls;
        if (!s->log.lock.try_lock()) return !(lock_was_held = true);
        s->log.lock.unlock();
        return true;
    }
    // Logs from inside the question, but only when the lock is free, so a held lock is recorded
    // instead of waited on.
    Reply ask(const Message&) override {
        // Another thread logging while the box is open must not wait for it to close.
        if (probe()) log_append(*s, "from a message box\r\n");
        return {Answer::yes, false};
    }
    // Probes during the dialog, then returns the prepared file, which already exists and so
    // triggers the replace question.
    std::optional<std::string> save_file(const FileDialog&) override {
        probe();
        return out;
    }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};

TEST(EventLogLock, NotHeldWhileAPersonIsAsked) {
    TestEnv env;
    LockProbeUi ui;
    // Builds the session directly on `LockProbeUi`, so every question and dialog goes through
    // `probe`.
    Seams seams{&ui, &env.clock, &env.random, &env.shell};
    Session s(seams, env.paths, Machine{});
    ui.s = &s;
    ui.out = env.file("probe.txt");
    // An existing empty file makes save-as ask before replacing it.
    spill(ui.out, "");
    log_enable(s);
    log_clear(s);
    log_save_as(s);
    EXPECT_EQ(ui.calls, 5);  // clear: question, done; save: dialog, replace?, done
    EXPECT_FALSE(ui.lock_was_held);
}

}  // namespace
}  // namespace halvora
