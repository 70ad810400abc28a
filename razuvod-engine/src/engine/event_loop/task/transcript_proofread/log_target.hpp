#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the transcript proofreading task and its glossary correction.
inline constexpr std::string_view TRANSCRIPT_PROOFREAD_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task::transcript_proofread";

}  // namespace razuvod::engine
