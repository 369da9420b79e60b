#pragma once
// The Drive Properties window's rules (214): its buttons with their tool tips, and where the
// table, its columns and the buttons go for a window size. The table itself is built by
// structures/properties.h.
#include <array>
#include <cstddef>

#include "app/main_window.h"

namespace halvora {

constexpr const char* kDrivePropertiesCaption = "Drive Properties";

enum PropertiesButton : int {
    properties_print = 1,
    properties_save = 2,
    properties_copy = 3,
    properties_cancel = 4,
    properties_help = 5,
};

struct PropertiesButtonFace {
    int id;
    const char* label;  // empty for the help button, which shows its picture
    const char* tip;
};

constexpr std::array<PropertiesButtonFace, 5> kPropertiesButtons = {{
    {properties_print, "Print", "Print Drive Properties"},
    {properties_save, "Save", "Save Drive Properties"},
    {properties_copy, "Copy", "Copy Drive Properties"},
    {properties_cancel, "Cancel", "Cancel Drive Properties"},
    {properties_help, "", "Open Help"},
}};

constexpr int kPropertiesButtonWidth = 50;
constexpr int kPropertiesButtonHeight = 25;

struct PropertiesLayout {
    PixelRect label;  // "Physical Disk: %s" above the table
    PixelRect table;
    int column_width = 0;                       // every column alike
    std::array<PixelRect, 5> buttons;           // in the order of kPropertiesButtons
};

// The table fills the window less 10 at the sides, 50 at the top and 55 at the bottom; its
// `columns` (the row names' column included) share the table width less 5; the buttons sit in
// a row 35 above the bottom edge: help, Print, Save and Copy from the left, Cancel at the right.
PropertiesLayout drive_properties_layout(int width, int height, size_t columns);

// The window's first size for a table of `columns` columns (the row names' included).
PixelRect drive_properties_start_size(size_t columns);

}  // namespace halvora
