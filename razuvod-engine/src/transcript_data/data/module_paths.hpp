#pragma once

#include <string_view>

namespace razuvod::engine {

// The module paths under which the transcript records appear in the front-end's bindings.
inline constexpr std::string_view TRANSCRIBE_DATA_MODULE = "razuvod_engine::transcribe::data";
inline constexpr std::string_view TRANSCRIBE_DIFF_MODULE = "razuvod_engine::transcribe::diff";
inline constexpr std::string_view EMBEDDING_STORE_MODULE =
    "razuvod_engine::engine::embedding_store";

}  // namespace razuvod::engine
