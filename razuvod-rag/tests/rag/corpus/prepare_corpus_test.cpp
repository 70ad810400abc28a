#include "rag/corpus/prepare_corpus.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/json_file.hpp"
#include "rag/expect_rag_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag::corpus {
namespace {

namespace fs = std::filesystem;
using log::testing::CapturedEvent;

constexpr std::string_view CURRENT_VERSION_TEXT =
    "{\n  \"schemaVersion\": 4,\n  \"ingestVersion\": 2\n}";

class PrepareCorpusTest : public log::testing::LogCaptureTest {
  protected:
    fs::path folder() const { return corpus_folder(root_.path()); }

    void write(std::string_view name, std::string_view text) const {
        fs::create_directories(folder());
        std::ofstream(folder() / name) << text;
    }

    std::string read(std::string_view name) const {
        std::ostringstream text;
        text << std::ifstream(folder() / name).rdbuf();
        return text.str();
    }

    // `config` with the store settings preparation gives this corpus.
    RagConfig with_stores(RagConfig config, bool persistent,
                          std::optional<VectorSearchPolicyConfig> policy = std::nullopt) const {
        config.lexical_store =
            lexical_store::FullText{(folder() / "fulltext").native(), LexicalMode::SurfaceOnly};
        config.metadata_store = metadata_store::Sqlite{(folder() / "item_meta.sqlite").native()};
        config.ingest_manifest_path = (folder() / "manifest.json").native();
        if (persistent) {
            config.vector_store = vector_store::Persistent{(folder() / "vectors").native(), "docs",
                                                           256, std::move(policy)};
        } else {
            config.vector_store = vector_store::Memory{256};
        }
        return config;
    }

    RagConfig prepared(bool persistent) {
        Result<RagConfig> config =
            prepare_corpus_layout_with_store(root_.path(), std::nullopt, persistent);
        EXPECT_TRUE(config.has_value()) << config.error().to_string();
        EXPECT_EQ(read_json_file<RagConfig>(folder() / "config.json"), *config);
        return config.value_or(RagConfig{});
    }

    test_support::TempDir root_{"razuvod-rag-prepare"};
};

TEST_F(PrepareCorpusTest, ANewRootGetsItsFoldersManifestConfigAndVersions) {
    ASSERT_EQ(corpus_needs_reindex(root_.path()), false);
    EXPECT_EQ(prepared(false), with_stores(RagConfig::defaults(), false));
    EXPECT_TRUE(fs::is_directory(folder() / "fulltext"));
    EXPECT_FALSE(fs::exists(folder() / "vectors"));
    EXPECT_EQ(read("manifest.json"), "{}");
    EXPECT_EQ(read("version.json"), CURRENT_VERSION_TEXT);
    EXPECT_TRUE(read("config.json").starts_with("{\n  \"mode\": "));
    EXPECT_TRUE(events().empty());
}

TEST_F(PrepareCorpusTest, VersionsAndPreviousConfigurationsAsFound) {
    RagConfig augmented = RagConfig::defaults();
    augmented.query_augment = query_augment::Hyde{};
    augmented.top_k = 9;
    std::string augmented_text;
    json::Writer writer(augmented_text);
    write_json(writer, augmented);
    RagConfig dropped = augmented;
    dropped.query_augment.reset();

    const CapturedEvent migrated{log::Level::Info, "razuvod_rag::corpus",
                                 "dropping legacy queryAugment (HyDE) from a pre-1.4.0 corpus "
                                 "config"};
    const CapturedEvent fell_back{log::Level::Warn, "razuvod_rag::corpus",
                                  "RAG config could not be loaded; falling back to defaults"};
    const std::string old_version = R"({"schemaVersion":3,"ingestVersion":2})";
    const struct {
        const char* name;
        std::optional<std::string> version_json;
        std::optional<std::string> config_json;
        RagConfig config;
        std::string version_after;
        std::vector<CapturedEvent> events;
    } cases[] = {
        {"schema 3 drops queryAugment",
         old_version,
         augmented_text,
         dropped,
         old_version,
         {migrated}},
        {"current keeps queryAugment",
         "[4,2]",
         augmented_text,
         augmented,
         std::string(CURRENT_VERSION_TEXT),
         {}},
        {"invalid config",
         "[4,2]",
         "{not json",
         RagConfig::defaults(),
         std::string(CURRENT_VERSION_TEXT),
         {fell_back}},
        {"outdated without config",
         old_version,
         std::nullopt,
         RagConfig::defaults(),
         old_version,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        sink = std::make_shared<log::testing::RecordingSink>();
        log::set_sinks({sink});
        if (c.version_json) {
            write("version.json", *c.version_json);
        }
        if (c.config_json) {
            write("config.json", *c.config_json);
        }
        EXPECT_EQ(prepared(false), with_stores(c.config, false));
        EXPECT_EQ(read("version.json"), c.version_after);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(corpus_needs_reindex(root_.path()), c.version_after == old_version);
    }
    ASSERT_TRUE(mark_corpus_layout_current(root_.path()).has_value());
    EXPECT_EQ(corpus_needs_reindex(root_.path()), false);
}

TEST_F(PrepareCorpusTest, TheVectorStoreFollowsTheLatestCall) {
    const VectorSearchPolicyConfig policy = search_policy::Exact{};
    RagConfig persistent_with_policy = with_stores(RagConfig::defaults(), true, policy);
    std::string text;
    json::Writer writer(text);
    write_json(writer, persistent_with_policy);
    write("config.json", text);
    write("version.json", "[4,2]");

    EXPECT_EQ(prepared(true), persistent_with_policy);
    EXPECT_TRUE(fs::is_directory(folder() / "vectors"));
    EXPECT_EQ(prepared(false), with_stores(RagConfig::defaults(), false));
    EXPECT_EQ(prepared(true), with_stores(RagConfig::defaults(), true));
}

TEST_F(PrepareCorpusTest, EmbeddingDimensionsAndAnExistingManifest) {
    EXPECT_EQ(embedding_dimension(embedder::BuiltInRuri30mStatV3{}), 256u);
    EXPECT_EQ(embedding_dimension(embedder::Mock{.dim = 8, .vocab = 100}), 8u);
    embedder::Onnx onnx;
    onnx.dim = 384;
    EXPECT_EQ(embedding_dimension(onnx), 384u);

    write("manifest.json", R"({"a.txt":[1,2,[]]})");
    prepared(false);
    EXPECT_EQ(read("manifest.json"), R"({"a.txt":[1,2,[]]})");
}

TEST_F(PrepareCorpusTest, AnOverrideIsUsedWithoutReadingTheFile) {
    write("config.json", "{not json");
    RagConfig override = RagConfig::defaults();
    override.top_k = 2;
    const Result<RagConfig> config =
        prepare_corpus_layout_with_store(root_.path(), override, false);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, with_stores(override, false));
    EXPECT_TRUE(events().empty());
}

TEST_F(PrepareCorpusTest, FailuresAreReturned) {
    fs::create_directories(root_.path());
    std::ofstream(folder()) << "a file where the corpus folder goes";
    EXPECT_FALSE(prepare_corpus_layout_with_store(root_.path(), std::nullopt, false).has_value());

    fs::remove(folder());
    fs::create_directories(folder() / "config.json");
    EXPECT_FALSE(prepare_corpus_layout_with_store(root_.path(), std::nullopt, false).has_value());

    testing::expect_rag_error(
        prepare_corpus_layout_with_store(root_.path() / "bad\xff", std::nullopt, false),
        RagError::Kind::Config, "Configuration error: the corpus root is not valid UTF-8");
    EXPECT_FALSE(fs::exists(root_.path() / "bad\xff"));
}

}  // namespace
}  // namespace razuvod::rag::corpus
