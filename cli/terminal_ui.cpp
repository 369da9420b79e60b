/*
 * Implements TerminalUi. Messages with only an OK button are printed to standard error, or
 * reported as JSON errors when they are failures. Any other question is answered in a fixed order:
 * a pending signal, then --yes, then --no, then a missing terminal, and only then a line typed at
 * the prompt. ask_retry repeats Yes under --yes a limited number of times, with a pause between
 * tries, and then gives up. terminal_text converts each message from Windows-1252 to UTF-8.
 */
#include "terminal_ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "disk/text.h"
#include "repair/interrupt.h"

namespace halvora::cli {

namespace {

// The capital letter marks the answer that an empty or unrecognised reply gets, which is the one
// negative() returns.
const char* button_hint(Buttons b) {
    switch (b) {
        case Buttons::yes_no: return " [y/N] ";
        case Buttons::yes_no_cancel: return " [y/n/C] ";
        case Buttons::ok_cancel: return " [o/C] ";
        case Buttons::retry_cancel: return " [r/C] ";
        case Buttons::ok: return "";
    }
    return "";
}

// An OK-only message has no other answer, so even its negative answer is OK.
Answer negative(Buttons b) {
    switch (b) {
        case Buttons::yes_no: return Answer::no;
        case Buttons::ok: return Answer::ok;
        default: return Answer::cancel;
    }
}

Answer positive(Buttons b) {
    switch (b) {
        case Buttons::yes_no:
        case Buttons::yes_no_cancel: return Answer::yes;
        case Buttons::retry_cancel: return Answer::retry;
        default: return Answer::ok;
    }
}

void put_question(const Message& m) {
    std::cerr << terminal_text(m.caption) << ": " << terminal_text(m.text) << button_hint(m.buttons);
}

std::string stopped_reason() {
    return std::string("stopped by ") + interrupt_signal_name(interrupt_signal());
}

// The line typed at the prompt, or nothing when a signal came first. The end of input reads
// as an empty line.
std::optional<std::string> prompt_line() {
    // Standard input is read one byte at a time, so nothing after the newline is consumed. A -1
    // timeout waits until the input is readable or a signal comes.
    std::string line;
    for (;;) {
        if (interrupt_wait(-1, STDIN_FILENO) != InterruptWait::readable) return std::nullopt;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read of zero, or an error other than EINTR or EAGAIN, ends the line with whatever was
        // typed so far.
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::string terminal_text(const std::string& cp1252) {
    std::string out;
    out.reserve(cp1252.size());
    for (size_t i = 0; i < cp1252.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp1252[i]);
        // Only a CR directly followed by LF is dropped; a lone CR is kept.
        if (c == '\r' && i + 1 < cp1252.size() && cp1252[i + 1] == '\n') continue;
        // An unassigned byte would reach the terminal as a C1 control (0x90 starts a device
        // control string, 0x9D an operating system command): it shows as '?'.
        text_put_utf8(out, text_cp1252_unassigned(c) ? U'?' : text_cp1252_char(c));
    }
    return out;
}

Reply TerminalUi::ask(const Message& m) {
    // A signal while the question waits answers it No, and the program winds up.
    InterruptHandlers handlers;
    // OK-only messages never wait for input; under --quiet, information messages are dropped.
    if (m.buttons == Buttons::ok) {
        const bool failure = m.icon == Icon::warning || m.icon == Icon::error;
        if (quiet_information && m.icon == Icon::information) return {Answer::ok, false};
        if (failure && errors_in_json()) {
            nlohmann::json facts = {{"caption", terminal_text(m.caption)}};
            if (!m.detail.empty()) facts["detail"] = terminal_text(m.detail);
            report_error(terminal_text(m.text), facts);
        } else {
            put_question(m);
            std::cerr << "\n";
            if (!m.detail.empty()) std::cerr << "halvora: " << terminal_text(m.detail) << "\n";
        }
        return {Answer::ok, false};
    }
    put_question(m);
    Answer a;
    if (interrupt_requested.load()) {
        a = negative(m.buttons);
        std::cerr << "no (" << stopped_reason() << ")\n";
    } else if (preset == Preset::yes) {
        a = positive(m.buttons);
        std::cerr << "yes (" << (preset_reason.empty() ? "--yes" : preset_reason) << ")\n";
    } else if (preset == Preset::no) {
        a = negative(m.buttons);
        std::cerr << "no (" << (preset_reason.empty() ? "--no" : preset_reason) << ")\n";
    } else if (!isatty(STDIN_FILENO)) {
        a = negative(m.buttons);
        std::cerr << "no (no terminal to ask)\n";
    } else {
        std::cerr.flush();
        const std::optional<std::string> typed = prompt_line();
        if (!typed) {
            std::cerr << "\nno (" << stopped_reason() << ")\n";
            return {negative(m.buttons), false};
        }
        const std::string& line = *typed;
        // OR-ing with 0x20 lowercases an ASCII letter, so "Y", "y" and "yes" all read as 'y'. Only
        // the first character counts, and a letter that does not fit the buttons falls back to the
        // negative answer.
        const char c = line.empty() ? 0 : static_cast<char>(line[0] | 0x20);
        if (c == 'y' && (m.buttons == Buttons::yes_no || m.buttons == Buttons::yes_no_cancel)) a = Answer::yes;
        else if (c == 'n' && m.buttons == Buttons::yes_no_cancel) a = Answer::no;
        else if (c == 'o' && m.buttons == Buttons::ok_cancel) a = Answer::ok;
        else if (c == 'r' && m.buttons == Buttons::retry_cancel) a = Answer::retry;
        else a = negative(m.buttons);
    }
    // A "Do not show this again" box is left unticked on the terminal.
    return {a, false};
}

// The retries argument counts earlier tries. Values 0, 1 and 2 give Yes after a pause, printed as
// tries 1 to 3 of 3; at 3, gave_up is set, which main turns into an operational exit status.
Reply TerminalUi::ask_retry(const Message& m, int retries) {
    // A person at the prompt, or --no, decides as for any question.
    if (preset != Preset::yes || interrupt_requested.load()) return ask(m);
    InterruptHandlers handlers;
    put_question(m);
    if (retries >= kAutomaticRetries) {
        gave_up = true;
        std::cerr << "no (--yes tried " << kAutomaticRetries << " times)\n";
        report_error((retry_subject ? retry_subject() : std::string("the drive")) +
                     " is still not ready after " + std::to_string(kAutomaticRetries) + " tries; giving up");
        return {negative(m.buttons), false};
    }
    // The pause is the time a person would take to answer: the drive may come back meanwhile.
    std::cerr.flush();
    // The pause itself can be cut short by a signal, which answers No at once.
    if (interrupt_wait(kRetryPauseMs) == InterruptWait::interrupted) {
        std::cerr << "no (" << stopped_reason() << ")\n";
        return {negative(m.buttons), false};
    }
    std::cerr << "yes (--yes, try " << retries + 1 << " of " << kAutomaticRetries << ")\n";
    return {positive(m.buttons), false};
}

// Neither dialog prompts: both return the command's FILE argument, or nothing when it is unset.
std::optional<std::string> TerminalUi::save_file(const FileDialog&) { return file_answer; }
std::optional<std::string> TerminalUi::open_file(const FileDialog&) { return file_answer; }

void TerminalUi::status_show(const std::string& text) {
    // Status lines are printed one per line and never redrawn, so status_close has nothing to
    // clear.
    if (!quiet_status) std::cerr << terminal_text(text) << "\n";
}

void TerminalUi::status_close() {}

}  // namespace halvora::cli
