/*
 * Appends numbers and strings in their debug form to the end of a caller's string. Both number
 * overloads share one template that keeps the argument's type, so a float is not widened before
 * its digits are chosen.
 */
#include "json/debug_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json/number_text.hpp"

namespace razuvod::json {

namespace {

template <class Float>
void append_float(std::string& out, Float value) {
    // NaN and the infinities are handled first because append_shortest requires a finite value.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    const std::size_t start = out.size();
    append_shortest(out, value);
    // The search begins at this number's first character, since earlier text may hold a dot or an
    // "e". Thus 1.0 arrives as "1" and becomes "1.0", while "1e+30" stays as it is.
    if (out.find_first_of(".eE", start) == std::string::npos) {
        out += ".0";
    }
}

}  // namespace

void append_debug_float(std::string& out, double value) {
    append_float(out, value);
}

void append_debug_float(std::string& out, float value) {
    append_float(out, value);
}

void append_debug_string(std::string& out, std::string_view text) {
    fmt::format_to(std::back_inserter(out), "{:?}", text);
}

}  // namespace razuvod::json
