#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"

// Cutting texts into parts whose token count, measured with the model's own tokenizer through
// the facade, stays within a budget. Every count is a worker round trip in the application.
namespace razuvod::engine::llm::tasks {

// The texts gathered in order into parts of at most `budget` tokens, `separator` between two
// texts of one part (and not counted). A text too long by itself is cut between characters. A
// budget of 0, or a model that gives no count for the empty text, gives one part: all texts
// joined. No count for a text counts as 0; no count for a non-empty running part after the
// empty text was counted fails with InvalidContextLength.
Result<std::vector<std::string>> split_text(LLMImpl& llm, std::span<const std::string> texts,
                                            std::string_view separator, std::size_t budget);

// The text cut between characters (Unicode scalar values) into pieces whose own count and the
// next character's count sum to at most `budget`; a character over the budget by itself forms
// a piece of its own. Each distinct character is counted once per call.
Result<std::vector<std::string>> split_characters(LLMImpl& llm, std::string_view text,
                                                  std::size_t budget);

}  // namespace razuvod::engine::llm::tasks
