#pragma once

// The single-linkage dendrogram of a spanning tree: its edges merged from the lightest up.

#include <cstddef>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"

namespace razuvod::engine {

// Merge i creates node n + i; nodes below n are the points.
struct LinkageMerge {
    std::size_t left = 0;
    std::size_t right = 0;
    float distance = 0.0f;
    // Points below the new node.
    std::size_t size = 0;
};

// The n − 1 merges of the spanning tree of n points, by ascending edge weight (equal weights in
// the tree's edge order). The last merge is the root, node 2n − 2.
std::vector<LinkageMerge> single_linkage(std::size_t n, std::vector<SpanningEdge> edges);

}  // namespace razuvod::engine
