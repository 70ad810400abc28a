#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the ONNX Runtime transcriber and its recognizer.
inline constexpr std::string_view ORT_TRANSCRIBE_LOG_TARGET = "razuvod_engine::transcribe::ort";

}  // namespace razuvod::engine
