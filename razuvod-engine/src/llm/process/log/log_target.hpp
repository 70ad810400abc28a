#pragma once

#include <string_view>

namespace razuvod::engine::llm::process::log {

// The target of every log line of the relay, and of re-emitted worker records.
inline constexpr std::string_view TARGET = "razuvod_engine::llm::process::log";

}  // namespace razuvod::engine::llm::process::log
