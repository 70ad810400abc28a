/*
 * Decides whether a prompt leaves the model inside a thinking field by scanning its tokens
 * backwards for the family's start and end markers. The marker found last in the prompt settles
 * it; without a thinking field or a marker the answer is false.
 */
#include "llm/provider/llama_cpp/thinking_state.hpp"

#include <algorithm>
#include <vector>

#include "llm/provider/llama_cpp/tokenize.hpp"

namespace razuvod::engine::llm {

namespace {

bool ends_with(std::span<const llama_token> tokens, std::size_t end,
               std::span<const llama_token> marker) {
    // An empty marker would match everywhere, so it never counts.
    return !marker.empty() && end >= marker.size() &&
           std::ranges::equal(tokens.subspan(end - marker.size(), marker.size()), marker);
}

}  // namespace

Result<bool> is_thinking_current_state(LlamaCppParameter family,
                                       std::span<const TokenizedPrompt> prompt,
                                       const llama_model* model) {
    const std::vector<PromptField> fields = get_prompt_fields(family);
    const auto thinking = std::ranges::find(fields, PromptFieldKind::Thinking, &PromptField::kind);
    if (thinking == fields.end()) {
        return false;
    }
    // Tokenized without special tokens added, since a begin-of-sequence token in front would keep
    // the marker from matching mid-prompt.
    const std::vector<llama_token> start = RZ_TRY(tokenize_text(model, thinking->start, false));
    const std::vector<llama_token> end = RZ_TRY(tokenize_text(model, thinking->end, false));
    for (auto element = prompt.rbegin(); element != prompt.rend(); ++element) {
        const auto* text = std::get_if<TokenizedPrompt::Text>(&element->value);
        if (text == nullptr) {
            continue;
        }
        // p is an exclusive end and runs from the token count down to 0.
        for (std::size_t p = text->tokens.size() + 1; p-- > 0;) {
            if (ends_with(text->tokens, p, start)) {
                return true;
            }
            if (ends_with(text->tokens, p, end)) {
                return false;
            }
        }
    }
    return false;
}

}  // namespace razuvod::engine::llm
