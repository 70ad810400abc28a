#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "rag/types/hit.hpp"
#include "rag/types/indexed_item.hpp"
#include "rag/types/reference_locator.hpp"

namespace razuvod::rag {

// The joined text of several chunks of one document and the character range it covers.
struct MergedChunks {
    std::string text;
    std::size_t char_start = 0;
    std::size_t char_end = 0;

    bool operator==(const MergedChunks&) const = default;
};

// The locator with its character range set to [start, end) when it has one (a text span, a PDF
// page text span or a DOCX paragraph text span; its page or paragraph kept); any other locator
// unchanged.
ReferenceLocator with_char_span(const ReferenceLocator& locator, std::size_t start,
                                std::size_t end);

// Joins the texts of chunks of one document in the order of their character ranges, without
// repeating what overlapping chunks share and with a line feed across a gap. Chunks without a
// character range take no part; absent when none has one. Each text is trusted to be as many
// characters long as its range.
std::optional<MergedChunks> merge_chunk_texts(std::span<const IndexedItem> items);

// Puts the merged text and its range on the hit when it has at most `max_chars` characters;
// otherwise, or without a merge, the hit keeps its own chunk.
void apply_expansion_if_within_budget(Hit& hit, std::optional<MergedChunks> merge,
                                      std::size_t max_chars);

}  // namespace razuvod::rag
