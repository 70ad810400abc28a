#pragma once

// Which hits of a question's search reach its answer: a quality filter, the merge of corpus
// hits (best first) with meeting-graph hits (as found), and the choice of at most 6 of each.

#include <cstddef>
#include <vector>

#include "rag_chat/retrieval/retrieved_hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// Fewest characters of a corpus hit's text, unless its document is a table row.
inline constexpr std::size_t MIN_CORPUS_HIT_CHARS = 40;

// Fails a corpus hit of fewer than 40 characters (a table row excepted), and any hit whose
// text is a fifth or more U+FFFD or a tenth or more control characters (tab, line feed and
// carriage return are not counted).
bool hit_passes_quality_filter(const RetrievedRagHit& hit);

// The corpus hits sorted by score, highest first (equal scores by chunk id), then the
// meeting-graph hits in their order; of each kind the first `limit` that pass the filter.
// Duplicates all stay.
std::vector<RetrievedRagHit> merge_primary_and_meeting_graph_hits(
    std::vector<razuvod::rag::Hit> corpus_hits, std::vector<razuvod::rag::Hit> graph_hits,
    std::size_t limit);

// The first 6 corpus hits, then the first 6 meeting-graph hits, in their order.
std::vector<razuvod::rag::Hit> select_hits_for_message(std::vector<RetrievedRagHit> hits);

}  // namespace razuvod::app::rag_chat::retrieval
