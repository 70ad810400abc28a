#pragma once

#include <span>
#include <string>

#include "error_stack/result.hpp"
#include "llm/tool_calling.hpp"

// The Gemma 4 markup the model reads: the tool announcement of the system prompt, and earlier
// calls and results.
namespace razuvod::engine::llm::gemma4 {

inline constexpr std::string_view CALL_PREFIX = "<|tool_call>call:";
inline constexpr std::string_view CALL_CLOSE = "<tool_call|>";

// The declarations of every tool, the instruction of the choice and the call format.
Result<std::string> gemma_preamble(const ToolConfig& config);
Result<std::string> render_gemma_calls(std::span<const ToolCall* const> calls);
Result<std::string> render_gemma_result(const ToolResult& result);

}  // namespace razuvod::engine::llm::gemma4
