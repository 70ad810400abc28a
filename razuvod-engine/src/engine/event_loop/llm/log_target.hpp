#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the LLM event loop and its model recovery.
inline constexpr std::string_view LLM_EVENT_LOOP_LOG_TARGET =
    "razuvod_engine::engine::event_loop::llm";

}  // namespace razuvod::engine
