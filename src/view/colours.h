#pragma once
// The colour ramps and solid colours of the drive view, the drive map, the statistics, the
// results list and the printed statistics: one table, free of any toolkit, so that a terminal
// map can be coloured from the same data.
#include <cstdint>

namespace halvora {

struct ViewRgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const ViewRgb&) const = default;
};

// Ten brushes each, index 0 lightest to 9 darkest.
enum class Ramp : uint8_t { pass, minor, moderate, major, highlight, grey, lost };
constexpr int kRampSteps = 10;
constexpr int kRampCount = 7;

// The colour of a ramp at an index; the index is held to 0..9.
ViewRgb ramp_colour(Ramp ramp, int index);

// The ramp a result of this severity is drawn in: minor, moderate, major (also terminal),
// grey for an unreadable block (6), pass otherwise.
Ramp ramp_of_severity(uint32_t severity);

namespace view_colour {
constexpr ViewRgb background{255, 255, 255};
constexpr ViewRgb header_band{200, 200, 250};
constexpr ViewRgb deleted_area{255, 224, 176};
constexpr ViewRgb extended{225, 105, 255};
constexpr ViewRgb grid{220, 220, 220};
constexpr ViewRgb bracket{100, 100, 100};
constexpr ViewRgb table_line{180, 180, 180};
constexpr ViewRgb pie_outline{60, 60, 60};
constexpr ViewRgb frame{0, 0, 0};
}  // namespace view_colour

}  // namespace halvora
