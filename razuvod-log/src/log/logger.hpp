#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "log/event.hpp"
#include "log/filter.hpp"
#include "log/level.hpp"
#include "log/sink.hpp"

namespace razuvod::log {

// The process-wide logger: one filter and a list of sinks. An event passes when the filter
// lets it through and at least one sink accepts it (Sink::accepts); each sink is handed only
// the events it accepts. Until sinks are set, every event is filtered out.

void set_filter(Filter filter);
void set_sinks(std::vector<std::shared_ptr<Sink>> sinks);
void add_sink(std::shared_ptr<Sink> sink);
void flush();

// Hands `event` to every sink that accepts it, without the logger's filter: for events that
// were filtered where they arose, such as records relayed from another process. The logging
// macros filter first.
void emit(const Event& event);

namespace detail {

// The most verbose level that can pass at all (LevelFilter::Off without sinks), so most
// filtered-out events cost one relaxed load.
inline std::atomic<std::uint8_t> verbosity_floor{static_cast<std::uint8_t>(LevelFilter::Off)};

bool enabled_for_target(Level level, std::string_view target);

}  // namespace detail

inline bool enabled(Level level, std::string_view target) {
    return static_cast<std::uint8_t>(level) >=
               detail::verbosity_floor.load(std::memory_order_relaxed) &&
           detail::enabled_for_target(level, target);
}

}  // namespace razuvod::log
