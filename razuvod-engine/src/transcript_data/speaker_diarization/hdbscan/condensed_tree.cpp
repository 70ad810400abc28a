/*
 * Turns single-linkage merges into flat cluster labels. condense_tree reduces the dendrogram to
 * clusters and notes where each point leaves them, cluster_stabilities scores those clusters,
 * select_clusters chooses among them, and label_points gives each point its chosen cluster or
 * noise. The steps share the cluster numbering: a child lies above its parent, and the root,
 * cluster 0, stands for "no cluster".
 */
#include "transcript_data/speaker_diarization/hdbscan/condensed_tree.hpp"

#include <deque>
#include <limits>
#include <utility>

#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"

namespace razuvod::engine {
namespace {

double lambda_of(float distance) {
    return distance > 0.0f ? 1.0 / static_cast<double>(distance)
                           : std::numeric_limits<double>::infinity();
}

}  // namespace

CondensedTree condense_tree(std::span<const LinkageMerge> merges, std::size_t n,
                            std::size_t min_cluster_size) {
    CondensedTree tree;
    tree.points.resize(n);
    tree.clusters.push_back({0, 0.0, n});
    if (merges.empty()) {
        return tree;  // a single point: it never leaves the root
    }
    // Nodes below n are single points and node n + i is merge i. With n = 4 there are three
    // merges, nodes 4 to 6, and the root is the last one: 2 * 4 - 2 = 6.
    const auto size_of = [&](std::size_t node) { return node < n ? 1 : merges[node - n].size; };
    // Every point below `node` falls out of `cluster` at `lambda`.
    const auto points_exit = [&](std::size_t node, std::size_t cluster, double lambda) {
        // An explicit stack replaces recursion, since a chain-like dendrogram can be almost as
        // deep as there are points.
        std::vector<std::size_t> pending{node};
        while (!pending.empty()) {
            const std::size_t current = pending.back();
            pending.pop_back();
            if (current < n) {
                tree.points[current] = {cluster, lambda};
            } else {
                pending.push_back(merges[current - n].left);
                pending.push_back(merges[current - n].right);
            }
        }
    };

    // Dendrogram nodes still to split, each with the cluster it belongs to.
    std::deque<std::pair<std::size_t, std::size_t>> queue{{2 * n - 2, 0}};
    while (!queue.empty()) {
        const auto [node, cluster] = queue.front();
        queue.pop_front();
        // Only nodes of at least min_cluster_size points are queued after the root. With that size
        // at least 2, as hdbscan_cluster checks, no single point gets here and node - n cannot
        // wrap around.
        const LinkageMerge& merge = merges[node - n];
        const double lambda = lambda_of(merge.distance);
        const bool left_big = size_of(merge.left) >= min_cluster_size;
        const bool right_big = size_of(merge.right) >= min_cluster_size;
        if (left_big && right_big) {
            for (const std::size_t child : {merge.left, merge.right}) {
                // The number is taken before the push below, so it is the index the new cluster is
                // about to get.
                queue.emplace_back(child, tree.clusters.size());
                tree.clusters.push_back({cluster, lambda, size_of(child)});
            }
            continue;
        }
        // When neither side is big enough, both sides' points leave here and nothing is queued,
        // which ends the cluster.
        if (left_big) {
            queue.emplace_back(merge.left, cluster);
        } else {
            points_exit(merge.left, cluster, lambda);
        }
        if (right_big) {
            queue.emplace_back(merge.right, cluster);
        } else {
            points_exit(merge.right, cluster, lambda);
        }
    }
    return tree;
}

std::vector<double> cluster_stabilities(const CondensedTree& tree) {
    std::vector<double> stability(tree.clusters.size(), 0.0);
    for (const PointExit& exit : tree.points) {
        // For a cluster born at distance 0.5 (lambda 2), a point leaving at distance 0.25 (lambda
        // 4) adds 2. A child of 3 points born at lambda 4 adds (4 - 2) * 3 = 6 in the loop below.
        stability[exit.cluster] += exit.lambda - tree.clusters[exit.cluster].birth_lambda;
    }
    for (std::size_t c = 1; c < tree.clusters.size(); ++c) {
        const CondensedCluster& child = tree.clusters[c];
        stability[child.parent] += (child.birth_lambda - tree.clusters[child.parent].birth_lambda) *
                                   static_cast<double>(child.size);
    }
    return stability;
}

std::vector<bool> select_clusters(const CondensedTree& tree) {
    std::vector<double> stability = cluster_stabilities(tree);
    const std::size_t count = tree.clusters.size();
    std::vector<double> children_stability(count, 0.0);
    std::vector<bool> selected(count, false);
    // Children are numbered above their parents: descending order visits every child first.
    for (std::size_t c = count - 1; c >= 1; --c) {
        // A cluster scoring 5 whose children total 7 is passed over and hands 7 up; with children
        // totalling 4 it is kept and hands up its own 5. A tie keeps the parent.
        if (children_stability[c] > stability[c]) {
            stability[c] = children_stability[c];
        } else {
            selected[c] = true;
        }
        children_stability[tree.clusters[c].parent] += stability[c];
    }
    // A kept cluster drops every cluster below it.
    for (std::size_t c = 1; c < count; ++c) {
        // Ancestors already cleared by this loop do no harm: the topmost kept cluster of a branch
        // is never cleared, so the walk up still meets it.
        for (std::size_t up = tree.clusters[c].parent; up != 0; up = tree.clusters[up].parent) {
            if (selected[up]) {
                selected[c] = false;
                break;
            }
        }
    }
    return selected;
}

std::vector<std::int32_t> label_points(const CondensedTree& tree,
                                       const std::vector<bool>& selected) {
    std::vector<std::int32_t> label_of_cluster(tree.clusters.size(), HDBSCAN_NOISE);
    std::int32_t next_label = 0;
    for (std::size_t c = 0; c < tree.clusters.size(); ++c) {
        if (selected[c]) {
            // Labels skip unselected clusters: if clusters 2 and 5 are kept, they become labels 0
            // and 1.
            label_of_cluster[c] = next_label++;
        }
    }
    std::vector<std::int32_t> labels;
    labels.reserve(tree.points.size());
    for (const PointExit& exit : tree.points) {
        std::size_t cluster = exit.cluster;
        // A walk that reaches the root found no kept cluster. The root's entry is still
        // HDBSCAN_NOISE, because select_clusters never keeps it.
        while (cluster != 0 && !selected[cluster]) {
            cluster = tree.clusters[cluster].parent;
        }
        labels.push_back(label_of_cluster[cluster]);
    }
    return labels;
}

}  // namespace razuvod::engine
