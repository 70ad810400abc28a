#pragma once

#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::qwen35 {

// A finished answer: optional text, then one or more call blocks with nothing but white space
// after them; or plain text when it holds no call. Nothing is returned from a failed parse.
Result<std::vector<AssistantContent>> parse_qwen_answer(const ToolCodec& codec,
                                                        std::string_view text,
                                                        const ToolConfig& config);

}  // namespace razuvod::engine::llm::qwen35
