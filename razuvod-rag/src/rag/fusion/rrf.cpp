/*
 * Merges ranked hit lists by reciprocal-rank fusion. Both public functions only wrap their lists
 * as RankedList views, with or without a name, and hand them to fuse. There a map gathers one
 * FusionEntry per chunk id, and the entries are then sorted, cut to the limit and turned back into
 * hits.
 */
#include "rag/fusion/rrf.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "rag/fusion/score_order.hpp"

namespace razuvod::rag {
namespace {

struct RankedList {
    // Absent: the list's hits record no rank detail.
    std::optional<std::string_view> name;
    std::span<const Hit> hits;
};

struct FusionEntry {
    // The first occurrence met.
    Hit hit;
    float score = 0.0f;
    std::size_t best_rank = 0;
    std::vector<RrfRankDetail> details;
};

// Two score tests, one each way, tell a tie (two NaN scores included) from a real difference
// before rank and id decide.
bool fused_before(const FusionEntry& a, const FusionEntry& b) {
    if (score_ranks_before(a.score, b.score)) {
        return true;
    }
    if (score_ranks_before(b.score, a.score)) {
        return false;
    }
    if (a.best_rank != b.best_rank) {
        return a.best_rank < b.best_rank;
    }
    return a.hit.chunk_id > b.hit.chunk_id;
}

std::vector<Hit> fuse(std::span<const RankedList> lists, std::size_t k, std::size_t limit) {
    std::unordered_map<std::string_view, FusionEntry> entries;
    for (const RankedList& list : lists) {
        for (std::size_t r = 0; r < list.hits.size(); ++r) {
            const Hit& hit = list.hits[r];
            // The sum is taken in floats. With k = 60, a chunk at position 0 of one list and
            // position 2 of another scores 1/61 + 1/63, about 0.0323.
            const float contribution =
                1.0f / ((static_cast<float>(k) + static_cast<float>(r)) + 1.0f);
            // The key views the chunk id inside the input lists, which outlive the map.
            auto [slot, inserted] = entries.try_emplace(hit.chunk_id);
            FusionEntry& entry = slot->second;
            if (inserted) {
                entry.hit = hit;
                // The field starts at 0, so without this the minimum below would stay 0 for every
                // chunk.
                entry.best_rank = r;
            }
            // A chunk that appears twice in the same list gains both contributions.
            entry.score += contribution;
            entry.best_rank = std::min(entry.best_rank, r);
            if (list.name) {
                entry.details.push_back({std::string(*list.name), r + 1});
            }
        }
    }

    std::vector<FusionEntry> fused;
    fused.reserve(entries.size());
    for (auto& [chunk_id, entry] : entries) {
        fused.push_back(std::move(entry));
    }
    // The map yields entries in no fixed order. Chunk ids are unique among them, so the final id
    // comparison leaves no ties and the result is the same on every run.
    std::sort(fused.begin(), fused.end(), fused_before);
    fused.resize(std::min(limit, fused.size()));

    std::vector<Hit> hits;
    hits.reserve(fused.size());
    for (FusionEntry& entry : fused) {
        entry.hit.score = entry.score;
        // Hits found only in unnamed lists keep the rank details they came with.
        if (!entry.details.empty()) {
            entry.hit.rank_details = std::move(entry.details);
        }
        hits.push_back(std::move(entry.hit));
    }
    return hits;
}

}  // namespace

std::vector<Hit> rrf_fuse_named(std::span<const NamedHitList> lists, std::size_t k,
                                std::size_t limit) {
    std::vector<RankedList> ranked;
    ranked.reserve(lists.size());
    for (const NamedHitList& list : lists) {
        ranked.push_back({list.name, list.hits});
    }
    return fuse(ranked, k, limit);
}

std::vector<Hit> rrf_fuse_internal(std::span<const std::vector<Hit>> lists,
                                   std::span<const std::string_view> names, std::size_t k,
                                   std::size_t limit) {
    std::vector<RankedList> ranked;
    ranked.reserve(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ranked.push_back({i < names.size() ? std::optional(names[i]) : std::nullopt, lists[i]});
    }
    return fuse(ranked, k, limit);
}

}  // namespace razuvod::rag
