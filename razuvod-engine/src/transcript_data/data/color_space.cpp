#include "transcript_data/data/color_space.hpp"

#include <algorithm>
#include <cmath>

namespace razuvod::engine {
namespace {

// (component + m)·255 as a byte: truncated toward zero, negatives 0, at most 255.
std::uint8_t channel_byte(double component, double m) {
    const double scaled = std::trunc((component + m) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

// The sRGB transfer function undone: a byte to its linear intensity in [0, 1].
double linear(std::uint8_t byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double lab_f(double t) {
    return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 0.13793103448275862;
}

struct Components {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// (r', g', b') by the hue's 60-degree sector, from chroma c and second component x.
Components sector_components(double hue, double c, double x) {
    if (hue < 60.0) {
        return {c, x, 0.0};
    }
    if (hue < 120.0) {
        return {x, c, 0.0};
    }
    if (hue < 180.0) {
        return {0.0, c, x};
    }
    if (hue < 240.0) {
        return {0.0, x, c};
    }
    if (hue < 300.0) {
        return {x, 0.0, c};
    }
    return {c, 0.0, x};
}

}  // namespace

Rgb hsl_to_rgb(double hue, double saturation, double lightness) {
    const double c = (1.0 - std::abs(2.0 * lightness - 1.0)) * saturation;
    const double sector = hue / 60.0;
    const double x = c * (1.0 - std::abs((sector - 2.0 * std::trunc(sector / 2.0)) - 1.0));
    const Components components = sector_components(hue, c, x);
    const double m = lightness - c / 2.0;
    return {channel_byte(components.r, m), channel_byte(components.g, m),
            channel_byte(components.b, m)};
}

Lab rgb_to_lab(Rgb rgb) {
    const double r = linear(rgb.r);
    const double g = linear(rgb.g);
    const double b = linear(rgb.b);
    // sRGB primaries, each coordinate divided by the D65 white point's.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) * 100.0 / 95.047;
    const double y = (0.2126 * r + 0.7152 * g + 0.0722 * b) * 100.0 / 100.0;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) * 100.0 / 108.883;
    const double fx = lab_f(x);
    const double fy = lab_f(y);
    const double fz = lab_f(z);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double cie76_distance(const Lab& x, const Lab& y) {
    const double dl = x.l - y.l;
    const double da = x.a - y.a;
    const double db = x.b - y.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace razuvod::engine
