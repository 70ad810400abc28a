#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/inference_part.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"

// The prompts the llama.cpp provider writes itself, in each family's chat format. The chat
// templates stored in model files are never used.
namespace razuvod::engine::llm {

// The system block; empty when there is no system text (except the Gemma 4 thinking marker).
PromptParts system_prompt(LlamaCppParameter family, std::string_view system, bool thinking);

// The conversation without the system block, ending with the family's final assistant prefix
// (or with the model turn left open after a tool result that continues it).
Result<PromptParts> prompt(LlamaCppParameter family, std::span<const Message> messages,
                           bool thinking);

// The whole prompt of one completion request.
struct RequestPrompt {
    PromptParts parts;
    bool has_chat_history = false;
    // Meaningful only with a chat history.
    ChatId chat_id{};
};

// The system block, then the history (left out when its identifier is `chat_id_to_skip`, whose
// messages the key/value cache already holds), then the request's own messages.
Result<RequestPrompt> build_prompt_from_request(LlamaCppParameter family,
                                                const CompletionRequest& request,
                                                const std::optional<ChatId>& chat_id_to_skip);

// The instruction a translation request sends as its one user message.
std::string translate_prompt(LlamaCppParameter family, Language from, Language to,
                             std::string_view text);

// The request that translates `text` of `text_tokens` tokens. Without `parameters` it asks the
// model not to think (a translation needs no reasoning) and bounds the answer by
// rewrite_max_new_tokens; Han characters of a Japanese target are kept to code page 932.
CompletionRequest translation_request(LlamaCppParameter family, Language from, Language to,
                                      std::string_view text, std::size_t text_tokens,
                                      std::optional<LLMParameters> parameters);

// Unicode characters in the text parts; images count nothing.
std::size_t count_characters(std::span<const LlamaCppInferencePart> parts);

}  // namespace razuvod::engine::llm
