// The "RAG" loop of a real engine over the retrieval library's corpus searcher, with the
// generated embedder and reranker models and every store in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/event_loop/rag/rag_event.hpp"
#include "facade/razuvod_engine.hpp"
#include "json/tree.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/config/config_bounds.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "sqlite/connection.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using test_support::ok;

const fs::path FIXTURES = RAZUVOD_FIXTURES_DIR;

// Runs a real engine against stores in a temporary folder that is new for every test. SetUp lays
// out the folders and the manifest before the engine exists, then takes the loop's sender from the
// engine. Tests must call ensure before they ingest or search.
class RagLoopCorpusTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        fs::create_directories(files_);
        // As corpus preparation leaves it.
        fs::create_directories(corpus_);
        std::ofstream(corpus_ / "manifest.json") << "{}";
        RazuvodEngineOptions options;
        // The callback holds its own copy of the key path, so it doesn't depend on the fixture's
        // members when the factory calls it.
        options.rag_searcher_factory = corpus_searcher_factory(
            [key = dir_.path() / "rag_index.key"]() -> Result<fs::path> { return key; });
        engine.emplace(RazuvodEngine::create(std::move(options)));
        loop = engine->rag();
    }
    void TearDown() override {
        // Shutdown consumes the engine as an rvalue and comes before the fixture's members are
        // destroyed, so the engine has been shut down before the temporary folder goes.
        std::move(*engine).shutdown();
        LogCaptureTest::TearDown();
    }

    // A vector-only corpus embedded by the projection model and reranked by the scores model.
    rag::RagConfig config() const {
        const std::string tokenizer = (FIXTURES / "sentencepiece_unigram.model").native();
        rag::RagConfig c = rag::RagConfig::defaults();
        c.mode = rag::RagMode::VectorOnly;
        // The embedder's dim and the vector store's dim below are both 384; a test that changes
        // one must change the other.
        c.embedder = rag::embedder::Onnx{.onnx_path = (FIXTURES / "rag_projection.onnx").native(),
                                         .sp_model_path = tokenizer,
                                         .max_len = 8,
                                         .pad_id = 7,
                                         .bos_id = 1,
                                         .eos_id = 2,
                                         .dim = 384,
                                         .batch = 16};
        c.vector_store = rag::vector_store::Persistent{
            .uri = (corpus_ / "vectors").native(), .table = "docs", .dim = 384};
        c.lexical_store = std::nullopt;
        c.metadata_store =
            rag::metadata_store::Sqlite{.path = (corpus_ / "item_meta.sqlite").native()};
        c.reranker = rag::reranker::Onnx{.onnx_path = (FIXTURES / "rag_scores.onnx").native(),
                                         .sp_model_path = tokenizer,
                                         .max_len = 24,
                                         .pad_id = 7,
                                         .bos_id = 1,
                                         .eos_id = 2,
                                         .dim = 256,
                                         .batch = 16,
                                         .use_sigmoid = false};
        c.mmr_lambda = std::nullopt;
        c.ingest_manifest_path = (corpus_ / "manifest.json").native();
        return c;
    }

    // The one document of a new file, its id its path.
    rag::Document file_document(const std::string& name, const std::string& text) {
        const fs::path path = files_ / name;
        // Binary mode keeps the bytes on disk equal to the text on every platform. The temporary
        // stream closes at the end of the statement, so the file is complete before the document
        // is returned.
        std::ofstream(path, std::ios::binary) << text;
        json::Tree metadata = json::Tree::object();
        // The same path serves as the id and as source_path, which lets a test pass a document's
        // id to prune_sources.
        metadata["source_path"] = path.native();
        return rag::Document{path.native(), text, rag::DocumentMetadata(std::move(metadata))};
    }

    // Tells which files can be found, not how they rank: the set drops order and merges several
    // chunks of one file. The limit of 10 is above the number of documents these tests ingest.
    std::set<std::string> found_files(const std::string& query) {
        std::set<std::string> names;
        for (const rag::Hit& hit : ok(retrieve(*loop, query, 10))) {
            names.insert(fs::path(hit.doc_id).filename().string());
        }
        return names;
    }

    // Declared first because files_ and corpus_ are built from its path.
    test_support::TempDir dir_{"razuvod-rag-loop"};
    fs::path files_ = dir_.path() / "files";
    fs::path corpus_ = dir_.path() / ".razuvod_rag";
    std::optional<RazuvodEngine> engine;
    std::optional<RagEventSender> loop;
};

TEST_F(RagLoopCorpusTest, SlicesOfAFolderStaySearchableUntilPruningDropsTheFilesNotKept) {
    ok(ensure(*loop, config()));
    ok(ingest(*loop,
              {file_document("a.txt", "会議の議事録"), file_document("b.txt", "予算の資料")}));
    const rag::Document second = file_document("c.txt", "出張の報告");
    // The second slice names only c.txt, yet a.txt and b.txt must survive it.
    ok(ingest(*loop, {second}));
    EXPECT_EQ(found_files("会議"), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));

    // The list names what to keep, so passing c.txt alone drops a.txt and b.txt.
    ok(prune_sources(*loop, {second.id}));
    EXPECT_EQ(found_files("会議"), std::set<std::string>{"c.txt"});
    // This is the wording of the dropped b.txt; only c.txt may answer it now.
    EXPECT_EQ(found_files("予算"), std::set<std::string>{"c.txt"});
}

// A corpus at the largest dimension its configuration may hold, whose vector table claims a
// million rows: the exact scan reads the file instead of sizing a copy by that count, and the
// loop answers every question.
TEST_F(RagLoopCorpusTest, ACorpusAtTheLargestDimensionIsSearchedAndTheNextQuestionWorks) {
    constexpr auto dim = static_cast<std::int32_t>(rag::MAX_EMBEDDING_DIM);
    rag::RagConfig c = config();
    // The mock takes its dimension as a parameter, unlike the 384-wide projection model, and the
    // store below is given the same one.
    c.embedder = rag::embedder::Mock{.dim = rag::MAX_EMBEDDING_DIM, .vocab = 1000};
    c.vector_store = rag::vector_store::Persistent{
        .uri = (corpus_ / "vectors").native(), .table = "docs", .dim = dim};
    c.reranker = std::nullopt;
    ok(ensure(*loop, c));
    ok(ingest(*loop,
              {file_document("a.txt", "会議の議事録"), file_document("b.txt", "予算の資料")}));
    // The count is changed after ingest, through a second connection that closes at the end of
    // this statement, before the first question. Only the recorded number changes; the table still
    // holds two documents.
    ok(ok(sqlite::Connection::open(corpus_ / "vectors" / "docs.sqlite"))
           .execute("UPDATE meta SET rows = 1000000"));

    // The second question shows that the loop outlived the first one.
    for (const char* query : {"会議", "予算"}) {
        SCOPED_TRACE(query);
        const Result<RagHits> hits = retrieve(*loop, query, 10);
        ASSERT_TRUE(hits) << hits.error().to_string();
        // Two hits are the two stored documents, whatever the row count claims.
        EXPECT_EQ(hits->size(), 2u);
    }
}

}  // namespace
}  // namespace razuvod::engine
