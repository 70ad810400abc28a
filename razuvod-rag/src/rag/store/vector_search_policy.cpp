/*
 * Turns a configured search policy and a row count into concrete choices: which mode a search asks
 * for, the numbers it searches with, and how an index is built. Everything here is a pure function
 * of its arguments, with no shared state. The build test reuses the mode choice, so the two agree
 * on when an index matters.
 */
#include "rag/store/vector_search_policy.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "error_stack/overloaded.hpp"

namespace razuvod::rag {
namespace {

constexpr std::size_t MAX_PARTITIONS = 512;
constexpr std::uint64_t MIN_TRAINABLE_ROWS = 2;

// ⌈√rows⌉ in integers, so no rounding of the square root can land one off.
std::uint64_t ceil_sqrt(std::uint64_t rows) {
    // The double result may land on either side of the true root, so the loops step down, then up:
    // 1000 gives 31, then 32.
    auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(rows)));
    while (root * root > rows) {
        --root;
    }
    while (root * root < rows) {
        ++root;
    }
    return root;
}

}  // namespace

std::size_t ivf_partitions(std::uint64_t rows) {
    if (rows < MIN_TRAINABLE_ROWS) {
        return 1;
    }
    // From 33 rows on, rows − 1 is at least 32, which keeps lo ≤ hi as std::clamp requires; 33
    // rows give 32, 1,000,000 give 512.
    const std::uint64_t lo = rows >= 33 ? 32 : 1;
    const std::uint64_t hi = std::min<std::uint64_t>(rows - 1, MAX_PARTITIONS);
    return static_cast<std::size_t>(std::clamp(ceil_sqrt(rows), lo, hi));
}

SearchMode candidate_mode(const VectorSearchPolicy& policy, std::uint64_t rows) {
    return std::visit(
        Overloaded{
            [](const search_policy::Exact&) { return SearchMode::Exact; },
            [](const search_policy::AnnCurrent&) { return SearchMode::StandardAnn; },
            [](const search_policy::AnnHighRecall&) { return SearchMode::HighRecallAnn; },
            [rows](const search_policy::Auto& automatic) {
                return rows < automatic.exact_below_chunks ? SearchMode::Exact
                                                           : SearchMode::HighRecallAnn;
            },
        },
        static_cast<const VectorSearchPolicy::variant&>(policy));
}

AnnSearchParams ann_search_params(SearchMode mode) {
    if (mode == SearchMode::HighRecallAnn) {
        return {.nprobe = 80, .ef_search = 256};
    }
    return {.nprobe = 20, .ef_search = 16};
}

IndexBuildParams index_build_params(const VectorSearchPolicy& policy, std::uint64_t rows) {
    if (std::holds_alternative<search_policy::AnnCurrent>(policy)) {
        return {.partitions = ivf_partitions(rows), .hnsw_m = 32, .ef_construction = 200};
    }
    return {.partitions = ivf_partitions(rows), .hnsw_m = 40, .ef_construction = 500};
}

bool index_could_serve(const VectorSearchPolicy& policy, std::uint64_t rows) {
    // The row check matters because candidate_mode can name an approximate mode even for an empty
    // table.
    return rows >= MIN_TRAINABLE_ROWS && candidate_mode(policy, rows) != SearchMode::Exact;
}

}  // namespace razuvod::rag
