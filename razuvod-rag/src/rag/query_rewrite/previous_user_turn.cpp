/*
 * Scans the history up to the first user turn; an empty history gives false.
 */
#include "rag/query_rewrite/previous_user_turn.hpp"

#include <algorithm>

namespace razuvod::rag::query_rewrite {

bool has_previous_user_turn(std::span<const HistoryTurn> history) {
    return std::ranges::any_of(
        history, [](const HistoryTurn& turn) { return turn.role == HistoryRole::User; });
}

}  // namespace razuvod::rag::query_rewrite
