#pragma once

#include <string_view>

namespace razuvod::app {

// The log target of the application state's set-up.
inline constexpr std::string_view SETUP_STATE_LOG_TARGET = "razuvod_lib::initialize::state";

}  // namespace razuvod::app
