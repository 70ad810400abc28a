#pragma once

// Every pairwise cosine distance at once, from one matrix product of the unit rows (BLAS). An
// estimate differs from CosinePoints::distance only by rounding, within tolerance(): it serves
// to pick out the few pairs whose exact distance can decide something, and never stands in for
// that distance.

#include <cstddef>
#include <memory>
#include <span>

#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"

namespace razuvod::engine {

class DistanceEstimates {
  public:
    // Holds size()² floats.
    explicit DistanceEstimates(const CosinePoints& points);

    // The estimates from point a to every point, a itself included.
    std::span<const float> row(std::size_t a) const noexcept {
        return {estimates_.get() + a * count_, count_};
    }
    // A bound on |estimate − CosinePoints::distance| with room to spare, so that adding it to an
    // estimate or taking it away in float arithmetic still gives a bound on the exact distance.
    float tolerance() const noexcept { return tolerance_; }

  private:
    struct FreeMatrix {
        void operator()(float* matrix) const noexcept;
    };
    using Matrix = std::unique_ptr<float[], FreeMatrix>;
    static Matrix allocate_matrix(std::size_t floats);

    std::size_t count_ = 0;
    Matrix estimates_;
    float tolerance_ = 0.0f;
};

}  // namespace razuvod::engine
