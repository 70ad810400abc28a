#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// What the hybrid pipeline needs of a full-text store, in three roles. Entries are keyed by
// chunk id. Calls block until the store has answered.

template <class S>
concept LexicalStoreSetup = requires(S& store) {
    { store.ensure_created() } -> std::same_as<Result<void>>;
};

template <class S>
concept LexicalStoreWrite = requires(S& store, std::span<const std::string> lists) {
    // upsert(chunk_ids, texts, doc_ids), three lists of equal length.
    { store.upsert(lists, lists, lists) } -> std::same_as<Result<void>>;
    { store.delete_by_doc_ids(lists) } -> std::same_as<Result<void>>;
};

template <class S>
concept LexicalStoreRead = requires(S& store, std::string_view query, std::size_t k) {
    // At most k partial hits, best first: over the written form and over the reading.
    { store.search(query, k) } -> std::same_as<Result<std::vector<Hit>>>;
    { store.search_yomi(query, k) } -> std::same_as<Result<std::vector<Hit>>>;
    { store.list_doc_ids() } -> std::same_as<Result<DocIdSet>>;
};

}  // namespace razuvod::rag
