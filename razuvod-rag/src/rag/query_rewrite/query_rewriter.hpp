#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/types/history_turn.hpp"

namespace razuvod::rag {

// Rewrites the latest question of a conversation into one self-contained search query;
// supplied by the caller of the corpus.
class QueryRewriter {
  public:
    // `history` oldest turn first.
    virtual Result<std::string> rewrite(std::string_view query,
                                        std::span<const HistoryTurn> history) = 0;

    virtual ~QueryRewriter() = default;
};

}  // namespace razuvod::rag
