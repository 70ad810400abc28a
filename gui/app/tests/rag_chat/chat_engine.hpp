/*
 * Lets a test decide what retrieval finds and what the model says, and afterwards see what was
 * asked. RootSearchers and the searchers it makes share one mutex-guarded state, so hits can be
 * scripted and searches read from the test's thread while the engine runs. ChatEngineTest puts
 * both scripted factories into the options before it creates the engine, then stores the engine in
 * the global slot, from which the model loop is added. Tests script the hits and the model's
 * replies before they ask a question.
 */
#pragma once

// For the chat's answer tests: a real engine whose "RAG" loop builds a scripted searcher per
// source root and whose LLM loop runs scripted models, a real chat database in a temporary
// folder, a data folder of its own with the chat model installed, and a page whose events the
// test reads.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "env/data_dir.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "llm/llm_maps.hpp"
#include "llm/scripted_models.hpp"
#include "log/testing/log_capture.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/history_cache.hpp"
#include "scripted_event_sink.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::testing {

// The searchers of the "RAG" loop, one per corpus root (found from the configuration's
// item-metadata path), answering each root's scripted hits whatever the question.
class RootSearchers {
  public:
    // One entry per search, including those that fail. The defaulted comparison lets a test
    // compare whole lists.
    struct Searched {
        std::filesystem::path root;
        std::string query;
        std::size_t top_k = 0;
        bool operator==(const Searched&) const = default;
    };

    // Replaces earlier hits for the root. Paths compare by their text, so the root must be spelled
    // as root_of derives it from the configuration.
    void answer(const std::filesystem::path& root, std::vector<razuvod::rag::Hit> hits) {
        std::lock_guard lock(state_->mutex);
        state_->answers[root] = std::move(hits);
    }
    // Failing takes precedence over scripted hits and lasts for the rest of the test, since
    // nothing removes a root from the set.
    void fail_search_of(const std::filesystem::path& root) {
        std::lock_guard lock(state_->mutex);
        state_->failing.insert(root);
    }
    // Returns a copy made under the lock, so the caller can read it while searches go on.
    std::vector<Searched> searched() const {
        std::lock_guard lock(state_->mutex);
        return state_->searched;
    }
    // One configuration per searcher built, in order, whether or not it is searched afterwards.
    std::vector<razuvod::rag::RagConfig> ensured() const {
        std::lock_guard lock(state_->mutex);
        return state_->configs;
    }

    // Goes up two levels from the metadata file: /c/index/items.db gives /c. std::get throws if
    // the metadata store is not the Sqlite kind.
    static std::filesystem::path root_of(const razuvod::rag::RagConfig& config) {
        return std::filesystem::path(
                   std::get<razuvod::rag::metadata_store::Sqlite>(config.metadata_store).path)
            .parent_path()
            .parent_path();
    }

    engine::RagSearcherFactory factory() const {
        // Captures the shared state and not this object, so the factory and its searchers stay
        // valid even if they outlive the RootSearchers.
        return [state = state_](const razuvod::rag::RagConfig& config)
                   -> Result<std::unique_ptr<engine::RagSearcher>> {
            std::lock_guard lock(state->mutex);
            state->configs.push_back(config);
            return std::make_unique<Searcher>(state, root_of(config));
        };
    }

  private:
    struct State {
        std::mutex mutex;
        std::map<std::filesystem::path, std::vector<razuvod::rag::Hit>> answers;
        std::set<std::filesystem::path> failing;
        std::vector<Searched> searched;
        std::vector<razuvod::rag::RagConfig> configs;
    };

    class Searcher final : public engine::RagSearcher {
      public:
        Searcher(std::shared_ptr<State> state, std::filesystem::path root)
            : state_(std::move(state)), root_(std::move(root)) {}

        // The augmenter and rewriter are dropped and the history settings ignored, so the recorded
        // query is exactly what the caller passed in.
        void with_augmenter(std::unique_ptr<razuvod::rag::QueryAugmenter>) override {}
        void with_rewriter(std::unique_ptr<razuvod::rag::QueryRewriter>) override {}
        void set_history_concat(razuvod::rag::HistoryConcatConfig) override {}
        Result<void> ensure_created() override { return {}; }
        Result<std::vector<razuvod::rag::Hit>> retrieve(std::string_view query,
                                                        std::size_t top_k) override {
            // Takes no lock here: the call below locks the mutex itself, and a std::mutex must not
            // be locked twice by one thread.
            return retrieve_with_history(query, {}, top_k);
        }
        Result<std::vector<razuvod::rag::Hit>> retrieve_with_history(
            std::string_view query, std::span<const razuvod::rag::HistoryTurn>,
            std::size_t top_k) override {
            std::lock_guard lock(state_->mutex);
            // Recorded before the failure check, so a failing search can still be seen in
            // searched().
            state_->searched.push_back({root_, std::string(query), top_k});
            if (state_->failing.contains(root_)) {
                return fail(engine::EngineError::invalid_parameter("scripted search failure"));
            }
            // A root without a script gets an empty entry from operator[], which means a
            // successful search with no hits.
            return state_->answers[root_];
        }
        Result<std::size_t> ingest_source(engine::VecSource&, razuvod::rag::IngestScope) override {
            return 0;
        }
        Result<std::size_t> prune_sources(std::span<const std::string>) override { return 0; }
        Result<void> update_index() override { return {}; }

      private:
        std::shared_ptr<State> state_;
        std::filesystem::path root_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The engine, the database, the data folder and the page of one test.
class ChatEngineTest : public log::testing::LogCaptureTest {
  protected:
    static constexpr models::AIModelType MODEL = models::AIModelType::LLMQwen3_4BInstruct2507;
    static constexpr std::int64_t CHAT = 1;

    // The data folder is resolved once per process.
    static void SetUpTestSuite() {
        // Static, so it is created once and stays until the process ends, as the resolved path
        // does. The variable has to be set before the first call that resolves the data folder.
        static test_support::TempDir data{"razuvod-chat-answers"};
        ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }

    void SetUp() override {
        LogCaptureTest::SetUp();
        std::ofstream(dir.path() / "model.gguf") << "model";
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = models.factory();
        options.rag_searcher_factory = searchers.factory();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        add_llm_loop(MODEL);

        db.path = std::make_shared<const std::filesystem::path>(dir.path() / "rag_chat.db");
        sqlite::Connection connection = test_support::ok(db.open());
        test_support::ok(db::migrate_rag_chat_db(connection));
        test_support::ok(connection.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('chat', 'c', 'u')"));
        invalidate_rag_chat_history(CHAT);
        // Repeated for each test, because the data folder is shared by the whole process and an
        // earlier test may have uninstalled the model.
        install(MODEL);
    }
    void TearDown() override {
        invalidate_rag_chat_history(CHAT);
        // The cached senders and tasks belong to this engine, so they are released before it is
        // shut down.
        llm_event_sender.by_model.clear();
        task_assigner.by_model.clear();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // Needs the engine in the global slot. Tests can call it to add a loop for a further model.
    void add_llm_loop(models::AIModelType model) {
        engine::LLMConfig config;
        config.local().provider_config.model_path = dir.path() / "model.gguf";
        config.local().template_model_name = "scripted";
        engine::RAZUVOD_ENGINE.lock()->add_llm(model, std::move(config));
    }

    // Creates the files the catalogue lists for the model in the data folder.
    static void install(models::AIModelType model) {
        const std::filesystem::path data = env_data_dir();
        for (const std::filesystem::path& path :
             models::get_paths(models::builtin_catalogue(), model, data)) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "model";
        }
    }
    static void uninstall(models::AIModelType model) {
        // remove_all accepts paths that do not exist, so uninstalling twice does no harm.
        for (const std::filesystem::path& path :
             models::get_paths(models::builtin_catalogue(), model, env_data_dir())) {
            std::filesystem::remove_all(path);
        }
    }
    static std::filesystem::path env_data_dir() { return env::app_data_dir().value(); }

    sqlite::Connection connection() { return test_support::ok(db.open()); }

    test_support::TempDir dir;
    engine::testing::ScriptedModels models;
    RootSearchers searchers;
    app::rag::RagChatDb db;
    app::llm::LlmEventSenders llm_event_sender;
    app::llm::LlmTaskAssigner task_assigner;
    app::testing::ScriptedApp page;
};

}  // namespace razuvod::app::rag_chat::testing
