#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "log/level.hpp"

namespace razuvod::log {

// One key-value pair of an event; the value is kept as text.
struct Field {
    Field(std::string_view key, std::string_view value) : key(key), value(value) {}
    Field(std::string_view key, const char* value) : key(key), value(value) {}
    template <class T>
    requires(!std::convertible_to<const T&, std::string_view>)
        Field(std::string_view key, const T& value)
        : key(key), value(fmt::format("{}", value)) {}

    std::string key;
    std::string value;
};

using Fields = std::vector<Field>;

// One log event. The views refer to text that lives at least while sinks write the event
// (targets and file names are usually literals); a sink that keeps an event copies them.
struct Event {
    Level level = Level::Info;
    std::string_view target;
    std::string message;
    Fields fields;
    std::string_view file;
    std::uint32_t line = 0;
    std::chrono::system_clock::time_point time;
};

}  // namespace razuvod::log
