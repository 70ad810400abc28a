#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the engine's error collector and its micro-benchmark.
inline constexpr std::string_view ENGINE_LOG_TARGET = "razuvod_engine::engine";

}  // namespace razuvod::engine
