#include "rag/vector/cosine.hpp"

#include <cmath>

namespace razuvod::rag {

float cosine(std::span<const float> a, std::span<const float> b) {
    float dot = 0.0f;
    float a_norm = 0.0f;
    float b_norm = 0.0f;
    for (std::size_t j = 0; j < a.size(); ++j) {
        dot += a[j] * b[j];
        a_norm += a[j] * a[j];
        b_norm += b[j] * b[j];
    }
    if (a_norm == 0.0f || b_norm == 0.0f) {
        return 0.0f;
    }
    return dot / (std::sqrt(a_norm) * std::sqrt(b_norm));
}

}  // namespace razuvod::rag
