#pragma once

#include <cstddef>
#include <functional>
#include <queue>
#include <span>
#include <utility>
#include <vector>

#include "rag/vector/cosine.hpp"

namespace razuvod::bench {

// The k best of `rows` vectors of `dim` floats (back to back) for the query by a plain scan in
// memory, scored cosine − 1 as the store scores them: the reference of the exact store scans.
inline std::priority_queue<std::pair<float, std::size_t>,
                           std::vector<std::pair<float, std::size_t>>, std::greater<>>
bare_top_k(std::span<const float> query, std::span<const float> vectors, std::size_t dim,
           std::size_t k) {
    std::priority_queue<std::pair<float, std::size_t>, std::vector<std::pair<float, std::size_t>>,
                        std::greater<>>
        best;
    const std::size_t rows = vectors.size() / dim;
    for (std::size_t r = 0; r < rows; ++r) {
        const float score = rag::cosine(query, vectors.subspan(r * dim, dim)) - 1.0f;
        if (best.size() < k) {
            best.emplace(score, r);
        } else if (score > best.top().first) {
            best.pop();
            best.emplace(score, r);
        }
    }
    return best;
}

}  // namespace razuvod::bench
