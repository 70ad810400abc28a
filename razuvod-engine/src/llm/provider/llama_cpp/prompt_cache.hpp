#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <llama.h>

#include "error_stack/result.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/prompt.hpp"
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

// Rope types whose positions are not one sequence of integers (multi-axis and interleaved
// multi-axis rotary positions); their cache is never reused.
inline constexpr std::int32_t ROPE_TYPE_MROPE = 8;
inline constexpr std::int32_t ROPE_TYPE_IMROPE = 40;

// Text tokens plus the positions of every image.
std::size_t count_prompt_tokens(std::span<const TokenizedPrompt> prompt);

// A tokenized prompt ready to be fed: `n_common` positions reused, feeding from `n_past`.
struct PreparedPrompt {
    std::vector<TokenizedPrompt> elements;
    std::size_t n_common = 0;
    llama_pos n_past = 0;
    // Appended after everything the cache holds, as the continuation of its conversation.
    bool continued = false;
};

// What the inference thread shares with the cache step.
struct PromptCacheTarget {
    llama_context* context = nullptr;
    const llama_model* model = nullptr;
    std::int32_t rope_type = 0;
    ProjectorSlot& slot;
    const LlamaCppConfig& config;
};

// Chooses how much of the cache the request reuses and marks what must be fed. A continued
// conversation is appended after the cache when it fits below the context length; otherwise
// `rebuild_whole` builds the prompt again with its whole history, which takes the
// common-prefix path.
Result<PreparedPrompt> prepare_prompt_cache(
    const RequestPrompt& built, const std::function<Result<RequestPrompt>()>& rebuild_whole,
    const std::optional<ChatId>& last_chat_id, const PromptCacheRecord& record,
    const PromptCacheTarget& target);

}  // namespace razuvod::engine::llm
