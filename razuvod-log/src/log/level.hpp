#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace razuvod::log {

// Severity of an event, from the most verbose to the most severe.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// The least severe level a filter lets through; Off lets nothing through.
enum class LevelFilter : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// A filter level by name, case-insensitively: trace, debug, info, warn, error, off.
std::optional<LevelFilter> parse_level_filter(std::string_view name);

constexpr bool passes(Level level, LevelFilter filter) {
    return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(filter);
}

}  // namespace razuvod::log
