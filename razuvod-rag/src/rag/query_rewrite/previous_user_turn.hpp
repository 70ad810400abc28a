#pragma once

#include <span>

#include "rag/types/history_turn.hpp"

namespace razuvod::rag::query_rewrite {

// Whether any turn of `history` is the user's; a rewrite needs an earlier question to resolve.
bool has_previous_user_turn(std::span<const HistoryTurn> history);

}  // namespace razuvod::rag::query_rewrite
