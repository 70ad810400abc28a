/*
 * Keeps a bounded window of recent text for the recogniser's next initial prompt and decides which
 * new text may enter it. Callers ask should_store_prompt_candidate first, because add_prompt does
 * not apply that test itself. Nothing here takes a lock: code that shares a store through
 * GuardedPromptStore must hold its mutex around these calls.
 */
#include "services/front/prompt_store.hpp"

#include <string_view>
#include <utility>

#include "json/debug_text.hpp"
#include "log/log.hpp"
#include "services/front/log_target.hpp"
#include "transcript_data/data/debug_forms.hpp"
#include "utf8/utf8.hpp"
#include "util/text_cleaning/cleaners.hpp"

namespace razuvod::engine {
namespace {

// Total characters of the prompts kept.
constexpr std::size_t PROMPT_BUDGET_CHARS = 200;
// Admission of new prompt text.
constexpr float MIN_LANGUAGE_PROBABILITY = 0.85f;
constexpr std::size_t MIN_PROMPT_CHARS = 12;
constexpr float MIN_ACCEPTED_RATIO = 0.6f;
constexpr float MIN_MEAN_TOKEN_PROBABILITY = 0.5f;

bool admits(const PromptCandidate& candidate, std::string_view cleaned_prompt,
            std::optional<float> language_probability) {
    if (!language_probability || *language_probability < MIN_LANGUAGE_PROBABILITY) {
        return false;
    }
    if (utf8::character_count(cleaned_prompt, utf8::IllFormed::MaximalSubpart) < MIN_PROMPT_CHARS) {
        return false;
    }
    // The zero test comes first so that the ratio is never 0/0. Of 20 characters, 15 accepted give
    // 0.75 and pass, 10 give 0.5 and are refused.
    if (candidate.total_chars == 0 ||
        static_cast<float>(candidate.accepted_chars) / static_cast<float>(candidate.total_chars) <
            MIN_ACCEPTED_RATIO) {
        return false;
    }
    // Without token probabilities there is nothing to hold against the text, and the division by
    // zero is skipped. A sum of 0.9 over 2 segments gives 0.45 and is refused.
    return candidate.token_prob_count == 0 ||
           candidate.token_prob_sum / static_cast<float>(candidate.token_prob_count) >=
               MIN_MEAN_TOKEN_PROBABILITY;
}

}  // namespace

void TranscriptionPromptStore::add_prompt(std::string_view text) {
    std::optional<std::string> cleaned = clean_for_whisper(text);
    if (!cleaned) {
        return;
    }
    prompts.push_back(std::move(*cleaned));
    // Keep the newest prompts that fit the budget together; the first one that would exceed it
    // goes with everything older.
    std::size_t total = 0;
    // Index of the oldest prompt kept. With lengths 90, 80 and 70, oldest first, the totals run
    // 70, 150, 240, so it stops at 1 and the first prompt goes. A newest prompt of over 200
    // characters empties the store.
    std::size_t keep_from = prompts.size();
    while (keep_from > 0) {
        total += utf8::character_count(prompts[keep_from - 1], utf8::IllFormed::MaximalSubpart);
        if (total > PROMPT_BUDGET_CHARS) {
            break;
        }
        --keep_from;
    }
    prompts.erase(prompts.begin(), prompts.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

std::string TranscriptionPromptStore::get_initial_prompt() const {
    std::string joined;
    // The joining spaces are not counted in the budget.
    for (const std::string& prompt : prompts) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += prompt;
    }
    return clean_for_whisper(joined).value_or(std::string());
}

SharedPromptStore make_shared_prompt_store(std::optional<TranscriptionPromptStore> store) {
    // The handle is non-null even when the store is absent, so users check both the pointer and
    // the optional.
    auto shared = std::make_shared<GuardedPromptStore>();
    shared->store = std::move(store);
    return shared;
}

std::string PromptCandidate::debug_text() const {
    std::string out = "PromptCandidate { text: ";
    json::append_debug_string(out, text);
    out += ", total_chars: " + std::to_string(total_chars);
    out += ", accepted_chars: " + std::to_string(accepted_chars);
    out += ", token_prob_sum: " + f32_debug(token_prob_sum);
    out += ", token_prob_count: " + std::to_string(token_prob_count);
    out += " }";
    return out;
}

bool should_store_prompt_candidate(const PromptCandidate& candidate,
                                   std::string_view cleaned_prompt,
                                   std::optional<float> language_probability) {
    const bool result = admits(candidate, cleaned_prompt, language_probability);
    RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET,
             "should_store_prompt_candidate: cleaned_prompt: {}, lang_prob: {}, candidate: {} "
             "result: {}",
             cleaned_prompt, optional_f32_debug(language_probability), candidate.debug_text(),
             result);
    return result;
}

}  // namespace razuvod::engine
