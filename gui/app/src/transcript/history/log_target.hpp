#pragma once

#include <string_view>

namespace razuvod::app::transcript {

// The log target of the history, search and diagnostic commands.
inline constexpr std::string_view LOG_TARGET = "razuvod_lib::transcript::history";

}  // namespace razuvod::app::transcript
