// Source ingestion over an unchanged folder of 2,000 text files, beside what it cannot avoid:
// walking the folder and fingerprinting every file. The rerun also loads every file's text and
// asks the stores for their ids; nothing is chunked, embedded or written. The corpus is hybrid,
// with MockEmbedder, an in-memory vector store and the full-text and metadata files in a
// temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rag/config/rag_config.hpp"
#include "rag/ingest/manifest/manifest.hpp"
#include "rag/ingest/source/dir_with_exts_source.hpp"
#include "rag/searcher/rag_corpus_searcher.hpp"
#include "runtime/ordered_parallel_map.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace razuvod;
using namespace razuvod::rag;

constexpr int FILES = 2000;

// The folder of files, ingested once; kept for the whole run.
struct IngestedFolder {
    IngestedFolder() {
        const fs::path files = dir.path() / "files";
        for (int i = 0; i < FILES; ++i) {
            const fs::path folder = files / ("part" + std::to_string(i / 100));
            fs::create_directories(folder);
            std::ofstream out(folder / ("minutes" + std::to_string(i) + ".txt"));
            for (int line = 0; line < 20; ++line) {
                out << "第" << i << "回の会議では、予算と日程について議論しました。\n";
            }
        }
        source.root = files;
        source.exts = {"txt"};

        RagConfig config = RagConfig::defaults();
        config.embedder = embedder::Mock{.dim = 8, .vocab = 100};
        config.vector_store = vector_store::Memory{.dim = 8};
        config.lexical_store = lexical_store::FullText{.index_dir = (dir.path() / "fts").native()};
        config.metadata_store =
            metadata_store::Sqlite{.path = (dir.path() / "item_meta.sqlite").native()};
        config.reranker = std::nullopt;
        config.ingest_skip_existing = true;
        config.ingest_manifest_path = (dir.path() / "manifest.json").native();
        auto created = RagCorpusSearcher::create(config, dir.path() / "key");
        if (!created || !created->ensure_created() || !created->ingest_source(source)) {
            std::abort();
        }
        searcher.emplace(std::move(*created));
    }

    test_support::TempDir dir{"rz_ingest_bench"};
    ingest::DirWithExtsSource source;
    std::optional<RagCorpusSearcher> searcher;
};

IngestedFolder& folder() {
    static IngestedFolder ingested;
    return ingested;
}

void BM_UnchangedRerun2000(benchmark::State& state) {
    IngestedFolder& f = folder();
    for (auto _ : state) {
        const Result<std::size_t> ingested = f.searcher->ingest_source(f.source);
        if (!ingested || *ingested != 0) {
            state.SkipWithError("the rerun ingested documents");
        }
    }
}
BENCHMARK(BM_UnchangedRerun2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WalkAndFingerprints2000(benchmark::State& state) {
    IngestedFolder& f = folder();
    for (auto _ : state) {
        const std::vector<ingest::DirCandidate> candidates = *f.source.list_candidates();
        const auto entries = rt::ordered_parallel_map(
            candidates, [](const auto& candidate) { return ingest::fingerprint(candidate.path); });
        if (entries.size() != FILES) {
            state.SkipWithError("the walk missed files");
        }
    }
}
BENCHMARK(BM_WalkAndFingerprints2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
