#pragma once

// The ingest jobs and the folder commands over the real engine: its "RAG" loop builds scripted
// searchers that record every request in one ordered log, the chat database is a real file in a
// temporary folder, and the progress events reach a page whose events the test waits for.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "json/tree.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/schema.hpp"
#include "scripted_event_sink.hpp"
#include "services/event_loop/rag/testing/scripted_corpora.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::testing {

namespace fs = std::filesystem;
using test_support::ok;

inline bool is_app_error(const ErrorStack& error, Error::Kind kind) {
    const auto* root = downcast<Error>(error.error());
    return root != nullptr && root->kind() == kind;
}

// The loop's requests as its searchers saw them, in the order they were served.
class RequestLog {
  public:
    // Logs the entry; false when it is the ingest that fail_ingest_after() chose.
    bool add(std::string entry) {
        std::unique_lock lock(mutex_);
        entries_.push_back(std::move(entry));
        const bool ingest = entries_.back().starts_with("ingest");
        if (ingest && ingests_before_failure_ && (*ingests_before_failure_)-- == 0) {
            return false;
        }
        if (hold_ingest_ && ingest) {
            hold_ingest_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        return true;
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

    // The ingest after the next `count` ones fails.
    void fail_ingest_after(std::size_t count) {
        std::lock_guard lock(mutex_);
        ingests_before_failure_ = count;
    }
    // The next ingest waits, once logged, until release_ingest().
    void hold_next_ingest() {
        std::lock_guard lock(mutex_);
        hold_ingest_ = true;
    }
    void wait_until_ingest_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void release_ingest() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::optional<std::size_t> ingests_before_failure_;
    bool hold_ingest_ = false;
    bool held_ = false;
};

// A scripted searcher that also writes each request it serves into the log: "ingest <count>",
// "prune <count>", "index", "retrieve <query>"; its build is "build".
class LoggedSearcher final : public engine::RagSearcher {
  public:
    LoggedSearcher(std::shared_ptr<RequestLog> log, std::unique_ptr<engine::RagSearcher> inner)
        : log_(std::move(log)), inner_(std::move(inner)) {}

    void with_augmenter(std::unique_ptr<razuvod::rag::QueryAugmenter> augmenter) override {
        inner_->with_augmenter(std::move(augmenter));
    }
    void with_rewriter(std::unique_ptr<razuvod::rag::QueryRewriter> rewriter) override {
        inner_->with_rewriter(std::move(rewriter));
    }
    void set_history_concat(razuvod::rag::HistoryConcatConfig history_concat) override {
        inner_->set_history_concat(std::move(history_concat));
    }
    Result<void> ensure_created() override { return inner_->ensure_created(); }
    Result<std::vector<razuvod::rag::Hit>> retrieve(std::string_view query,
                                                    std::size_t top_k) override {
        (void)log_->add("retrieve " + std::string(query));
        return inner_->retrieve(query, top_k);
    }
    Result<std::vector<razuvod::rag::Hit>> retrieve_with_history(
        std::string_view query, std::span<const razuvod::rag::HistoryTurn> history,
        std::size_t top_k) override {
        (void)log_->add("retrieve " + std::string(query));
        return inner_->retrieve_with_history(query, history, top_k);
    }
    Result<std::size_t> ingest_source(engine::VecSource& source,
                                      razuvod::rag::IngestScope scope) override {
        std::vector<razuvod::rag::Document> documents = *source.load_documents();
        if (!log_->add("ingest " + std::to_string(documents.size()))) {
            return fail(engine::EngineError::invalid_parameter("scripted ingest failure"));
        }
        engine::VecSource again(std::move(documents));
        return inner_->ingest_source(again, scope);
    }
    Result<std::size_t> prune_sources(std::span<const std::string> kept_paths) override {
        (void)log_->add("prune " + std::to_string(kept_paths.size()));
        return inner_->prune_sources(kept_paths);
    }
    Result<void> update_index() override {
        (void)log_->add("index");
        return inner_->update_index();
    }

  private:
    std::shared_ptr<RequestLog> log_;
    std::unique_ptr<engine::RagSearcher> inner_;
};

class RagLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        events::events().mount(page.app);
        corpora = engine::testing::ScriptedCorpora(answers);
        engine::RazuvodEngineOptions options;
        options.rag_searcher_factory = searcher_factory();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        sqlite::Connection connection = ok(db.open());
        ok(rag_chat::db::migrate_rag_chat_db(connection));
    }
    void TearDown() override {
        remove_engine();
        LogCaptureTest::TearDown();
    }

    // The scripted searchers, each request logged.
    virtual engine::RagSearcherFactory searcher_factory() {
        return [log = log, inner = corpora.factory()](const razuvod::rag::RagConfig& config)
                   -> Result<std::unique_ptr<engine::RagSearcher>> {
            std::unique_ptr<engine::RagSearcher> searcher = RZ_TRY(inner(config));
            (void)log->add("build");
            return std::make_unique<LoggedSearcher>(log, std::move(searcher));
        };
    }

    static void remove_engine() {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // A folder source row for `root`; its id.
    std::int64_t add_folder_source(const fs::path& root) {
        sqlite::Connection connection = ok(db.open());
        ok(connection.execute(
            "INSERT INTO rag_sources (name, type, path, pinned, created_at) VALUES ('docs', "
            "'folder', ?, 0, 't')",
            root.string()));
        return connection.last_insert_rowid();
    }
    // The source's stored status and path.
    std::pair<std::string, std::string> source_row(std::int64_t source_id) {
        sqlite::Connection connection = ok(db.open());
        sqlite::Statement statement = ok(connection.prepare(
            "SELECT COALESCE(ingest_status, ''), path FROM rag_sources WHERE id = ?"));
        ok(statement.bind(1, source_id));
        EXPECT_TRUE(ok(statement.step()));
        return {ok(statement.text_at(0)), ok(statement.text_at(1))};
    }

    // A folder under the temporary one holding `count` text files "doc000.txt" … with one line
    // of text each.
    fs::path text_folder(const std::string& name, std::size_t count) {
        const fs::path root = dir.path() / name;
        fs::create_directories(root);
        for (std::size_t index = 0; index < count; ++index) {
            std::string file = std::to_string(index);
            file.insert(0, 3 - std::min<std::size_t>(3, file.size()), '0');
            std::ofstream(root / ("doc" + file + ".txt")) << "文書 " << index << " の本文です。\n";
        }
        return root;
    }

    // The next progress event the page received, waiting for it.
    json::Tree next_progress() {
        const EmittedEvent event = page.page->next();
        EXPECT_EQ(event.name, "rag-ingest-progress-event");
        return json::Tree::parse(event.payload_json);
    }
    // The events up to and including the first whose phase is done or failed.
    std::vector<json::Tree> progress_until_end() {
        std::vector<json::Tree> events;
        do {
            events.push_back(next_progress());
        } while (events.back()["phase"] != "done" && events.back()["phase"] != "failed");
        return events;
    }

    test_support::TempDir dir{"rag-loop"};
    rag::RagChatDb db{std::make_shared<const fs::path>(dir.path() / "rag_chat.db")};
    // The hits the scripted pipelines answer per query; a derived fixture's constructor sets
    // them.
    std::map<std::string, std::vector<razuvod::rag::Hit>> answers;
    engine::testing::ScriptedCorpora corpora;
    std::shared_ptr<RequestLog> log = std::make_shared<RequestLog>();
    ScriptedApp page;
};

// One progress event in the form the page receives it.
inline json::Tree progress(std::uint64_t total, std::uint64_t done,
                           std::optional<std::int64_t> source, const fs::path& root,
                           std::string_view phase) {
    return json::Tree{{"total", total},
                      {"done", done},
                      {"sourceId", source ? json::Tree(*source) : json::Tree(nullptr)},
                      {"path", root.string()},
                      {"phase", phase}};
}

}  // namespace razuvod::app::testing
