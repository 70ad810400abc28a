#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

std::vector<float> core_distances(const CosinePoints& points, std::size_t min_samples) {
    const std::size_t n = points.size();
    const std::size_t kept = min_samples - 1;  // nearest other points to remember
    // nearest[i]: the `kept` smallest distances from i to other points, ascending.
    std::vector<std::vector<float>> nearest(n);
    const auto offer = [kept](std::vector<float>& list, float distance) {
        if (list.size() == kept && (kept == 0 || distance >= list.back())) {
            return;
        }
        list.insert(std::upper_bound(list.begin(), list.end(), distance), distance);
        if (list.size() > kept) {
            list.pop_back();
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const float distance = points.distance(i, j);
            offer(nearest[i], distance);
            offer(nearest[j], distance);
        }
    }
    std::vector<float> core(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        if (kept > 0) {
            core[i] = nearest[i].back();
        }
    }
    return core;
}

std::vector<SpanningEdge> mutual_reachability_tree(const CosinePoints& points,
                                                   std::span<const float> core) {
    const std::size_t n = points.size();
    std::vector<SpanningEdge> edges;
    if (n == 0) {
        return edges;
    }
    edges.reserve(n - 1);
    std::vector<bool> in_tree(n, false);
    // For each point outside the tree: its cheapest link into the tree so far.
    std::vector<float> link_weight(n, std::numeric_limits<float>::infinity());
    std::vector<std::size_t> link_from(n, 0);
    std::size_t joined = 0;
    for (std::size_t step = 1; step < n; ++step) {
        in_tree[joined] = true;
        std::size_t next = n;
        for (std::size_t u = 0; u < n; ++u) {
            if (in_tree[u]) {
                continue;
            }
            const float weight = std::max({core[joined], core[u], points.distance(joined, u)});
            if (weight < link_weight[u]) {
                link_weight[u] = weight;
                link_from[u] = joined;
            }
            if (next == n || link_weight[u] < link_weight[next]) {
                next = u;
            }
        }
        edges.push_back({link_from[next], next, link_weight[next]});
        joined = next;
    }
    return edges;
}

}  // namespace razuvod::engine
