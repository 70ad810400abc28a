#pragma once

// The decisions, action items and deadlines of the meetings a root's hits come from, as hits of
// their own: one per document, a labelled line per node.

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "rag/config/rag_config.hpp"
#include "rag/meeting_graph/meeting_graph_store.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// The first `limit` nodes grouped by document id (in byte order), each group one hit: chunk id
// DOC::meeting-graph, "[決定事項] ", "[アクション項目] " or "[期限] " before each node's
// text, lines joined by "\n", the given source, the whole source as locator, score 0, the
// first source id a node of the group has.
std::vector<razuvod::rag::Hit> meeting_graph_hits_from_nodes(
    std::span<const razuvod::rag::MeetingGraphNodeRow> nodes,
    const razuvod::rag::ReferenceSource& source, std::size_t limit);

// With the configuration's meeting graph: the nodes of every meeting whose record the hits
// come from (a meeting-record source with a transcript id), read from "meeting_graph.sqlite"
// beside the item-metadata store on the blocking pool. A meeting whose nodes cannot be read
// is skipped with a warning.
std::vector<razuvod::rag::Hit> meeting_graph_hits_for_hits(std::span<const razuvod::rag::Hit> hits,
                                                           const razuvod::rag::RagConfig& config);

}  // namespace razuvod::app::rag_chat::retrieval
