#pragma once

#include <string>

#include "llm/completion.hpp"
#include "llm/llm_parameters.hpp"
#include "services/event_loop/rag/llm_source.hpp"

namespace razuvod::engine {

// The model the query rewriter and the HyDE augmenter use when the settings name none.
inline constexpr AIModelType QUERY_TRANSFORMER_DEFAULT_MODEL = AIModelType::Gemma4_E4B_IT;

// A query transformer's request: `prompt` as the one user message under the plain assistant
// system prompt, without history, assistant prefix or tools.
llm::CompletionRequest query_transformer_request(std::string prompt, llm::LLMParameters parameters);

}  // namespace razuvod::engine
