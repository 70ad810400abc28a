#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/tokenized_prompt.hpp"

// What the key/value cache of the inference thread holds, and how much of it a new prompt reuses.
namespace razuvod::engine::llm {

// One element of the last prepared prompt, or the tokens sampled after it.
struct PromptCacheType {
    struct Tokens {
        std::vector<llama_token> tokens;
    };
    struct Image {
        std::size_t n_tokens = 0;
        std::uint32_t id = 0;
    };

    std::variant<Tokens, Image> value;
};

using PromptCacheRecord = std::vector<PromptCacheType>;

// The record of a prompt as built: one element per prompt element, in order.
PromptCacheRecord prompt_cache_record(const std::vector<TokenizedPrompt>& prompt);

// The common-prefix count of a new prompt against the record, as one pass over the prompt.
class CommonCountState {
  public:
    // Returns how many leading positions the cache can keep; sets `n_new` of every text element
    // and lets reused images drop their chunks. When the whole prompt is cached its last token
    // is fed again, so that its logits start the generation.
    std::size_t calc_common_token_length(std::vector<TokenizedPrompt>& prompt,
                                         const PromptCacheRecord& record, ProjectorSlot& slot);

  private:
    // Moves the cursor past a used-up or empty Tokens element; the element under the cursor,
    // or null at the record's end.
    const PromptCacheType* settle(const PromptCacheRecord& record);
    std::size_t match_text(std::span<const llama_token> tokens, const PromptCacheRecord& record);
    void match_image(TokenizedPrompt::Image& image, const PromptCacheRecord& record,
                     ProjectorSlot& slot);

    std::size_t element_ = 0;
    std::size_t offset_ = 0;
    bool matching_ = true;
    std::size_t n_common_ = 0;
};

enum class PromptCacheTransition { Reuse, Reset };

struct KvCacheOperations {
    // Removes every position from `position` to the end of sequence 0; true when llama.cpp did.
    static Result<bool> clear_suffix(llama_context* context, std::size_t position);
};

// Keeps the first `n_common` positions when the cache really holds them, else clears it.
Result<PromptCacheTransition> transition_prompt_cache(llama_context* context, std::size_t n_common,
                                                      const llama_model* model);

// The position feeding starts at; on Reset every element is marked new and images get their
// chunks back.
Result<llama_pos> apply_prompt_cache_transition(std::vector<TokenizedPrompt>& prompt,
                                                std::size_t& n_common,
                                                PromptCacheTransition transition,
                                                ProjectorSlot& slot, const llama_model* model,
                                                const LlamaCppConfig& config);

}  // namespace razuvod::engine::llm
