#pragma once
// The licence agreement: accepted once (settings bit 0x40), carried inside the program as text
// for the window and as RTF for saving.
#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

struct Session;

constexpr uint32_t kEulaAccepted = 0x40;
constexpr const char* kEulaCaption = "End User License Agreement";
constexpr const char* kEulaPrintJob = "Halvora EULA";

// Control identifiers of the agreement window.
constexpr int kEulaText = 1447;
constexpr int kEulaSave = 1119;
constexpr int kEulaPrint = 1135;
constexpr int kEulaDecline = 1424;
constexpr int kEulaAccept = 1435;

// The agreement as the window shows it (Windows-1252, CR LF line ends).
std::string eula_text();
// The same agreement as an RTF document: what Save writes.
std::string eula_rtf();

// The agreement's rich form as lines: the title and the numbered headings stand out in bold.
// eula_rtf writes these; the window shows them.
struct EulaLine {
    std::string text;  // Windows-1252, no line end
    bool heading = false;
};
std::vector<EulaLine> eula_lines();

// Start-up shows the agreement while bit 0x40 of the stored word is clear.
bool eula_needed(uint32_t settings);
// Accept marks the agreement as accepted in the word in memory; it is stored with the others.
void eula_accept(Session& s);
// Decline clears every option in memory; start-up then ends without storing anything, so the
// agreement comes again at the next start.
void eula_decline(Session& s);

// "Save": the file choice, the replace question, the RTF written, the message that says how it
// went. True when the file was written.
bool eula_save(Session& s);

struct EulaGeometry {
    int x, y, w, h;
};
// Where the window opens on a desktop of this size: 50 pixels in from the left and top, as wide
// as the desktop less 150 but at most 600 (centred in that room), as high as the desktop less
// 150.
EulaGeometry eula_window_rect(int desk_x, int desk_y, int desk_w, int desk_h);

struct EulaLayout {
    EulaGeometry text, save, print, decline, accept;
};
// The controls for a client area of w by h.
EulaLayout eula_layout(int w, int h);

}  // namespace halvora
