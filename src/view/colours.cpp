/*
 * Computes the seven ten-step colour ramps once, at compile time, and serves lookups from that
 * table. It also maps result severities to ramps.
 */
#include "view/colours.h"

#include <algorithm>
#include <array>

namespace halvora {

namespace {

constexpr ViewRgb rgb(int r, int g, int b) {
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

constexpr std::array<std::array<ViewRgb, kRampSteps>, kRampCount> make_ramps() {
    std::array<std::array<ViewRgb, kRampSteps>, kRampCount> t{};
    for (int i = 0; i < kRampSteps; ++i) {
        // Both channels darken as i grows, l faster than h. At i = 0 h is 249 and l is 230, near
        // white; at i = 9 h is 195 and l is 5. Pass therefore runs from (230,249,230) to
        // (5,195,5).
        const int h = 249 - 6 * i, l = 230 - 25 * i;
        t[0][i] = rgb(l, h, l);                              // pass
        t[1][i] = rgb(l, l, h);                              // minor
        t[2][i] = rgb(l, h, h);                              // moderate
        t[3][i] = rgb(h, l, l);                              // major
        t[4][i] = rgb(h, h, l);                              // highlight
        t[5][i] = rgb(h, h, h);                              // grey
        // Lost follows its own line, from (255,226,170) at i = 0 to (201,172,116) at i = 9.
        t[6][i] = rgb(255 - 6 * i, 226 - 6 * i, 170 - 6 * i);  // lost
    }
    return t;
}

constexpr auto kRamps = make_ramps();

}  // namespace

ViewRgb ramp_colour(Ramp ramp, int index) {
    // The clamp makes -3 read step 0 and 12 read step 9.
    return kRamps[static_cast<size_t>(ramp)][static_cast<size_t>(std::clamp(index, 0, kRampSteps - 1))];
}

// Severities 0, 1 and anything above 6 fall to pass.
Ramp ramp_of_severity(uint32_t severity) {
    switch (severity) {
        case 2: return Ramp::minor;
        case 3: return Ramp::moderate;
        case 4:
        case 5: return Ramp::major;
        case 6: return Ramp::grey;
        default: return Ramp::pass;
    }
}

}  // namespace halvora
