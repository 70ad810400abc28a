#pragma once

#include <string_view>

namespace razuvod::app::shell {

// The log target of the window shell and its quit signals.
inline constexpr std::string_view SHELL_LOG_TARGET = "razuvod_lib::shell";

}  // namespace razuvod::app::shell
