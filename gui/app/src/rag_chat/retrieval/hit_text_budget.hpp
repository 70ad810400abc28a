#pragma once

// What one searched chunk may put into the answer prompt and its stored reference. A chunk is at
// most the chunker's max_chars long unless a single sentence is longer, and a text without a
// sentence terminator is one sentence whatever its length: such a chunk would fill the model's
// context, and the reference stored with every answer, on its own.

#include <cstddef>
#include <optional>
#include <vector>

#include "rag/types/hit.hpp"
#include "rag/types/reference_locator.hpp"

namespace razuvod::app::rag_chat::retrieval {

// The start of the locator's character range; none for a locator without one.
std::optional<std::size_t> char_span_start(const razuvod::rag::ReferenceLocator& locator);

// Each hit whose text is longer than `max_chars` characters (a `max_chars` of 0 leaves them all)
// is cut to its first `max_chars`, its locator's range cut alike.
void cut_hit_texts(std::vector<razuvod::rag::Hit>& hits, std::size_t max_chars);

}  // namespace razuvod::app::rag_chat::retrieval
