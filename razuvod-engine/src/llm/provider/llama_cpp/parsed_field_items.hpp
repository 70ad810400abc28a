#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/field_parser.hpp"
#include "llm/provider/llama_cpp/generation_event.hpp"

namespace razuvod::engine::llm {

// The counts every generated piece carries.
struct GenerationCounts {
    std::uint32_t n_prompt_tokens = 0;
    std::uint32_t n_decoded = 0;
    std::uint32_t n_ctx = 0;
    std::size_t n_cached_tokens = 0;
};

// Keeps the thinking state and the reasoning block's id across the parser's items and sends
// each non-empty text as a generation, waiting while the channel is full. True when thinking
// text was sent. A receiver that is gone fails with LLMGenerationCanceled.
Result<bool> handle_parsed_field_items(std::span<const ParsedFieldItem> items,
                                       GenerationSender& sender, bool& thinking,
                                       std::string& reasoning_id, const GenerationCounts& counts);

}  // namespace razuvod::engine::llm
