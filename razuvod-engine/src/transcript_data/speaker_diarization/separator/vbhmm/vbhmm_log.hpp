/*
 * Names the log target that the separator's trace lines share.
 */
#pragma once

#include <string_view>

namespace razuvod::engine {

inline constexpr std::string_view VBHMM_LOG_TARGET =
    "razuvod_engine::transcribe::speaker_diarization::separator::vbhmm";

}  // namespace razuvod::engine
