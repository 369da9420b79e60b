/*
 * Turns the agreement text built into the program into the forms the window and Save need.
 * eula_text makes its line ends CR LF, eula_lines splits that text into lines and marks the
 * headings, and eula_rtf builds an RTF document from those lines. Accepting and declining change
 * only the session's settings word. eula_save asks for a file, checks the path with the session,
 * asks before replacing a file and writes the RTF. The two geometry functions place the window on
 * the desktop and its controls in the client area.
 */
#include "app/eula.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "app/session.h"
#include "platform/file_write.h"
#include "ui/ui.h"

namespace halvora {

extern const unsigned char kEulaTextBytes[];
extern const size_t kEulaTextBytes_size;

namespace {

// The stored agreement with LF or CR LF lines, as CR LF lines.
std::string with_crlf(const std::string& in) {
    std::string out;
    // Room for about one added CR per 16 characters; the string still grows if the text has more
    // lines than that.
    out.reserve(in.size() + in.size() / 16);
    for (size_t i = 0; i < in.size(); ++i) {
        // Every CR is dropped and every LF becomes CR LF, so "a\r\nb" and "a\nb" both give
        // "a\r\nb"; a lone CR vanishes instead of ending a line.
        if (in[i] == '\r') continue;
        if (in[i] == '\n') out += "\r\n";
        else out += in[i];
    }
    return out;
}

}  // namespace

std::string eula_text() {
    return with_crlf(std::string(reinterpret_cast<const char*>(kEulaTextBytes), kEulaTextBytes_size));
}

std::vector<EulaLine> eula_lines() {
    const std::string text = eula_text();
    std::vector<EulaLine> lines;
    size_t at = 0;
    // The loop runs while at <= size, so text ending in CR LF gives an empty last line and empty
    // text gives one empty line; the break below ends the loop after the last piece.
    while (at <= text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        EulaLine l;
        l.text = text.substr(at, end - at);
        const std::string& line = l.text;
        // The first line is a heading (the title) when it is not empty; any later line is a
        // heading only when it starts with a digit 1 to 9, a dot and a space, as "3. ". "10. "
        // does not match, because its second character is not a dot.
        l.heading = !line.empty() && (lines.empty() || (line.size() > 2 && line[0] >= '1' && line[0] <= '9' &&
                                                         line[1] == '.' && line[2] == ' '));
        lines.push_back(std::move(l));
        if (end >= text.size()) break;
        at = end + 2;
    }
    return lines;
}

std::string eula_rtf() {
    // Code page 1252 and a single Arial font; \fs20 gives 10-point text, because RTF counts font
    // size in half-points.
    std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 ";
    const std::vector<EulaLine> lines = eula_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const EulaLine& l = lines[i];
        if (l.heading) rtf += "\\b ";
        for (const char c : l.text) {
            const auto u = static_cast<unsigned char>(c);
            // Backslash and braces are RTF control characters and are escaped. Bytes from 0x80 up
            // are written as \'hh, which the ansicpg1252 header reads as Windows-1252; for
            // example, byte 0xE9 becomes \'e9.
            if (c == '\\' || c == '{' || c == '}') {
                rtf += '\\';
                rtf += c;
            } else if (u >= 0x80) {
                static const char hex[] = "0123456789abcdef";
                rtf += "\\'";
                rtf += hex[u >> 4];
                rtf += hex[u & 15];
            } else {
                rtf += c;
            }
        }
        if (l.heading) rtf += "\\b0";
        // Every line but the last ends in \par; the trailer adds the final \par and closes the
        // document's group.
        if (i + 1 < lines.size()) rtf += "\\par\r\n";
    }
    rtf += "\\par\r\n}\r\n";
    return rtf;
}

bool eula_needed(uint32_t settings) { return (settings & kEulaAccepted) == 0; }

void eula_accept(Session& s) { s.settings.fetch_or(kEulaAccepted); }

// Storing 0 drops every option in the word, not just the acceptance bit.
void eula_decline(Session& s) { s.settings.store(0); }

bool eula_save(Session& s) {
    FileDialog dialog;
    dialog.title = "Please select where to save file";
    dialog.proposed_name = "Halvora_Professional_License.rtf";
    dialog.default_extension = "rtf";
    dialog.filters = {{"Rich Text Files", "*.rtf"}, {"All Files", "*.*"}};
    const std::optional<std::string> chosen = s.ui.save_file(dialog);
    if (!chosen) return false;
    const std::string& path = *chosen;
    // Before the replace question: no answer may give a drive away.
    if (!session_output_allowed(s, path)) return false;

    // lstat does not follow links, so a symbolic link at the path also counts as an existing file
    // and brings up the question.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        Message m;
        m.text = path + " already exists!\r\nDo you wish to overwrite the file?";
        m.caption = "File already exists";
        m.icon = Icon::warning;
        m.buttons = Buttons::yes_no;
        m.default_answer = Answer::no;
        if (s.ui.ask(m).answer != Answer::yes) return false;
    }

    const FileWriteResult r = file_write_replace(path, eula_rtf(), session_drive_paths(s));
    // A refused write is checked against the session again. If output to the path is no longer
    // allowed, the function returns false with no message; any other failure gets the error
    // message below.
    if (r == FileWriteResult::refused && !session_output_allowed(s, path)) return false;
    const bool written = r == FileWriteResult::written;
    if (written) {
        ui_inform(s.ui, "Licence file has been created successfully.", "Licence file created");
        return true;
    }
    ui_inform(s.ui, "An error occured saving the file.", "File Error", Icon::warning);
    return false;
}

EulaGeometry eula_window_rect(int desk_x, int desk_y, int desk_w, int desk_h) {
    // For example, a desktop 1920 wide at x 0 has room 1770, so the width is 600 and x is 50 + 585
    // = 635. A desktop 700 wide has room 550, which is the width, and x is 50.
    const int room = desk_w - 150;
    const int w = std::min(room, 600);
    return {desk_x + 50 + std::max(0, (room - w) / 2), desk_y + 50, w, desk_h - 150};
}

EulaLayout eula_layout(int w, int h) {
    EulaLayout l;
    // The text area leaves 2 pixels on three sides and 30 at the bottom. The 60 by 20 buttons sit
    // 25 above the bottom: Save and Print from the left edge, and Decline and Accept ending 2
    // pixels from the right, with 2-pixel gaps between them.
    l.text = {2, 2, w - 4, h - 30};
    const int y = h - 25;
    l.save = {2, y, 60, 20};
    l.print = {64, y, 60, 20};
    l.decline = {w - 124, y, 60, 20};
    l.accept = {w - 62, y, 60, 20};
    return l;
}

}  // namespace halvora
