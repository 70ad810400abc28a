#pragma once

#include <cstddef>
#include <string>

#include "log/event.hpp"

namespace razuvod::log {

// An event as one line of text, without the line end:
//   2024-05-01T10:00:00.123456Z  INFO razuvod_engine::audio: chain.cpp:42: Opened device=2
// Time in UTC; the level right-aligned in five columns; then fields as key=value.
std::string format_line(const Event& event);

// The columns of the level in a formatted line, for colouring it.
inline constexpr std::size_t level_column_begin = 28;
inline constexpr std::size_t level_column_end = 33;

}  // namespace razuvod::log
