#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the transcriber front, its prompts and its results.
inline constexpr std::string_view TRANSCRIBER_FRONT_LOG_TARGET =
    "razuvod_engine::transcribe::transcriber_impl";

}  // namespace razuvod::engine
