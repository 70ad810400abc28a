#include "rag/vector/cosine.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace razuvod::rag {
namespace {

// Rows whose dot products are summed side by side: independent sums keep the processor's adders
// busy, while each sum still runs in index order.
constexpr std::size_t ROWS_AT_ONCE = 8;
static_assert(ROWS_AT_ONCE == 8, "dots_of_block sums eight rows at once");

// The dot products of the query with the ROWS_AT_ONCE rows from `block` on, each summed in
// index order. The sums are named locals, not an array indexed in a loop: the compiler keeps them
// in registers instead of storing and reloading them at every component.
std::array<float, ROWS_AT_ONCE> dots_of_block(const float* query, const float* block,
                                              std::size_t dim) {
    const float* r0 = block;
    const float* r1 = r0 + dim;
    const float* r2 = r1 + dim;
    const float* r3 = r2 + dim;
    const float* r4 = r3 + dim;
    const float* r5 = r4 + dim;
    const float* r6 = r5 + dim;
    const float* r7 = r6 + dim;
    float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f, d3 = 0.0f, d4 = 0.0f, d5 = 0.0f, d6 = 0.0f, d7 = 0.0f;
    for (std::size_t j = 0; j < dim; ++j) {
        const float q = query[j];
        d0 += q * r0[j];
        d1 += q * r1[j];
        d2 += q * r2[j];
        d3 += q * r3[j];
        d4 += q * r4[j];
        d5 += q * r5[j];
        d6 += q * r6[j];
        d7 += q * r7[j];
    }
    return {d0, d1, d2, d3, d4, d5, d6, d7};
}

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
        const std::array<float, ROWS_AT_ONCE> dot =
            dots_of_block(query.data(), rows.data() + r * dim, dim);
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
