#pragma once

#include <string_view>

namespace razuvod::app {

// The log target of the crash report client and its controller.
inline constexpr std::string_view CRASH_REPORT_LOG_TARGET = "razuvod_lib::crash_report";

}  // namespace razuvod::app
