/*
 * Builds retrieval pipelines from configurations and looks inside them, without ingesting a
 * document. The fixture supplies a small configuration whose paths lie in a temporary folder; each
 * test changes a few members, calls build, and then casts the result to the expected pipeline type
 * to read its parts. The mode and the vector store together decide that type, giving four
 * combinations. Other tests cover the order in which build reports errors, the searcher made over
 * a built pipeline, and the default configuration with its model files in a data directory.
 */
#include "rag/config/rag_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foreign/io_error.hpp"
#include "ort/data_directory.hpp"
#include "rag/embedding/onnx_embedder.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/expect_rag_error.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "rag/model_fixtures.hpp"
#include "rag/pipeline/hybrid_rag_pipeline.hpp"
#include "rag/pipeline/rag_pipeline.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/reranker/onnx_reranker.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "rag/store/memory_store.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;

using testing::FIXTURES;
using testing::TOKENIZER;

using HybridMemory = HybridRagPipeline<MemoryStore, FullTextStore>;
using HybridPersistent = HybridRagPipeline<PersistentVectorStore, FullTextStore>;
using VectorMemory = RagPipeline<MemoryStore>;
using VectorPersistent = RagPipeline<PersistentVectorStore>;

// Each test gets its own fixture object and so its own empty folder. The helpers return fresh
// values that a test may change without affecting another block.
class BuildPipelineTest : public ::testing::Test {
  protected:
    // A mock-embedder configuration whose every store lies in the temp folder.
    RagConfig config(RagMode mode) const {
        // Starts from the defaults and replaces the parts that would need model files or paths
        // outside the temporary folder.
        RagConfig c = RagConfig::defaults();
        c.mode = mode;
        // The embedder and the vector store must agree on the dimension, so both use 8.
        c.embedder = embedder::Mock{.dim = 8, .vocab = 100};
        c.vector_store = vector_store::Memory{.dim = 8};
        c.lexical_store = lexical_store::FullText{.index_dir = (dir_.path() / "fts").native()};
        c.metadata_store = metadata_store::Sqlite{.path = (dir_.path() / "meta.sqlite").native()};
        // No reranker is set here, which lets a test tell an absent reranker apart from an
        // explicit None.
        c.reranker = std::nullopt;
        return c;
    }
    // Leaves the search policy unset, so that the default chosen by build can be checked. Its
    // dimension matches the mock embedder.
    vector_store::Persistent persistent() const {
        return {.uri = (dir_.path() / "vectors").native(), .table = "docs", .dim = 8};
    }
    // Describes a reranker over the fixture model. The sigmoid flag is a parameter because the
    // tests check that both values reach the built object.
    reranker::Onnx onnx_reranker(bool sigmoid) const {
        return {.onnx_path = (FIXTURES / "rag_scores.onnx").native(),
                .sp_model_path = TOKENIZER.native(),
                .max_len = 24,
                .pad_id = 7,
                .bos_id = 1,
                .eos_id = 2,
                .dim = 256,
                .batch = 16,
                .use_sigmoid = sigmoid};
    }
    // The model is a file name inside the fixtures folder, whereas the tokenizer is a complete
    // path. This lets a test name a model that does not exist, or swap in a tokenizer of an
    // unsupported type.
    embedder::Onnx onnx_embedder(std::string model,
                                 std::string tokenizer = TOKENIZER.native()) const {
        return {.onnx_path = (FIXTURES / model).native(),
                .sp_model_path = std::move(tokenizer),
                .max_len = 8,
                .pad_id = 7,
                .bos_id = 1,
                .eos_id = 2,
                .dim = 8,
                .batch = 16};
    }
    // Build describes the stores and opens none.
    void expect_no_files() const { EXPECT_TRUE(std::filesystem::is_empty(dir_.path())); }

    // Holds the stores' paths and the key path. It has to stay empty during build, so nothing else
    // may be put into it in a test that ends with expect_no_files.
    test_support::TempDir dir_;
};

// The parts of a built pipeline of the expected kind; a pipeline of another kind throws, which
// fails the test.
template <class Pipeline>
const typename Pipeline::Parts& parts_of(const std::unique_ptr<RagRetriever>& built) {
    // The reference points into the pipeline, so the caller must keep the owning pointer alive
    // while it reads the parts.
    return dynamic_cast<const Pipeline&>(*built).parts();
}

// The four blocks cover hybrid and vector-only mode, each with a memory and a persistent store.
// Every block builds its own configuration, and the folder is checked once after all of them.
TEST_F(BuildPipelineTest, BuildsThePipelineKindAndPartsTheConfigurationNames) {
    {
        SCOPED_TRACE("hybrid, memory, no reranker, no rrfK, vocabulary 0");
        RagConfig c = config(RagMode::Hybrid);
        // A vocabulary of 0 must not make build fail.
        c.embedder = embedder::Mock{.dim = 8, .vocab = 0};
        c.mmr_lambda = 0.5F;
        c.mmr_candidate_multiplier = std::nullopt;
        // No key file exists at this path. Build must succeed without it, and the check at the end
        // of the test shows that it does not create one either.
        const auto built = ok(RagConfig::build(c, dir_.path() / "key"));
        const auto& parts = parts_of<HybridMemory>(built);
        // The configuration sets no rrf_k, so this is the default. The next block sets 10 and must
        // get 10 back.
        EXPECT_EQ(parts.rrf_k, 60U);
        EXPECT_EQ(parts.mmr_lambda, 0.5F);
        // An unset multiplier stays unset instead of being replaced by a number.
        EXPECT_EQ(parts.mmr_candidate_multiplier, std::nullopt);
        EXPECT_EQ(parts.embedder->preferred_batch(), 1U);
        EXPECT_EQ(parts.vectors->dim(), 8U);
        EXPECT_EQ(parts.lexical->index_dir(), dir_.path() / "fts");
        EXPECT_EQ(parts.metadata.path(), dir_.path() / "meta.sqlite");
        // Without a reranker the pipeline still gets an object for that part, the mock one, so the
        // pointer is not null.
        EXPECT_NE(dynamic_cast<const MockReranker*>(parts.reranker.get()), nullptr);
        EXPECT_NE(parts.snippets, nullptr);
    }
    {
        SCOPED_TRACE("hybrid, persistent without policy, reranker none, rrfK 10");
        RagConfig c = config(RagMode::Hybrid);
        c.vector_store = persistent();
        // An explicit None must lead to the same mock reranker as leaving the member empty.
        c.reranker = reranker::None{};
        c.rrf_k = 10;
        c.mmr_candidate_multiplier = 5;
        const auto built = ok(RagConfig::build(c, dir_.path() / "key"));
        const auto& parts = parts_of<HybridPersistent>(built);
        EXPECT_EQ(parts.rrf_k, 10U);
        EXPECT_EQ(parts.mmr_candidate_multiplier, 5U);
        // No policy was given, so build fills in the automatic one with its threshold of 20000
        // chunks.
        EXPECT_EQ(parts.vectors->policy(),
                  VectorSearchPolicy(search_policy::Auto{.exact_below_chunks = 20000}));
        EXPECT_NE(dynamic_cast<const MockReranker*>(parts.reranker.get()), nullptr);
    }
    {
        SCOPED_TRACE("vector-only, persistent with policy, onnx reranker with sigmoid");
        RagConfig c = config(RagMode::VectorOnly);
        // The policy is set on a separate value first, because the configuration member is a
        // variant and its alternative's members cannot be reached directly.
        auto store = persistent();
        store.vector_search_policy = search_policy::Exact{};
        c.vector_store = store;
        c.reranker = onnx_reranker(true);
        c.ingest_batch = 4;
        c.ingest_streaming = true;
        const auto built = ok(RagConfig::build(c, dir_.path() / "key"));
        const auto& parts = parts_of<VectorPersistent>(built);
        EXPECT_EQ(parts.vectors->policy(), VectorSearchPolicy(search_policy::Exact{}));
        const auto* onnx = dynamic_cast<const OnnxReranker*>(parts.reranker.get());
        // The pointer is used on the next line, so a reranker of another type has to end the test
        // here.
        ASSERT_NE(onnx, nullptr);
        EXPECT_TRUE(onnx->use_sigmoid());
        EXPECT_EQ(parts.ingest_batch, 4U);
        EXPECT_TRUE(parts.ingest_streaming);
    }
    {
        SCOPED_TRACE("vector-only, memory, full-text store ignored, onnx embedder and reranker");
        RagConfig c = config(RagMode::VectorOnly);
        // Vector-only mode has no use for a full-text store, so a path that cannot be used must
        // not stop the build.
        c.lexical_store = lexical_store::FullText{.index_dir = "/nonexistent/fts"};
        c.embedder = onnx_embedder("rag_echo.onnx");
        c.reranker = onnx_reranker(false);
        const auto built = ok(RagConfig::build(c, dir_.path() / "key"));
        const auto& parts = parts_of<VectorMemory>(built);
        EXPECT_NE(dynamic_cast<const OnnxEmbedder*>(parts.embedder.get()), nullptr);
        const auto* onnx = dynamic_cast<const OnnxReranker*>(parts.reranker.get());
        ASSERT_NE(onnx, nullptr);
        EXPECT_FALSE(onnx->use_sigmoid());
    }
    // Covers all four builds above, including the two with persistent stores.
    expect_no_files();
}

// Each block breaks one or two settings and checks which error comes out. The order matters
// because a configuration with several faults reports the first one build meets.
TEST_F(BuildPipelineTest, FailsAtTheFirstFailingStep) {
    {
        SCOPED_TRACE("hybrid without a full-text store");
        RagConfig c = config(RagMode::Hybrid);
        c.lexical_store = std::nullopt;
        rag::testing::expect_rag_error(
            RagConfig::build(c, dir_.path() / "key"), RagError::Kind::Config,
            "Configuration error: Hybrid mode requires lexical_store configuration");
    }
    {
        // Two faults are present at once: the model file does not exist and hybrid mode lacks its
        // full-text store. The error must name the file and say nothing about lexical_store, which
        // shows that the embedder is loaded before that store is checked.
        SCOPED_TRACE("the missing model file comes first");
        RagConfig c = config(RagMode::Hybrid);
        c.lexical_store = std::nullopt;
        c.embedder = onnx_embedder("missing.onnx");
        const auto built = RagConfig::build(c, dir_.path() / "key");
        ASSERT_FALSE(built.has_value());
        EXPECT_NE(built.error().to_string().find("missing.onnx"), std::string::npos)
            << built.error().to_string();
        EXPECT_EQ(built.error().to_string().find("lexical_store"), std::string::npos);
    }
    {
        SCOPED_TRACE("a BPE tokenizer model");
        RagConfig c = config(RagMode::Hybrid);
        // The model file itself is good here, so the tokenizer's type is what makes the build
        // fail.
        c.embedder = onnx_embedder("rag_echo.onnx", RAZUVOD_BPE_TOKENIZER);
        const auto built = RagConfig::build(c, dir_.path() / "key");
        ASSERT_FALSE(built.has_value());
        EXPECT_NE(built.error().to_string().find("Unsupported SentencePiece model type: Bpe"),
                  std::string::npos)
            << built.error().to_string();
    }
    {
        SCOPED_TRACE("a missing reranker file");
        RagConfig c = config(RagMode::Hybrid);
        auto onnx = onnx_reranker(false);
        // The rest of the reranker description stays valid, so the error can come from this path
        // alone.
        onnx.onnx_path = (FIXTURES / "missing_reranker.onnx").native();
        c.reranker = onnx;
        const auto built = RagConfig::build(c, dir_.path() / "key");
        ASSERT_FALSE(built.has_value());
        EXPECT_NE(built.error().to_string().find("missing_reranker.onnx"), std::string::npos);
    }
    // Failed builds must leave the folder as empty as successful ones do.
    expect_no_files();
}

// Creating the searcher runs the same checks as build, as the identical error at the end shows.
TEST_F(BuildPipelineTest, TheCorpusSearcherIsMadeOverTheBuiltPipeline) {
    RagConfig hybrid = config(RagMode::Hybrid);
    auto searcher = ok(RagCorpusSearcher::create(hybrid, dir_.path() / "key"));
    // The stores are created before the first query. The corpus holds no documents, so the query
    // must succeed with an empty list and not fail.
    ASSERT_TRUE(searcher.ensure_created().has_value());
    EXPECT_TRUE(ok(searcher.retrieve("会議", 3)).empty());

    // The searcher above was made from the earlier state of this configuration; the change affects
    // the next create.
    hybrid.lexical_store = std::nullopt;
    rag::testing::expect_rag_error(
        RagCorpusSearcher::create(hybrid, dir_.path() / "key"), RagError::Kind::Config,
        "Configuration error: Hybrid mode requires lexical_store configuration");
}

// The build carries no built-in retrieval models, so they come from the data directory.
TEST_F(BuildPipelineTest, TheDefaultConfigurationBuildsWithTheBuiltInFiles) {
    // A second folder, apart from dir_, so the copied model files do not disturb the check that
    // dir_ stays empty.
    const test_support::TempDir data;
    ort::set_data_directory(data.path());
    const std::filesystem::path folder = data.path() / "resources" / "embedded";

    // Build loads the default embedder at once, so the missing tokenizer shows up here and not at
    // the first query.
    const auto missing = RagConfig::build(RagConfig::defaults(), dir_.path() / "key");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().error().is<IoError>());
    EXPECT_NE(missing.error().to_string().find("rag_sentencepiece.model"), std::string::npos)
        << missing.error().to_string();

    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(FIXTURES / "sentencepiece_unigram.model",
                               folder / "rag_sentencepiece.model");
    std::filesystem::copy_file(FIXTURES / "rag_echo.onnx", folder / "rag_embedder.onnx");
    std::filesystem::copy_file(FIXTURES / "rag_scores.onnx", folder / "rag_reranker.onnx");
    const auto built = ok(RagConfig::build(RagConfig::defaults(), dir_.path() / "key"));
    // The cast also proves that the defaults mean hybrid mode with a memory store.
    const auto& parts = parts_of<HybridMemory>(built);
    // The default store and the built-in embedder must have the same dimension, or the vectors of
    // one would not fit the other.
    EXPECT_EQ(parts.vectors->dim(), 256U);
    EXPECT_EQ(parts.embedder->dim(), 256U);
    const auto* reranker = dynamic_cast<const OnnxReranker*>(parts.reranker.get());
    ASSERT_NE(reranker, nullptr);
    EXPECT_FALSE(reranker->use_sigmoid());
    // The key path is the one path into this folder here, so this shows that build did not write a
    // key.
    expect_no_files();
}

}  // namespace
}  // namespace razuvod::rag
