#pragma once

#include <span>
#include <string>

#include "error_stack/result.hpp"
#include "llm/tool_calling.hpp"

// The Qwen 3.5 markup the model reads: the tool announcement of the system prompt, and earlier
// calls and results.
namespace razuvod::engine::llm::qwen35 {

// The tool list as protocol JSON, the call format and the reminders, ending with the choice.
Result<std::string> qwen_preamble(const ToolConfig& config);
Result<std::string> render_qwen_calls(std::span<const ToolCall* const> calls);
Result<std::string> render_qwen_result(const ToolResult& result);

}  // namespace razuvod::engine::llm::qwen35
