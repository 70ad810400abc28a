#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the transcript summary task and its stages.
inline constexpr std::string_view TRANSCRIPT_SUMMARIZE_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task::transcript_summarize";

}  // namespace razuvod::engine
