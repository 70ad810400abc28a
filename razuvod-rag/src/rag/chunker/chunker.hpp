#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/chunker/chunker_config.hpp"

namespace razuvod::rag {

// A range of characters (Unicode scalar values) of a document's text, end exclusive.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const Span&) const = default;
};

// One piece of a document's text and where it lies in that text.
struct Chunk {
    std::string text;
    Span span;

    bool operator==(const Chunk&) const = default;
};

// Cuts `text` into chunks in document order, counting characters, never bytes. FixedSize cuts
// windows of max_chars that share `overlap` characters; Sentence packs whole sentences up to
// max_chars (a longer sentence is a chunk of its own, never cut) and repeats whole sentences of
// at least `overlap` characters at the start of the next chunk. Fails only on a configuration
// that validate() refuses; an empty text has no chunk.
Result<std::vector<Chunk>> chunk_text_with_spans(std::string_view text,
                                                 const ChunkerConfig& config);

}  // namespace razuvod::rag
