#pragma once

#include <span>

namespace razuvod::rag {

// Cosine similarity of two vectors of the same length in 32-bit floats, each sum taken in index
// order; 0 against a zero vector.
float cosine(std::span<const float> a, std::span<const float> b);

}  // namespace razuvod::rag
