#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "log/event.hpp"

namespace razuvod::log {

// An event as one line of text, without the line end:
//   2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: chain.cpp:42: Opened device=2
// Time in UTC; the level right-aligned in five columns; the file and the line, each left out
// when the event has none ("chain.cpp: ", "42: "); then fields as key=value.
std::string format_line(const Event& event);

// The line of an event without fields, file or line, with its line end, written into `out`
// without allocating or locking, so that a signal handler can log. A longer line is cut at
// the size of `out`. Returns the length written.
std::size_t format_line_signal_safe(std::span<char> out, Level level, std::string_view target,
                                    std::string_view message,
                                    std::chrono::system_clock::time_point time);

// The columns of the level in a formatted line, for colouring it.
inline constexpr std::size_t level_column_begin = 28;
inline constexpr std::size_t level_column_end = 33;

}  // namespace razuvod::log
