/*
 * Builds diagnostic strings for floats, optional floats, durations and an optional time converter,
 * all as returned text with no shared state. The larger forms are made from the smaller: the
 * optional float wraps the plain float text, and the converter text runs each key and value of its
 * map through the duration form, which leaves the digits to one helper.
 */
#include "transcript_data/data/debug_forms.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string_view>

namespace razuvod::engine {
namespace {

constexpr std::uint64_t NANOS_PER_SEC = 1'000'000'000;
constexpr std::uint64_t NANOS_PER_MILLI = 1'000'000;
constexpr std::uint64_t NANOS_PER_MICRO = 1'000;

// `whole`, then the digits of `fraction` (whose leading digit has the weight `divisor`) up to
// the last non-zero one, then the unit.
void append_decimal(std::string& out, std::uint64_t whole, std::uint64_t fraction,
                    std::uint64_t divisor, std::string_view unit) {
    out += std::to_string(whole);
    if (fraction != 0) {
        out += '.';
        // Integer division peels off one digit per pass, so zeros after the point survive:
        // fraction 50,000,000 with divisor 100,000,000 gives "0", then "5", and stops at remainder
        // zero, hence "1.05s".
        while (fraction != 0 && divisor != 0) {
            out += static_cast<char>('0' + fraction / divisor);
            fraction %= divisor;
            divisor /= 10;
        }
    }
    out += unit;
}

}  // namespace

std::string f32_debug(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text = fmt::format("{}", value);
    // A whole number formats without a point, so 1.0 arrives as "1" and gains ".0"; "1e+20"
    // already has its exponent and stays as it is.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string optional_f32_debug(std::optional<float> value) {
    return value ? "Some(" + f32_debug(*value) + ")" : "None";
}

std::string duration_debug(std::chrono::nanoseconds duration) {
    // A negative duration counts as zero and prints "0ns"; the clamp comes before the cast, which
    // would otherwise wrap to a huge value.
    const auto total = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    const std::uint64_t secs = total / NANOS_PER_SEC;
    const std::uint64_t nanos = total % NANOS_PER_SEC;
    std::string out;
    if (secs > 0) {
        append_decimal(out, secs, nanos, NANOS_PER_SEC / 10, "s");
    } else if (nanos >= NANOS_PER_MILLI) {
        append_decimal(out, nanos / NANOS_PER_MILLI, nanos % NANOS_PER_MILLI, NANOS_PER_MILLI / 10,
                       "ms");
    } else if (nanos >= NANOS_PER_MICRO) {
        append_decimal(out, nanos / NANOS_PER_MICRO, nanos % NANOS_PER_MICRO, NANOS_PER_MICRO / 10,
                       "µs");
    } else {
        append_decimal(out, nanos, 0, 1, "ns");
    }
    return out;
}

std::string time_converter_debug(const std::optional<AudioTimeConverter>& converter) {
    if (!converter) {
        return "None";
    }
    std::string out = "Some(AudioTimeConverter { offsets: {";
    bool first = true;
    for (const auto& [local, mapped] : converter->offsets()) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += duration_debug(local);
        out += ": ";
        out += duration_debug(mapped);
    }
    out += "} })";
    return out;
}

}  // namespace razuvod::engine
