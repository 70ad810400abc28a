/*
 * Runs ingestion and retrieval of the pipeline that searches by vector alone, over a memory store
 * and a mock embedder that write their calls to one shared list, with the real SQLite metadata
 * store beside them. Most tests act on the pipeline and then compare the whole list, which pins
 * both the batch sizes and the order of embedding, deleting, writing and optimising. Metadata
 * calls are not in that list, so stored chunks are checked by reading the rows back. Tests that
 * ingest first clear the list before the step they examine.
 */
#include "rag/pipeline/rag_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/hit_ids.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/pipeline/recording_parts.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using testing::Calls;
using testing::DIM;
using testing::RecordingEmbedder;
using testing::RecordingVectorStore;

// Fails for a chunk whose text starts with "x", gives nothing for one starting with "-".
class PickySnippets final : public SnippetGenerator {
  public:
    // Covers the three outcomes retrieval has to handle: an error, an empty string and real
    // markup, such as "<b>cccc</b>" for "cccc". The query is ignored.
    Result<std::string> generate(std::string_view chunk_text, std::string_view) override {
        if (chunk_text.starts_with("x")) {
            return fail(RagError::invalid_input("no snippet"));
        }
        return chunk_text.starts_with("-") ? "" : "<b>" + std::string(chunk_text) + "</b>";
    }
};

using Pipeline = RagPipeline<RecordingVectorStore>;

class RagPipelineTest : public log::testing::LogCaptureTest {
  protected:
    // A vector_length other than DIM makes the embedder return vectors that contradict the
    // dimension it reports. Pipelines of one test share the metadata file, while each gets an
    // empty vector store.
    std::unique_ptr<Pipeline> pipeline(std::optional<std::size_t> ingest_batch, bool streaming,
                                       std::uint64_t max_chars = 4,
                                       std::size_t vector_length = DIM) {
        Pipeline::Parts parts{
            .vectors = std::make_unique<RecordingVectorStore>(calls),
            .metadata = SqliteItemMetadataStore(dir.path() / "item_meta.sqlite"),
            .embedder = std::make_unique<RecordingEmbedder>(calls, 16, vector_length),
            .reranker = std::make_unique<MockReranker>(),
            .snippets = std::make_unique<PickySnippets>(),
            .chunker = {.max_chars = max_chars,
                        .overlap = 0,
                        .strategy = ChunkerStrategy::FixedSize},
            .ingest_batch = ingest_batch,
            .ingest_streaming = streaming,
        };
        return std::make_unique<Pipeline>(std::move(parts));
    }

    static Document document(std::string id, std::string text) {
        return Document{.id = std::move(id), .text = std::move(text)};
    }

    // Sorted so that the order of the rows does not matter. The order is that of text, not of
    // numbers: a span starting at 12 would come before one starting at 4.
    std::vector<std::string> stored_chunk_ids(Pipeline& p, const std::string& doc_id) {
        std::vector<std::string> ids;
        for (const IndexedItem& item : ok(p.metadata_store().get_items_by_doc_id(doc_id))) {
            ids.push_back(item.item_id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    test_support::TempDir dir;
};

TEST_F(RagPipelineTest, QueriesThatCannotMatchNeverReachTheEmbedder) {
    auto p = pipeline(std::nullopt, false);
    // Something is stored first, so an empty result comes from the query or k and not from an
    // empty index.
    ok(p->ingest({document("a", "abcd")}));
    calls->clear();
    struct Case {
        std::string query;
        std::size_t k;
    };
    // Covers a k of zero, an empty query, and queries of nothing but whitespace, including the
    // ideographic space U+3000.
    for (const Case& c : {Case{"abcd", 0}, Case{"", 5}, Case{" \u3000", 5}, Case{"\t\n", 5}}) {
        EXPECT_EQ(ok(p->retrieve(c.query, c.k)).size(), 0u) << c.query;
    }
    EXPECT_EQ(*calls, Calls{});
}

TEST_F(RagPipelineTest, StreamingFlushesFullBatchesAfterOneDeletion) {
    auto p = pipeline(2, true);
    ok(p->ingest({document("a", "aaaabbbbcc"), document("b", "ddddeeee")}));
    // Five chunks make batches of 2, 2 and 1. The first batch is embedded before the old chunks
    // are deleted, so an embedder that fails at once leaves the earlier index as it was.
    EXPECT_EQ(*calls, (Calls{"embed 2", "vector delete 2", "vector upsert 2", "embed 2",
                             "vector upsert 2", "embed 1", "vector upsert 1", "optimize"}));
    EXPECT_EQ(stored_chunk_ids(*p, "a"),
              (std::vector<std::string>{"a::char:0-4", "a::char:4-8", "a::char:8-10"}));
}

TEST_F(RagPipelineTest, WithoutStreamingEveryChunkGoesInOneWrite) {
    auto p = pipeline(2, false);
    ok(p->ingest({document("a", "aaaabbbbcc"), document("b", "ddddeeee")}));
    // The configured batch of 2 has no effect here: all five chunks are embedded in one call and
    // written in one.
    EXPECT_EQ(*calls, (Calls{"embed 5", "vector delete 2", "vector upsert 5", "optimize"}));
}

TEST_F(RagPipelineTest, ASliceLeavesTheIndexForItsUpdate) {
    auto p = pipeline(2, false);
    ok(p->ingest_slice({document("a", "aaaabbbbcc")}));
    // The same steps as a full ingest except the last. A caller can ingest several slices and pay
    // for optimising once, through update_index().
    EXPECT_EQ(*calls, (Calls{"embed 3", "vector delete 1", "vector upsert 3"}));
    calls->clear();
    ok(p->update_index());
    EXPECT_EQ(*calls, Calls{"optimize"});
}

TEST_F(RagPipelineTest, TheBatchComesFromTheConfigurationTheEmbedderOr64) {
    struct Case {
        std::optional<std::size_t> configured;
        std::optional<std::size_t> preferred;
        std::size_t batch;
    };
    // A configured size wins over the embedder's preference, and 64 applies when neither is given.
    // A zero from either source is raised to 1, since batches of no chunks would never get through
    // the input.
    for (const Case& c : {Case{3, 16, 3}, Case{0, 16, 1}, Case{std::nullopt, 16, 16},
                          Case{std::nullopt, std::nullopt, 64}, Case{std::nullopt, 0, 1}}) {
        RecordingEmbedder embedder(calls, c.preferred);
        EXPECT_EQ(ingest_batch_size(c.configured, embedder), c.batch);
    }
    EXPECT_EQ(ingest_batch_size(std::nullopt, MockEmbedder(DIM, 16)), 16u);
}

TEST_F(RagPipelineTest, ChunkIdsNameTheDocumentAndTheCharacterSpan) {
    // 512-character windows sharing 64 characters, in a document of 960 characters.
    RagPipeline<RecordingVectorStore> overlapping({
        .vectors = std::make_unique<RecordingVectorStore>(calls),
        .metadata = SqliteItemMetadataStore(dir.path() / "overlap.sqlite"),
        .embedder = std::make_unique<RecordingEmbedder>(calls, 16),
        .reranker = std::make_unique<MockReranker>(),
        .chunker = {.max_chars = 512, .overlap = 64, .strategy = ChunkerStrategy::FixedSize},
    });
    ok(overlapping.ingest({document("a", std::string(960, 'x'))}));
    // The second window starts at 512 - 64 = 448 and ends at 448 + 512 = 960, exactly the end of
    // the text, so no third chunk follows.
    EXPECT_EQ(stored_chunk_ids(overlapping, "a"),
              (std::vector<std::string>{"a::char:0-512", "a::char:448-960"}));
    // A document id may itself contain "::", so the span can be found only from the end of a chunk
    // id.
    EXPECT_EQ(chunk_id_for("日本::page:1", Span{3, 7}), "日本::page:1::char:3-7");
}

TEST_F(RagPipelineTest, ReingestingReplacesEveryOldChunk) {
    auto p = pipeline(std::nullopt, false);
    ok(p->ingest({document("a", "aaaabbbbcc"), document("b", "dddd")}));
    // Shorter: its old third chunk goes too. Empty: it loses every chunk and gains none.
    ok(p->ingest({document("a", "aaaa"), document("b", "")}));
    // Chunk 0-4 exists before and after, while 4-8 and 8-10 would survive if new chunks were
    // merely written over old ones.
    EXPECT_EQ(stored_chunk_ids(*p, "a"), std::vector<std::string>{"a::char:0-4"});
    EXPECT_EQ(stored_chunk_ids(*p, "b"), std::vector<std::string>{});
    EXPECT_EQ(ok(p->list_doc_ids()), DocIdSet{"a"});

    // Only empty documents: still deleted, and nothing to optimise.
    calls->clear();
    ok(p->ingest({document("a", "")}));
    // The document is named in the deletion although it yields no chunk; deleting only for
    // documents with chunks would leave its old text searchable.
    EXPECT_EQ(*calls, (Calls{"vector delete 1"}));
    EXPECT_EQ(ok(p->list_doc_ids()), DocIdSet{});
}

TEST_F(RagPipelineTest, AFailedIngestStopsWhereItFailed) {
    // Vectors of the wrong length: nothing of the batch is deleted or written.
    auto wrong_length = pipeline(std::nullopt, false, 4, DIM + 1);
    auto mismatch = wrong_length->ingest({document("a", "aaaa")});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().to_string().substr(0, 39),
              "Dimension mismatch: expected 8, got 9\n");
    // The lengths are checked between embedding and deletion, so a faulty embedder does not cost
    // the document its earlier chunks.
    EXPECT_EQ(*calls, (Calls{"embed 1"}));

    // A chunker configuration it cannot use fails before anything else.
    calls->clear();
    auto unusable = pipeline(std::nullopt, false, 0);
    EXPECT_FALSE(unusable->ingest({document("a", "aaaa")}));
    // Not even the embedder is called, since chunking comes first.
    EXPECT_EQ(*calls, Calls{});
}

TEST_F(RagPipelineTest, HitsAreResolvedFromMetadataAndStaleOnesDropped) {
    auto p = pipeline(std::nullopt, false);
    // Splits into "xaaa", "-bbb" and "cccc", one chunk for each outcome of PickySnippets.
    ok(p->ingest({document("a", "xaaa-bbbcccc")}));
    const std::vector<Hit> hits = ok(p->retrieve("cccc", 3));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits.front().chunk_id, "a::char:8-12");  // the same text embeds the same
    for (const Hit& hit : hits) {
        EXPECT_EQ(hit.doc_id, "a");
        EXPECT_EQ(hit.text.size(), 4u);
        // The failing and the empty snippet leave their hits alone.
        const bool snippet = !hit.text.starts_with("x") && !hit.text.starts_with("-");
        // Only "cccc" carries a snippet. A generator that fails costs a hit its snippet, not its
        // place in the results.
        EXPECT_EQ(hit.snippet_html.has_value(), snippet) << hit.text;
    }
    EXPECT_EQ(ok(p->retrieve("cccc", 1)).size(), 1u);

    // Metadata rows gone: every hit is dropped with one warning naming them.
    ok(p->metadata_store().delete_by_doc_id("a"));
    // The vectors are still in place, so the search finds its two best chunks and only then learns
    // that their rows are gone.
    const std::vector<Hit> stale = ok(p->retrieve("cccc", 2));
    EXPECT_EQ(stale.size(), 0u);
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].message,
              "RAG metadata is missing for search hits; dropping stale hits. Please reindex this "
              "corpus.");
    using Field = std::pair<std::string, std::string>;
    // The same query ranks the chunks as before, so the two dropped ids are those of the first two
    // earlier hits, in that order.
    EXPECT_EQ(events[0].fields,
              (std::vector<Field>{
                  {"missing_count", "2"},
                  {"item_ids", "[\"" + hits[0].chunk_id + "\", \"" + hits[1].chunk_id + "\"]"},
              }));
}

}  // namespace
}  // namespace razuvod::rag
