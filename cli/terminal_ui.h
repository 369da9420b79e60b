#pragma once
// The person at a terminal: messages go to standard error, questions are answered by --yes or
// --no, or at a prompt; with no terminal and no answer given, a question is answered No.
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
    // Why a preset answer was given, printed beside it; "--yes" or "--no" when empty.
    std::string preset_reason;

    Reply ask(const Message& m) override;
    std::optional<std::string> save_file(const FileDialog& d) override;
    std::optional<std::string> open_file(const FileDialog& d) override;
    void status_show(const std::string& text) override;
    void status_close() override;
};

// Windows-1252 bytes as UTF-8, CR LF as LF, for the terminal.
std::string terminal_text(const std::string& cp1252);

}  // namespace halvora::cli
