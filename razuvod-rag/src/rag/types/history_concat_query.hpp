#pragma once

#include <span>
#include <string>

#include "rag/types/history_concat_config.hpp"
#include "rag/types/history_turn.hpp"

namespace razuvod::rag {

// The search query made from `question` and the chat history (oldest first) without a language
// model: the trimmed texts of the included turns of the last `max_turns` user turns (each with
// the assistant turns after it), newest first while the character budget lasts, then put in
// chronological order and joined by single blanks before the trimmed question. Never more than
// `max_chars` characters (Unicode scalar values); the question unchanged, untrimmed, when
// nothing is taken or the question alone reaches `max_chars`.
std::string build_history_concat_query(const std::string& question,
                                       std::span<const HistoryTurn> history,
                                       const HistoryConcatConfig& config);

}  // namespace razuvod::rag
