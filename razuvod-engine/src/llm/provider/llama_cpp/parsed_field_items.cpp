/*
 * Turns parser items into generation events on a channel. Markers change the caller's thinking
 * flag and reasoning id, and texts are sent with the id that holds at that point, so items must be
 * handled in order. Both values live with the caller, which lets a reasoning block run on from one
 * call to the next.
 */
#include "llm/provider/llama_cpp/parsed_field_items.hpp"

#include "error/engine_error.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::engine::llm {

namespace {

void apply_marker(const ParsedFieldItem::Marker& marker, bool& thinking,
                  std::string& reasoning_id) {
    // The closing marker of an assistant field matches no branch and changes nothing.
    if (marker.kind == PromptFieldKind::Assistant && marker.open) {
        thinking = false;
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, "LLM assistant response started");
    } else if (marker.kind == PromptFieldKind::Thinking && marker.open) {
        thinking = true;
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, "LLM thinking started");
    } else if (marker.kind == PromptFieldKind::Thinking) {
        thinking = false;
        // The id is renewed when a block closes, so the next block gets a different one; the first
        // block uses the id the caller passed in.
        reasoning_id = random_uuid_text();
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, "LLM thinking stopped");
    }
}

}  // namespace

Result<bool> handle_parsed_field_items(std::span<const ParsedFieldItem> items,
                                       GenerationSender& sender, bool& thinking,
                                       std::string& reasoning_id, const GenerationCounts& counts) {
    bool sent_thinking = false;
    for (const ParsedFieldItem& item : items) {
        if (const auto* marker = std::get_if<ParsedFieldItem::Marker>(&item.value)) {
            apply_marker(*marker, thinking, reasoning_id);
            continue;
        }
        const auto& text = std::get<ParsedFieldItem::Text>(item.value);
        if (text.text.empty()) {
            continue;
        }
        // Whether a piece is thinking comes from the text's own flag, not from `thinking`, which
        // this function only maintains for the caller.
        LLMGeneration generation{
            .n_cached_tokens = counts.n_cached_tokens,
            .text = text.text,
            .reasoning_id = text.thinking ? std::optional(reasoning_id) : std::nullopt,
            .is_thinking = text.thinking,
            .n_pieces = 1,
            .n_prompt_tokens = counts.n_prompt_tokens,
            .n_decoded = counts.n_decoded,
            .n_ctx = counts.n_ctx,
        };
        // Later items are left unhandled on failure, while marker changes already made stay in the
        // caller's variables.
        if (!sender.send(LLMGenerationEvent{std::move(generation)})) {
            return change_context(
                Result<bool>(fail(rt::ChannelSendError(rt::ChannelSendError::Kind::Closed))),
                [] { return EngineError::llm_generation_canceled(); });
        }
        sent_thinking = sent_thinking || text.thinking;
    }
    return sent_thinking;
}

}  // namespace razuvod::engine::llm
