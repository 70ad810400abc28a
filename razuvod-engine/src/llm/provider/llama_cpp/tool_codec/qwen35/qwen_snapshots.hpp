#pragma once

#include <string_view>
#include <vector>

#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::qwen35 {

// The calls of a partly written answer, in order: each with the parameters whose closing marker
// has arrived (a value that does not decode is left out) and whether "</function>" has. The
// scan stops at the first call it cannot follow: an incomplete header, an undefined tool, or a
// call still open. Never fails.
std::vector<ToolCallSnapshot> stream_snapshots(std::string_view text, const ToolConfig& config);

}  // namespace razuvod::engine::llm::qwen35
