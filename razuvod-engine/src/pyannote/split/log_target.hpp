#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the voice activity detection and its segmenter.
inline constexpr std::string_view PYANNOTE_LOG_TARGET = "razuvod_engine::audio::split::pyannote";

}  // namespace razuvod::engine
