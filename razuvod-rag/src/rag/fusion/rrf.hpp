#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "rag/types/hit.hpp"

namespace razuvod::rag {

// A ranked list of hits, best first, and the name its ranks are recorded under; both borrowed.
struct NamedHitList {
    std::string_view name;
    std::span<const Hit> hits;
};

// Reciprocal-rank fusion of named lists: as rrf_fuse_internal with every list named.
std::vector<Hit> rrf_fuse_named(std::span<const NamedHitList> lists, std::size_t k,
                                std::size_t limit);

// Merges ranked lists into one, keyed by chunk id: the hit at position r (from 0) of a list adds
// 1 / (k + r + 1) to its chunk's score. A fused hit carries the fields of its chunk's first
// occurrence (earlier list, then earlier position) with the summed score. names[i] names list
// i; lists past the end of `names` are unnamed. Each hit of a named list adds the detail
// (name, r + 1) to its chunk, and a chunk that gained details carries those in place of its
// own. Ordered by score, then by the best position in any list, then by chunk id, the greater
// first; at most `limit` hits.
std::vector<Hit> rrf_fuse_internal(std::span<const std::vector<Hit>> lists,
                                   std::span<const std::string_view> names, std::size_t k,
                                   std::size_t limit);

}  // namespace razuvod::rag
