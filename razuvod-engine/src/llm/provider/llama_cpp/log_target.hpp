#pragma once

#include <string_view>

namespace razuvod::engine::llm {

// The log target of the llama.cpp provider.
inline constexpr std::string_view LLAMA_CPP_LOG_TARGET = "razuvod_engine::llm::provider::llama_cpp";

}  // namespace razuvod::engine::llm
