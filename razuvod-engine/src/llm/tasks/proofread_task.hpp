#pragma once

// Proofreading of transcript text on the facade. The model's answer is distrusted: an answer
// holding a meta phrase, or one whose length strays from the input's (one cut by its token
// bound among them), gets one retry at a low temperature, and when that fails too the cleaned
// input stands in for it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/message.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::llm::tasks {

// Less room than this beside the bare prompt fails with ContextTooSmall.
inline constexpr std::uint64_t MIN_PROOFREAD_ROOM = 100;
// No chunk budget is larger.
inline constexpr std::uint64_t PROOFREAD_BUDGET_CAP = 16384;

// A proofread text. The input stands in it unchanged where the model's answers were unusable;
// `kept_input` tells that this is so for the whole text (nothing of it is the model's), and
// `answers_cut` that some of the answers were cut by their token bound.
struct ProofreadText {
    std::string text;
    bool answers_cut = false;
    bool kept_input = false;

    friend bool operator==(const ProofreadText&, const ProofreadText&) = default;
};

// The chunk budget for the room the bare prompt leaves: 5/11 of it, so an answer of 1.2 times
// the chunk still fits beside it, and at most PROOFREAD_BUDGET_CAP.
std::uint64_t proofread_chunk_budget(std::uint64_t room);

// The texts joined and proofread chunk by chunk, each chunk with the previous chunk's result
// as context; the results joined, with a space where a chunk began with one (the seam of two
// segments of a spaced language). Room below MIN_PROOFREAD_ROOM fails with ContextTooSmall;
// a model that cannot count the bare prompt gets the whole text as one chunk.
Result<ProofreadText> proofread_default(LLMImpl& llm, const rt::Clock& clock,
                                        std::span<const std::string> texts);

// One chunk proofread, `previous` (the proofread text before it) as context, each answer
// bounded by twice the chunk's tokens; a cut answer is judged as one far too long. Input that
// cleaning leaves empty gives the empty text without a prompt.
Result<ProofreadText> proofread_chunk_with_retry(LLMImpl& llm, const rt::Clock& clock,
                                                 std::string_view text,
                                                 std::optional<std::string_view> previous);

Result<std::vector<Message>> get_message_for_proofread_default(
    LLMImpl& llm, std::string_view text, std::optional<std::string_view> previous);
// The system template's text as it stands (not rendered).
Result<std::string> get_system_prompt_for_proofread_default(LLMImpl& llm);
// The one user message of the user template rendered for the text and its context.
Result<std::vector<Message>> build_proofread_user_message(std::string_view model,
                                                          std::optional<std::string_view> previous,
                                                          std::string_view text);

// Whether the answer holds one of the phrases that mark commentary about proofreading, letter
// case ignored.
bool contains_ng_word(std::string_view text);

}  // namespace razuvod::engine::llm::tasks
