/*
 * Finds a shortest set of deletions and insertions between two character sequences by divide and
 * conquer. The conquer step strips what the two ranges share at either end, asks middle_snake for
 * a point on an optimal path and recurses on the parts before and after it. One pair of frontier
 * arrays serves the whole recursion, because middle_snake is done with them before the next level
 * starts. Runs are emitted strictly from left to right, and the merging in emit depends on that
 * order.
 */
#include "transcript_data/diff/myers.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

namespace razuvod::engine {
namespace {

using Index = std::ptrdiff_t;

// A half-open range of each sequence.
struct Ranges {
    std::size_t old_begin;
    std::size_t old_end;
    std::size_t new_begin;
    std::size_t new_end;

    std::size_t old_size() const { return old_end - old_begin; }
    std::size_t new_size() const { return new_end - new_begin; }
};

// A furthest-reaching array indexed by diagonal k in [-max_d, max_d].
class Frontier {
  public:
    // Slots cover k from -max_d to max_d + 1. The extra one at the top holds the seed at k = 1 and
    // the k + 1 neighbour: max_d = 3 gives 8 slots, for -3 to 4.
    explicit Frontier(std::size_t max_d)
        : offset_(static_cast<Index>(max_d)), values_(2 * max_d + 2, 0) {}

    std::size_t& operator[](Index k) { return values_[static_cast<std::size_t>(k + offset_)]; }

  private:
    Index offset_;
    std::vector<std::size_t> values_;
};

class MyersDiff {
  public:
    // Sized for the whole sequences. A sub-range is never longer, so its search fits into the same
    // arrays.
    MyersDiff(std::span<const char32_t> old_seq, std::span<const char32_t> new_seq)
        : old_(old_seq),
          new_(new_seq),
          forward_(max_d(old_seq.size(), new_seq.size())),
          backward_(max_d(old_seq.size(), new_seq.size())) {}

    // Ranges hold absolute positions, so the indices in the runs refer to the whole sequences at
    // every depth. The runs are moved out, which makes the object single-use.
    std::vector<DiffOp> run() && {
        conquer({0, old_.size(), 0, new_.size()});
        return std::move(ops_);
    }

  private:
    // Half the largest possible cost, rounded up, plus one, since each search covers only half of
    // the path. For lengths 3 and 2 this is 4, so d runs from 0 to 3.
    static std::size_t max_d(std::size_t n, std::size_t m) { return (n + m + 1) / 2 + 1; }

    std::size_t common_prefix(std::size_t old_begin, std::size_t old_end, std::size_t new_begin,
                              std::size_t new_end) const {
        std::size_t length = 0;
        while (old_begin + length < old_end && new_begin + length < new_end &&
               old_[old_begin + length] == new_[new_begin + length]) {
            ++length;
        }
        return length;
    }

    std::size_t common_suffix(std::size_t old_begin, std::size_t old_end, std::size_t new_begin,
                              std::size_t new_end) const {
        std::size_t length = 0;
        while (old_end - length > old_begin && new_end - length > new_begin &&
               old_[old_end - length - 1] == new_[new_end - length - 1]) {
            ++length;
        }
        return length;
    }

    void emit(DiffTag tag, std::size_t old_index, std::size_t new_index, std::size_t length) {
        // Dropping empty runs lets callers emit without checking, and keeps an empty run from
        // standing between two that should merge.
        if (length == 0) {
            return;
        }
        // Growing the length is enough: with runs arriving in order, two of one tag in a row are
        // contiguous.
        if (!ops_.empty() && ops_.back().tag == tag) {
            ops_.back().length += length;
            return;
        }
        ops_.push_back(DiffOp{tag, old_index, new_index, length});
    }

    // The start of the middle snake of an optimal path through `r` (both ranges non-empty):
    // the point where a forward and a backward search of equal cost first overlap.
    std::pair<std::size_t, std::size_t> middle_snake(const Ranges& r) {
        const auto n = static_cast<Index>(r.old_size());
        const auto m = static_cast<Index>(r.new_size());
        const Index delta = n - m;
        const bool odd = (delta & 1) != 0;
        // Seeds round 0, where k = 0 takes its x from k = 1. Other values left from earlier ranges
        // do no harm: each round reads only diagonals already written in this call.
        forward_[1] = 0;
        backward_[1] = 0;
        const auto d_max = static_cast<Index>(max_d(r.old_size(), r.new_size()));
        for (Index d = 0; d < d_max; ++d) {
            for (Index k = d; k >= -d; k -= 2) {
                // Coming from k + 1 keeps x and advances y, an insertion; coming from k - 1
                // advances x, a deletion. The neighbour that got further wins, and the outermost
                // diagonals have only one neighbour to come from.
                Index x = (k == -d || (k != d && forward_[k - 1] < forward_[k + 1]))
                              ? static_cast<Index>(forward_[k + 1])
                              : static_cast<Index>(forward_[k - 1]) + 1;
                const Index y = x - k;
                const Index x0 = x;
                const Index y0 = y;
                // A path may already have run past the end of either range, where there is nothing
                // to compare.
                if (x < n && y < m) {
                    x += static_cast<Index>(
                        common_prefix(r.old_begin + static_cast<std::size_t>(x), r.old_end,
                                      r.new_begin + static_cast<std::size_t>(y), r.new_end));
                }
                forward_[k] = static_cast<std::size_t>(x);
                // Forward diagonal k is backward diagonal delta - k. With an odd delta the
                // shortest path has odd cost, so the searches meet in a forward step, against the
                // backward values of round d - 1. They overlap once the two distances together
                // cover all n old elements.
                if (odd && std::abs(k - delta) <= d - 1 &&
                    x + static_cast<Index>(backward_[-(k - delta)]) >= n) {
                    // Returns the point before the equal run; the second half then picks that run
                    // up as its common prefix.
                    return {r.old_begin + static_cast<std::size_t>(x0),
                            r.new_begin + static_cast<std::size_t>(y0)};
                }
            }
            for (Index k = d; k >= -d; k -= 2) {
                // x and y count from the ends of the ranges.
                Index x = (k == -d || (k != d && backward_[k - 1] < backward_[k + 1]))
                              ? static_cast<Index>(backward_[k + 1])
                              : static_cast<Index>(backward_[k - 1]) + 1;
                Index y = x - k;
                if (x < n && y < m) {
                    const auto advance = static_cast<Index>(
                        common_suffix(r.old_begin, r.old_end - static_cast<std::size_t>(x),
                                      r.new_begin, r.new_end - static_cast<std::size_t>(y)));
                    // y moves along with x here because the start of the snake, seen from the
                    // front, is where the backward run ends.
                    x += advance;
                    y += advance;
                }
                backward_[k] = static_cast<std::size_t>(x);
                // With an even delta the meeting falls in a backward step, against the forward
                // values of this same round d.
                if (!odd && std::abs(k - delta) <= d &&
                    x + static_cast<Index>(forward_[-(k - delta)]) >= n) {
                    return {r.old_begin + static_cast<std::size_t>(n - x),
                            r.new_begin + static_cast<std::size_t>(m - y)};
                }
            }
        }
        // Unreachable: two non-empty ranges always meet within d_max steps.
        return {r.old_end, r.new_end};
    }

    void conquer(Ranges r) {
        const std::size_t prefix = common_prefix(r.old_begin, r.old_end, r.new_begin, r.new_end);
        emit(DiffTag::Equal, r.old_begin, r.new_begin, prefix);
        r.old_begin += prefix;
        r.new_begin += prefix;

        const std::size_t suffix = common_suffix(r.old_begin, r.old_end, r.new_begin, r.new_end);
        r.old_end -= suffix;
        r.new_end -= suffix;

        // At most one of the two calls emits anything, since at least one size is zero.
        if (r.old_size() == 0 || r.new_size() == 0) {
            emit(DiffTag::Delete, r.old_begin, r.new_begin, r.old_size());
            emit(DiffTag::Insert, r.old_begin, r.new_begin, r.new_size());
        } else {
            // For "abc" against "axc", "b" and "x" remain after stripping. The search meets in
            // round 1 and splits before "b" and after "x", so the insertion of "x" is emitted
            // before the deletion of "b".
            const auto [old_split, new_split] = middle_snake(r);
            conquer({r.old_begin, old_split, r.new_begin, new_split});
            conquer({old_split, r.old_end, new_split, r.new_end});
        }

        // Emitted after the middle part to keep sequence order; the lowered ends now mark where
        // the suffix starts.
        emit(DiffTag::Equal, r.old_end, r.new_end, suffix);
    }

    std::span<const char32_t> old_;
    std::span<const char32_t> new_;
    Frontier forward_;
    Frontier backward_;
    std::vector<DiffOp> ops_{};
};

}  // namespace

std::vector<DiffOp> myers_diff(std::span<const char32_t> old_seq,
                               std::span<const char32_t> new_seq) {
    return MyersDiff(old_seq, new_seq).run();
}

}  // namespace razuvod::engine
