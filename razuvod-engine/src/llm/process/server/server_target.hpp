#pragma once

#include <string_view>

namespace razuvod::engine::llm::process {

// The target of the request server's log lines.
inline constexpr std::string_view SERVER_TARGET = "razuvod_engine::llm::process::server";
// The target of the worker's main task and entry.
inline constexpr std::string_view PROCESS_TARGET = "razuvod_engine::llm::process";

}  // namespace razuvod::engine::llm::process
