/*
 * Computes pixel geometry for the drive properties window from its size and column count: the
 * table, its label, an equal width per column and five bottom buttons, plus a starting size.
 */
#include "app/drive_properties_window.h"

#include <algorithm>

namespace halvora {

namespace {

constexpr int kSide = 10;
constexpr int kTop = 50;
constexpr int kBottom = 55;
constexpr int kButtonsAboveBottom = 35;
constexpr int kButtonGap = 6;
// Wide enough for "Sectors Per Cluster" and a record name of the drive list's length.
constexpr int kStartColumn = 150;
constexpr int kStartTableHeight = 260;

}  // namespace

// For width 600, height 400 and 3 columns, the table is {10, 50, 580, 295}, each column (580 - 5)
// / 3 = 191, and the buttons sit at y = 365. Zero columns count as one, and negative widths and
// heights clamp to 0.
PropertiesLayout drive_properties_layout(int width, int height, size_t columns) {
    PropertiesLayout l;
    l.table = {kSide, kTop, std::max(0, width - 2 * kSide), std::max(0, height - kTop - kBottom)};
    l.label = {kSide, 14, l.table.w, 24};
    const int n = static_cast<int>(std::max<size_t>(1, columns));
    l.column_width = std::max(0, (l.table.w - 5) / n);
    const int y = height - kButtonsAboveBottom;
    auto at = [&](int x) { return PixelRect{x, y, kPropertiesButtonWidth, kPropertiesButtonHeight}; };
    const int step = kPropertiesButtonWidth + kButtonGap;
    l.buttons[0] = at(kSide + step);          // Print
    l.buttons[1] = at(kSide + 2 * step);      // Save
    l.buttons[2] = at(kSide + 3 * step);      // Copy
    l.buttons[3] = at(width - kSide - kPropertiesButtonWidth);  // Cancel
    l.buttons[4] = at(kSide);                 // help
    return l;
}

// Four columns give 20 + 5 + 600 = 625 pixels wide, inside the 420 to 1100 clamp; the height is
// always 50 + 260 + 55 = 365.
PixelRect drive_properties_start_size(size_t columns) {
    const int n = static_cast<int>(std::max<size_t>(1, columns));
    const int width = std::clamp(2 * kSide + 5 + n * kStartColumn, 420, 1100);
    return {0, 0, width, kTop + kStartTableHeight + kBottom};
}

}  // namespace halvora
