#pragma once

#include <vector>

#include "rag/config/rag_config.hpp"
#include "rag/types/document.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

// Replaces the meeting-graph nodes (decisions, action items, deadlines) of the documents'
// meeting records in "meeting_graph.sqlite" beside the corpus's item-metadata file, when the
// configuration has a meeting graph. Never fails: a store that cannot be opened or cleared
// ends the work, a document whose nodes cannot be saved is skipped, each with a warning.
void persist_meeting_graph_nodes_for_docs(const std::vector<razuvod::rag::Document>& documents,
                                          const razuvod::rag::RagConfig& config);

}  // namespace razuvod::app::rag_chat::sources::meeting_record
