/*
 * Searches the roots one by one through the single RAG loop and gathers corpus and graph hits in
 * two separate lists, merged once at the end. For each root the loop is first set up for its
 * corpus, then asked, and the texts are cut, widened and joined by graph hits. A root's failure is
 * logged and the next one goes on.
 */
#include "rag_chat/retrieval/retrieve.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "engine/event_loop/rag/rag_event.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "rag_chat/retrieval/hit_expansion.hpp"
#include "rag_chat/retrieval/hit_selection.hpp"
#include "rag_chat/retrieval/hit_text_budget.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "rag_chat/retrieval/meeting_graph_hits.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_lock/rag_op_mutex.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace fs = std::filesystem;
using razuvod::rag::Hit;

constexpr std::size_t MIN_PER_ROOT_TOP_K = 3;

// One root's hits, widened, and the graph hits of their meetings.
struct RootHits {
    std::vector<Hit> corpus;
    std::vector<Hit> graph;
};

Result<RootHits> search_root(const engine::RagEventSender& rag, const fs::path& root,
                             const std::string& question,
                             std::span<const razuvod::rag::HistoryTurn> history,
                             std::size_t top_k) {
    // Must come before the search: the search call names no root and is answered by the searcher
    // this step put in place. The caller's lock keeps another ensure from slipping in between.
    const razuvod::rag::RagConfig config =
        RZ_TRY(ensure_for_source_root_without_query_augment(root));
    std::vector<Hit> hits = RZ_TRY(engine::retrieve_with_history(
        rag, question, std::vector<razuvod::rag::HistoryTurn>(history.begin(), history.end()),
        top_k));
    // Widening reads the chunks from the store again and keeps to its own budget.
    cut_hit_texts(hits, config.chunker.max_chars);
    RootHits found;
    found.corpus = expand_hits_for_root(std::move(hits), config);
    found.graph = meeting_graph_hits_for_hits(found.corpus, config);
    return found;
}

}  // namespace

void warn_skipped_root(const fs::path& root, const ErrorStack& error) {
    RZ_WARN(RETRIEVAL_LOG_TARGET,
            log::Fields{{"root", root.string()}, {"error", fmt::format("{}", error)}},
            "RAG chat retrieval skipped a source root");
}

std::size_t per_root_top_k(std::size_t top_k, std::size_t root_count) {
    // Division rounds down: 12 over 2 roots gives 6 each, 12 over 5 gives 2 and is raised to 3.
    // The inner maximum avoids dividing by zero.
    return std::max(MIN_PER_ROOT_TOP_K, top_k / std::max<std::size_t>(root_count, 1));
}

Result<std::vector<RetrievedRagHit>> retrieve_for_source_roots(
    std::span<const fs::path> roots, const std::string& question,
    std::span<const razuvod::rag::HistoryTurn> history, std::size_t top_k, Location where) {
    // Held until the function returns, across all roots, so other work that needs this lock waits
    // for the whole question.
    const rag_lock::RagOpGuard held = rag_lock::lock_rag_op();
    // Fetched before the loop so that a missing engine fails the call once instead of being logged
    // as a skip for each root.
    const engine::RagEventSender rag = RZ_TRY_AT(where, rag_loop_sender(where));
    const std::size_t per_root = per_root_top_k(top_k, roots.size());
    std::vector<Hit> corpus;
    std::vector<Hit> graph;
    for (const fs::path& root : roots) {
        Result<RootHits> found = search_root(rag, root, question, history, per_root);
        if (!found) {
            warn_skipped_root(root, found.error());
            continue;
        }
        corpus.insert(corpus.end(), std::make_move_iterator(found->corpus.begin()),
                      std::make_move_iterator(found->corpus.end()));
        graph.insert(graph.end(), std::make_move_iterator(found->graph.begin()),
                     std::make_move_iterator(found->graph.end()));
    }
    // The lists may exceed `top_k` because of the minimum per root: 6 roots with 3 hits each give
    // 18, of which at most 12 corpus hits remain for a `top_k` of 12.
    return merge_primary_and_meeting_graph_hits(std::move(corpus), std::move(graph), top_k);
}

}  // namespace razuvod::app::rag_chat::retrieval
