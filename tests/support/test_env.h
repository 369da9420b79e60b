#pragma once
// What every test stands on: a scripted person, a fixed clock, a shell that only records, a
// private scratch folder, and a fresh session over attached images with no probing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/session.h"

namespace halvora::test {

// Answers questions from a queue and records every message. A message with only an OK button
// is answered OK without taking from the queue; any other message with an empty queue fails
// the test.
struct ScriptedUi final : Ui {
    std::deque<Reply> replies;
    std::deque<std::optional<std::string>> file_choices;
    std::vector<Message> messages;
    std::vector<FileDialog> file_dialogs;
    std::vector<std::string> status_texts;  // every status_show, in order
    bool status_open = false;
    // The retry count of every "try again?" question, in order (each is in messages too).
    std::vector<int> retry_counts;

    void answer(Answer a, bool checked = false) { replies.push_back({a, checked}); }
    Reply ask(const Message& m) override;
    Reply ask_retry(const Message& m, int retries) override;
    std::optional<std::string> save_file(const FileDialog& d) override;
    std::optional<std::string> open_file(const FileDialog& d) override;
    void status_show(const std::string& text) override;
    void status_close() override;
    // The texts of the recorded messages, in order.
    std::vector<std::string> texts() const;
};

// A file system that fills up part way, for as long as this lives: files of this process stop
// growing at `bytes` (RLIMIT_FSIZE, with SIGXFSZ ignored, so a write falls short or fails
// with EFBIG as on a full disk).
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

struct FixedClock final : Clock {
    LocalTime now{2026, 3, 7, 9, 5, 3, 0};
    uint64_t ticks = 1000;
    int offset_minutes = 60;
    LocalTime local_now() override { return now; }
    uint64_t ticks_ms() override { return ticks; }
    int utc_offset_minutes() override { return offset_minutes; }
};

struct RecordingShell final : Shell {
    std::vector<std::string> calls;
    bool open_url(const std::string& url) override;
    bool open_mail(const std::string& address) override;
    bool open_folder(const std::string& path) override;
    bool run_fsck(const std::string& device_path) override;
    bool reread_partition_table(const std::string& device_path) override;
    bool restart() override;
};

// A fresh scratch folder per test, under the build tree, removed afterwards.
std::string scratch_dir();

struct ToolRun;

struct TestEnv {
    ScriptedUi ui;
    FixedClock clock;
    SeededRandom random{12345};
    RecordingShell shell;
    std::string dir;  // scratch folder of this test
    Paths paths;      // temp, desktop and config folders inside dir

    TestEnv();
    ~TestEnv();
    // A session over the given attachments, never probing the machine.
    std::unique_ptr<Session> session(const std::vector<Attachment>& attachments = {});
    std::string file(const std::string& name) const;
    // Runs the halvora command over the attached disk image, never probing the machine, with
    // its settings and event log in this test's folder.
    ToolRun run_cli(const std::string& image, std::vector<std::string> args) const;
    // The same with variables ("NAME=value") added to its environment.
    ToolRun run_cli(const std::string& image, std::vector<std::string> args,
                    const std::vector<std::string>& environment) const;
    // The command line of such a run, for a ToolProcess.
    std::vector<std::string> cli_argv(const std::string& image, std::vector<std::string> args) const;
    // The event log file those runs write.
    std::string cli_log() const;
};

}  // namespace halvora::test
