#pragma once

// The minimum spanning tree of the mutual-reachability graph, found by Prim's algorithm over
// the complete graph with distances computed on the fly (memory stays linear in the points).

#include <cstddef>
#include <span>
#include <vector>

namespace razuvod::engine {

// The points as unit-length rows of one flat array; a zero point stays zero.
class CosinePoints {
  public:
    CosinePoints(std::span<const std::vector<float>> points);

    std::size_t size() const noexcept { return count_; }
    // 1 − cos(angle), at least 0; a zero point is at distance 1 from every other point.
    float distance(std::size_t a, std::size_t b) const;

  private:
    std::size_t count_ = 0;
    std::size_t dimension_ = 0;
    std::vector<float> rows_;
};

// Each point's distance to its min_samples-th nearest point, counting the point itself
// (at distance 0) as the first: with min_samples 3, the second nearest other point. Needs at
// least min_samples points and min_samples ≥ 1.
std::vector<float> core_distances(const CosinePoints& points, std::size_t min_samples);

struct SpanningEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    // max(core distance of a, core distance of b, distance(a, b))
    float weight = 0.0f;
};

// The n − 1 edges in the order Prim's algorithm adds them, starting from point 0; of equally
// near points the lowest index joins first.
std::vector<SpanningEdge> mutual_reachability_tree(const CosinePoints& points,
                                                   std::span<const float> core);

}  // namespace razuvod::engine
