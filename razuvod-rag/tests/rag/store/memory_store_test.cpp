// The in-memory vector store: cosine ranking, keyed replacement, deletion and the checks that
// leave it unchanged, and its use from several threads.

#include "rag/store/memory_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../expect_rag_error.hpp"
#include "../hit_ids.hpp"
#include "rag/types/document_references.hpp"

namespace razuvod::rag {
namespace {

using Vectors = std::vector<std::vector<float>>;
using Ids = std::vector<std::string>;

// Takes a non-const store and a braced query, and turns a failed search into a test failure with
// an empty list, so callers can compare results directly.
std::vector<Hit> nearest(MemoryStore& store, const std::vector<float>& query, std::size_t k) {
    auto hits = store.nearest(query, k);
    EXPECT_TRUE(hits.has_value()) << hits.error().to_string();
    return hits.value_or(std::vector<Hit>{});
}

// Reduces a search to its chunk ids in rank order. The default k of 10 exceeds the rows in the
// tests that rely on it, so nothing is cut off unnoticed.
std::vector<std::string> ranked_ids(MemoryStore& store, const std::vector<float>& query,
                                    std::size_t k = 10) {
    return testing::chunk_ids(nearest(store, query, k));
}

TEST(MemoryStoreTest, RanksByCosineNotByDotProduct) {
    MemoryStore store(2);
    // Against (1, 0) the dot products are 2 and 3, which would put the second chunk first. Divided
    // by the lengths 2 and 5 they become 1.0 and 0.6, which reverses the order.
    ASSERT_TRUE(store.upsert(Ids{"d", "d"}, Ids{"d::char:0-1", "d::char:1-2"},
                             Vectors{{2.0f, 0.0f}, {3.0f, 4.0f}}));
    const auto hits = store.nearest(std::vector{1.0f, 0.0f}, 10);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].chunk_id, "d::char:0-1");
    EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
    EXPECT_EQ((*hits)[1].chunk_id, "d::char:1-2");
    EXPECT_FLOAT_EQ((*hits)[1].score, 0.6f);
    // A partial hit: ids, score, the stored vector and the document's placeholder reference.
    const Hit& first = (*hits)[0];
    EXPECT_EQ(first.doc_id, "d");
    // The vector comes back as it was given, with length 2, even though the score ignores length.
    EXPECT_EQ(first.vector, (std::vector{2.0f, 0.0f}));
    EXPECT_EQ(first.reference, placeholder_reference_for_doc("d"));
    EXPECT_TRUE(first.text.empty());
    EXPECT_TRUE(first.rank_details.empty());
    EXPECT_FALSE(first.source_id || first.snippet_html);
}

TEST(MemoryStoreTest, CutsTheRankingToK) {
    MemoryStore store(2);
    // An empty store answers with an empty list, not an error.
    EXPECT_TRUE(ranked_ids(store, {1.0f, 0.0f}).empty());
    ASSERT_TRUE(store.upsert(Ids{"d", "d"}, Ids{"a", "b"}, Vectors{{1.0f, 0.0f}, {0.0f, 1.0f}}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}, 10), (Ids{"a", "b"}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}, 1), (Ids{"a"}));
    // A k of zero is valid input and gives no hits.
    EXPECT_TRUE(ranked_ids(store, {1.0f, 0.0f}, 0).empty());
}

TEST(MemoryStoreTest, KeepsInsertionOrderAmongEqualScoresAfterADeletion) {
    MemoryStore store(2);
    // Document y owns two chunks with z between them, so the order expected below can come only
    // from insertion and not from grouping by document.
    ASSERT_TRUE(store.upsert(Ids{"x", "y", "z", "y"}, Ids{"x1", "y1", "z1", "y2"},
                             Vectors{{1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}), (Ids{"x1", "y1", "z1", "y2"}));
    // Removing the first row shifts the later ones: z1 moves from position 2 to 1. A key still
    // pointing at the old position would make the next upsert of z1 overwrite y2.
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{"x"}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}), (Ids{"y1", "z1", "y2"}));
    // Keys are rebuilt: an upsert after the deletion still replaces in place.
    ASSERT_TRUE(store.upsert(Ids{"z"}, Ids{"z1"}, Vectors{{0.0f, 1.0f}}));
    // z1 is now orthogonal to the query and scores 0, while y1 and y2 still score 1.
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}), (Ids{"y1", "y2", "z1"}));
    // The query (1, 1) has the same angle to (1, 0) and (0, 1), so all three tie. The tie shows
    // that the replaced z1 kept its place between y1 and y2.
    EXPECT_EQ(ranked_ids(store, {1.0f, 1.0f}), (Ids{"y1", "z1", "y2"}));
    // Absent documents and an empty list change nothing.
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{"absent"}));
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 1.0f}), (Ids{"y1", "z1", "y2"}));
    ASSERT_TRUE(store.delete_by_doc_ids(Ids{"y", "z"}));
    EXPECT_TRUE(ranked_ids(store, {1.0f, 1.0f}).empty());
}

// Cosine divides by both lengths, so a zero vector would give 0/0. The store defines that score as
// 0, whether the zero vector is the stored one or the query.
TEST(MemoryStoreTest, ScoresZeroVectorsZero) {
    MemoryStore store(2);
    ASSERT_TRUE(
        store.upsert(Ids{"d", "d"}, Ids{"zero", "unit"}, Vectors{{0.0f, 0.0f}, {0.0f, 1.0f}}));
    const std::vector<Hit> against_unit = nearest(store, {0.0f, 1.0f}, 10);
    ASSERT_EQ(against_unit.size(), 2u);
    EXPECT_EQ(against_unit[0].chunk_id, "unit");
    EXPECT_EQ(against_unit[1].score, 0.0f);
    for (const Hit& hit : nearest(store, {0.0f, 0.0f}, 10)) {
        EXPECT_EQ(hit.score, 0.0f) << hit.chunk_id;
    }
}

// NaN compares false with everything, so sorting on plain score comparison would break the strict
// ordering that std::sort needs. The ranking must treat NaN as below every number, even -1, and as
// tied with another NaN.
TEST(MemoryStoreTest, PlacesScoresThatAreNotNumbersAfterEveryNumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MemoryStore store(2);
    // The second NaN is multiplied by the query's 0, which still gives NaN, so both rows get a NaN
    // score. Numbers and NaNs alternate at insertion so that the expected order needs real
    // sorting.
    ASSERT_TRUE(store.upsert(Ids{"d", "d", "d", "d"}, Ids{"nan1", "low", "nan2", "high"},
                             Vectors{{nan, 1.0f}, {-1.0f, 0.0f}, {1.0f, nan}, {1.0f, 0.0f}}));
    EXPECT_EQ(ranked_ids(store, {1.0f, 0.0f}), (Ids{"high", "low", "nan1", "nan2"}));
    // A query that is not a number scores NaN everywhere: insertion order.
    EXPECT_EQ(ranked_ids(store, {nan, 0.0f}), (Ids{"nan1", "low", "nan2", "high"}));
}

TEST(MemoryStoreTest, ReplacesAStoredChunkInPlace) {
    MemoryStore store(2);
    ASSERT_TRUE(store.upsert(Ids{"a", "a"}, Ids{"c1", "c2"}, Vectors{{1.0f, 0.0f}, {1.0f, 0.0f}}));
    // The chunk id alone is the key: the same chunk under another document replaces the row
    // instead of adding a second one.
    ASSERT_TRUE(store.upsert(Ids{"b"}, Ids{"c1"}, Vectors{{0.0f, 1.0f}}));
    const auto hits = store.nearest(std::vector{1.0f, 1.0f}, 10);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 2u);
    // Equal scores: c1 keeps its place ahead of c2, with the new document and vector.
    EXPECT_EQ((*hits)[0].chunk_id, "c1");
    EXPECT_EQ((*hits)[0].doc_id, "b");
    EXPECT_EQ((*hits)[0].vector, (std::vector{0.0f, 1.0f}));
    // Document a stays listed because c2 still belongs to it.
    EXPECT_EQ(store.list_doc_ids(), (DocIdSet{"a", "b"}));
    // Repeated within one call: the last occurrence holds.
    ASSERT_TRUE(store.upsert(Ids{"a", "c"}, Ids{"c3", "c3"}, Vectors{{1.0f, 0.0f}, {0.0f, 1.0f}}));
    // The answer runs parallel to the requested ids, with an empty optional where a chunk is
    // unknown, so callers can match results by position.
    const auto vectors = store.get_vectors_by_chunk_ids(Ids{"c3", "missing", "c1"});
    ASSERT_TRUE(vectors.has_value());
    EXPECT_EQ(*vectors, (std::vector<std::optional<std::vector<float>>>{
                            std::vector{0.0f, 1.0f}, std::nullopt, std::vector{0.0f, 1.0f}}));
    // c belongs to the last c3. Document a is listed through c2, not through the overwritten first
    // c3.
    EXPECT_EQ(store.list_doc_ids(), (DocIdSet{"a", "b", "c"}));
}

TEST(MemoryStoreTest, ListsEachDocumentOnce) {
    MemoryStore store(1);
    EXPECT_EQ(store.list_doc_ids(), DocIdSet{});
    ASSERT_TRUE(
        store.upsert(Ids{"d", "d", "d"}, Ids{"1", "2", "3"}, Vectors{{1.0f}, {2.0f}, {3.0f}}));
    EXPECT_EQ(store.list_doc_ids(), DocIdSet{"d"});
}

TEST(MemoryStoreTest, RefusesMismatchedListsAndDimensionsWithoutStoringAnything) {
    MemoryStore store(2);
    // Two ids of each kind but one vector; the next call has two chunk ids and vectors but one
    // document id. Each list's length counts.
    testing::expect_rag_error(store.upsert(Ids{"d", "d"}, Ids{"a", "b"}, Vectors{{1.0f, 0.0f}}),
                              RagError::Kind::LengthMismatch, "Length mismatch: length mismatch");
    testing::expect_rag_error(
        store.upsert(Ids{"d"}, Ids{"a", "b"}, Vectors{{1.0f, 0.0f}, {1.0f, 0.0f}}),
        RagError::Kind::LengthMismatch, "Length mismatch: length mismatch");
    // The second vector is checked before anything is stored.
    testing::expect_rag_error(
        store.upsert(Ids{"d", "d"}, Ids{"a", "b"}, Vectors{{1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}}),
        RagError::Kind::DimMismatch, "Dimension mismatch: expected 2, got 3");
    // Still empty after three refusals, including the one whose first vector was valid. Checking
    // while storing would have left chunk a behind.
    EXPECT_EQ(store.list_doc_ids(), DocIdSet{});
    testing::expect_rag_error(store.nearest(std::vector{1.0f}, 10), RagError::Kind::DimMismatch,
                              "Dimension mismatch: expected 2, got 1");
}

// Four writers and four readers share one store. Writers use distinct chunk ids, so the final
// count does not depend on how the threads interleave, and a lost insertion shows as a missing
// row.
TEST(MemoryStoreTest, SerialisesUpsertsAndSearchesFromSeveralThreads) {
    constexpr int WRITERS = 4;
    constexpr int CHUNKS_PER_WRITER = 50;
    MemoryStore store(3);
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&store, w] {
            const std::string doc = "doc" + std::to_string(w);
            for (int c = 0; c < CHUNKS_PER_WRITER; ++c) {
                const auto upserted =
                    store.upsert(Ids{doc}, Ids{doc + "::" + std::to_string(c)},
                                 Vectors{{1.0f, static_cast<float>(w), static_cast<float>(c)}});
                EXPECT_TRUE(upserted.has_value());
            }
        });
        threads.emplace_back([&store] {
            for (int i = 0; i < CHUNKS_PER_WRITER; ++i) {
                const auto hits = store.nearest(std::vector{1.0f, 0.0f, 0.0f}, 5);
                // A fatal assertion returns only from this thread's lambda; the other threads
                // carry on and are still joined.
                ASSERT_TRUE(hits.has_value());
                EXPECT_LE(hits->size(), 5u);
                EXPECT_TRUE(store.list_doc_ids().has_value());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Asking for 201 when 200 are expected lets a surplus row show up, which a k of exactly 200
    // would hide.
    const auto all = store.nearest(std::vector{1.0f, 0.0f, 0.0f}, WRITERS * CHUNKS_PER_WRITER + 1);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), static_cast<std::size_t>(WRITERS * CHUNKS_PER_WRITER));
    EXPECT_EQ(store.list_doc_ids()->size(), static_cast<std::size_t>(WRITERS));
}

}  // namespace
}  // namespace razuvod::rag
