#pragma once

#include <string_view>

namespace razuvod::app::setup {

// The log target of the recording set-up.
inline constexpr std::string_view SETUP_LOG_TARGET = "razuvod_lib::engine::setup";

}  // namespace razuvod::app::setup
