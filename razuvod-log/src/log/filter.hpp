#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/level.hpp"

namespace razuvod::log {

// The environment variable that overrides the default filter.
inline constexpr const char* filter_env_var = "RAZUVOD_LOG";

struct FilterError {
    std::string message;
};

// Which events pass: a default level, and levels for targets. A target's level also covers
// the targets below it ("a::b" covers "a::b::c" but not "a::bc"); the longest match wins.
class Filter {
  public:
    explicit Filter(LevelFilter default_level = LevelFilter::Info) : default_(default_level) {}

    // Comma-separated directives: "level" sets the default, "target=level" a target's level.
    // Levels: trace, debug, info, warn, error, off. Example: "info,razuvod_engine::audio=trace".
    static std::expected<Filter, FilterError> parse(std::string_view directives);

    Filter& set(std::string_view target, LevelFilter level);

    LevelFilter level_for(std::string_view target) const;

    bool enabled(Level level, std::string_view target) const {
        return passes(level, level_for(target));
    }

    // The most verbose level anything passes at: events below it need no target lookup.
    LevelFilter most_verbose() const;

  private:
    LevelFilter default_;
    std::vector<std::pair<std::string, LevelFilter>> targets_;
};

// The filter given in RAZUVOD_LOG, or `fallback` when the variable is unset or gives no
// directive. A variable that does not parse is an error, so the caller can say so.
std::expected<Filter, FilterError> filter_from_env(const Filter& fallback);

}  // namespace razuvod::log
