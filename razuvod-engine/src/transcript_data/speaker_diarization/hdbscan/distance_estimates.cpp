#include "transcript_data/speaker_diarization/hdbscan/distance_estimates.hpp"

#include <cblas.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>

namespace razuvod::engine {
namespace {

// The lower triangle is mirrored in square tiles, so both the rows read and the columns written
// stay in cache.
constexpr std::size_t MIRROR_TILE = 64;

// A bound on |a · b − a ⋅̃ b| for two float dot products of the same rows summed in any order,
// with or without fused multiply-adds: each lies within γ_d Σ|a_k b_k| ≤ γ_d |a| |b| of the true
// product, γ_d = d u / (1 − d u) (u the unit roundoff). 1 − x rounds once more on each side. The
// rows are of length 1 + O(d u) but for ones whose squares underflowed, hence the largest squared
// length m measured. The bound is doubled, which covers the rounding of estimate ± tolerance.
float distance_tolerance(const CosinePoints& points) {
    double m = 1.0;
    const std::span<const float> rows = points.rows();
    for (std::size_t i = 0; i < points.size(); ++i) {
        double squared = 0.0;
        for (const float x : rows.subspan(i * points.dimension(), points.dimension())) {
            squared += static_cast<double>(x) * static_cast<double>(x);
        }
        m = std::max(m, squared * (1.0 + 1e-9));
    }
    const double u = std::numeric_limits<float>::epsilon() / 2.0;
    const double du = static_cast<double>(points.dimension()) * u;
    const double gamma = du / (1.0 - du);
    return static_cast<float>(2.0 * (2.0 * gamma * m + 2.0 * u * (1.0 + m)));
}

}  // namespace

void DistanceEstimates::FreeMatrix::operator()(float* matrix) const noexcept {
    std::free(matrix);
}

// The matrix is written once, right after it is allocated: on huge pages that costs a few dozen
// page faults rather than one per 4 KiB (tens of milliseconds for the matrix of a 2-hour meeting).
DistanceEstimates::Matrix DistanceEstimates::allocate_matrix(std::size_t floats) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(1, floats * sizeof(float));
    void* memory = nullptr;
    if (bytes < HUGE_PAGE) {
        memory = std::malloc(bytes);
    } else {
        const std::size_t whole_pages = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        memory = std::aligned_alloc(HUGE_PAGE, whole_pages);
        // A hint only: where the kernel declines it, small pages serve as well.
        if (memory != nullptr) {
            static_cast<void>(madvise(memory, whole_pages, MADV_HUGEPAGE));
        }
    }
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return Matrix(static_cast<float*>(memory));
}

DistanceEstimates::DistanceEstimates(const CosinePoints& points)
    : count_(points.size()),
      estimates_(allocate_matrix(count_ * count_)),
      tolerance_(distance_tolerance(points)) {
    const std::size_t n = count_;
    float* matrix = estimates_.get();
    if (n == 0) {
        return;
    }
    if (points.dimension() == 0) {
        std::fill(matrix, matrix + n * n, 0.0f);
    } else {
        // The lower triangle of rows · rowsᵀ; a symmetric product costs half a general one.
        const auto blas_n = static_cast<blasint>(n);
        const auto blas_d = static_cast<blasint>(points.dimension());
        cblas_ssyrk(CblasRowMajor, CblasLower, CblasNoTrans, blas_n, blas_d, 1.0f,
                    points.rows().data(), blas_d, 0.0f, matrix, blas_n);
    }
    // Each dot product below the diagonal becomes a distance, written on both sides.
    for (std::size_t i0 = 0; i0 < n; i0 += MIRROR_TILE) {
        const std::size_t i_end = std::min(n, i0 + MIRROR_TILE);
        for (std::size_t j0 = 0; j0 <= i0; j0 += MIRROR_TILE) {
            for (std::size_t i = i0; i < i_end; ++i) {
                const std::size_t j_end = std::min(i + 1, j0 + MIRROR_TILE);
                for (std::size_t j = j0; j < j_end; ++j) {
                    const float distance = std::max(0.0f, 1.0f - matrix[i * n + j]);
                    matrix[i * n + j] = distance;
                    matrix[j * n + i] = distance;
                }
            }
        }
    }
}

}  // namespace razuvod::engine
