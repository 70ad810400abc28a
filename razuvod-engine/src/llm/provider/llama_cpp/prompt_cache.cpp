/*
 * Decides how much of llama.cpp's key/value cache a new prompt can reuse, so that only what
 * follows the shared beginning is evaluated. prepare_prompt_cache either appends to the cached
 * conversation or compares the prompt with the record of what is cached: CommonCountState counts
 * the common tokens, transition_prompt_cache trims the cache to them, and
 * apply_prompt_cache_transition turns the outcome into a start position. A cache that cannot be
 * trimmed is emptied and the whole prompt counts as new. The record has to describe the cache as
 * it stands, or wrong entries would be kept.
 */
#include "llm/provider/llama_cpp/prompt_cache.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "llm/provider/llama_cpp/log_target.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

// A cache position beyond what llama.cpp's 32-bit positions can name.
class PositionConversionError final : public ErrorObject {
  public:
    explicit PositionConversionError(std::size_t position) : position_(position) {}

    void write_text(std::string& out) const override {
        fmt::format_to(std::back_inserter(out), "cache position {} does not fit a 32-bit position",
                       position_);
    }
    void write_debug(std::string& out) const override {
        fmt::format_to(std::back_inserter(out), "PositionConversionError {{ position: {} }}",
                       position_);
    }

  private:
    std::size_t position_;
};

// With 32-bit signed positions 2147483647 passes and 2147483648 is an error, instead of wrapping
// to a negative number, which llama_memory_seq_rm takes as an open bound.
Result<llama_pos> to_position(std::size_t position) {
    if (position > static_cast<std::size_t>(std::numeric_limits<llama_pos>::max())) {
        return fail(PositionConversionError(position));
    }
    return static_cast<llama_pos>(position);
}

}  // namespace

// Makes one entry per prompt element, in order. An image is kept as its token count and identifier
// alone, enough for match_image to recognise it later without its chunks.
PromptCacheRecord prompt_cache_record(const std::vector<TokenizedPrompt>& prompt) {
    PromptCacheRecord record;
    record.reserve(prompt.size());
    for (const TokenizedPrompt& element : prompt) {
        if (const auto* text = std::get_if<TokenizedPrompt::Text>(&element.value)) {
            record.push_back({PromptCacheType::Tokens{text->tokens}});
        } else {
            const auto& image = std::get<TokenizedPrompt::Image>(element.value);
            record.push_back({PromptCacheType::Image{image.n_tokens, image.id}});
        }
    }
    return record;
}

// Moves the cursor past used-up and empty text entries until it stands on a token or an image.
// With the record {5, 6}, {}, {7} and the cursor after 6, it ends on 7. In a text entry it
// returns, offset_ is a valid index; null means the record is exhausted.
const PromptCacheType* CommonCountState::settle(const PromptCacheRecord& record) {
    while (element_ < record.size()) {
        const auto* tokens = std::get_if<PromptCacheType::Tokens>(&record[element_].value);
        if (tokens == nullptr || offset_ < tokens->tokens.size()) {
            return &record[element_];
        }
        ++element_;
        offset_ = 0;
    }
    return nullptr;
}

// Settling before each token lets text match across entry borders: {1, 2}, {3, 4} in the record
// and {1, 2, 3, 9} in the prompt give 3. A different token, an image or the end of the record ends
// the match for the rest of the prompt.
std::size_t CommonCountState::match_text(std::span<const llama_token> tokens,
                                         const PromptCacheRecord& record) {
    std::size_t matched = 0;
    while (matched < tokens.size()) {
        const PromptCacheType* current = settle(record);
        const auto* cached =
            current ? std::get_if<PromptCacheType::Tokens>(&current->value) : nullptr;
        if (cached == nullptr || cached->tokens[offset_] != tokens[matched]) {
            matching_ = false;
            break;
        }
        ++matched;
        ++offset_;
        ++n_common_;
    }
    return matched;
}

void CommonCountState::match_image(TokenizedPrompt::Image& image, const PromptCacheRecord& record,
                                   ProjectorSlot& slot) {
    const std::scoped_lock lock(slot.mutex);
    // Without a projector that supports vision the image is passed over and the match goes on, so
    // the text behind it is compared from the same cursor.
    if (!slot.context || !mtmd_support_vision(slot.context.get())) {
        RZ_WARN(LLAMA_CPP_LOG_TARGET,
                "Received image input for non-multimodal model, ignoring image data");
        return;
    }
    // Once an earlier element differed, an equal identifier must not count: the cache is usable
    // only as an unbroken beginning.
    const PromptCacheType* current = matching_ ? settle(record) : nullptr;
    const auto* cached = current ? std::get_if<PromptCacheType::Image>(&current->value) : nullptr;
    if (cached == nullptr || cached->id != image.id) {
        matching_ = false;
        return;
    }
    n_common_ += cached->n_tokens;
    ++element_;
    offset_ = 0;
    // The count comes from the record so that later token counts stay right without the chunks,
    // which a cached image no longer needs.
    image.n_tokens = cached->n_tokens;
    image.chunks.reset();
}

std::size_t CommonCountState::calc_common_token_length(std::vector<TokenizedPrompt>& prompt,
                                                       const PromptCacheRecord& record,
                                                       ProjectorSlot& slot) {
    for (std::size_t index = 0; index < prompt.size(); ++index) {
        auto* text = std::get_if<TokenizedPrompt::Text>(&prompt[index].value);
        if (text == nullptr) {
            match_image(std::get<TokenizedPrompt::Image>(prompt[index].value), record, slot);
            continue;
        }
        const std::size_t length = text->tokens.size();
        text->n_new = length;
        if (matching_ && length > 0) {
            text->n_new = length - match_text(text->tokens, record);
        }
        const bool last = index + 1 == prompt.size();
        // A prompt cached to its last token would leave nothing to decode, and so no logits to
        // sample the answer from. One token is given back: 10 matched out of 10 become 9 common
        // and 1 new.
        if (last && length > 0 && text->n_new == 0) {
            --n_common_;
            text->n_new = 1;
        }
    }
    return n_common_;
}

Result<bool> KvCacheOperations::clear_suffix(llama_context* context, std::size_t position) {
    const llama_pos from = RZ_TRY(to_position(position));
    // Covers sequence 0 from this position to its end, which -1 stands for. False means that
    // llama.cpp could not remove the range; the caller then falls back to a full reset.
    return llama_memory_seq_rm(llama_get_memory(context), 0, from, -1);
}

Result<PromptCacheTransition> transition_prompt_cache(llama_context* context, std::size_t n_common,
                                                      const llama_model* model) {
    llama_memory_t memory = llama_get_memory(context);
    // A reset is a normal outcome, not an error: the cache is emptied, data included, and the
    // prompt is evaluated from the start.
    const auto fall_back = [&] {
        llama_memory_clear(memory, true);
        return PromptCacheTransition::Reset;
    };
    const llama_pos cached_min_pos = llama_memory_seq_pos_min(memory, 0);
    const std::int32_t n_swa = llama_model_n_swa(model);
    // A sliding-window cache may have dropped old positions that the next token still attends to.
    // With n_swa 4 and n_common 10, positions from 7 on are needed: a cache starting at 7 will do,
    // while one starting at 8, or an empty one (-1), forces a reset.
    if (n_common > 0 && n_swa >= 1) {
        const auto window = static_cast<std::size_t>(n_swa - 1);
        const std::size_t needed = n_common > window ? n_common - window : 0;
        if (cached_min_pos < 0 || needed < static_cast<std::size_t>(cached_min_pos)) {
            RZ_WARN(LLAMA_CPP_LOG_TARGET,
                    "Required SWA KV cache range is missing (n_common_tokens: {}, n_swa: {}, "
                    "cached_min_pos: {}), falling back to full prompt prefill",
                    n_common, n_swa, cached_min_pos);
            return fall_back();
        }
    }
    const llama_pos n_past = RZ_TRY(to_position(n_common));
    if (!RZ_TRY(KvCacheOperations::clear_suffix(context, n_common))) {
        RZ_ERROR(LLAMA_CPP_LOG_TARGET,
                 "Failed to clear KV cache from token index {}, falling back to full prompt "
                 "prefill",
                 n_common);
        return fall_back();
    }
    // The trimmed cache must end right before the next token, for n_common 9 at position 8; a
    // shorter one would leave a gap. With n_common 0 the emptied cache reports -1, which passes
    // too.
    const llama_pos pos_max = llama_memory_seq_pos_max(memory, 0);
    if (pos_max != n_past - 1) {
        RZ_WARN(LLAMA_CPP_LOG_TARGET,
                "KV cache prefix ended at unexpected position (expected: {}, actual: {}), "
                "falling back to full prompt prefill",
                n_past - 1, pos_max);
        return fall_back();
    }
    return PromptCacheTransition::Reuse;
}

Result<llama_pos> apply_prompt_cache_transition(std::vector<TokenizedPrompt>& prompt,
                                                std::size_t& n_common,
                                                PromptCacheTransition transition,
                                                ProjectorSlot& slot, const llama_model* model,
                                                const LlamaCppConfig& config) {
    if (transition == PromptCacheTransition::Reuse) {
        return to_position(n_common);
    }
    // Counts made against the old cache no longer hold, so the caller's n_common and the n_new of
    // the text elements are put back. match_image may have released the chunks of an image that is
    // new again, so the elements also go through prepare_prompts_for_chat.
    n_common = 0;
    for (TokenizedPrompt& element : prompt) {
        if (auto* text = std::get_if<TokenizedPrompt::Text>(&element.value)) {
            text->n_new = text->tokens.size();
        }
    }
    RZ_TRY(prepare_prompts_for_chat(prompt, slot, model, config));
    return 0;
}

std::size_t count_prompt_tokens(std::span<const TokenizedPrompt> prompt) {
    std::size_t count = 0;
    for (const TokenizedPrompt& element : prompt) {
        if (const auto* text = std::get_if<TokenizedPrompt::Text>(&element.value)) {
            count += text->tokens.size();
        } else {
            count += std::get<TokenizedPrompt::Image>(element.value).n_tokens;
        }
    }
    return count;
}

namespace {

Result<PreparedPrompt> prepare_from_common_prefix(const PromptParts& parts,
                                                  const PromptCacheRecord& record,
                                                  const PromptCacheTarget& target) {
    PreparedPrompt prepared;
    prepared.elements =
        RZ_TRY(tokenize_inference_parts(parts, target.slot, target.model, target.config));
    // With M-RoPE an image's positions do not advance by one per token, so a count of common
    // tokens does not name a cache position. The cache is cleared here because this path skips
    // transition_prompt_cache, which otherwise does it.
    if (target.rope_type == ROPE_TYPE_MROPE || target.rope_type == ROPE_TYPE_IMROPE) {
        RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                 "MRoPE detected, skipping prompt cache reuse and treating all tokens as new");
        llama_memory_clear(llama_get_memory(target.context), true);
        prepared.n_past = RZ_TRY(apply_prompt_cache_transition(
            prepared.elements, prepared.n_common, PromptCacheTransition::Reset, target.slot,
            target.model, target.config));
        return prepared;
    }
    CommonCountState state;
    prepared.n_common = state.calc_common_token_length(prepared.elements, record, target.slot);
    const PromptCacheTransition transition =
        RZ_TRY(transition_prompt_cache(target.context, prepared.n_common, target.model));
    prepared.n_past =
        RZ_TRY(apply_prompt_cache_transition(prepared.elements, prepared.n_common, transition,
                                             target.slot, target.model, target.config));
    return prepared;
}

}  // namespace

Result<PreparedPrompt> prepare_prompt_cache(
    const RequestPrompt& built, const std::function<Result<RequestPrompt>()>& rebuild_whole,
    const std::optional<ChatId>& last_chat_id, const PromptCacheRecord& record,
    const PromptCacheTarget& target) {
    // After another conversation the cache does not hold what precedes these messages. An unset
    // last_chat_id equals no identifier and takes this path too.
    if (!built.has_chat_history || last_chat_id != built.chat_id) {
        return prepare_from_common_prefix(built.parts, record, target);
    }
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Same conversation ID detected, won't reset prompt cache");
    PreparedPrompt prepared;
    prepared.continued = true;
    // The next free position: an empty cache reports -1 and gives 0.
    prepared.n_past = llama_memory_seq_pos_max(llama_get_memory(target.context), 0) + 1;
    // These parts are appended without comparison, so they must not repeat history messages the
    // cache already holds.
    prepared.elements = RZ_TRY(
        tokenize_inference_parts_for_chat(built.parts, target.slot, target.model, target.config));
    const std::size_t n_ctx = llama_n_ctx(target.context);
    // Strictly less, so that a position remains for the answer: with n_ctx 4096 and n_past 4000,
    // 95 tokens fit and 96 do not.
    if (static_cast<std::size_t>(prepared.n_past) + count_prompt_tokens(prepared.elements) <
        n_ctx) {
        return prepared;
    }
    // Appending would overflow the context: the whole conversation is compared instead.
    const RequestPrompt whole = RZ_TRY(rebuild_whole());
    return prepare_from_common_prefix(whole.parts, record, target);
}

}  // namespace razuvod::engine::llm
