#pragma once

// The references stored with an answer: the n-th chosen hit becomes reference "ref_n" of rank
// n, the same number its passage carries in the prompt.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rag/types/hit.hpp"
#include "rag_chat/db/message_records.hpp"
#include "rag_chat/retrieval/retrieved_hit.hpp"

namespace razuvod::app::rag_chat::retrieval {

// A file hit is named after its file and takes the source id of the deepest root holding it
// and a MIME type from its extension when it has none; its title adds the PDF page or DOCX
// paragraph. Other sources are copied.
db::RagReference reference_from_hit(std::uint64_t rank, const razuvod::rag::Hit& hit,
                                    std::span<const SourceRootInfo> roots);

// The references of the first `limit` hits, ranked from 1.
std::vector<db::RagReference> build_references_from_hits(std::span<const razuvod::rag::Hit> hits,
                                                         std::span<const SourceRootInfo> roots,
                                                         std::size_t limit);

}  // namespace razuvod::app::rag_chat::retrieval
