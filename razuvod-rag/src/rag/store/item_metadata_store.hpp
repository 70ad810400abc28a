#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/types/indexed_item.hpp"

namespace razuvod::rag {

// What the pipelines need of the store of chunk metadata rows, keyed by item id (the chunk
// id). Calls block until the store has answered.
template <class S>
concept ItemMetadataStore = requires(S& store, std::span<const IndexedItem> items,
                                     std::span<const std::string> item_ids,
                                     const std::string& doc_id) {
    { store.ensure_created() } -> std::same_as<Result<void>>;
    // Stores or replaces rows.
    { store.upsert_items(items) } -> std::same_as<Result<void>>;
    { store.delete_by_doc_id(doc_id) } -> std::same_as<Result<void>>;
    // One answer per requested id, in request order; absent for an id without a row. Hit
    // resolution pairs the i-th answer with the i-th hit.
    {
        store.get_items_by_ids(item_ids)
        } -> std::same_as<Result<std::vector<std::optional<IndexedItem>>>>;
    { store.get_items_by_doc_id(doc_id) } -> std::same_as<Result<std::vector<IndexedItem>>>;
};

}  // namespace razuvod::rag
