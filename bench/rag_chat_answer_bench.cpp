// One chat question over three folder sources, waited for (send_rag_message: the question
// stored, each root's corpus ensured in turn in the retrieval loop and searched, the prompt
// rendered, the answer of a scripted model stored), beside three searches on corpus searchers
// already built for the same roots. Each corpus holds 30 documents behind a hashing embedder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "env/data_dir.hpp"
#include "facade/engine_slot.hpp"
#include "json/verbatim_form.hpp"
#include "json/writer.hpp"
#include "llm/llm_maps.hpp"
#include "llm/scripted_models.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "must.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/history_cache.hpp"
#include "rag_chat/messages/send_message.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_lock/rag_op_mutex.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "sqlite/connection.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = razuvod::app;
namespace engine = razuvod::engine;
namespace rag = razuvod::rag;
using razuvod::Result;

// Both benchmarks share one ChatWorld, built on the first call of world() and so before either
// timed loop. Its constructor points the data folder at a temporary one, starts the engine with
// scripted models, prepares the chat database and fills one corpus per root. The first benchmark
// sends a question through the services and source ids of that world; the second takes only its
// corpus configurations and calls searchers of its own directly. A failed step wrapped in must
// throws, in set-up and timed loops alike.
constexpr auto MODEL = razuvod::models::AIModelType::LLMQwen3_4BInstruct2507;
constexpr int ROOTS = 3;
constexpr int DOCUMENTS_PER_ROOT = 30;
constexpr const char* QUESTION = "来期の予算はどう決まりましたか";

using razuvod::bench::must;

// Within a root the documents differ only in their number, and between roots only in the root's
// number, so all match the question about equally. The text is doubled at the end: each document
// holds its two sentences twice.
std::string document_text(int root, int number) {
    std::string text = "第" + std::to_string(number) + "回の会議では来期の予算と日程を話し合った。";
    text += "資料" + std::to_string(root) + "の担当者が進捗を報告し、次の期限を確認した。";
    return text + text;
}

// Three folder sources of a chat, their corpora ingested, the engine's loops running.
class ChatWorld {
  public:
    // The variable must be set before app_data_dir is asked for the folder, so that the model
    // files written below land in the temporary folder and not in the user's own data.
    ChatWorld() {
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        const fs::path data_dir = razuvod::env::app_data_dir().value();
        for (const fs::path& path :
             razuvod::models::get_paths(razuvod::models::builtin_catalogue(), MODEL, data_dir)) {
            fs::create_directories(path.parent_path());
            std::ofstream(path) << "model";
        }
        engine::RazuvodEngineOptions options;
        // The factory has to be in the options before they are moved into the engine. It comes
        // from a member, which outlives the engine because the destructor shuts the engine down
        // before members are destroyed.
        options.llm_facade_factory = models_.factory();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(std::move(options)));
        std::ofstream(folder_.path() / "model.gguf") << "model";
        engine::LLMConfig config;
        config.local().provider_config.model_path = folder_.path() / "model.gguf";
        config.local().template_model_name = "scripted";
        // Registered under the same MODEL that the benchmark's request names.
        engine::RAZUVOD_ENGINE.lock()->add_llm(MODEL, std::move(config));

        // Readied as at start-up: migrated, then opened for the application's uses.
        const auto path = std::make_shared<const fs::path>(folder_.path() / "rag_chat.db");
        // This connection stays open through the constructor for the direct inserts below, beside
        // the handle kept in db_. The tables must exist before the insert, so migration comes
        // first.
        razuvod::sqlite::Connection connection = must(razuvod::sqlite::Connection::open(*path));
        must(app::rag_chat::db::migrate_rag_chat_db(connection));
        db_ = must(app::rag::open_rag_chat_db(path));
        // The first row of a fresh table, which the benchmark addresses as chat 1.
        must(connection.execute_batch(
            "INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('chat', 't', 't')"));
        for (int root = 0; root < ROOTS; ++root) {
            const fs::path folder = folder_.path() / ("docs-" + std::to_string(root));
            // The corpus is filled before its source row is written, since that row already says
            // the source is ready.
            add_corpus(folder, root);
            must(
                connection.execute("INSERT INTO rag_sources (name, type, path, pinned, "
                                   "created_at, ingest_status) VALUES ('s', 'folder', ?, 0, "
                                   "'t', 'ready')",
                                   folder.string()));
            // The row id belongs to the connection's latest insert, so it has to be read before
            // another one is made.
            source_ids_.push_back(connection.last_insert_rowid());
        }
    }
    // Senders and leases are dropped before the engine is taken out of its slot and shut down, so
    // this object no longer holds any handle to the loops by then. If the slot is already empty,
    // there is nothing to shut down.
    ~ChatWorld() {
        senders_.by_model.clear();
        leases_.by_model.clear();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    app::rag_chat::messages::SendMessageServices services() {
        return {.db = db_, .llm_event_sender = senders_, .task_assigner = leases_, .app = app_};
    }
    const std::vector<std::int64_t>& source_ids() const { return source_ids_; }
    const std::vector<rag::RagConfig>& configs() const { return configs_; }

  private:
    // The folder's corpus configuration (a hashing embedder, no reranker), ensured in the loop
    // and filled with its documents.
    void add_corpus(const fs::path& folder, int root) {
        rag::RagConfig config = rag::RagConfig::defaults();
        config.embedder = rag::embedder::Mock{.dim = 256, .vocab = 4096};
        config.reranker = std::nullopt;
        // The configuration is written to disk first because the ensure call below is given just
        // the folder. The output stream is a temporary, so the file is flushed and closed by the
        // end of its statement.
        fs::create_directories(folder / ".razuvod_rag");
        std::string text;
        razuvod::json::Writer writer(text);
        write_json(writer, config);
        std::ofstream(folder / ".razuvod_rag" / "config.json") << text;

        // Held to the end of the function, across ensuring, ingesting and marking. The ingest call
        // names no corpus, so it relies on the ensure just before it and on no other operation
        // coming between them.
        const app::rag_lock::RagOpGuard held = app::rag_lock::lock_rag_op();
        configs_.push_back(
            must(app::rag_chat::ensure_for_source_root_without_query_augment(folder)));
        engine::RagDocuments documents;
        for (int number = 0; number < DOCUMENTS_PER_ROOT; ++number) {
            rag::Document document;
            // The id is a path below the root's folder, such as docs-1/doc-7.txt, which keeps ids
            // distinct across roots. No file is written there; the text is handed over in memory.
            document.id = (folder / ("doc-" + std::to_string(number) + ".txt")).string();
            document.text = document_text(root, number);
            documents.push_back(std::move(document));
        }
        must(engine::ingest(must(app::rag_chat::rag_loop_sender()), std::move(documents)));
        // Reached only when ingesting succeeded, since must throws otherwise.
        must(rag::corpus::mark_corpus_layout_current(folder));
    }

    // Members are destroyed in reverse order, so the two folders, declared first, outlast the
    // database handle and everything else that may use files in them.
    razuvod::test_support::TempDir data_{"razuvod-answer-bench-data"};
    razuvod::test_support::TempDir folder_{"razuvod-answer-bench"};
    engine::testing::ScriptedModels models_;
    app::rag::RagChatDb db_;
    app::llm::LlmEventSenders senders_;
    app::llm::LlmTaskAssigner leases_;
    app::AppHandle app_{std::make_shared<app::ManagedState>(), nullptr};
    std::vector<std::int64_t> source_ids_;
    std::vector<rag::RagConfig> configs_;
};

ChatWorld& world() {
    static ChatWorld instance;
    return instance;
}

void BM_QuestionOverThreeSources(benchmark::State& state) {
    ChatWorld& chat = world();
    for (auto _ : state) {
        app::rag_chat::messages::SendMessageRequest request;
        request.chat_id = 1;
        request.content = QUESTION;
        request.source_ids = chat.source_ids();
        request.model = MODEL;
        auto sent = must(app::rag_chat::messages::send_rag_message(request, chat.services()));
        // A reference into sent, which therefore has to live to the end of the iteration. The
        // counter is overwritten each time and shows the last answer's references, or 0 when it
        // has none.
        const auto& references = sent.assistant_message->references;
        state.counters["references"] =
            references ? static_cast<double>(references->value().value().size()) : 0.0;
        benchmark::DoNotOptimize(sent);
        // Every question starts from the same short conversation.
        app::rag_chat::invalidate_rag_chat_history(1);
    }
}
BENCHMARK(BM_QuestionOverThreeSources)->Unit(benchmark::kMillisecond);

void BM_ThreeRetrievalsOnBuiltSearchers(benchmark::State& state) {
    const engine::RagSearcherFactory build = engine::corpus_searcher_factory();
    std::vector<std::unique_ptr<engine::RagSearcher>> searchers;
    for (const rag::RagConfig& config : world().configs()) {
        // Building and ensuring happen before the timed loop, so the loop holds searches alone.
        // These searchers are called on the benchmark's own thread, without the retrieval loop,
        // the database or a model's answer.
        searchers.push_back(must(build(config)));
        must(searchers.back()->ensure_created());
    }
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& searcher : searchers) {
            // The same question as in the other benchmark, with an empty history.
            auto hits = must(searcher->retrieve_with_history(QUESTION, {}, 4));
            found += hits.size();
            benchmark::DoNotOptimize(hits);
        }
        // The sum over the three searchers in the latest iteration; a value of 0 would show that
        // the searches found nothing and the time means little.
        state.counters["hits"] = static_cast<double>(found);
    }
}
BENCHMARK(BM_ThreeRetrievalsOnBuiltSearchers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
