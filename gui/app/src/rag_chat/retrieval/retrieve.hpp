#pragma once

// The search of one question across a chat's roots, one after another under the lock that
// keeps every ensure-then-search of the retrieval loop whole.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/types/history_turn.hpp"
#include "rag_chat/retrieval/retrieved_hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// The warning of a root that gives no hits because it cannot be searched.
void warn_skipped_root(const std::filesystem::path& root, const ErrorStack& error);

// The larger of 3 and `top_k` over the number of roots (1 without roots).
std::size_t per_root_top_k(std::size_t top_k, std::size_t root_count);

// Each root's corpus ensured in hybrid mode without augmentation and searched for the
// per-root count with the conversation; its hits widened and joined by their meetings' graph
// hits; then merged for `top_k`. A root whose ensure or search fails gives no hits and a
// warning. Only an empty engine slot fails (EngineNotInitialized).
Result<std::vector<RetrievedRagHit>> retrieve_for_source_roots(
    std::span<const std::filesystem::path> roots, const std::string& question,
    std::span<const razuvod::rag::HistoryTurn> history, std::size_t top_k,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::retrieval
