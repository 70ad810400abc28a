#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// The warning for hits whose chunk has no metadata row (a corpus that needs reindexing).
void warn_missing_metadata(std::span<const std::string> item_ids);

// Completes raw store hits from their metadata rows, in one lookup: text, document, source,
// reference and provenance come from the row; ids, score, vector, rank details and snippet
// stay the hit's. A hit without a row is dropped with a warning; the others keep their order.
template <ItemMetadataStore MetadataStore>
Result<void> resolve_hits_from_metadata(MetadataStore& metadata, std::vector<Hit>& hits) {
    if (hits.empty()) {
        return {};
    }
    std::vector<std::string> ids;
    ids.reserve(hits.size());
    for (const Hit& hit : hits) {
        ids.push_back(hit.chunk_id);
    }
    std::vector<std::optional<IndexedItem>> items = RZ_TRY(metadata.get_items_by_ids(ids));
    std::vector<Hit> resolved;
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        Hit& hit = hits[i];
        if (i >= items.size() || !items[i]) {
            missing.push_back(std::move(hit.chunk_id));
            continue;
        }
        IndexedItem& item = *items[i];
        hit.source_id = item.source_id;
        hit.reference = std::move(item.reference);
        hit.doc_id = std::move(item.doc_id);
        hit.text = std::move(item.text);
        hit.provenance = std::move(item.provenance);
        resolved.push_back(std::move(hit));
    }
    if (!missing.empty()) {
        warn_missing_metadata(missing);
    }
    hits = std::move(resolved);
    return {};
}

}  // namespace razuvod::rag
