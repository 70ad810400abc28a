// The hybrid pipeline over a recording memory store, a scripted full-text store and the real
// item metadata store: the order of its store calls, fusion, diversity selection, failures.

#include "rag/pipeline/hybrid_rag_pipeline.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag/embedding/mock_embedder.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/hit_ids.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "rag/pipeline/recording_parts.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "rag/types/document_references.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using testing::Calls;
using testing::RecordingEmbedder;
using testing::RecordingVectorStore;
using Ids = std::vector<std::string>;

// A full-text store that notes its calls, keeps the document of every chunk written to it and
// answers each search with a set list of chunk ids, or fails when told to.
class ScriptedLexicalStore {
  public:
    // The list is shared with the other recording parts and the fixture, so calls on different
    // stores land in one sequence and their order across stores can be compared.
    explicit ScriptedLexicalStore(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}

    Result<void> ensure_created() {
        calls_->push_back("text create");
        return {};
    }
    // The document ids run parallel to the chunk ids and must be at least as many, since both are
    // read at the same index. Writing a chunk id again replaces its document. The texts are
    // ignored, because no search here matches against them.
    Result<void> upsert(std::span<const std::string> chunk_ids, std::span<const std::string>,
                        std::span<const std::string> doc_ids) {
        calls_->push_back("text upsert " + std::to_string(chunk_ids.size()));
        for (std::size_t i = 0; i < chunk_ids.size(); ++i) {
            docs_[chunk_ids[i]] = doc_ids[i];
        }
        return {};
    }
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) {
        calls_->push_back("text delete " + std::to_string(doc_ids.size()));
        // The map is keyed by chunk, so a document is removed by comparing values: deleting "a"
        // erases all of its chunks in one pass.
        std::erase_if(docs_, [&](const auto& entry) {
            return std::ranges::find(doc_ids, entry.second) != doc_ids.end();
        });
        return {};
    }
    // Neither the query nor k shapes the answer. k is only noted, which lets a test see how many
    // candidates the pipeline asked for.
    Result<std::vector<Hit>> search(std::string_view, std::size_t k) {
        calls_->push_back("search " + std::to_string(k));
        return answer(surface);
    }
    Result<std::vector<Hit>> search_yomi(std::string_view, std::size_t k) {
        calls_->push_back("search_yomi " + std::to_string(k));
        return answer(reading);
    }
    // Leaves no entry in the call list. The set folds the chunks of a document into one id: three
    // chunks of "a" and one of "b" give two ids.
    Result<DocIdSet> list_doc_ids() {
        DocIdSet ids;
        for (const auto& [chunk, doc] : docs_) {
            ids.insert(doc);
        }
        return ids;
    }

    // Chunk ids that search answers with, best first: the position in the list becomes the rank,
    // counted from 1.
    Ids surface;
    Ids reading;
    // Read by answer() alone, so it fails both searches while creation, writes and deletions go on
    // working.
    bool failing = false;
    // Chunk id to document id. It is public so that a test can plant a document that only this
    // store knows.
    std::map<std::string, std::string> docs_;

  private:
    // The scores are all equal, so only the position of a hit can rank it. Document id, text and
    // vector stay unset here; whatever a test finds in them was filled in by the pipeline.
    Result<std::vector<Hit>> answer(const Ids& chunk_ids) const {
        if (failing) {
            return fail(RagError::invalid_input("full-text search failed"));
        }
        std::vector<Hit> hits;
        for (const std::string& id : chunk_ids) {
            Hit hit;
            hit.chunk_id = id;
            hit.score = 1.0f;
            hits.push_back(std::move(hit));
        }
        return hits;
    }

    std::shared_ptr<Calls> calls_;
};

// The item metadata store, noting its writes.
class RecordingMetadataStore {
  public:
    RecordingMetadataStore(std::filesystem::path path, std::shared_ptr<Calls> calls)
        : store_(std::move(path)), calls_(std::move(calls)) {}

    Result<void> ensure_created() {
        calls_->push_back("metadata create");
        return store_.ensure_created();
    }
    Result<void> upsert_items(std::span<const IndexedItem> items) {
        calls_->push_back("metadata upsert " + std::to_string(items.size()));
        return store_.upsert_items(items);
    }
    // Takes a single id, so deleting two documents leaves two entries that name them, where the
    // search stores leave one entry with a count.
    Result<void> delete_by_doc_id(const std::string& doc_id) {
        calls_->push_back("metadata delete " + doc_id);
        return store_.delete_by_doc_id(doc_id);
    }
    // Reads pass through without an entry, which is why the calls expected of a retrieval show no
    // metadata step.
    Result<std::vector<std::optional<IndexedItem>>> get_items_by_ids(
        std::span<const std::string> ids) {
        return store_.get_items_by_ids(ids);
    }
    Result<std::vector<IndexedItem>> get_items_by_doc_id(const std::string& doc_id) {
        return store_.get_items_by_doc_id(doc_id);
    }

  private:
    SqliteItemMetadataStore store_;
    std::shared_ptr<Calls> calls_;
};

using HybridPipeline =
    HybridRagPipeline<RecordingVectorStore, ScriptedLexicalStore, RecordingMetadataStore>;

// Tests script the full-text store through the pipeline's accessor and mostly compare the whole
// call list, so one extra, missing or misplaced call is enough to fail them.
class HybridRagPipelineTest : public log::testing::LogCaptureTest {
  protected:
    // Pipelines built in one test share the metadata file and the call list, but each starts with
    // empty vector and full-text stores. Chunks of 4 characters without overlap keep the spans
    // easy to count: "aaaabbbbcc" gives 0-4, 4-8 and 8-10.
    std::unique_ptr<HybridPipeline> pipeline(LexicalMode mode = LexicalMode::SurfaceOnly,
                                             std::optional<float> mmr_lambda = std::nullopt,
                                             std::optional<std::size_t> batch = std::nullopt,
                                             bool streaming = false) {
        return std::make_unique<HybridPipeline>(HybridPipeline::Parts{
            .vectors = std::make_unique<RecordingVectorStore>(calls),
            .lexical = std::make_unique<ScriptedLexicalStore>(calls),
            .metadata = RecordingMetadataStore(dir.path() / "item_meta.sqlite", calls),
            .embedder = std::make_unique<RecordingEmbedder>(calls, 16),
            .reranker = std::make_unique<MockReranker>(),
            .chunker = {.max_chars = 4, .overlap = 0, .strategy = ChunkerStrategy::FixedSize},
            .ingest_batch = batch,
            .ingest_streaming = streaming,
            .mmr_lambda = mmr_lambda,
            .lexical_mode = mode,
        });
    }
    // Documents "a" (chunks a::char:0-4, 4-8, 8-12) and "b" (b::char:0-4) in every store.
    std::unique_ptr<HybridPipeline> ingested(LexicalMode mode = LexicalMode::SurfaceOnly,
                                             std::optional<float> mmr_lambda = std::nullopt) {
        auto p = pipeline(mode, mmr_lambda);
        ok(p->ingest(
            {Document{.id = "a", .text = "aaaabbbbcccc"}, Document{.id = "b", .text = "dddd"}}));
        // Forgets the calls of the ingest, so that a test's expected list starts with its own
        // first step.
        calls->clear();
        return p;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    test_support::TempDir dir;
};

TEST_F(HybridRagPipelineTest, SurfaceOnlyNeverSearchesTheReading) {
    auto p = ingested(LexicalMode::SurfaceOnly);
    p->lexical_store().surface = {"a::char:4-8"};
    const auto hits = ok(p->retrieve("bbbb", 2));
    // Three candidates are requested for each wanted hit, so k = 2 searches for 6. The vector
    // search leaves no entry because RecordingVectorStore does not note searches.
    EXPECT_EQ(*calls, (Calls{"embed 1", "search 6"}));
    for (const Hit& hit : hits) {
        for (const auto& detail : hit.rank_details) {
            EXPECT_NE(detail.list, "bm25_yomi");
        }
    }

    // Building the second pipeline clears the shared list, so the entries of the first retrieval
    // do not mix with those checked below.
    auto both = ingested(LexicalMode::SurfaceAndYomi);
    both->lexical_store().reading = {"b::char:0-4"};
    const auto fused = ok(both->retrieve("dddd", 5));
    EXPECT_EQ(*calls, (Calls{"embed 1", "search 15", "search_yomi 15"}));
    const auto reading_hit = std::ranges::find(fused, "b::char:0-4", &Hit::chunk_id);
    ASSERT_NE(reading_hit, fused.end());
    // The reading is the last list to be fused, so its detail stands at the back of the hit's
    // details.
    EXPECT_EQ(reading_hit->rank_details.back(), (RrfRankDetail{"bm25_yomi", 1}));
}

TEST_F(HybridRagPipelineTest, FusesByReciprocalRankAndSortsWithoutDiversitySelection) {
    auto p = ingested();
    // The query embeds like chunk a::char:8-12, so the vector search ranks it first.
    p->lexical_store().surface = {"a::char:0-4", "b::char:0-4", "a::char:8-12"};
    const auto hits = ok(p->retrieve("cccc", 4));
    ASSERT_EQ(hits.size(), 4u);
    const auto found = std::ranges::find(hits, "a::char:8-12", &Hit::chunk_id);
    ASSERT_NE(found, hits.end());
    // Each list adds 1 / (60 + rank). Rank 1 by vector and rank 3 by full text give 1/61 + 1/63,
    // about 0.0323, while a first place in one list alone gives about 0.0164.
    EXPECT_FLOAT_EQ(found->score, 1.0f / 61 + 1.0f / 63);
    EXPECT_EQ(found->rank_details,
              (std::vector<RrfRankDetail>{{"vector", 1}, {"bm25_surface", 3}}));
    // Completed from its metadata row, and carrying the vector of its vector-search hit.
    EXPECT_EQ(found->text, "cccc");
    EXPECT_TRUE(found->vector);
    for (std::size_t i = 1; i < hits.size(); ++i) {
        EXPECT_GE(hits[i - 1].score, hits[i].score);
    }
    // Vectors are looked up for diversity selection, and without a lambda there is none, so a
    // lookup here would be wasted work.
    for (const std::string& call : *calls) {
        EXPECT_FALSE(call.starts_with("vector get")) << call;
    }
}

TEST_F(HybridRagPipelineTest, DiversitySelectionDropsAFullTextHitWithoutAVector) {
    auto p = ingested(LexicalMode::SurfaceOnly, 0.7f);
    // A chunk with a metadata row whose vector is gone.
    ok(p->vector_store().delete_by_doc_ids(Ids{"b"}));
    // The direct deletion above was noted as well; clearing it leaves only the retrieval. The
    // full-text and metadata stores still hold "b", since the deletion went past the pipeline.
    calls->clear();
    p->lexical_store().surface = {"b::char:0-4", "a::char:0-4"};
    const auto hits = ok(p->retrieve("dddd", 5));
    // The lookup covers two ids, as many as the full-text list holds. It finds no vector for
    // b::char:0-4, so that chunk is dropped although full text ranks it first.
    EXPECT_EQ(*calls, (Calls{"embed 1", "search 15", "vector get 2"}));
    EXPECT_FALSE(hits.empty());
    for (const Hit& hit : hits) {
        EXPECT_NE(hit.chunk_id, "b::char:0-4");
        EXPECT_TRUE(hit.vector);
    }
}

TEST_F(HybridRagPipelineTest, AFailingFullTextSearchFailsTheRetrieval) {
    auto p = ingested(LexicalMode::SurfaceAndYomi);
    p->lexical_store().failing = true;
    const auto failed = p->retrieve("cccc", 3);
    ASSERT_FALSE(failed);
    // Compares just the first 38 characters, the length of the expected text, so anything the
    // error appends after its message does not matter.
    EXPECT_EQ(failed.error().to_string().substr(0, 38), "Invalid input: full-text search failed");
    // Every search ran before the results were examined.
    EXPECT_EQ(*calls, (Calls{"embed 1", "search 9", "search_yomi 9"}));
}

TEST_F(HybridRagPipelineTest, StreamingWritesBothSearchStoresBeforeTheMetadataOfEachBatch) {
    auto p = pipeline(LexicalMode::SurfaceOnly, std::nullopt, 2, true);
    ok(p->ingest(
        {Document{.id = "a", .text = "aaaabbbbcc"}, Document{.id = "b", .text = "ddddeeee"}}));
    // The five chunks go out as 2, 2 and 1, and the second batch mixes the end of "a" with the
    // start of "b". Old data is deleted once, after the first embedding; repeating that for a
    // later batch would erase chunks just written. The index is optimised once, at the end.
    EXPECT_EQ(*calls, (Calls{"text create", "metadata create", "embed 2", "vector delete 2",
                             "text delete 2", "metadata delete a", "metadata delete b",
                             "vector upsert 2", "text upsert 2", "metadata upsert 2", "embed 2",
                             "vector upsert 2", "text upsert 2", "metadata upsert 2", "embed 1",
                             "vector upsert 1", "text upsert 1", "metadata upsert 1", "optimize"}));
}

TEST_F(HybridRagPipelineTest, AnEmptyIngestCreatesAndDeletesButWritesNothing) {
    auto p = pipeline();
    ok(p->ingest({}));
    // With no chunks there is nothing to embed, write or optimise, yet both deletions still run
    // with zero ids.
    EXPECT_EQ(*calls,
              (Calls{"text create", "metadata create", "vector delete 0", "text delete 0"}));
}

TEST_F(HybridRagPipelineTest, DocumentsAreTheUnionOfBothSearchStoresAndDeletedFromAllThree) {
    auto p = ingested();
    // Known to the full-text store alone, so "c" can appear in the listing only if that store is
    // asked too.
    p->lexical_store().docs_["c::char:0-4"] = "c";
    EXPECT_EQ(ok(p->list_doc_ids()), (DocIdSet{"a", "b", "c"}));

    ok(p->delete_by_doc_ids(Ids{"a"}));
    // The metadata rows go last, after both search stores have let go of the document.
    EXPECT_EQ(*calls, (Calls{"vector delete 1", "text delete 1", "metadata delete a"}));
    EXPECT_EQ(ok(p->list_doc_ids()), (DocIdSet{"b", "c"}));
    EXPECT_TRUE(ok(p->metadata_store().get_items_by_doc_id("a")).empty());
}

// Runs the same steps with no recording parts, to show that the real stores work together on files
// under one corpus folder.
TEST(HybridRagPipelineOnDiskTest, FindsAChunkThroughThePersistentAndFullTextStores) {
    test_support::TempDir dir;
    const auto corpus = dir.path() / ".razuvod_rag";
    using OnDisk = HybridRagPipeline<PersistentVectorStore, FullTextStore>;
    // The vector store and the embedder must agree on the length of 16. The pipeline is declared
    // after the temporary folder and is therefore destroyed before it.
    OnDisk p(OnDisk::Parts{
        .vectors = std::make_unique<PersistentVectorStore>((corpus / "vectors").string(), "docs",
                                                           16, search_policy::AnnCurrent{},
                                                           dir.path() / "vector_index.key"),
        .lexical = std::make_unique<FullTextStore>(corpus / "fulltext"),
        .metadata = SqliteItemMetadataStore(corpus / "item_meta.sqlite"),
        .embedder = std::make_unique<MockEmbedder>(16, 1),
        .reranker = std::make_unique<MockReranker>(),
        .chunker = {.max_chars = 12, .overlap = 0, .strategy = ChunkerStrategy::FixedSize},
        .mmr_lambda = 0.7f,
        .lexical_mode = LexicalMode::SurfaceAndYomi,
    });
    ok(p.ingest({Document{.id = "minutes", .text = "予算の承認は来週です。議事録を共有します。"},
                 Document{.id = "notes", .text = "会議室の予約を変更しました。"}}));
    // The file takes its name from the "docs" given to the vector store.
    EXPECT_TRUE(std::filesystem::exists(corpus / "vectors" / "docs.faiss"));
    EXPECT_EQ(ok(p.list_doc_ids()), (DocIdSet{"minutes", "notes"}));
    const auto hits = ok(p.retrieve("予算の承認", 2));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].doc_id, "minutes");
    EXPECT_FALSE(hits[0].text.empty());

    // Only "notes" may remain in the union of both search stores, so a deletion that missed either
    // of them would show here.
    ok(p.delete_by_doc_ids(Ids{"minutes"}));
    EXPECT_EQ(ok(p.list_doc_ids()), DocIdSet{"notes"});
}

}  // namespace
}  // namespace razuvod::rag
