#pragma once

// The core distances and the minimum spanning tree of the mutual-reachability graph, found by
// Prim's algorithm over the complete graph. Both come from exact distances (CosinePoints::
// distance) alone: the estimates of a matrix product only rule out the pairs that cannot change
// a result, so the results are those of the exact distance taken for every pair.

#include <cstddef>
#include <span>
#include <vector>

namespace razuvod::engine {

class DistanceEstimates;

// The points as unit-length rows of one flat array; a zero point stays zero.
class CosinePoints {
  public:
    CosinePoints(std::span<const std::vector<float>> points);

    std::size_t size() const noexcept { return count_; }
    std::size_t dimension() const noexcept { return dimension_; }
    // Row i at [i · dimension(), (i + 1) · dimension()).
    std::span<const float> rows() const noexcept { return rows_; }
    // 1 − cos(angle), at least 0; a zero point is at distance 1 from every other point. The dot
    // product is summed in component order; this is the distance the clustering is defined on.
    float distance(std::size_t a, std::size_t b) const;
    // distance(a, b) for each b of `others`, into `out` (as long), bit for bit, several at once.
    void distances(std::size_t a, std::span<const std::size_t> others, std::span<float> out) const;

  private:
    std::size_t count_ = 0;
    std::size_t dimension_ = 0;
    std::vector<float> rows_;
};

// Each point's distance to its min_samples-th nearest point, counting the point itself
// (at distance 0) as the first: with min_samples 3, the second nearest other point. Needs at
// least min_samples points and min_samples ≥ 1.
std::vector<float> core_distances(const CosinePoints& points, const DistanceEstimates& estimates,
                                  std::size_t min_samples);

struct SpanningEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    // max(core distance of a, core distance of b, distance(a, b))
    float weight = 0.0f;
};

// The n − 1 edges in the order Prim's algorithm adds them, starting from point 0; of equally
// near points the lowest index joins first.
std::vector<SpanningEdge> mutual_reachability_tree(const CosinePoints& points,
                                                   const DistanceEstimates& estimates,
                                                   std::span<const float> core);

}  // namespace razuvod::engine
