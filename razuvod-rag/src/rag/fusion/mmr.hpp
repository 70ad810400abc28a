#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "rag/types/hit.hpp"

namespace razuvod::rag {

// Maximal marginal relevance: picks up to k hits one at a time, each the one whose
// lambda × score − (1 − lambda) × (greatest cosine similarity, floored at 0, to a hit already
// picked) is greatest, so that relevant but varied hits come first. Only hits with a vector
// take part; when none has one, the k best by score are returned. Hits keep their own score
// and vector.
std::vector<Hit> mmr_select(std::span<const Hit> hits, std::size_t k, float lambda);

}  // namespace razuvod::rag
