#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rag/types/indexed_modality.hpp"
#include "rag/types/reference_pointer.hpp"

namespace razuvod::rag {

// What the item-metadata store keeps of one indexed chunk (one row per item, `reference` and
// `provenance` as JSON text).
struct IndexedItem {
    // The chunk id.
    std::string item_id{};
    std::string doc_id{};
    // The chat source the document belongs to.
    std::optional<std::int64_t> source_id{};
    // The chunk text.
    std::string text{};
    ReferencePointer reference{};
    // Where the document's content came from.
    std::vector<ReferencePointer> provenance{};
    IndexedModality modality = IndexedModality::Text;

    bool operator==(const IndexedItem&) const = default;
};

}  // namespace razuvod::rag
