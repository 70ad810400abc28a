/*
 * Gives the online separator's sources one common target for their log messages.
 */
#pragma once

#include <string_view>

namespace razuvod::engine {

inline constexpr std::string_view ONLINE_SEPARATOR_LOG_TARGET =
    "razuvod_engine::transcribe::speaker_diarization::hdbscan_micro";

}  // namespace razuvod::engine
