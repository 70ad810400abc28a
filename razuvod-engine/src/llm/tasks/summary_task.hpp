#pragma once

// Summaries of transcript texts on the facade: one summary of a text list, cut into parts
// when it does not fit the model's context and the part summaries merged; the merge of
// several summaries; and the merge's input budget and token estimate for callers that decide
// when summaries are worth merging. Every call reads the model's name, context length and
// counts afresh.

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

// No summary input budget is larger.
inline constexpr std::uint64_t SUMMARY_BUDGET_CAP = 16384;
// Less room than this for the input fails with ContextTooSmall.
inline constexpr std::uint64_t MIN_SUMMARY_ROOM = 100;

// The input budget of a summary part or a merge: three quarters of the room the empty prompt
// leaves, so the answer has a quarter of it, and at most SUMMARY_BUDGET_CAP.
std::uint64_t summary_input_budget(std::uint64_t room);

// One summary of the texts. When the empty prompt has a count, the texts are cut into parts
// within the budget, each part summarised and the summaries merged; room below
// MIN_SUMMARY_ROOM fails with ContextTooSmall. Without a count the texts are joined and
// summarised in one prompt. No texts give the empty text without a prompt.
Result<std::string> summarize_default(LLMImpl& llm, const rt::Clock& clock,
                                      std::span<const std::string> texts);

// One text merged from the summaries, in passes over parts within the budget: a pass that
// leaves fewer than two summaries, or no more than the pass before, ends the merge and its
// summaries are joined by two line feeds. One summary comes back as it is, none as the empty
// text, each without a prompt.
Result<std::string> summarize_multiple_default(LLMImpl& llm, const rt::Clock& clock,
                                               std::vector<std::string> summaries);

// The summary of one text, in one prompt framed by pauses, its answer bounded by the text's
// tokens and the room the prompt leaves (summary_max_new_tokens). An answer cut by that bound is
// made again from the text's two halves, their summaries merged; a half cut too fails with
// LengthLimit.
Result<std::string> create_summary_default(LLMImpl& llm, const rt::Clock& clock,
                                           std::string_view text);

// The prompt texts of a summary and of a merge, rendered for `text`.
Result<Message> get_message_for_summary_default(LLMImpl& llm, std::string_view text);
Result<std::string> get_system_prompt_for_summary_default(LLMImpl& llm, std::string_view text);
Result<Message> get_message_for_multiple_summaries_default(LLMImpl& llm, std::string_view text);
Result<std::string> get_system_prompt_for_summary_multiple_default(LLMImpl& llm,
                                                                   std::string_view text);

// The merge input budget as summarize_multiple_default uses it; none when it comes to 0. No
// lower limit applies.
Result<std::optional<std::uint64_t>> multiple_summary_input_token_budget(LLMImpl& llm);

// The prompt length of a merge of the summaries; none when the model gives no count.
Result<std::optional<std::uint64_t>> estimate_multiple_summary_input_tokens(
    LLMImpl& llm, std::span<const std::string> summaries);

}  // namespace razuvod::engine::llm::tasks
