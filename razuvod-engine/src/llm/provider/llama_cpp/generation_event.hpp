#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "runtime/channel.hpp"

// What the inference thread sends back for one request.
namespace razuvod::engine::llm {

// One piece of generated text.
struct LLMGeneration {
    // Prompt tokens reused from the key/value cache.
    std::optional<std::size_t> n_cached_tokens;
    std::string text;
    // The reasoning block of a thinking piece.
    std::optional<std::string> reasoning_id;
    bool is_thinking = false;
    std::uint32_t n_pieces = 1;
    std::uint32_t n_prompt_tokens = 0;
    // Tokens decoded in this request before the one that completed the piece.
    std::uint32_t n_decoded = 0;
    std::uint32_t n_ctx = 0;
    friend bool operator==(const LLMGeneration&, const LLMGeneration&) = default;
};

struct LLMGenerationEvent {
    struct Finished {
        CompletionFinishReason reason = CompletionFinishReason::Stop;
        friend bool operator==(const Finished&, const Finished&) = default;
    };
    std::variant<LLMGeneration, Finished> value;
    friend bool operator==(const LLMGenerationEvent&, const LLMGenerationEvent&) = default;
};

using GenerationItem = Result<LLMGenerationEvent>;
// The room of a request's event channel.
inline constexpr std::size_t GENERATION_CHANNEL_CAPACITY = 50;
using GenerationSender = rt::Sender<GenerationItem>;

}  // namespace razuvod::engine::llm
