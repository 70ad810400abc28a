#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the Parakeet transcriber and its recognizer.
inline constexpr std::string_view PARAKEET_LOG_TARGET = "razuvod_engine::transcribe::ort::parakeet";

}  // namespace razuvod::engine
