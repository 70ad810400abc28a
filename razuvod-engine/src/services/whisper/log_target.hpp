#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the whisper.cpp transcriber, its model and its decoding.
inline constexpr std::string_view WHISPER_CPP_LOG_TARGET =
    "razuvod_engine::transcribe::whisper_cpp";

}  // namespace razuvod::engine
