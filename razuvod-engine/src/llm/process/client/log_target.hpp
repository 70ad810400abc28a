#pragma once

#include <string_view>

namespace razuvod::engine::llm::process {

// The log target of the LLM worker's client and its streams.
inline constexpr std::string_view LLM_CLIENT_LOG_TARGET = "razuvod_engine::llm::process::client";

}  // namespace razuvod::engine::llm::process
