#pragma once
// The one port through which the engine talks to a person. Core never draws and never prints:
// every message box, question, file choice and status window goes through here with the
// system's exact text, caption, icon and buttons.
#include <optional>
#include <string>
#include <vector>

namespace halvora {

enum class Icon { none, information, warning, error, question };
enum class Buttons { ok, ok_cancel, yes_no, yes_no_cancel, retry_cancel };
enum class Answer { ok, cancel, yes, no, retry };

struct Message {
    std::string text;     // Windows-1252 bytes, CR LF line breaks
    std::string caption;
    Icon icon = Icon::information;
    Buttons buttons = Buttons::ok;
    std::string check_text;  // a "Do not show this again" box when not empty
    Answer default_answer = Answer::ok;
    // What lies behind a failure, for the person who needs to act on it (the file's path and
    // the system's reason); the command line prints it after the text. Empty for most.
    std::string detail = {};
};

struct Reply {
    Answer answer = Answer::ok;
    bool checked = false;  // state of the check box, when the message has one
};

struct FileFilter {
    std::string name;     // "Text Files"
    std::string pattern;  // "*.txt"
};

struct FileDialog {
    std::string title;
    std::string proposed_name;
    std::string default_extension;
    std::string initial_folder;
    std::vector<FileFilter> filters;
    bool must_exist = false;  // open dialogs
};

struct Ui {
    virtual ~Ui() = default;
    virtual Reply ask(const Message& m) = 0;
    // A "try again?" question, asked once more after every Yes for as long as the thing asked
    // about stays unavailable; `retries` is how often it was answered Yes already. A person
    // decides each time; a port that answers for nobody (the command line's --yes) stops
    // retrying after a few tries and pauses between them.
    virtual Reply ask_retry(const Message& m, int /*retries*/) { return ask(m); }
    // The chosen path, or nothing when the person cancels.
    virtual std::optional<std::string> save_file(const FileDialog& d) = 0;
    virtual std::optional<std::string> open_file(const FileDialog& d) = 0;
    // The small window with the blinking text; one at a time, closed by status_close.
    virtual void status_show(const std::string& text) = 0;
    virtual void status_close() = 0;
};

// Shorthands for the common shapes of a message; each returns the button pressed.
Answer ui_inform(Ui& ui, const std::string& text, const std::string& caption,
                 Icon icon = Icon::information, const std::string& detail = {});
bool ui_confirm(Ui& ui, const std::string& text, const std::string& caption,
                Icon icon = Icon::warning);

}  // namespace halvora
