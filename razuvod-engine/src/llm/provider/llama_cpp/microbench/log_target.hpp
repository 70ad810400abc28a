#pragma once

#include <string_view>

namespace razuvod::engine::llm {

// The log target of the llama.cpp micro-benchmark.
inline constexpr std::string_view LLAMA_MICROBENCH_LOG_TARGET =
    "razuvod_engine::llm::provider::llama_cpp::microbench";

}  // namespace razuvod::engine::llm
