/*
 * Decodes the new tokens of a prompt in order, collecting text in a shared batch and sending
 * images through the mtmd helper. `n_past` runs through both paths and gives each piece its
 * position, so text still in the batch has to be decoded before an image. Text goes through the
 * `decode` callback, which can be replaced, while images are evaluated on the context directly.
 * The first failure ends the work and is returned.
 */
#include "llm/provider/llama_cpp/prefill.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mtmd-helper.h>

#include "llama/llama_cpp_error.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

// The batch is emptied only after a successful decode; on failure its tokens stay in it.
Result<void> flush(llama_context* context, llama_batch& batch, const BatchDecoder& decode) {
    RZ_TRY(decode(context, batch));
    batch.n_tokens = 0;
    return {};
}

}  // namespace

void add_batch_token(llama_batch& batch, llama_token token, llama_pos position, bool logits) {
    const auto i = static_cast<std::size_t>(batch.n_tokens);
    batch.token[i] = token;
    batch.pos[i] = position;
    // One sequence id per token, which is what TokenBatch reserves for each slot.
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    batch.logits[i] = logits ? 1 : 0;
    ++batch.n_tokens;
}

Result<void> decode_batch(llama_context* context, llama_batch& batch) {
    const std::int32_t code = llama_decode(context, batch);
    // Positive codes count as failures too, although llama.cpp treats them as warnings.
    if (code != 0) {
        return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::Decode, code));
    }
    return {};
}

Result<llama_pos> prefill_prompt(llama_context* context, llama_batch& batch, std::uint32_t n_batch,
                                 std::uint32_t n_ubatch, llama_pos n_past,
                                 std::span<const TokenizedPrompt> prompt, ProjectorSlot& slot,
                                 const BatchDecoder& decode) {
    // Drops tokens that an earlier failed call may have left behind.
    batch.n_tokens = 0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t fed = 0;
    for (std::size_t e = 0; e < prompt.size(); ++e) {
        if (const auto* text = std::get_if<TokenizedPrompt::Text>(&prompt[e].value)) {
            RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                     "Prefilling normal tokens, length: {}, decode_token_length: {}, at: {}",
                     text->tokens.size(), text->n_new, n_past);
            const bool last_element = e + 1 == prompt.size();
            // Only the last `n_new` tokens are fed: with 10 tokens and n_new 3 the loop starts at
            // index 7. The min keeps the unsigned subtraction from wrapping when n_new is larger
            // than the list, and n_new 0 feeds nothing.
            for (std::size_t i = text->tokens.size() - std::min(text->n_new, text->tokens.size());
                 i < text->tokens.size(); ++i) {
                const bool last_token = last_element && i + 1 == text->tokens.size();
                add_batch_token(batch, text->tokens[i], n_past, last_token);
                ++n_past;
                ++fed;
                // Checked after each append, so the batch is emptied before a token beyond
                // `n_batch` could be added.
                if (static_cast<std::uint32_t>(batch.n_tokens) >= n_batch) {
                    RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                             "Decoding accumulated normal tokens with batch size: {}",
                             batch.n_tokens);
                    RZ_TRY(flush(context, batch, decode));
                }
            }
            continue;
        }
        const auto& image = std::get<TokenizedPrompt::Image>(prompt[e].value);
        // The image is decoded into the same context at `n_past`, which already counts the waiting
        // tokens, so these must get there first.
        if (batch.n_tokens > 0) {
            RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                     "Flushing accumulated normal tokens before image decode, batch size: {}",
                     batch.n_tokens);
            RZ_TRY(flush(context, batch, decode));
        }
        // Held until the end of this iteration, because the projector context is used up to the
        // evaluation; text elements do not take the lock.
        const std::scoped_lock lock(slot.mutex);
        // A skipped image leaves `n_past` unchanged, so the text after it takes the positions
        // where the image would have begun.
        if (!image.chunks || !slot.context) {
            RZ_WARN(LLAMA_CPP_LOG_TARGET,
                    "Image tokens without chunks, skipping prefilling for this image");
            continue;
        }
        const std::size_t n_chunks = mtmd_input_chunks_size(image.chunks.get());
        std::vector<std::size_t> chunk_tokens;
        for (std::size_t c = 0; c < n_chunks; ++c) {
            chunk_tokens.push_back(
                mtmd_input_chunk_get_n_tokens(mtmd_input_chunks_get(image.chunks.get(), c)));
        }
        RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                 "Prefilling image tokens, length: {}, at: {}, total chunks: {}, each chunk "
                 "tokens: {}",
                 image.n_tokens, n_past, n_chunks, chunk_tokens);
        llama_pos next = n_past;
        // The 0 is the sequence id, the same one add_batch_token writes; `true` asks for logits at
        // the last token, and `next` receives the position after the image.
        const std::int32_t code =
            mtmd_helper_eval_chunks(slot.context.get(), context, image.chunks.get(), n_past, 0,
                                    static_cast<std::int32_t>(n_ubatch), true, &next);
        if (code != 0) {
            return fail(ProjectorError("evaluate the image", code));
        }
        // Taken from the helper and not from the token count, because with some models an image
        // advances the position by a different number than it has tokens.
        n_past = next;
        fed += mtmd_helper_get_n_tokens(image.chunks.get());
    }
    // Holds what did not fill a batch: 1200 text tokens with n_batch 512 leave 176 here. After an
    // exact multiple nothing is left, and the check avoids decoding an empty batch.
    if (batch.n_tokens > 0) {
        RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                 "Flushing remaining accumulated normal tokens, batch size: {}", batch.n_tokens);
        RZ_TRY(flush(context, batch, decode));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET,
             "Prefill completed, total prefilled tokens: {}, time taken: {:.2f}s, speed: {:.2f} "
             "tokens/sec",
             fed, elapsed.count(),
             elapsed.count() > 0 ? static_cast<double>(fed) / elapsed.count() : 0.0);
    return n_past;
}

}  // namespace razuvod::engine::llm
