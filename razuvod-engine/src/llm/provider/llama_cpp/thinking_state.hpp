#pragma once

#include <span>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"
#include "llm/provider/llama_cpp/tokenized_prompt.hpp"

namespace razuvod::engine::llm {

// Whether generation starts inside a thinking field: the last thinking marker of the prompt's
// text elements is a start marker. A marker counts only inside one element.
Result<bool> is_thinking_current_state(LlamaCppParameter family,
                                       std::span<const TokenizedPrompt> prompt,
                                       const llama_model* model);

}  // namespace razuvod::engine::llm
