#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm {

// Reads the call at the start of `rest` and steps `rest` past it.
using CallReader = std::function<Result<ToolCall>(std::string_view& rest)>;

// The shape both native formats give a finished answer, trimmed of white space: plain text
// when `call_start` is not in it; otherwise optional text free of protocol markers, then calls
// read one after another, with only white space between and after them. A failure returns no
// content at all.
Result<std::vector<AssistantContent>> parse_native_answer(const ToolCodec& codec,
                                                          std::string_view text,
                                                          const ToolConfig& config,
                                                          std::string_view call_start,
                                                          const CallReader& read_call);

}  // namespace razuvod::engine::llm
