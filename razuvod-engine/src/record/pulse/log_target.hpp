#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the sound server connection, its devices and record streams.
inline constexpr std::string_view PULSE_LOG_TARGET = "razuvod_engine::record::pulse";

}  // namespace razuvod::engine
