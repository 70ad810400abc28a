#include "rag/fusion/mmr.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "rag/fusion/score_order.hpp"
#include "rag/vector/unit_length.hpp"

namespace razuvod::rag {
namespace {

struct MmrCandidate {
    const Hit* hit;
    // The hit's vector scaled to unit length; a zero vector stays as it is.
    std::vector<float> unit;
};

std::vector<float> unit_length(const std::vector<float>& vector) {
    std::vector<float> unit = vector;
    scale_to_unit_length(unit);
    return unit;
}

// The cosine of two unit vectors over their common length, floored at 0 (NaN counts as 0), so
// that opposite vectors are merely unrelated.
float similarity(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    float dot = 0.0f;
    for (std::size_t j = 0; j < common; ++j) {
        dot += a[j] * b[j];
    }
    return dot > 0.0f ? dot : 0.0f;
}

template <class T, class Score>
void stable_sort_by_score(std::vector<T>& items, Score score) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        return score_ranks_before(score(a), score(b));
    });
}

}  // namespace

std::vector<Hit> mmr_select(std::span<const Hit> hits, std::size_t k, float lambda) {
    if (hits.empty() || k == 0) {
        return {};
    }
    std::vector<MmrCandidate> candidates;
    for (const Hit& hit : hits) {
        if (hit.vector) {
            candidates.push_back({&hit, unit_length(*hit.vector)});
        }
    }
    if (candidates.empty()) {
        std::vector<Hit> best(hits.begin(), hits.end());
        stable_sort_by_score(best, [](const Hit& hit) { return hit.score; });
        best.resize(std::min(k, best.size()));
        return best;
    }

    stable_sort_by_score(candidates, [](const MmrCandidate& c) { return c.hit->score; });
    std::vector<MmrCandidate> selected;
    selected.push_back(std::move(candidates.front()));
    candidates.erase(candidates.begin());
    while (selected.size() < k && !candidates.empty()) {
        std::size_t chosen = 0;
        float best_value = -std::numeric_limits<float>::infinity();
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            float redundancy = 0.0f;
            for (const MmrCandidate& s : selected) {
                redundancy = std::max(redundancy, similarity(candidates[c].unit, s.unit));
            }
            const float value = lambda * candidates[c].hit->score - (1.0f - lambda) * redundancy;
            // Only a strictly greater value wins: ties keep the earlier candidate, and a NaN
            // value never wins.
            if (value > best_value) {
                best_value = value;
                chosen = c;
            }
        }
        selected.push_back(std::move(candidates[chosen]));
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(chosen));
    }

    std::vector<Hit> result;
    result.reserve(selected.size());
    for (const MmrCandidate& s : selected) {
        result.push_back(*s.hit);
    }
    return result;
}

}  // namespace razuvod::rag
