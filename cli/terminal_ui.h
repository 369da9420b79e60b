#pragma once
// The person at a terminal: messages go to standard error, questions are answered by --yes or
// --no, or at a prompt; with no terminal and no answer given, a question is answered No. Once
// SIGINT, SIGTERM or SIGHUP came (also while a prompt waits), every question is answered No.
#include <functional>
#include <optional>
#include <string>

#include "ui/ui.h"

namespace halvora::cli {

enum class Preset { none, yes, no };

struct TerminalUi final : Ui {
    Preset preset = Preset::none;
    // The file a save or open dialog answers with (the command's FILE argument).
    std::optional<std::string> file_answer;
    bool quiet_status = false;
    // --quiet: a message that only informs (a file saved, a log cleared) is not printed.
    bool quiet_information = false;
    // Why a preset answer was given, printed beside it; "--yes" or "--no" when empty.
    std::string preset_reason;
    // --yes answers a "try again?" question Yes this many times, each after a pause, and then
    // No: nobody is there to see that the drive will not come back.
    static constexpr int kAutomaticRetries = 3;
    static constexpr int kRetryPauseMs = 1000;
    // Names what a "try again?" question is about (the drive and its path), for the line that
    // gives up on it.
    std::function<std::string()> retry_subject;
    // --yes gave up on a "try again?" question.
    bool gave_up = false;

    Reply ask(const Message& m) override;
    Reply ask_retry(const Message& m, int retries) override;
    std::optional<std::string> save_file(const FileDialog& d) override;
    std::optional<std::string> open_file(const FileDialog& d) override;
    void status_show(const std::string& text) override;
    void status_close() override;
};

// Windows-1252 bytes as UTF-8, CR LF as LF, for the terminal.
std::string terminal_text(const std::string& cp1252);

}  // namespace halvora::cli
