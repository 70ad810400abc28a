/*
 * Builds the dendrogram by taking the spanning edges from lightest to heaviest and joining the top
 * nodes above each edge's two ends. A parent array finds those tops, and each merge becomes the
 * new top of both sides.
 */
#include "transcript_data/speaker_diarization/hdbscan/single_linkage.hpp"

#include <algorithm>

namespace razuvod::engine {

std::vector<LinkageMerge> single_linkage(std::size_t n, std::vector<SpanningEdge> edges) {
    std::stable_sort(edges.begin(), edges.end(), [](const SpanningEdge& x, const SpanningEdge& y) {
        return x.weight < y.weight;
    });
    // up[node]: the node it was merged into, itself while it is a top node.
    std::vector<std::size_t> up(n == 0 ? 0 : 2 * n - 1);
    for (std::size_t node = 0; node < up.size(); ++node) {
        up[node] = node;
    }
    std::vector<std::size_t> size(up.size(), 1);
    const auto top_of = [&up](std::size_t node) {
        std::size_t top = node;
        while (up[top] != top) {
            top = up[top];
        }
        while (up[node] != top) {  // shorten the path for later look-ups
            const std::size_t next = up[node];
            up[node] = top;
            node = next;
        }
        return top;
    };

    std::vector<LinkageMerge> merges;
    merges.reserve(edges.size());
    for (const SpanningEdge& edge : edges) {
        const std::size_t left = top_of(edge.a);
        const std::size_t right = top_of(edge.b);
        // Merge numbers continue after the points: with n = 4 the three merges create nodes 4, 5
        // and 6, the last of the 2n − 1 = 7 slots. More than n − 1 edges would run past the end.
        const std::size_t merged = n + merges.size();
        size[merged] = size[left] + size[right];
        up[left] = merged;
        up[right] = merged;
        merges.push_back({left, right, edge.weight, size[merged]});
    }
    return merges;
}

}  // namespace razuvod::engine
