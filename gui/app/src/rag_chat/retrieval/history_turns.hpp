#pragma once

// The conversation as the search sees it: one turn per user or assistant message with text.

#include <span>
#include <vector>

#include "llm/message.hpp"
#include "rag/types/history_turn.hpp"

namespace razuvod::app::rag_chat::retrieval {

// Each user or assistant message's text parts joined with "\n"; images, tool results and
// messages without text give no turn.
std::vector<razuvod::rag::HistoryTurn> rag_history_turns(
    std::span<const engine::llm::Message> messages);

}  // namespace razuvod::app::rag_chat::retrieval
