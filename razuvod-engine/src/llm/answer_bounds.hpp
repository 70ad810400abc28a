#pragma once

#include <cstdint>

// How many new tokens each task's answer may take. An answer that reaches its bound (or the
// end of the context) ends with finish reason Length and is never used as a result.
namespace razuvod::engine::llm {

// The least a summary of a part of a transcript, or a merge of summaries, may take.
inline constexpr std::uint32_t SUMMARY_MIN_NEW_TOKENS = 1024;
// A session title drawn from its final summary.
inline constexpr std::uint32_t TITLE_MAX_NEW_TOKENS = 64;
// The glossary term a heard text stands for.
inline constexpr std::uint32_t TERM_CHOICE_MAX_NEW_TOKENS = 64;

// Proofreading and translation give back their input rewritten: twice its tokens, and room
// for a short input's markers and punctuation.
std::uint32_t rewrite_max_new_tokens(std::uint64_t input_tokens);

// A summary follows its input: it may run as long as the input (the detailed summary of a dense
// meeting restates much of it, in lists and headings), and takes at least
// SUMMARY_MIN_NEW_TOKENS for a short input; it never asks for more than the `room_left` in the
// context beside its prompt, nor for none.
std::uint32_t summary_max_new_tokens(std::uint64_t input_tokens, std::uint64_t room_left);

}  // namespace razuvod::engine::llm
