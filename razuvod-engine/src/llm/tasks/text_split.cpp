/*
 * Packs texts into parts that fit a token budget, asking the model for each count. split_text
 * fills a running part greedily and closes it when the next text does not fit. A text over the
 * budget on its own goes to split_characters, which does the same character by character. Order is
 * kept, and errors from the model end the work.
 */
#include "llm/tasks/text_split.hpp"

#include <map>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

// No count counts as 0.
Result<std::uint64_t> count_or_zero(LLMImpl& llm, std::string_view text) {
    return RZ_TRY(llm.token_length(text)).value_or(0);
}

}  // namespace

Result<std::vector<std::string>> split_text(LLMImpl& llm, std::span<const std::string> texts,
                                            std::string_view separator, std::size_t budget) {
    // Splitting needs a usable count, so the empty text serves as a probe before any part is
    // built.
    if (budget == 0 || !RZ_TRY(llm.token_length(""))) {
        return std::vector<std::string>{fmt::format("{}", fmt::join(texts, separator))};
    }
    std::vector<std::string> parts;
    std::string running;
    auto cut_into_parts = [&](const std::string& text) -> Result<void> {
        // Pieces go straight to `parts` and never into `running`, so the text that follows starts
        // a fresh part instead of filling up the last piece.
        for (std::string& piece : RZ_TRY(split_characters(llm, text, budget))) {
            parts.push_back(std::move(piece));
        }
        return {};
    };
    for (const std::string& text : texts) {
        // The running part is counted anew on each round rather than summed up, so separators
        // already inside it are included. With a budget of 10 and texts of 4, 5 and 3 tokens, the
        // first two join (4 + 5 = 9) and the third starts a new part.
        const std::optional<std::uint64_t> running_count = RZ_TRY(llm.token_length(running));
        if (!running_count) {
            return fail(EngineError::invalid_context_length());
        }
        const std::uint64_t count = RZ_TRY(count_or_zero(llm, text));
        if (running.empty() && count > budget) {
            RZ_TRY(cut_into_parts(text));
        } else if (*running_count + count <= budget) {
            if (!running.empty()) {
                running += separator;
            }
            running += text;
        } else {
            if (!running.empty()) {
                parts.push_back(std::move(running));
            }
            // The string may have been moved from, which leaves its content unspecified, so it is
            // cleared before reuse.
            running.clear();
            if (count > budget) {
                RZ_TRY(cut_into_parts(text));
            } else {
                running = text;
            }
        }
    }
    if (!running.empty()) {
        parts.push_back(std::move(running));
    }
    return parts;
}

Result<std::vector<std::string>> split_characters(LLMImpl& llm, std::string_view text,
                                                  std::size_t budget) {
    std::vector<std::string> pieces;
    std::string running;
    // Each count is a request to the model, and a character's count never changes.
    std::map<std::string, std::uint64_t, std::less<>> character_counts;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length =
            utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart).length;
        const std::string_view character = text.substr(pos, length);
        pos += length;
        const std::uint64_t running_count = RZ_TRY(count_or_zero(llm, running));
        auto known = character_counts.find(character);
        if (known == character_counts.end()) {
            known = character_counts
                        .emplace(std::string(character), RZ_TRY(count_or_zero(llm, character)))
                        .first;
        }
        // The two counts are added without counting the joined text. An empty running piece is not
        // pushed, so an oversized first character creates no empty piece before it.
        if (running_count + known->second > budget) {
            if (!running.empty()) {
                pieces.push_back(std::move(running));
            }
            running.assign(character);
        } else {
            running += character;
        }
    }
    if (!running.empty()) {
        pieces.push_back(std::move(running));
    }
    return pieces;
}

}  // namespace razuvod::engine::llm::tasks
