/*
 * Packs a prompt and its generation parameters into a self-contained completion request. Both are
 * taken by value and moved in, so a caller that moves them too avoids a copy.
 */
#include "services/event_loop/rag/query_transformer_request.hpp"

#include <utility>

namespace razuvod::engine {

llm::CompletionRequest query_transformer_request(std::string prompt,
                                                 llm::LLMParameters parameters) {
    return llm::CompletionRequest{
        .parameter = std::move(parameters),
        .messages = {llm::Message::user(std::move(prompt))},
        .chat_history = std::nullopt,
        .system_prompt = "You are a helpful assistant.",
        .assistant_prefix = std::nullopt,
        .tool_config = std::nullopt,
    };
}

}  // namespace razuvod::engine
