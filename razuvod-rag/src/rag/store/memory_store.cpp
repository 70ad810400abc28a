/*
 * Keeps chunk vectors in parallel arrays, with a map from chunk id to array position. Writes keep
 * the arrays and the map in step under one lock, and reads copy what they return, so a result
 * stays valid after later writes. Inputs are checked before the lock is taken, which is possible
 * because the dimension is set at construction.
 */
#include "rag/store/memory_store.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "rag/error/rag_error.hpp"
#include "rag/fusion/score_order.hpp"
#include "rag/types/document_references.hpp"
#include "rag/vector/cosine.hpp"

namespace razuvod::rag {

Result<void> MemoryStore::check_dim(std::size_t got) const {
    if (got != dim_) {
        return fail(RagError::dim_mismatch(dim_, got));
    }
    return {};
}

Result<void> MemoryStore::upsert(std::span<const std::string> doc_ids,
                                 std::span<const std::string> chunk_ids,
                                 std::span<const std::vector<float>> vectors) {
    if (doc_ids.size() != chunk_ids.size() || chunk_ids.size() != vectors.size()) {
        return fail(RagError::length_mismatch("length mismatch"));
    }
    // All vectors are checked before the first is stored, so a bad one in the middle leaves no
    // half-written batch.
    for (const auto& vector : vectors) {
        RZ_TRY(check_dim(vector.size()));
    }
    return mutex_.locked([&]() -> Result<void> {
        // A new id gets the position the arrays are about to fill, so the map entry and the three
        // appends belong together. An id repeated within one call finds its own first entry: the
        // last vector wins, at the first one's position.
        for (std::size_t i = 0; i < chunk_ids.size(); ++i) {
            const auto [slot, inserted] =
                entries_.index.try_emplace(chunk_ids[i], entries_.chunk_ids.size());
            if (inserted) {
                entries_.doc_ids.push_back(doc_ids[i]);
                entries_.chunk_ids.push_back(chunk_ids[i]);
                entries_.vectors.push_back(vectors[i]);
            } else {
                entries_.doc_ids[slot->second] = doc_ids[i];
                entries_.vectors[slot->second] = vectors[i];
            }
        }
        return {};
    });
}

Result<void> MemoryStore::delete_by_doc_ids(std::span<const std::string> doc_ids) {
    if (doc_ids.empty()) {
        return {};
    }
    const std::unordered_set<std::string> doomed(doc_ids.begin(), doc_ids.end());
    return mutex_.locked([&]() -> Result<void> {
        // The arrays are rebuilt because removing an entry shifts the positions after it. With
        // chunks a, b, c where b belongs to a removed document, c moves from position 2 to 1 and
        // the new map says so.
        Entries kept;
        for (std::size_t i = 0; i < entries_.chunk_ids.size(); ++i) {
            if (doomed.contains(entries_.doc_ids[i])) {
                continue;
            }
            // The map takes its copy of the chunk id before the id is moved out below.
            kept.index.emplace(entries_.chunk_ids[i], kept.chunk_ids.size());
            kept.doc_ids.push_back(std::move(entries_.doc_ids[i]));
            kept.chunk_ids.push_back(std::move(entries_.chunk_ids[i]));
            kept.vectors.push_back(std::move(entries_.vectors[i]));
        }
        entries_ = std::move(kept);
        return {};
    });
}

// The score is the plain cosine, from -1 to 1, whereas PersistentVectorStore reports the cosine
// minus 1. The order is the same, but the numbers of the two stores differ by one.
Result<std::vector<Hit>> MemoryStore::nearest(std::span<const float> query, std::size_t k) {
    RZ_TRY(check_dim(query.size()));
    return mutex_.locked([&]() -> Result<std::vector<Hit>> {
        // Only positions and scores are sorted; the ids and vectors are copied for the k winners
        // alone.
        std::vector<std::pair<std::size_t, float>> scored;
        scored.reserve(entries_.vectors.size());
        for (std::size_t i = 0; i < entries_.vectors.size(); ++i) {
            scored.emplace_back(i, cosine(query, entries_.vectors[i]));
        }
        // The stable sort is what keeps equal scores in insertion order.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
            return score_ranks_before(a.second, b.second);
        });
        // A k above the number of entries returns them all, and a k of 0 returns none.
        scored.resize(std::min(k, scored.size()));

        std::vector<Hit> hits;
        hits.reserve(scored.size());
        for (const auto& [i, score] : scored) {
            Hit hit;
            hit.chunk_id = entries_.chunk_ids[i];
            hit.doc_id = entries_.doc_ids[i];
            hit.score = score;
            hit.vector = entries_.vectors[i];
            hit.reference = placeholder_reference_for_doc(hit.doc_id);
            hits.push_back(std::move(hit));
        }
        return hits;
    });
}

// One answer per requested id, in request order, so a repeated id is answered twice and an unknown
// one gets an empty optional in its place.
Result<std::vector<std::optional<std::vector<float>>>> MemoryStore::get_vectors_by_chunk_ids(
    std::span<const std::string> chunk_ids) {
    return mutex_.locked([&]() -> Result<std::vector<std::optional<std::vector<float>>>> {
        std::vector<std::optional<std::vector<float>>> found;
        found.reserve(chunk_ids.size());
        for (const auto& chunk_id : chunk_ids) {
            const auto slot = entries_.index.find(chunk_id);
            if (slot == entries_.index.end()) {
                found.emplace_back();
            } else {
                found.emplace_back(entries_.vectors[slot->second]);
            }
        }
        return found;
    });
}

Result<DocIdSet> MemoryStore::list_doc_ids() {
    return mutex_.locked([&]() -> Result<DocIdSet> {
        // The set folds the many chunks of a document into one id.
        return DocIdSet(entries_.doc_ids.begin(), entries_.doc_ids.end());
    });
}

}  // namespace razuvod::rag
