#pragma once

// Myers' O((N+M)·D) difference of two sequences of characters, in linear space (the
// middle-snake divide and conquer), with no time limit.

#include <cstddef>
#include <span>
#include <vector>

namespace razuvod::engine {

enum class DiffTag { Equal, Delete, Insert };

// A run of `length` elements: equal in both (from old_index and new_index), deleted from the
// old sequence (from old_index), or inserted from the new one (from new_index). The other
// index tells where the run stands in the other sequence.
struct DiffOp {
    DiffTag tag = DiffTag::Equal;
    std::size_t old_index = 0;
    std::size_t new_index = 0;
    std::size_t length = 0;

    bool operator==(const DiffOp&) const = default;
};

// A shortest edit script from `old_seq` to `new_seq`, as runs in sequence order; adjacent
// runs of one tag are merged.
std::vector<DiffOp> myers_diff(std::span<const char32_t> old_seq,
                               std::span<const char32_t> new_seq);

}  // namespace razuvod::engine
