#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the cloud transcriber and its replies.
inline constexpr std::string_view CLOUD_TRANSCRIPTION_LOG_TARGET =
    "razuvod_engine::transcribe::openai_gpt4o";

}  // namespace razuvod::engine
