#pragma once

// Widening a root's hits to more of their documents, as the root's configuration says: the
// chunks around each hit, the whole document, or one merged hit for a document the results
// hit often enough. The chunks come from the corpus's item-metadata store.

#include <vector>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/context_expansion/context_expansion_config.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// Neighbors and FullParent replace a hit's text and span by its joined chunks when they fit
// `maxParentChars`; a hit whose chunk the store lacks stays. AutoMerge replaces the hits of a
// document with at least `min_children` of them by one copy of the best (on a tie the later),
// chunk id DOC::merged-parent, holding the whole document when it fits its own limit; the
// other hits keep their order and the merged ones follow. Each document is read once.
Result<std::vector<razuvod::rag::Hit>> expand_hits(
    std::vector<razuvod::rag::Hit> hits, razuvod::rag::SqliteItemMetadataStore& store,
    const razuvod::rag::ContextExpansionConfig& expansion,
    Location where = std::source_location::current());

// The hits widened as the root's configuration asks; on a failure the hits as they were, with
// a warning.
std::vector<razuvod::rag::Hit> expand_hits_for_root(std::vector<razuvod::rag::Hit> hits,
                                                    const razuvod::rag::RagConfig& config);

}  // namespace razuvod::app::rag_chat::retrieval
