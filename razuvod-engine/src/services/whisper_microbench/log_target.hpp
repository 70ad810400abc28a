#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the whisper.cpp micro-benchmark.
inline constexpr std::string_view WHISPER_MICROBENCH_LOG_TARGET =
    "razuvod_engine::transcribe::whisper_microbench";

}  // namespace razuvod::engine
