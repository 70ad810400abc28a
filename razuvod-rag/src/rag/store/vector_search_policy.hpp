#pragma once

#include <cstddef>
#include <cstdint>

#include "rag/config/vector_search_policy_config.hpp"

namespace razuvod::rag {

// The persistent vector store's search policy: the configured one, Auto below 20000 rows when
// the configuration names none.
using VectorSearchPolicy = VectorSearchPolicyConfig;

inline constexpr std::uint64_t DEFAULT_EXACT_BELOW_CHUNKS = 20000;

// How one search runs.
enum class SearchMode : std::uint8_t { Exact, StandardAnn, HighRecallAnn };

// The index's search parameters of an approximate mode.
struct AnnSearchParams {
    // IVF partitions probed.
    std::size_t nprobe = 0;
    // The HNSW quantizer's search list.
    int ef_search = 0;

    bool operator==(const AnnSearchParams&) const = default;
};

// How the index is built.
struct IndexBuildParams {
    std::size_t partitions = 1;
    int hnsw_m = 0;
    int ef_construction = 0;

    bool operator==(const IndexBuildParams&) const = default;
};

// IVF partitions for `rows` rows: ⌈√rows⌉ clamped to [lo, hi], lo 32 from 33 rows on (else 1),
// hi min(rows − 1, 512); 1 below 2 rows.
std::size_t ivf_partitions(std::uint64_t rows);

// The mode the policy asks for at `rows` rows; an approximate mode falls back to Exact when the
// index is not complete.
SearchMode candidate_mode(const VectorSearchPolicy& policy, std::uint64_t rows);

// Standard: 20 partitions, faiss's default list of 16; high recall: 80 and 256.
AnnSearchParams ann_search_params(SearchMode mode);

// AnnCurrent: m 32, ef_construction 200; the others m 40, ef_construction 500. The partition
// count follows ivf_partitions for every policy.
IndexBuildParams index_build_params(const VectorSearchPolicy& policy, std::uint64_t rows);

// Whether a search at `rows` rows could use an index: AnnCurrent and AnnHighRecall from 2 rows
// on, Auto from its threshold on (and 2 rows), never Exact. Builds happen only then.
bool index_could_serve(const VectorSearchPolicy& policy, std::uint64_t rows);

}  // namespace razuvod::rag
