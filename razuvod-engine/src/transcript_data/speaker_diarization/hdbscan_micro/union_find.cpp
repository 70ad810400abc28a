/*
 * Resolves merged ids to one representative through a parent vector that grows on demand. Both
 * lookups and unions extend the vector first, so an id not seen before starts as its own root.
 * Links run from the larger id to the smaller, which keeps the chains free of cycles.
 */
#include "transcript_data/speaker_diarization/hdbscan_micro/union_find.hpp"

#include <algorithm>

namespace razuvod::engine {

UnionFind::UnionFind(std::uint64_t n) : parent(n + 1) {
    for (std::uint64_t i = 0; i <= n; ++i) {
        parent[i] = i;
    }
}

void UnionFind::grow_for(std::uint64_t x) {
    if (x < parent.size()) {
        return;
    }
    const std::uint64_t old_size = parent.size();
    // With 5 entries, id 7 gives max(10, 8) = 10 entries, while id 20 gives 21.
    parent.resize(std::max(2 * old_size, x + 1));
    for (std::uint64_t i = old_size; i < parent.size(); ++i) {
        parent[i] = i;
    }
}

std::uint64_t UnionFind::find(std::uint64_t x) {
    grow_for(x);
    std::uint64_t root = x;
    while (parent[root] != root) {
        root = parent[root];
    }
    while (parent[x] != root) {
        const std::uint64_t next = parent[x];
        parent[x] = root;
        x = next;
    }
    return root;
}

void UnionFind::unite(std::uint64_t a, std::uint64_t b) {
    grow_for(a);
    grow_for(b);
    const std::uint64_t root_a = find(a);
    const std::uint64_t root_b = find(b);
    if (root_a == root_b) {
        return;
    }
    parent[std::max(root_a, root_b)] = std::min(root_a, root_b);
}

}  // namespace razuvod::engine
