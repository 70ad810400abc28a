// A folder source's ingest job (spawn_ingest: batches of 20 files, slices to the retrieval loop,
// progress events, status rows), beside one ingest_source of the retrieval library over the same
// folder: over 500 text files, and over 3,000 files of about 27,000 chunks, past the row count
// from which the corpus keeps an approximate vector index. Both start from no corpus and use the
// same generated models in place of the built-in ones.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "commands/app_handle.hpp"
#include "events/events.hpp"
#include "facade/engine_slot.hpp"
#include "must.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/prepare_corpus.hpp"
#include "rag/folder_batches.hpp"
#include "rag/ingest/source/dir_with_exts_source.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "rag_chat/db/schema.hpp"
#include "rag_chat/searcher_access.hpp"
#include "rag_chat/sources/folder/folder_ingest.hpp"
#include "services/event_loop/rag/corpus_rag_searcher.hpp"
#include "testing/built_in_rag_models.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = razuvod::app;
using razuvod::Result;

using razuvod::bench::must;

// Lets the caller wait for a job's final progress event.
class FinalEventSink final : public app::events::EventSink {
  public:
    Result<void> emit(std::string_view /*name*/, std::string payload_json) override {
        if (payload_json.contains(R"("phase":"done")") ||
            payload_json.contains(R"("phase":"failed")")) {
            std::lock_guard lock(mutex_);
            final_ = std::move(payload_json);
            ended_.notify_all();
        }
        return {};
    }
    // Waits for the next final event; its payload.
    std::string wait_for_end() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !final_.empty(); });
        return std::exchange(final_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::string final_;
};

// The temporary folders made so far. The objects that own them outlive main (the engine keeps
// running until the process ends), so main removes the folders themselves.
std::vector<fs::path>& made_folders() {
    static auto* const folders = new std::vector<fs::path>;
    return *folders;
}

const razuvod::test_support::TempDir& registered(const razuvod::test_support::TempDir& dir) {
    made_folders().push_back(dir.path());
    return dir;
}

// Where the engine and the library's searchers keep what outlives one folder: the generated
// models and the index key.
const razuvod::test_support::TempDir& shared_dir() {
    static const auto& dir = registered(*new razuvod::test_support::TempDir("rag-ingest-bench"));
    return dir;
}

fs::path index_key() {
    return shared_dir().path() / "rag_index.key";
}

// The generated models in the data folder, and an engine whose retrieval loop builds the
// library's corpus searcher; once for the process, whatever the folders.
void start_engine_once() {
    static const bool started = [] {
        razuvod::test_support::install_built_in_rag_models(shared_dir().path() / "data",
                                                           "rag_echo_256.onnx");
        razuvod::engine::RazuvodEngineOptions options;
        options.rag_searcher_factory = razuvod::engine::corpus_searcher_factory(
            []() -> Result<fs::path> { return index_key(); });
        razuvod::engine::RAZUVOD_ENGINE.store(
            razuvod::engine::RazuvodEngine::create(std::move(options)));
        return true;
    }();
    (void)started;
}

// `files` text files of `lines` lines of Japanese meeting text (12 lines are about 1 KB and one
// chunk, 126 lines nine chunks) as the one folder source of its own chat database.
class Folder {
  public:
    Folder(int files, int lines) {
        fs::create_directories(root);
        for (int index = 0; index < files; ++index) {
            std::ofstream file(root / ("note" + std::to_string(index) + ".txt"));
            for (int line = 0; line < lines; ++line) {
                file << "第" << index << "回の会議で予算と日程の見直しを議論しました。" << line
                     << "\n";
            }
        }
        registered(dir);
        start_engine_once();

        razuvod::sqlite::Connection connection = must(db.open());
        must(app::rag_chat::db::migrate_rag_chat_db(connection));
        must(
            connection.execute("INSERT INTO rag_sources (name, type, path, pinned, created_at) "
                               "VALUES ('docs', 'folder', ?, 0, 't')",
                               root.string()));
        app::events::events().mount(handle);
    }

    // No corpus, and a loop that holds nothing of the one removed.
    void remove_corpus() {
        must(app::rag_chat::reset_rag_searcher());
        fs::remove_all(razuvod::rag::corpus::corpus_folder(root));
    }

    razuvod::test_support::TempDir dir{"rag-ingest-bench"};
    fs::path root = dir.path() / "docs";
    app::rag::RagChatDb db{std::make_shared<const fs::path>(dir.path() / "rag_chat.db")};
    std::shared_ptr<FinalEventSink> sink = std::make_shared<FinalEventSink>();
    app::AppHandle handle{std::make_shared<app::ManagedState>(), sink};
};

Folder& folder500() {
    static Folder* const shared = new Folder(500, 12);
    return *shared;
}
Folder& folder3000() {
    static Folder* const shared = new Folder(3000, 126);
    return *shared;
}

void spawn_ingest(benchmark::State& state, Folder& f) {
    for (auto _ : state) {
        state.PauseTiming();
        f.remove_corpus();
        state.ResumeTiming();
        app::rag_chat::sources::folder::spawn_ingest(f.handle, f.db, 1, f.root.string());
        const std::string final_event = f.sink->wait_for_end();
        if (!final_event.contains(R"("phase":"done")")) {
            state.SkipWithError(final_event.c_str());
        }
    }
}

void library_ingest_source(benchmark::State& state, Folder& f) {
    for (auto _ : state) {
        state.PauseTiming();
        f.remove_corpus();
        state.ResumeTiming();
        razuvod::rag::RagConfig config = must(
            razuvod::rag::corpus::prepare_corpus_layout_with_store(f.root, std::nullopt, true));
        app::rag_chat::apply_chat_overrides(config);
        auto searcher = must(razuvod::rag::RagCorpusSearcher::create(config, index_key()));
        must(searcher.ensure_created());
        razuvod::rag::ingest::DirWithExtsSource source{.source_id = 1,
                                                       .root = f.root,
                                                       .exts = {"txt", "md", "pdf", "docx"},
                                                       .docx_tables = app::rag::FOLDER_DOCX_TABLES};
        benchmark::DoNotOptimize(must(searcher.ingest_source(source)));
    }
}

void BM_SpawnIngest500(benchmark::State& state) {
    spawn_ingest(state, folder500());
}
BENCHMARK(BM_SpawnIngest500)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibraryIngestSource500(benchmark::State& state) {
    library_ingest_source(state, folder500());
}
BENCHMARK(BM_LibraryIngestSource500)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpawnIngest3000(benchmark::State& state) {
    spawn_ingest(state, folder3000());
}
BENCHMARK(BM_SpawnIngest3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_LibraryIngestSource3000(benchmark::State& state) {
    library_ingest_source(state, folder3000());
}
BENCHMARK(BM_LibraryIngestSource3000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const fs::path& folder : made_folders()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return 0;
}
