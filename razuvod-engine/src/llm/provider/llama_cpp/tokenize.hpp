#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/inference_part.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/tokenized_prompt.hpp"

// Prompt parts to tokens and image chunks.
namespace razuvod::engine::llm {

// The text's tokens with special tokens recognised, NUL characters removed first;
// `add_special` adds the model's begin-of-sequence handling.
Result<std::vector<llama_token>> tokenize_text(const llama_model* model, std::string_view text,
                                               bool add_special);

// For the prompt cache to compare against what it holds: nothing marked new, and images keep
// their bytes.
Result<std::vector<TokenizedPrompt>> tokenize_inference_parts(
    std::span<const LlamaCppInferencePart> parts, ProjectorSlot& slot, const llama_model* model,
    const LlamaCppConfig& config);

// For a continued conversation: every text token is new, and images keep no bytes.
Result<std::vector<TokenizedPrompt>> tokenize_inference_parts_for_chat(
    std::span<const LlamaCppInferencePart> parts, ProjectorSlot& slot, const llama_model* model,
    const LlamaCppConfig& config);

// Turns the raw images of a tokenized prompt into projector chunks before it is fed; the bytes
// are taken out. Without a vision-capable projector an image gets 0 tokens.
Result<void> prepare_prompts_for_chat(std::vector<TokenizedPrompt>& prompt, ProjectorSlot& slot,
                                      const llama_model* model, const LlamaCppConfig& config);

}  // namespace razuvod::engine::llm
