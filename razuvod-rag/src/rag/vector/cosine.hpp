#pragma once

#include <span>

namespace razuvod::rag {

// Cosine similarity of two vectors of the same length in 32-bit floats, each sum taken in index
// order; 0 against a zero vector.
float cosine(std::span<const float> a, std::span<const float> b);

// The sum of the squares of the components in index order, as cosine() sums a norm.
float squared_norm(std::span<const float> a);

// The cosine similarity of the query with each row of `rows` (vectors of the query's length, back
// to back) into `out`, given each row's squared_norm: for every row the very value cosine()
// gives, with several rows summed side by side.
void cosine_of_rows(std::span<const float> query, std::span<const float> rows,
                    std::span<const float> row_squared_norms, std::span<float> out);

}  // namespace razuvod::rag
