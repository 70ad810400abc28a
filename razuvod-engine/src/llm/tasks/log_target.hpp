#pragma once

#include <string_view>

namespace razuvod::engine::llm::tasks {

// The log target of the LLM's proofreading, summary and term choice tasks.
inline constexpr std::string_view LLM_TASKS_LOG_TARGET = "razuvod_engine::llm::tasks";

}  // namespace razuvod::engine::llm::tasks
