#pragma once

#include <cstdint>

// How many new tokens each task's answer may take. An answer that reaches its bound (or the
// end of the context) ends with finish reason Length and is never used as a result.
namespace razuvod::engine::llm {

// A summary of a part of a transcript, or a merge of summaries.
inline constexpr std::uint32_t SUMMARY_MAX_NEW_TOKENS = 1024;
// A session title drawn from its final summary.
inline constexpr std::uint32_t TITLE_MAX_NEW_TOKENS = 64;
// The glossary term a heard text stands for.
inline constexpr std::uint32_t TERM_CHOICE_MAX_NEW_TOKENS = 64;

// Proofreading and translation give back their input rewritten: twice its tokens, and room
// for a short input's markers and punctuation.
std::uint32_t rewrite_max_new_tokens(std::uint64_t input_tokens);

}  // namespace razuvod::engine::llm
