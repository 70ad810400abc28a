#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the echo canceller and its worker.
inline constexpr std::string_view ECHO_CANCELLATION_LOG_TARGET =
    "razuvod_engine::audio::preprocess::echo_cancellation";

}  // namespace razuvod::engine
