#pragma once

#include <string_view>

namespace razuvod::engine {

// The module path of the pipeline's records in the front-end's bindings, and the target of the
// pipeline's log lines.
inline constexpr std::string_view TRANSCRIBE_PIPELINE_MODULE =
    "razuvod_engine::transcribe::pipeline";

}  // namespace razuvod::engine
