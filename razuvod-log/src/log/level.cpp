/*
 * Converts between levels and their names: upper-case text for output, and case-insensitive lookup
 * in a small table for input.
 */
#include "log/level.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace razuvod::log {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    // Reached only by a value outside the enumerators.
    return "ERROR";
}

// The whole name must match: "warning" or " warn" gives nullopt, so callers trim blanks first.
std::optional<LevelFilter> parse_level_filter(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> names{{
        {"trace", LevelFilter::Trace},
        {"debug", LevelFilter::Debug},
        {"info", LevelFilter::Info},
        {"warn", LevelFilter::Warn},
        {"error", LevelFilter::Error},
        {"off", LevelFilter::Off},
    }};
    for (const auto& [text, filter] : names) {
        if (equals_ignoring_case(name, text)) {
            return filter;
        }
    }
    return std::nullopt;
}

}  // namespace razuvod::log
