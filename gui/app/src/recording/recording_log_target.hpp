#pragma once

#include <string_view>

namespace razuvod::app {

// The log target of the recording handle and its set-up commands.
inline constexpr std::string_view RECORDING_LOG_TARGET = "razuvod_lib::engine";

}  // namespace razuvod::app
