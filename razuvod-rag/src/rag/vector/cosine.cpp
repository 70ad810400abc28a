#include "rag/vector/cosine.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace razuvod::rag {
namespace {

// Rows whose dot products are summed side by side: independent sums keep the processor's adders
// busy, while each sum still runs in index order.
constexpr std::size_t ROWS_AT_ONCE = 8;

float from_sums(float dot, float a_norm, float b_norm) {
    if (a_norm == 0.0f || b_norm == 0.0f) {
        return 0.0f;
    }
    return dot / (std::sqrt(a_norm) * std::sqrt(b_norm));
}

}  // namespace

float cosine(std::span<const float> a, std::span<const float> b) {
    float dot = 0.0f;
    float a_norm = 0.0f;
    float b_norm = 0.0f;
    for (std::size_t j = 0; j < a.size(); ++j) {
        dot += a[j] * b[j];
        a_norm += a[j] * a[j];
        b_norm += b[j] * b[j];
    }
    return from_sums(dot, a_norm, b_norm);
}

float squared_norm(std::span<const float> a) {
    float norm = 0.0f;
    for (const float x : a) {
        norm += x * x;
    }
    return norm;
}

void cosine_of_rows(std::span<const float> query, std::span<const float> rows,
                    std::span<const float> row_squared_norms, std::span<float> out) {
    const std::size_t dim = query.size();
    const std::size_t count = out.size();
    const float query_norm = squared_norm(query);
    std::size_t r = 0;
    for (; r + ROWS_AT_ONCE <= count; r += ROWS_AT_ONCE) {
        std::array<float, ROWS_AT_ONCE> dot{};
        const float* block = rows.data() + r * dim;
        for (std::size_t j = 0; j < dim; ++j) {
            for (std::size_t i = 0; i < ROWS_AT_ONCE; ++i) {
                dot[i] += query[j] * block[i * dim + j];
            }
        }
        for (std::size_t i = 0; i < ROWS_AT_ONCE; ++i) {
            out[r + i] = from_sums(dot[i], query_norm, row_squared_norms[r + i]);
        }
    }
    for (; r < count; ++r) {
        float dot = 0.0f;
        const float* row = rows.data() + r * dim;
        for (std::size_t j = 0; j < dim; ++j) {
            dot += query[j] * row[j];
        }
        out[r] = from_sums(dot, query_norm, row_squared_norms[r]);
    }
}

}  // namespace razuvod::rag
