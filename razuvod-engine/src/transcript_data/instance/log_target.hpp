#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the transcript instance's store.
inline constexpr std::string_view TRANSCRIPT_DATA_LOG_TARGET =
    "razuvod_engine::transcribe::instance";

}  // namespace razuvod::engine
