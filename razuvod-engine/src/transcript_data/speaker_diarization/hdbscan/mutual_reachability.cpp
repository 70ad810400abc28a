#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "transcript_data/speaker_diarization/hdbscan/distance_estimates.hpp"

namespace razuvod::engine {

CosinePoints::CosinePoints(std::span<const std::vector<float>> points)
    : count_(points.size()), dimension_(points.empty() ? 0 : points.front().size()) {
    rows_.reserve(count_ * dimension_);
    for (const std::vector<float>& point : points) {
        float squared_norm = 0.0f;
        for (const float x : point) {
            squared_norm += x * x;
        }
        const float scale = squared_norm > 0.0f ? 1.0f / std::sqrt(squared_norm) : 0.0f;
        for (const float x : point) {
            rows_.push_back(x * scale);
        }
    }
}

float CosinePoints::distance(std::size_t a, std::size_t b) const {
    const float* row_a = rows_.data() + a * dimension_;
    const float* row_b = rows_.data() + b * dimension_;
    float dot = 0.0f;
    for (std::size_t k = 0; k < dimension_; ++k) {
        dot += row_a[k] * row_b[k];
    }
    return std::max(0.0f, 1.0f - dot);
}

void CosinePoints::distances(std::size_t a, std::span<const std::size_t> others,
                             std::span<float> out) const {
    const float* row_a = rows_.data() + a * dimension_;
    std::size_t i = 0;
    // Four independent sums side by side, each in component order as in distance().
    for (; i + 4 <= others.size(); i += 4) {
        const float* b0 = rows_.data() + others[i] * dimension_;
        const float* b1 = rows_.data() + others[i + 1] * dimension_;
        const float* b2 = rows_.data() + others[i + 2] * dimension_;
        const float* b3 = rows_.data() + others[i + 3] * dimension_;
        float dot0 = 0.0f;
        float dot1 = 0.0f;
        float dot2 = 0.0f;
        float dot3 = 0.0f;
        for (std::size_t k = 0; k < dimension_; ++k) {
            dot0 += row_a[k] * b0[k];
            dot1 += row_a[k] * b1[k];
            dot2 += row_a[k] * b2[k];
            dot3 += row_a[k] * b3[k];
        }
        out[i] = std::max(0.0f, 1.0f - dot0);
        out[i + 1] = std::max(0.0f, 1.0f - dot1);
        out[i + 2] = std::max(0.0f, 1.0f - dot2);
        out[i + 3] = std::max(0.0f, 1.0f - dot3);
    }
    for (; i < others.size(); ++i) {
        out[i] = distance(a, others[i]);
    }
}

std::vector<float> core_distances(const CosinePoints& points, const DistanceEstimates& estimates,
                                  std::size_t min_samples) {
    const std::size_t n = points.size();
    const std::size_t kept = min_samples - 1;  // nearest other points that count
    std::vector<float> core(n, 0.0f);
    if (kept == 0) {
        return core;
    }
    const float tolerance = estimates.tolerance();
    // The `kept` smallest estimates from i, ascending.
    std::vector<float> nearest(kept);
    std::vector<float> exact;
    for (std::size_t i = 0; i < n; ++i) {
        const float* row = estimates.row(i).data();
        std::fill(nearest.begin(), nearest.end(), std::numeric_limits<float>::infinity());
        float worst = nearest.back();
        const auto offer = [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) {
                if (row[j] < worst) {
                    nearest.pop_back();
                    nearest.insert(std::upper_bound(nearest.begin(), nearest.end(), row[j]),
                                   row[j]);
                    worst = nearest.back();
                }
            }
        };
        offer(0, i);
        offer(i + 1, n);
        // The `kept` points estimated nearest lie within the last estimate + tolerance, so the
        // core distance does too, and every point whose exact distance can be the core distance
        // lies within 2 tolerances of that estimate.
        const float reach = worst + 2.0f * tolerance;
        exact.clear();
        const auto collect = [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) {
                if (row[j] <= reach) {
                    exact.push_back(points.distance(i, j));
                }
            }
        };
        collect(0, i);
        collect(i + 1, n);
        std::nth_element(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(kept - 1),
                         exact.end());
        core[i] = exact[kept - 1];
    }
    return core;
}

std::vector<SpanningEdge> mutual_reachability_tree(const CosinePoints& points,
                                                   const DistanceEstimates& estimates,
                                                   std::span<const float> core) {
    const std::size_t n = points.size();
    std::vector<SpanningEdge> edges;
    if (n == 0) {
        return edges;
    }
    edges.reserve(n - 1);
    const float tolerance = estimates.tolerance();
    // The points outside the tree, in no order, each with its core distance and its cheapest
    // link into the tree so far. Of equally cheap links the lowest point joins first.
    std::vector<std::size_t> outside(n - 1);
    std::vector<float> outside_core(n - 1);
    std::vector<float> link_weight(n - 1, std::numeric_limits<float>::infinity());
    std::vector<std::size_t> link_from(n - 1, 0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        outside[k] = k + 1;
        outside_core[k] = core[k + 1];
    }
    // Links whose weight needs the exact distance: their places in `outside`, their points and
    // those distances.
    std::vector<std::size_t> pending;
    std::vector<std::size_t> pending_points;
    std::vector<float> pending_distances;
    std::size_t joined = 0;
    while (!outside.empty()) {
        const float* estimate = estimates.row(joined).data();
        const float joined_core = core[joined];
        const auto offer = [&](std::size_t k, float weight) {
            if (weight < link_weight[k]) {
                link_weight[k] = weight;
                link_from[k] = joined;
            }
        };
        pending.clear();
        pending_points.clear();
        for (std::size_t k = 0; k < outside.size(); ++k) {
            // weight = max(core of joined, core of u, distance), where the distance lies within
            // the tolerance of its estimate: a link that cannot be cheaper is passed over, and
            // one whose distance is surely below both cores weighs the larger core.
            const float floor = std::max(joined_core, outside_core[k]);
            const float guess = estimate[outside[k]];
            if (std::max(floor, guess - tolerance) < link_weight[k]) {
                if (floor >= guess + tolerance) {
                    offer(k, floor);
                } else {
                    pending.push_back(k);
                    pending_points.push_back(outside[k]);
                }
            }
        }
        pending_distances.resize(pending.size());
        points.distances(joined, pending_points, pending_distances);
        for (std::size_t p = 0; p < pending.size(); ++p) {
            const std::size_t k = pending[p];
            offer(k, std::max({joined_core, outside_core[k], pending_distances[p]}));
        }
        std::size_t best = 0;
        for (std::size_t k = 1; k < outside.size(); ++k) {
            if (link_weight[k] < link_weight[best] ||
                (link_weight[k] == link_weight[best] && outside[k] < outside[best])) {
                best = k;
            }
        }
        joined = outside[best];
        edges.push_back({link_from[best], joined, link_weight[best]});
        const std::size_t last = outside.size() - 1;
        outside[best] = outside[last];
        outside_core[best] = outside_core[last];
        link_weight[best] = link_weight[last];
        link_from[best] = link_from[last];
        outside.pop_back();
        outside_core.pop_back();
        link_weight.pop_back();
        link_from.pop_back();
    }
    return edges;
}

}  // namespace razuvod::engine
