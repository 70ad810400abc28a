#pragma once

#include <string_view>

#include "log/level.hpp"

namespace razuvod::engine {

inline constexpr std::string_view FFMPEG_LOG_TARGET = "ffmpeg";

// The logging facade's level for an FFmpeg message level (AV_LOG_*).
log::Level ffmpeg_message_level(int ffmpeg_level);

// Sends the FFmpeg libraries' messages to the logging facade instead of standard error. Safe to
// call any number of times from any thread.
void install_ffmpeg_log_hook();

}  // namespace razuvod::engine
