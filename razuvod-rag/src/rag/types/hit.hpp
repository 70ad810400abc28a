#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rag/types/reference_pointer.hpp"

namespace razuvod::rag {

// A hit's place in one ranked list before fusion.
struct RrfRankDetail {
    // The list's name: "vector", "bm25_surface", "bm25_yomi", …
    std::string list{};
    // The position in that list, from 1.
    std::size_t rank = 0;

    bool operator==(const RrfRankDetail&) const = default;
};

// One search result, as the stores produce it and fusion, reranking and resolution against the
// item-metadata store complete it.
struct Hit {
    // The matched chunk: the item_id of its IndexedItem.
    std::string chunk_id{};
    std::string doc_id{};
    // The chunk text; empty until the hit is resolved.
    std::string text{};
    // As set by the stage that produced the hit.
    float score = 0.0f;
    std::optional<std::int64_t> source_id{};
    // A placeholder until the hit is resolved.
    ReferencePointer reference{};
    std::vector<ReferencePointer> provenance{};
    // The ranked lists the hit appeared in; empty before fusion.
    std::vector<RrfRankDetail> rank_details{};
    // The chunk's stored embedding, where the producing store supplies it.
    std::optional<std::vector<float>> vector{};
    // The highlighted snippet, in HTML.
    std::optional<std::string> snippet_html{};

    bool operator==(const Hit&) const = default;
};

}  // namespace razuvod::rag
