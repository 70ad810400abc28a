/*
 * Drives RagCorpusSearcher with a fake pipeline, augmenter and rewriter, so the tests can see
 * exactly which queries reach the pipeline. A question may first be rewritten or joined with
 * earlier turns, then replaced by several augmented queries; the pipeline is asked once for each,
 * the answers are fused by rank, and missing source ids are filled from the doc meta file beside
 * the manifest. The searcher owns the fakes, so the record of calls is shared with the fixture
 * through a shared_ptr. The last test covers loading and saving the doc meta file itself.
 */
#include "rag/searcher/rag_corpus_searcher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/searcher/doc_meta_store.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;

// Each hit starts with the same score of 0.5, so different scores in a result must come from the
// fusion.
Hit doc_hit(std::string chunk_id, std::string doc_id, std::optional<std::int64_t> source_id = {}) {
    Hit result;
    result.chunk_id = std::move(chunk_id);
    result.doc_id = std::move(doc_id);
    result.score = 0.5f;
    result.source_id = source_id;
    return result;
}

// A pipeline that answers each query from a table and records the queries it was asked.
class TablePipeline final : public RagRetriever {
  public:
    // The pipeline is moved into the searcher, so the shared vector is how a test still reaches
    // the recorded calls.
    TablePipeline(std::map<std::string, std::vector<Hit>> answers,
                  std::shared_ptr<std::vector<std::string>> calls)
        : answers_(std::move(answers)), calls_(std::move(calls)) {}

    Result<void> ensure_created() override { return {}; }
    Result<void> ingest(std::vector<Document>) override { return {}; }
    Result<void> ingest_slice(std::vector<Document>) override { return {}; }
    Result<void> update_index() override { return {}; }
    Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t k) override {
        calls_->push_back(std::string(query) + "/" + std::to_string(k));
        // A query missing from the table gets an empty answer, because operator[] inserts one. The
        // limit k is recorded but does not shorten the answer.
        return answers_[std::string(query)];
    }
    Result<void> delete_by_doc_ids(std::span<const std::string>) override { return {}; }
    Result<DocIdSet> list_doc_ids() override { return DocIdSet{}; }

  private:
    std::map<std::string, std::vector<Hit>> answers_;
    std::shared_ptr<std::vector<std::string>> calls_;
};

class FakeAugmenter final : public QueryAugmenter {
  public:
    // No value makes augment fail, whereas an empty vector is a success without queries. The
    // searcher treats them differently: it falls back to the question in the first case and
    // searches nothing in the second.
    explicit FakeAugmenter(std::optional<std::vector<std::string>> queries)
        : queries_(std::move(queries)) {}
    Result<std::vector<std::string>> augment(std::string_view) override {
        if (!queries_) {
            return fail(RagError::config("no model"));
        }
        return *queries_;
    }

  private:
    std::optional<std::vector<std::string>> queries_;
};

class FakeRewriter final : public QueryRewriter {
  public:
    // No value makes rewrite fail; a blank text is a success that the searcher has to notice
    // itself.
    explicit FakeRewriter(std::optional<std::string> text) : text_(std::move(text)) {}
    Result<std::string> rewrite(std::string_view, std::span<const HistoryTurn>) override {
        if (!text_) {
            return fail(RagError::config("no model"));
        }
        return *text_;
    }

  private:
    std::optional<std::string> text_;
};

class RagCorpusSearcherTest : public log::testing::LogCaptureTest {
  protected:
    // The pipeline gets a copy of the answers, so a test that changes them must do so before
    // calling this. Searchers built in one test all record into the same calls.
    RagCorpusSearcher searcher(std::optional<std::string> manifest = std::nullopt) {
        RagConfig config;
        config.ingest_manifest_path = std::move(manifest);
        return RagCorpusSearcher(config, std::make_unique<TablePipeline>(answers, calls));
    }

    // The function returns a value, so gtest's ASSERT macros cannot be used here; a failed result
    // is reported and then treated as an empty list.
    std::vector<std::string> chunk_ids(const Result<std::vector<Hit>>& hits) const {
        EXPECT_TRUE(hits.has_value());
        std::vector<std::string> ids;
        for (const Hit& each : hits.value_or(std::vector<Hit>{})) {
            ids.push_back(each.chunk_id);
        }
        return ids;
    }

    // c1 is found by "a" and "c", and c3 by "a" and "b", which gives the fusion test its
    // overlapping answers.
    std::map<std::string, std::vector<Hit>> answers{
        {"q", {doc_hit("c1", "d1"), doc_hit("c2", "d2")}},
        {"a", {doc_hit("c1", "d1"), doc_hit("c3", "d3")}},
        {"b", {doc_hit("c3", "d3")}},
        {"c", {doc_hit("c1", "d1")}},
        {"rewritten", {doc_hit("c9", "d9")}},
    };
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    test_support::TempDir dir_{"razuvod-rag-searcher"};
};

TEST_F(RagCorpusSearcherTest, NothingToSearchMakesNoCall) {
    RagCorpusSearcher s =
        searcher().with_augmenter(std::make_unique<FakeAugmenter>(std::vector<std::string>{"a"}));
    EXPECT_EQ(chunk_ids(s.retrieve("q", 0)), std::vector<std::string>{});
    // U+3000 is the ideographic space, so a question of spaces has to count as blank beyond ASCII
    // too.
    EXPECT_EQ(chunk_ids(s.retrieve(" \t\u3000", 5)), std::vector<std::string>{});
    RagCorpusSearcher none =
        searcher().with_augmenter(std::make_unique<FakeAugmenter>(std::vector<std::string>{}));
    EXPECT_EQ(chunk_ids(none.retrieve("q", 5)), std::vector<std::string>{});
    EXPECT_TRUE(calls->empty());
}

TEST_F(RagCorpusSearcherTest, OneQueryKeepsThePipelineOrderWithFusionScores) {
    RagCorpusSearcher s = searcher();
    const Result<std::vector<Hit>> hits = s.retrieve("q", 5);
    ASSERT_EQ(chunk_ids(hits), (std::vector<std::string>{"c1", "c2"}));
    // Reciprocal rank fusion gives 1 / (60 + rank) with ranks from 1, so even a single list has
    // its pipeline scores replaced: 1/61 for the first hit and 1/62 for the second.
    EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f / 61);
    EXPECT_FLOAT_EQ((*hits)[1].score, 1.0f / 62);
    EXPECT_EQ(*calls, std::vector<std::string>{"q/5"});
}

TEST_F(RagCorpusSearcherTest, AugmentedQueriesAreFusedIntoOneList) {
    RagCorpusSearcher s = searcher().with_augmenter(
        std::make_unique<FakeAugmenter>(std::vector<std::string>{"a", "b", "c"}));
    const Result<std::vector<Hit>> hits = s.retrieve("q", 2);
    // c1 is first for both "a" and "c", which adds up to 2/61, about 0.0328. c3 is second for "a"
    // and first for "b", so 1/62 + 1/61, about 0.0325, puts it just behind.
    ASSERT_EQ(chunk_ids(hits), (std::vector<std::string>{"c1", "c3"}));
    EXPECT_FLOAT_EQ((*hits)[0].score, 2.0f / 61);
    EXPECT_FLOAT_EQ((*hits)[1].score, 1.0f / 62 + 1.0f / 61);
    // The augmented queries take the place of the question, which is not searched itself, and each
    // is asked with the full limit.
    EXPECT_EQ(*calls, (std::vector<std::string>{"a/2", "b/2", "c/2"}));
}

TEST_F(RagCorpusSearcherTest, AFailedAugmentationSearchesTheQuestion) {
    RagCorpusSearcher s = searcher().with_augmenter(std::make_unique<FakeAugmenter>(std::nullopt));
    EXPECT_EQ(chunk_ids(s.retrieve("q", 5)), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(*calls, std::vector<std::string>{"q/5"});
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::Level::Warn);
    EXPECT_EQ(logged[0].message,
              "RAG query augmentation failed; falling back to the original query");
}

TEST_F(RagCorpusSearcherTest, DocMetaFillsOnlyMissingSourceIds) {
    // c1 already has source id 7 and must keep it although the store says 1, c2 takes 2 from the
    // store, and d3 is not in the store, so c3 stays without one.
    answers["q"] = {doc_hit("c1", "d1", 7), doc_hit("c2", "d2"), doc_hit("c3", "d3")};
    const fs::path manifest = dir_.path() / "corpus" / "manifest.json";
    // The "corpus" folder does not exist yet, so saving has to create it.
    ASSERT_TRUE(
        searcher::save_doc_meta_store(searcher::doc_meta_store_path(manifest),
                                      {.version = 1, .doc_source_ids = {{"d1", 1}, {"d2", 2}}})
            .has_value());
    RagCorpusSearcher s = searcher(manifest.native());
    const Result<std::vector<Hit>> hits = s.retrieve("q", 5);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ((*hits)[0].source_id, 7);
    EXPECT_EQ((*hits)[1].source_id, 2);
    EXPECT_EQ((*hits)[2].source_id, std::nullopt);

    // The same searcher is asked again after the file is gone, and c2 loses its id: ids read for
    // an earlier retrieve must not be reused.
    fs::remove(searcher::doc_meta_store_path(manifest));
    EXPECT_EQ(s.retrieve("q", 5)->at(1).source_id, std::nullopt);
}

TEST_F(RagCorpusSearcherTest, HistoryShapesTheQuery) {
    const std::vector<HistoryTurn> assistant_only{{"以前の回答", HistoryRole::Assistant}};
    const std::vector<HistoryTurn> with_user{{"前の質問", HistoryRole::User}};
    const HistoryConcatConfig concat{
        .max_turns = 2, .include_user = true, .include_assistant = true, .max_chars = 100};
    {
        // Without an earlier question nothing is rewritten: the history is concatenated.
        RagCorpusSearcher s = searcher().with_rewriter(std::make_unique<FakeRewriter>("rewritten"));
        s.history_concat = concat;
        ASSERT_TRUE(s.retrieve_with_history("q", assistant_only, 3).has_value());
        ASSERT_TRUE(s.retrieve_with_history("q", with_user, 3).has_value());
        RagCorpusSearcher concatenating = searcher();
        concatenating.history_concat = concat;
        ASSERT_TRUE(concatenating.retrieve_with_history("q", with_user, 3).has_value());
        // Earlier turns go before the question, separated by a space. The rewritten text, in
        // contrast, is searched alone, without the history being added.
        EXPECT_EQ(*calls,
                  (std::vector<std::string>{"以前の回答 q/3", "rewritten/3", "前の質問 q/3"}));
    }
    calls->clear();
    // Neither of the next two searchers has history_concat set, so their fallback is the plain
    // question.
    RagCorpusSearcher blank = searcher().with_rewriter(std::make_unique<FakeRewriter>("  "));
    ASSERT_TRUE(blank.retrieve_with_history("q", with_user, 3).has_value());
    RagCorpusSearcher failing =
        searcher().with_rewriter(std::make_unique<FakeRewriter>(std::nullopt));
    ASSERT_TRUE(failing.retrieve_with_history("q", with_user, 3).has_value());
    EXPECT_EQ(*calls, (std::vector<std::string>{"q/3", "q/3"}));
    const auto logged = events();
    // Two fallbacks leave one event: the failing rewriter is logged, the blank answer is not.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "クエリ書き換えに失敗したため、元クエリで検索します");
}

TEST_F(RagCorpusSearcherTest, TheDocMetaStoreFile) {
    // A bare file name has no parent folder, so the store is placed in the current one, written as
    // "./".
    EXPECT_EQ(searcher::doc_meta_store_path("manifest.json"), fs::path("./doc_meta.json"));
    const fs::path path = dir_.path() / "doc_meta.json";
    EXPECT_EQ(searcher::load_doc_meta_store(path), (searcher::DocMetaStoreFile{.version = 1}));
    std::ofstream(path) << R"({"version":1})";
    // The file lacks docSourceIds and cannot be read as a store; loading then gives the same empty
    // store as for a missing file instead of an error.
    EXPECT_EQ(searcher::load_doc_meta_store(path), (searcher::DocMetaStoreFile{.version = 1}));

    const searcher::DocMetaStoreFile store{.version = 1, .doc_source_ids = {{"d", -3}}};
    ASSERT_TRUE(searcher::save_doc_meta_store(path, store).has_value());
    EXPECT_EQ(searcher::load_doc_meta_store(path), store);

    const fs::path blocked = dir_.path() / "blocked" / "doc_meta.json";
    // A folder with content stands where the file should go, so the save has to fail and leave
    // that content alone.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(searcher::save_doc_meta_store(blocked, store).has_value());
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(searcher().default_manifest_path(),
              fs::path("./rag_index/fulltext/rag_manifest.json"));
}

}  // namespace
}  // namespace razuvod::rag
