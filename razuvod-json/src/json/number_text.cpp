/*
 * Turns floating-point values into their shortest round-trip text with std::to_chars, which judges
 * "shortest" by the argument's own type. The widening function sends a float through that text and
 * parses it back as a double.
 */
#include "json/number_text.hpp"

#include <array>
#include <charconv>

namespace razuvod::json {
namespace {

// Large enough for the shortest form of any double ("-2.2250738585072014e-308" is 24).
constexpr std::size_t NUMBER_BUFFER = 32;

template <typename Float>
void append_shortest_impl(std::string& out, Float value) {
    std::array<char, NUMBER_BUFFER> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // No terminating zero is written, so the end pointer marks where the digits stop.
    out.append(buffer.data(), result.ptr);
}

}  // namespace

void append_shortest(std::string& out, float value) {
    append_shortest_impl(out, value);
}

void append_shortest(std::string& out, double value) {
    append_shortest_impl(out, value);
}

double widen_shortest(float value) {
    std::array<char, NUMBER_BUFFER> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    double widened = 0.0;
    // A direct cast of 0.1f would give about 0.10000000149; parsing its text "0.1" gives the
    // double that prints as 0.1.
    std::from_chars(buffer.data(), written.ptr, widened);
    return widened;
}

}  // namespace razuvod::json
