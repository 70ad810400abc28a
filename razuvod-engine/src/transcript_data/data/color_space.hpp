#pragma once

// The colour arithmetic of the speaker colour pickers, in double precision: HSL to 8-bit RGB,
// and sRGB to CIELAB (D65 white) with the CIE76 distance between two colours.

#include <cstdint>

namespace razuvod::engine {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

struct Lab {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

// Hue in degrees [0, 360), saturation and lightness in [0, 1]. Each channel is truncated toward
// zero to a byte and capped at 255.
Rgb hsl_to_rgb(double hue, double saturation, double lightness);

Lab rgb_to_lab(Rgb rgb);

// The Euclidean distance in CIELAB.
double cie76_distance(const Lab& x, const Lab& y);

}  // namespace razuvod::engine
