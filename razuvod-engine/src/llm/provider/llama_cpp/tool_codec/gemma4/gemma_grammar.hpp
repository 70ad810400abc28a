#pragma once

#include "llm/provider/llama_cpp/tool_codec.hpp"
#include "llm/tool_calling.hpp"

namespace razuvod::engine::llm::gemma4 {

// One or more calls of the selected tools (the chosen one, or all), each with a Gemma object of
// arguments. Lazy, on the call marker, for the choice Auto; otherwise bound from the first token.
ToolGrammar gemma_grammar(const ToolConfig& config);

}  // namespace razuvod::engine::llm::gemma4
