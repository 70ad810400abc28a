#pragma once

// HDBSCAN with every pairwise distance taken in the direct form (CosinePoints::distance, one
// pair at a time): the reference the clustering must match label for label and bit for bit.
// Shared by the tests and the speaker separator benchmark.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan/condensed_tree.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"
#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"
#include "transcript_data/speaker_diarization/hdbscan/single_linkage.hpp"

namespace razuvod::engine::direct_form {

// Each point's distance to its min_samples-th nearest point, the point itself the first.
inline std::vector<float> core_distances(const CosinePoints& points, std::size_t min_samples) {
    const std::size_t n = points.size();
    const std::size_t kept = min_samples - 1;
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

// Prim's algorithm from point 0 over the mutual-reachability graph; of equally near points the
// lowest index joins first.
inline std::vector<SpanningEdge> mutual_reachability_tree(const CosinePoints& points,
                                                          std::span<const float> core) {
    const std::size_t n = points.size();
    std::vector<SpanningEdge> edges;
    if (n == 0) {
        return edges;
    }
    std::vector<bool> in_tree(n, false);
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

struct Clustering {
    std::vector<float> core;
    std::vector<SpanningEdge> tree;
    std::vector<std::int32_t> labels;
};

// The labels of valid input (hdbscan_cluster checks it), with the core distances and the
// spanning tree they come from.
inline Clustering cluster(std::span<const std::vector<float>> points, const HdbscanParams& params) {
    const CosinePoints cosine_points(points);
    Clustering clustering;
    clustering.core = direct_form::core_distances(cosine_points, params.min_samples);
    clustering.tree = direct_form::mutual_reachability_tree(cosine_points, clustering.core);
    const CondensedTree condensed = condense_tree(single_linkage(points.size(), clustering.tree),
                                                  points.size(), params.min_cluster_size);
    clustering.labels = label_points(condensed, select_clusters(condensed));
    return clustering;
}

}  // namespace razuvod::engine::direct_form
