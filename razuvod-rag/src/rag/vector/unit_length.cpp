/*
 * Scales a vector in place in two passes, so {3, 4} becomes {0.6, 0.8}.
 */
#include "rag/vector/unit_length.hpp"

#include <cmath>

namespace razuvod::rag {

void scale_to_unit_length(std::span<float> vector) {
    float squared_norm = 0.0f;
    for (const float x : vector) {
        squared_norm += x * x;
    }
    // The negated test also catches NaN, for which > is false.
    if (!(squared_norm > 0.0f)) {
        return;
    }
    const float norm = std::sqrt(squared_norm);
    for (float& x : vector) {
        x /= norm;
    }
}

}  // namespace razuvod::rag
