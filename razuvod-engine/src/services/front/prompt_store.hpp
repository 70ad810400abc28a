#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::engine {

// Recent trusted text of one audio pipeline, carried from one transcription to the next as the
// recogniser's initial prompt, and the state of the repeat suppression over consecutive
// segments.
struct TranscriptionPromptStore {
    // Oldest first, each cleaned with clean_for_whisper; the newest ones whose characters add
    // up to at most 200 remain.
    std::vector<std::string> prompts{};
    // The key of the segment that started the current run of similar segments.
    std::optional<std::string> last_repeat_key{};
    // The length of that run (saturating).
    std::size_t repeat_count = 0;

    bool operator==(const TranscriptionPromptStore&) const = default;

    // Stores the text cleaned with clean_for_whisper as the newest prompt and drops the oldest
    // prompts beyond the budget. A text that cleaning leaves empty changes nothing.
    void add_prompt(std::string_view text);

    // The prompts joined oldest first with one space, cleaned with clean_for_whisper; empty
    // when nothing remains.
    std::string get_initial_prompt() const;
};

// A pipeline's store as the pipeline and the transcriber front share it. An absent store turns
// prompt carry-over and repeat suppression off. The mutex is held only for short sections and
// never across a wait.
struct GuardedPromptStore {
    std::mutex mutex;
    std::optional<TranscriptionPromptStore> store;
};

using SharedPromptStore = std::shared_ptr<GuardedPromptStore>;

// A new handle holding `store` (an empty store unless told otherwise).
SharedPromptStore make_shared_prompt_store(
    std::optional<TranscriptionPromptStore> store = TranscriptionPromptStore{});

// What the transcriber front gathered from one group's kept segments; the admission test of
// new prompt text reads it.
struct PromptCandidate {
    // The accepted segment texts joined with join_transcript_text_parts.
    std::string text{};
    // Characters of all kept segments.
    std::size_t total_chars = 0;
    // Characters of the accepted segments: at least 8 characters and a mean token probability
    // that is absent or at least 0.45.
    std::size_t accepted_chars = 0;
    // The mean token probabilities of the accepted segments that have one, and their number.
    float token_prob_sum = 0.0f;
    std::size_t token_prob_count = 0;

    bool operator==(const PromptCandidate&) const = default;

    // PromptCandidate { text: "…", total_chars: 12, accepted_chars: 12, token_prob_sum: 0.9,
    // token_prob_count: 1 }
    std::string debug_text() const;
};

// Whether the group's text may become prompt text: the language probability is present and at
// least 0.85, the cleaned prompt has more than 11 characters, at least 60 % of the kept
// characters were accepted, and the accepted segments' mean token probability (when any has
// one) is at least 0.5. Logs its decision at trace level.
bool should_store_prompt_candidate(const PromptCandidate& candidate,
                                   std::string_view cleaned_prompt,
                                   std::optional<float> language_probability);

}  // namespace razuvod::engine
