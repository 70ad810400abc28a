/*
 * Runs corpus preparation on temporary roots and compares the returned configuration, the files
 * left behind and the logged events with what is expected. Tests usually plant config.json,
 * version.json or manifest.json first and then call prepared(), which also compares the stored
 * configuration with the returned one. The expected value comes from with_stores(), which puts the
 * corpus's own store paths onto a base configuration. Inputs that could block or never end are
 * first tried in a child process, so a mistake fails the test and does not hang it.
 */
#include "rag/corpus/prepare_corpus.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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

// Tests often plant the short form [4,2]; preparation is expected to leave this indented form in
// its place.
constexpr std::string_view CURRENT_VERSION_TEXT =
    "{\n  \"schemaVersion\": 4,\n  \"ingestVersion\": 2\n}";

// The base class supplies `sink` and events(), through which the tests see what preparation
// logged.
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
        // These three settings depend only on the corpus folder and replace whatever `config`
        // held, for both kinds of vector store.
        config.lexical_store =
            lexical_store::FullText{(folder() / "fulltext").native(), LexicalMode::SurfaceOnly};
        config.metadata_store = metadata_store::Sqlite{(folder() / "item_meta.sqlite").native()};
        config.ingest_manifest_path = (folder() / "manifest.json").native();
        // Only the persistent store carries a search policy; for the memory store `policy` is
        // dropped.
        if (persistent) {
            config.vector_store = vector_store::Persistent{(folder() / "vectors").native(), "docs",
                                                           256, std::move(policy)};
        } else {
            config.vector_store = vector_store::Memory{256};
        }
        return config;
    }

    RagConfig prepared(bool persistent) {
        // Without an override the configuration comes from config.json or from the defaults.
        Result<RagConfig> config =
            prepare_corpus_layout_with_store(root_.path(), std::nullopt, persistent);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(config.has_value()) << config.error().to_string();
        // Holds only while the stored and returned configurations are identical. With relative
        // model paths they differ, which is why ModelFilesAreNamedRelativeToTheCorpusFolder calls
        // the function directly.
        EXPECT_EQ(read_json_file<RagConfig>(folder() / "config.json"), *config);
        // An ASSERT cannot be used in a function that returns a value, so after a failure an empty
        // configuration is returned and the caller's comparison fails too.
        return config.value_or(RagConfig{});
    }

    test_support::TempDir root_{"razuvod-rag-prepare"};
};

TEST_F(PrepareCorpusTest, ANewRootGetsItsFoldersManifestConfigAndVersions) {
    ASSERT_EQ(corpus_needs_reindex(root_.path()), false);
    EXPECT_EQ(prepared(false), with_stores(RagConfig::defaults(), false));
    EXPECT_TRUE(fs::is_directory(folder() / "fulltext"));
    // The memory store needs no folder on disk.
    EXPECT_FALSE(fs::exists(folder() / "vectors"));
    EXPECT_EQ(read("manifest.json"), "{}");
    EXPECT_EQ(read("version.json"), CURRENT_VERSION_TEXT);
    EXPECT_TRUE(read("config.json").starts_with("{\n  \"mode\": "));
    // A missing config.json in a new root is normal and logs nothing, unlike one that cannot be
    // loaded.
    EXPECT_TRUE(events().empty());
}

TEST_F(PrepareCorpusTest, VersionsAndPreviousConfigurationsAsFound) {
    RagConfig augmented = RagConfig::defaults();
    augmented.query_augment = query_augment::Hyde{};
    // A second changed setting shows whether the rest of the file survives when queryAugment is
    // dropped.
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
    // Serves both as planted text and as the expected text afterwards: preparation must leave an
    // outdated version file byte for byte, or the pending rebuild would be forgotten.
    const std::string old_version = R"({"schemaVersion":3,"ingestVersion":2})";
    const struct {
        const char* name;
        // For this and the next field, nullopt means that the file is not planted.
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
        // A new sink for each case keeps the events of earlier cases out of the comparison below.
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
        // Only the cases that began with schema 3 still ask for a rebuild; preparation alone does
        // not clear it.
        EXPECT_EQ(corpus_needs_reindex(root_.path()), c.version_after == old_version);
    }
    // The last case left schema 3 in place, so this call starts from an outdated corpus and ends
    // the rebuild.
    ASSERT_TRUE(mark_corpus_layout_current(root_.path()).has_value());
    EXPECT_EQ(corpus_needs_reindex(root_.path()), false);
}

TEST_F(PrepareCorpusTest, TheVectorStoreFollowsTheLatestCall) {
    const VectorSearchPolicyConfig policy = search_policy::Exact{};
    // The stored configuration carries a policy that the defaults lack, which makes its loss
    // visible in the calls below.
    RagConfig persistent_with_policy = with_stores(RagConfig::defaults(), true, policy);
    std::string text;
    json::Writer writer(text);
    write_json(writer, persistent_with_policy);
    write("config.json", text);
    write("version.json", "[4,2]");

    // Staying with the persistent store keeps the policy found in the file.
    EXPECT_EQ(prepared(true), persistent_with_policy);
    EXPECT_TRUE(fs::is_directory(folder() / "vectors"));
    // Switching to memory writes a configuration without the policy, so the switch back on the
    // next line cannot recover it and yields a persistent store with none.
    EXPECT_EQ(prepared(false), with_stores(RagConfig::defaults(), false));
    EXPECT_EQ(prepared(true), with_stores(RagConfig::defaults(), true));
}

// Preparing an unchanged corpus again writes nothing; a changed configuration is written.
TEST_F(PrepareCorpusTest, UnchangedRecordsAreLeftInPlace) {
    // A file replaced by a newly created one gets another inode number while the old one still
    // exists, so an equal number means no replacement. This relies on writes replacing the file,
    // which the last check of the test confirms; an overwrite in place would keep the number.
    const auto inode = [&](std::string_view name) {
        struct stat status{};
        EXPECT_EQ(::stat((folder() / name).c_str(), &status), 0);
        return status.st_ino;
    };
    prepared(true);
    const ino_t config = inode("config.json");
    const ino_t version = inode("version.json");
    prepared(true);
    EXPECT_EQ(inode("config.json"), config);
    EXPECT_EQ(inode("version.json"), version);
    // Marking a layout that is already current leaves the file alone as well.
    ASSERT_TRUE(mark_corpus_layout_current(root_.path()));
    EXPECT_EQ(inode("version.json"), version);

    // Going from the persistent store to memory changes the configuration, so config.json has to
    // be written again.
    EXPECT_EQ(prepared(false), with_stores(RagConfig::defaults(), false));
    EXPECT_NE(inode("config.json"), config);
}
TEST_F(PrepareCorpusTest, EmbeddingDimensionsAndAnExistingManifest) {
    EXPECT_EQ(embedding_dimension(embedder::BuiltInRuri30mStatV3{}), 256u);
    // The dimension is the mock's `dim`, 8, and not its `vocab`.
    EXPECT_EQ(embedding_dimension(embedder::Mock{.dim = 8, .vocab = 100}), 8u);
    embedder::Onnx onnx;
    onnx.dim = 384;
    EXPECT_EQ(embedding_dimension(onnx), 384u);

    write("manifest.json", R"({"a.txt":[1,2,[]]})");
    prepared(false);
    // An existing manifest is kept byte for byte; "{}" is written only where there is none.
    EXPECT_EQ(read("manifest.json"), R"({"a.txt":[1,2,[]]})");
}

TEST_F(PrepareCorpusTest, AnOverrideIsUsedWithoutReadingTheFile) {
    // Reading this file would log the fallback warning, so the empty event list below shows that
    // the override made the read unnecessary.
    write("config.json", "{not json");
    RagConfig override = RagConfig::defaults();
    override.top_k = 2;
    const Result<RagConfig> config =
        prepare_corpus_layout_with_store(root_.path(), override, false);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(*config, with_stores(override, false));
    EXPECT_TRUE(events().empty());
}

TEST_F(PrepareCorpusTest, ModelFilesAreNamedRelativeToTheCorpusFolder) {
    RagConfig own = RagConfig::defaults();
    // Both model paths are relative, one with a subfolder and one without.
    own.embedder = embedder::Onnx{.onnx_path = "models/e.onnx",
                                  .sp_model_path = "sp.model",
                                  .max_len = 128,
                                  .dim = 64};
    own.reranker = reranker::Onnx{.onnx_path = "r.onnx", .sp_model_path = "sp.model", .max_len = 128, .dim = 64};
    std::string text;
    json::Writer writer(text);
    write_json(writer, own);
    write("config.json", text);
    write("version.json", "[4,2]");

    // The returned paths are joined to the corpus folder, so "models/e.onnx" comes back as the
    // folder followed by models/e.onnx.
    const Result<RagConfig> config = prepare_corpus_layout_with_store(root_.path(), std::nullopt, false);
    ASSERT_TRUE(config.has_value()) << config.error().to_string();
    const auto& embedder = std::get<embedder::Onnx>(config->embedder);
    EXPECT_EQ(embedder.onnx_path, (folder() / "models/e.onnx").string());
    EXPECT_EQ(embedder.sp_model_path, (folder() / "sp.model").string());
    EXPECT_EQ(std::get<reranker::Onnx>(*config->reranker).onnx_path, (folder() / "r.onnx").string());
    // The file keeps them relative, so it loads again.
    const auto stored = read_json_file<RagConfig>(folder() / "config.json");
    // The first test says that the file could be read, the second that it was there.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(std::get<embedder::Onnx>((*stored)->embedder).onnx_path, "models/e.onnx");
    // Preparing again starts from the stored relative paths and must give the same result, not
    // paths with the folder put in front twice.
    EXPECT_EQ(prepare_corpus_layout_with_store(root_.path(), std::nullopt, false).value(), *config);
}

TEST_F(PrepareCorpusTest, FailuresAreReturned) {
    fs::create_directories(root_.path());
    // A regular file occupies the folder's path, so the folder cannot be created.
    std::ofstream(folder()) << "a file where the corpus folder goes";
    EXPECT_FALSE(prepare_corpus_layout_with_store(root_.path(), std::nullopt, false).has_value());

    // The file has to go first, or the folder for the next check could not be made.
    fs::remove(folder());
    // A directory named config.json makes the call fail, whereas unparsable text in a file leads
    // to the defaults.
    fs::create_directories(folder() / "config.json");
    EXPECT_FALSE(prepare_corpus_layout_with_store(root_.path(), std::nullopt, false).has_value());

    // The byte 0xFF never occurs in UTF-8.
    testing::expect_rag_error(
        prepare_corpus_layout_with_store(root_.path() / "bad\xff", std::nullopt, false),
        RagError::Kind::Config, "Configuration error: the corpus root is not valid UTF-8");
    // The root is refused before anything is created on disk.
    EXPECT_FALSE(fs::exists(root_.path() / "bad\xff"));
}

// Whether `work` ends within two seconds in a child process, so that a call that would wait for
// ever or read without end fails the test instead of hanging it. Outside the sanitizers, whose
// shadow memory a cap on the address space would break, the child may use at most 1 GiB.
bool ends_in_child(const std::function<void()>& work) {
    const pid_t child = ::fork();
    // After two seconds SIGALRM ends the child by its default action, so it does not count as
    // having exited. Under the memory cap, a read that keeps growing its buffer runs out of
    // memory; the exception is caught and becomes exit code 1.
    if (child == 0) {
        ::alarm(2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{.rlim_cur = 1UL << 30, .rlim_max = 1UL << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        // Whatever happens, the child never returns into the test runner.
        try {
            // Only an exception or a hang counts against `work`. An error it returns is not seen
            // here, so a call that refuses its input still ends properly.
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    // waitpid is reached only with a real child id, so a failed fork gives false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(PrepareCorpusTest, CorpusFilesAreNeitherFollowedNorReadPastTheirSize) {
    // Lies beside the root and not inside it, so clearing the corpus folder cannot remove it. The
    // test has to delete it itself at the end.
    const fs::path outside = root_.path().parent_path() / (root_.path().filename().string() + "-x");
    fs::create_directories(outside);
    std::ofstream(outside / "notes.txt") << "the user's own file";
    // An unusual config.json gives way to the defaults, while an unusual version.json or a linked
    // corpus folder stops preparation with an error. `plant` runs when the corpus folder exists
    // and is empty.
    const struct Case {
        std::string what;
        std::function<void()> plant;
        // Whether preparation goes on with the defaults; otherwise it fails.
        bool prepared;
        // Compared only when preparation is expected to fail.
        std::string error;
    } cases[] = {
        {"config.json links to an outside file",
         [&] { fs::create_symlink(outside / "notes.txt", folder() / "config.json"); }, true, ""},
        {"config.json links to the zero device",
         [&] { fs::create_symlink("/dev/zero", folder() / "config.json"); }, true, ""},
        {"config.json is a FIFO",
         [&] { ASSERT_EQ(::mkfifo((folder() / "config.json").c_str(), 0600), 0); }, true, ""},
        {"version.json links to the zero device",
         [&] { fs::create_symlink("/dev/zero", folder() / "version.json"); }, false,
         "refusing to follow a symbolic link: " + (folder() / "version.json").string()},
        {"version.json is a FIFO",
         [&] { ASSERT_EQ(::mkfifo((folder() / "version.json").c_str(), 0600), 0); }, false,
         "not a regular file: " + (folder() / "version.json").string()},
        {"the corpus folder links to another folder",
         [&] {
             // The empty folder must make room, since a link cannot be created over an existing
             // path.
             fs::remove(folder());
             fs::create_directory_symlink(outside, folder());
         },
         false, "not a real folder: " + folder().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before each of the two calls, because the child works on the same disk: it may
        // already have replaced a planted link with a regular file. remove_all deletes a link
        // itself and not its target, so `outside` survives the clearing.
        const auto planted = [&] {
            fs::remove_all(folder());
            fs::create_directories(folder());
            c.plant();
        };
        planted();
        // The child goes first, and a hang there ends the test before the same call can block this
        // process. What the child logs stays in its own copy of memory.
        ASSERT_TRUE(ends_in_child(
            [&] { (void)prepare_corpus_layout_with_store(root_.path(), std::nullopt, true); }));

        planted();
        // The sink is not renewed between these cases, so one new event is expected on top of this
        // count.
        const std::size_t logged = events().size();
        const Result<RagConfig> config =
            prepare_corpus_layout_with_store(root_.path(), std::nullopt, true);
        EXPECT_EQ(config.has_value(), c.prepared);
        if (config) {
            EXPECT_EQ(*config, with_stores(RagConfig::defaults(), true));
            // symlink_status does not follow links, so a link to a regular file would not pass.
            // The planted link or FIFO must have been replaced by a real file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "config.json")));
            const std::vector<CapturedEvent> all = events();
            EXPECT_TRUE(all.size() == logged + 1 &&
                        all.back().message ==
                            "RAG config could not be loaded; falling back to defaults");
        } else {
            EXPECT_EQ(config.error().error().to_string(), c.error);
        }
        std::ostringstream kept;
        // Writing through the planted link would have changed this text.
        kept << std::ifstream(outside / "notes.txt").rdbuf();
        EXPECT_EQ(kept.str(), "the user's own file");
        // A second entry would mean that preparation had created files through the linked corpus
        // folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
    fs::remove_all(outside);
}

}  // namespace
}  // namespace razuvod::rag::corpus
