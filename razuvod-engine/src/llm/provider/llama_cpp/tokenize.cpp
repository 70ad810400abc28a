/*
 * Turns prompt parts into token elements, text through llama.cpp's tokenizer and images through
 * the projector. tokenize_parts serves both public entry points, and Purpose decides whether the
 * result is to be compared with the cache or appended to it. Images prepared for comparison keep
 * their raw bytes, from which prepare_prompts_for_chat can build the chunks again.
 */
#include "llm/provider/llama_cpp/tokenize.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <mtmd-helper.h>

#include "llama/llama_cpp_error.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "log/log.hpp"

namespace razuvod::engine::llm {

namespace {

// Compare leaves n_new at 0 for the common-prefix step to set and keeps image bytes; ContinueChat
// marks all text as new and keeps no bytes.
enum class Purpose { Compare, ContinueChat };

// The projector's chunks of the image, loading the projector first; nothing (with a warning)
// when the model has no vision-capable projector.
Result<std::optional<InputChunks>> image_chunks(std::span<const std::uint8_t> bytes,
                                                ProjectorSlot& slot, const llama_model* model,
                                                const LlamaCppConfig& config) {
    RZ_TRY(load_mmproj_file(config, slot, model));
    // Held until the return, so the context stays the same from the check through the tokenizing.
    const std::scoped_lock lock(slot.mutex);
    if (!slot.context || !mtmd_support_vision(slot.context.get())) {
        RZ_WARN(LLAMA_CPP_LOG_TARGET,
                "Received image input for non-multimodal model, ignoring image data");
        return std::nullopt;
    }
    return RZ_TRY(tokenize_image_part(slot.context.get(), bytes));
}

Result<std::vector<TokenizedPrompt>> tokenize_parts(std::span<const LlamaCppInferencePart> parts,
                                                    ProjectorSlot& slot, const llama_model* model,
                                                    const LlamaCppConfig& config, Purpose purpose) {
    std::vector<TokenizedPrompt> prompt;
    for (const LlamaCppInferencePart& part : parts) {
        if (const std::string* text = part.text()) {
            // Special tokens are requested only until the first element is stored, so later texts
            // do not bring another begin of sequence. A skipped image does not count as an
            // element.
            std::vector<llama_token> tokens = RZ_TRY(tokenize_text(model, *text, prompt.empty()));
            const std::size_t n_new = purpose == Purpose::ContinueChat ? tokens.size() : 0;
            prompt.push_back({TokenizedPrompt::Text{std::move(tokens), n_new}});
            continue;
        }
        const auto& image = std::get<LlamaCppInferencePart::Image>(part.value);
        std::optional<InputChunks> chunks = RZ_TRY(image_chunks(image.bytes, slot, model, config));
        if (!chunks) {
            continue;
        }
        TokenizedPrompt::Image element;
        if (purpose == Purpose::Compare) {
            // A reused image may drop its chunks, and a later cache reset needs the bytes to
            // rebuild them.
            element.raw = image.bytes;
        }
        // Must be read before the chunks are moved away on the next line.
        element.n_tokens = mtmd_helper_get_n_tokens(chunks->get());
        element.chunks = std::move(*chunks);
        element.id = image.id;
        prompt.push_back({std::move(element)});
    }
    // Elements that take up no position are removed, so each one left holds at least one token.
    std::erase_if(prompt, [](const TokenizedPrompt& element) {
        if (const auto* text = std::get_if<TokenizedPrompt::Text>(&element.value)) {
            return text->tokens.empty();
        }
        return std::get<TokenizedPrompt::Image>(element.value).n_tokens == 0;
    });
    return prompt;
}

}  // namespace

Result<std::vector<llama_token>> tokenize_text(const llama_model* model, std::string_view text,
                                               bool add_special) {
    std::string clean(text);
    // NUL characters are dropped before the length is taken: a, b, NUL, c becomes three bytes and
    // a buffer of five tokens.
    std::erase(clean, '\0');
    // llama_tokenize takes a 32-bit length. Longer text fails with the same code that llama.cpp
    // returns for an overflowing token count.
    if (clean.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::Tokenize,
                                         std::numeric_limits<std::int32_t>::min()));
    }
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const auto length = static_cast<std::int32_t>(clean.size());
    // One token per byte, plus begin and end of sequence, is enough for any tokenizer; a
    // negative answer is the count needed.
    std::vector<llama_token> tokens(clean.size() + 2);
    std::int32_t count =
        llama_tokenize(vocab, clean.data(), length, tokens.data(),
                       static_cast<std::int32_t>(tokens.size()), add_special, true);
    // The minimum value signals overflow rather than a size, and negating it would itself
    // overflow, so there is no second attempt.
    if (count < 0 && count != std::numeric_limits<std::int32_t>::min()) {
        tokens.resize(static_cast<std::size_t>(-count));
        count = llama_tokenize(vocab, clean.data(), length, tokens.data(),
                               static_cast<std::int32_t>(tokens.size()), add_special, true);
    }
    if (count < 0) {
        return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::Tokenize, count));
    }
    tokens.resize(static_cast<std::size_t>(count));
    return tokens;
}

Result<std::vector<TokenizedPrompt>> tokenize_inference_parts(
    std::span<const LlamaCppInferencePart> parts, ProjectorSlot& slot, const llama_model* model,
    const LlamaCppConfig& config) {
    return tokenize_parts(parts, slot, model, config, Purpose::Compare);
}

Result<std::vector<TokenizedPrompt>> tokenize_inference_parts_for_chat(
    std::span<const LlamaCppInferencePart> parts, ProjectorSlot& slot, const llama_model* model,
    const LlamaCppConfig& config) {
    return tokenize_parts(parts, slot, model, config, Purpose::ContinueChat);
}

// Rebuilds the chunks of images that still have raw bytes and leaves other elements alone. On
// failure the images before the failing one stay rebuilt.
Result<void> prepare_prompts_for_chat(std::vector<TokenizedPrompt>& prompt, ProjectorSlot& slot,
                                      const llama_model* model, const LlamaCppConfig& config) {
    for (TokenizedPrompt& element : prompt) {
        auto* image = std::get_if<TokenizedPrompt::Image>(&element.value);
        if (image == nullptr || !image->raw) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = std::move(*image->raw);
        // Moving out of an optional leaves it engaged; without the reset a later call would
        // tokenize an empty image.
        image->raw.reset();
        std::optional<InputChunks> chunks = RZ_TRY(image_chunks(bytes, slot, model, config));
        // Without a vision projector the image stays in the list with no positions and null
        // chunks.
        image->n_tokens = chunks ? mtmd_helper_get_n_tokens(chunks->get()) : 0;
        image->chunks = chunks ? std::move(*chunks) : nullptr;
    }
    return {};
}

}  // namespace razuvod::engine::llm
