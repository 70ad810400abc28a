#pragma once

#include <cstdint>
#include <vector>

namespace razuvod::engine {

// The merges of stable speaker ids. Ids index `parent` directly; an id is a root when it is its
// own parent. The smaller root always stays the representative, so a merged speaker keeps the
// older id.
struct UnionFind {
    std::vector<std::uint64_t> parent;

    // Parents 0 … n (n + 1 entries), each its own root.
    explicit UnionFind(std::uint64_t n);

    // The root of x, compressing the whole path to it. Any id is accepted.
    std::uint64_t find(std::uint64_t x);
    // Links the larger of the two roots under the smaller.
    void unite(std::uint64_t a, std::uint64_t b);

    bool operator==(const UnionFind&) const = default;

  private:
    // Before an id beyond the list is used, the list grows with identity entries to
    // max(2 × its length, x + 1).
    void grow_for(std::uint64_t x);
};

}  // namespace razuvod::engine
