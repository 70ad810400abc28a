/*
 * Exercises how the app prepares a RAG searcher for a folder and resets it, through a running
 * engine loop. An ensure call builds the searcher, a sender then reaches it, and a reset takes it
 * away until the next ensure. One variant overrides the search mode and the query augmentation for
 * its own use, while the stored configuration stays as it was.
 */
#include "rag_chat/searcher_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rag/config/rag_config.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/prepare_corpus.hpp"
#include "rag_loop_fixture.hpp"

namespace razuvod::app::rag_chat {
namespace {

using app::testing::is_app_error;
using app::testing::ok;
using razuvod::rag::RagConfig;
using razuvod::rag::RagMode;
namespace fs = std::filesystem;

class SearcherAccess : public app::testing::RagLoopTest {};

TEST_F(SearcherAccess, EnsuresARootHybridWithoutAugmentationAndLeavesItsConfigurationFile) {
    const fs::path root = text_folder("docs", 1);
    RagConfig asked = RagConfig::defaults();
    // Mode and augmentation are both set to something the call has to override, so a configuration
    // passed through unchanged would be noticed.
    asked.mode = RagMode::VectorOnly;
    asked.query_augment = razuvod::rag::QueryAugmentConfig(razuvod::rag::query_augment::Hyde{});
    const RagConfig stored =
        ok(razuvod::rag::corpus::prepare_corpus_layout_with_store(root, asked, true));
    const fs::path config_file = razuvod::rag::corpus::corpus_folder(root) / "config.json";

    const RagConfig used = ok(ensure_for_source_root_without_query_augment(root));

    EXPECT_EQ(used.mode, RagMode::Hybrid);
    EXPECT_FALSE(used.query_augment.has_value());
    // Starting from the stored configuration and changing two fields means that a difference in
    // any other field fails the comparison.
    RagConfig expected = stored;
    expected.mode = RagMode::Hybrid;
    expected.query_augment.reset();
    EXPECT_EQ(used, expected);
    ASSERT_EQ(corpora.builds().size(), 1U);
    EXPECT_EQ(corpora.builds()[0].config, used);
    EXPECT_FALSE(corpora.builds()[0].augmenter);
    EXPECT_EQ(ok(RagConfig::load_from_path(config_file)), stored);
}

TEST_F(SearcherAccess, FailsWithoutAnEngineBeforeTouchingTheCorpus) {
    const fs::path root = text_folder("docs", 1);
    remove_engine();

    const auto ensured = ensure_for_source_root_without_query_augment(root);
    const auto ensured_plain = ensure_for_source_root(root);
    const auto reset = reset_rag_searcher();

    ASSERT_FALSE(ensured.has_value());
    EXPECT_TRUE(is_app_error(ensured.error(), Error::Kind::EngineNotInitialized));
    ASSERT_FALSE(ensured_plain.has_value());
    EXPECT_TRUE(is_app_error(ensured_plain.error(), Error::Kind::EngineNotInitialized));
    ASSERT_FALSE(reset.has_value());
    EXPECT_TRUE(is_app_error(reset.error(), Error::Kind::EngineNotInitialized));
    // The engine has to be looked up first: had the corpus been prepared before that, its folder
    // would exist now.
    EXPECT_FALSE(fs::exists(razuvod::rag::corpus::corpus_folder(root)));
}

TEST_F(SearcherAccess, AfterAResetTheLoopAnswersNotInitializedUntilTheNextEnsure) {
    const fs::path root = text_folder("docs", 1);
    ok(ensure_for_source_root(root));
    // Taken before the reset and used again after it. The loop itself outlives the reset and just
    // has no searcher, so the same sender works again after the next ensure.
    const engine::RagEventSender sender = ok(rag_loop_sender());
    ok(engine::retrieve(sender, "question", 3));

    ok(reset_rag_searcher());

    const auto ingested = engine::ingest(sender, {});
    ASSERT_FALSE(ingested.has_value());
    EXPECT_TRUE(engine::root_is(ingested.error(), engine::EngineError::Kind::NotInitialized));
    EXPECT_THAT(ingested.error().to_string(), ::testing::StartsWith("Not initialized: RAG"));
    const auto retrieved = engine::retrieve(sender, "question", 3);
    ASSERT_FALSE(retrieved.has_value());
    EXPECT_TRUE(engine::root_is(retrieved.error(), engine::EngineError::Kind::NotInitialized));
    ok(ensure_for_source_root(root));
    ok(engine::retrieve(sender, "question", 3));
}

}  // namespace
}  // namespace razuvod::app::rag_chat
