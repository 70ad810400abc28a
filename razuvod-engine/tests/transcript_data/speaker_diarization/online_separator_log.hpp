#pragma once

// The log target of the online separator's events, as the tests expect it in captured events.

#include <string_view>

namespace razuvod::engine {

inline constexpr std::string_view ONLINE_SEPARATOR_TARGET =
    "razuvod_engine::transcribe::speaker_diarization::hdbscan_micro";

}  // namespace razuvod::engine
