/*
 * Decides which events pass, by target and level. Filter::parse() turns directive text into a
 * default level and a list of target levels, stored through set(), which keeps one entry per
 * target; level_for() then searches that list for the longest target that covers the one asked
 * for. filter_from_env() applies the same parser to the environment variable.
 */
#include "log/filter.hpp"

#include <algorithm>
#include <cstdlib>

namespace razuvod::log {
namespace {

// Text of blanks alone gives an empty view, which parse() treats as no directive or an empty
// target.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Whether `target` is `prefix` or lies below it.
bool covers(std::string_view prefix, std::string_view target) {
    return target.starts_with(prefix) &&
           (target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::"));
}

std::unexpected<FilterError> invalid(std::string_view directive, std::string_view why) {
    return std::unexpected(FilterError{"invalid log directive \"" + std::string(directive) +
                                       "\": " + std::string(why)});
}

}  // namespace

std::expected<Filter, FilterError> Filter::parse(std::string_view directives) {
    Filter filter;
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const std::string_view directive = trim(directives.substr(0, comma));
        directives =
            comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        // Empty pieces are skipped, so "info,,a=debug," holds two directives.
        if (directive.empty()) {
            continue;
        }
        // The first '=' splits the directive: "a=b=debug" asks for the level "b=debug" and fails.
        const auto equals = directive.find('=');
        const std::string_view target = equals == std::string_view::npos
                                            ? std::string_view{}
                                            : trim(directive.substr(0, equals));
        const std::string_view level_text =
            equals == std::string_view::npos ? directive : trim(directive.substr(equals + 1));
        const auto level = parse_level_filter(level_text);
        if (!level) {
            return invalid(directive, "unknown level \"" + std::string(level_text) + "\"");
        }
        // A later directive replaces an earlier one, so "info,debug" leaves the default at debug.
        if (equals == std::string_view::npos) {
            filter.default_ = *level;
        } else if (target.empty()) {
            return invalid(directive, "empty target");
        } else {
            filter.set(target, *level);
        }
    }
    return filter;
}

Filter& Filter::set(std::string_view target, LevelFilter level) {
    auto same = std::find_if(targets_.begin(), targets_.end(),
                             [&](const auto& entry) { return entry.first == target; });
    if (same != targets_.end()) {
        same->second = level;
    } else {
        targets_.emplace_back(std::string(target), level);
    }
    return *this;
}

LevelFilter Filter::level_for(std::string_view target) const {
    const std::pair<std::string, LevelFilter>* best = nullptr;
    for (const auto& entry : targets_) {
        // With "a=warn,a::b=trace", the target "a::b::c" matches both entries and gets trace,
        // while "x" matches neither and gets the default.
        if (covers(entry.first, target) &&
            (best == nullptr || entry.first.size() > best->first.size())) {
            best = &entry;
        }
    }
    return best != nullptr ? best->second : default_;
}

LevelFilter Filter::most_verbose() const {
    // Lower enum values are more verbose, so the minimum over the default and the targets is the
    // answer.
    LevelFilter lowest = default_;
    for (const auto& entry : targets_) {
        lowest = std::min(lowest, entry.second);
    }
    return lowest;
}

std::expected<Filter, FilterError> filter_from_env(const Filter& fallback) {
    const char* value = std::getenv(filter_env_var);
    // Blanks and commas alone would parse to a filter at Info, losing `fallback`, so they are
    // caught first. A variable with directives replaces `fallback` entirely; the two are not
    // merged.
    if (value == nullptr ||
        std::string_view(value).find_first_not_of(" \t,") == std::string_view::npos) {
        return fallback;
    }
    auto parsed = Filter::parse(value);
    if (!parsed) {
        parsed.error().message = std::string(filter_env_var) + ": " + parsed.error().message;
    }
    return parsed;
}

}  // namespace razuvod::log
