#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the transcript instance's event loop and its edits.
inline constexpr std::string_view TRANSCRIPT_INSTANCE_LOG_TARGET =
    "razuvod_engine::engine::event_loop::transcript_instance";

}  // namespace razuvod::engine
