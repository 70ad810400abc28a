#pragma once

#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "llm/llm_impl/llm_impl.hpp"

namespace razuvod::engine::llm::tasks {

// The whole answer of one completion: its text items as they came, up to the first finish,
// which must be Stop. Reasoning and tool-call pieces are skipped; a complete tool call or a
// ToolCall finish fails with ToolCallRequiresLoop, a Length finish with LengthLimit, a stream
// without a finish with MissingFinishReason. Nothing gathered is returned on failure.
Result<std::string> prompt(LLMImpl& llm, CompletionRequest request);

// As prompt, but an answer cut by its token bound or by the context (LengthLimit) is none.
Result<std::optional<std::string>> prompt_unless_cut(LLMImpl& llm, CompletionRequest request);

}  // namespace razuvod::engine::llm::tasks
