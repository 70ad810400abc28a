// The persistent vector store beside bare faiss and a bare scan: the exact top-15 over 20,000
// vectors of 256 floats beside faiss's IndexFlatIP in memory and beside a plain scan of the same
// vectors in memory, and at 100,000 rows `nearest` under Auto with its index complete beside a
// bare faiss search of the same index with the same nprobe and efSearch. The 100,000-row table
// also reports the index build time and the recall@15 of its search against the exact one.

#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVF.h>
#include <faiss/index_io.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bare_vector_scan.hpp"
#include "rag/store/ann_index.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace razuvod;

constexpr std::size_t DIM = 256;
constexpr std::size_t K = 15;
constexpr std::size_t QUERIES = 64;
constexpr std::size_t BATCH = 1000;

std::vector<float> random_unit_vectors(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<float> flat(count * DIM);
    for (std::size_t r = 0; r < count; ++r) {
        float norm = 0.0f;
        for (std::size_t j = 0; j < DIM; ++j) {
            flat[r * DIM + j] = normal(random);
            norm += flat[r * DIM + j] * flat[r * DIM + j];
        }
        for (std::size_t j = 0; j < DIM; ++j) {
            flat[r * DIM + j] /= std::sqrt(norm);
        }
    }
    return flat;
}

// A table of `rows` random unit vectors in a temporary corpus folder.
struct Table {
    Table(std::size_t rows, rag::VectorSearchPolicy policy)
        : vectors(random_unit_vectors(rows, 7)),
          queries(random_unit_vectors(QUERIES, 8)),
          store(dir.path().string(), "docs", DIM, std::move(policy), dir.path() / "key") {
        for (std::size_t start = 0; start < rows; start += BATCH) {
            std::vector<std::string> ids;
            std::vector<std::vector<float>> batch;
            for (std::size_t r = start; r < std::min(rows, start + BATCH); ++r) {
                ids.push_back("d" + std::to_string(r / 10) + "::char:" + std::to_string(r));
                batch.emplace_back(vectors.begin() + r * DIM, vectors.begin() + (r + 1) * DIM);
            }
            if (!store.upsert(ids, ids, batch))
                std::abort();
        }
    }
    std::span<const float> query(std::size_t i) const {
        return std::span(queries).subspan((i % QUERIES) * DIM, DIM);
    }

    test_support::TempDir dir;
    std::vector<float> vectors;
    std::vector<float> queries;
    rag::PersistentVectorStore store;
};

Table& exact_table() {
    static Table table(20'000, rag::search_policy::Exact{});
    return table;
}

// 100,000 rows under Auto with the default threshold, the index built; its build time.
struct IndexedTable {
    IndexedTable() : table(100'000, rag::search_policy::Auto{.exact_below_chunks = 20'000}) {
        const auto started = std::chrono::steady_clock::now();
        if (!table.store.optimize_after_ingest())
            std::abort();
        build_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bare.reset(faiss::read_index(table.store.paths().index.c_str()));
    }
    Table table;
    double build_seconds = 0;
    std::unique_ptr<faiss::Index> bare;
};

IndexedTable& indexed_table() {
    static IndexedTable table;
    return table;
}

void BM_ExactNearest20k(benchmark::State& state) {
    Table& table = exact_table();
    std::size_t i = 0;
    for (auto _ : state) {
        auto hits = table.store.nearest(table.query(i++), K);
        if (!hits || hits->size() != K)
            std::abort();
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_ExactNearest20k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FlatIpInMemory20k(benchmark::State& state) {
    Table& table = exact_table();
    omp_set_num_threads(rag::ann_thread_cap());
    faiss::IndexFlatIP flat(DIM);
    flat.add(static_cast<faiss::Index::idx_t>(table.vectors.size() / DIM), table.vectors.data());
    std::vector<float> distances(K);
    std::vector<faiss::Index::idx_t> labels(K);
    std::size_t i = 0;
    for (auto _ : state) {
        flat.search(1, table.query(i++).data(), K, distances.data(), labels.data());
        benchmark::DoNotOptimize(labels.data());
    }
}
BENCHMARK(BM_FlatIpInMemory20k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareScanInMemory20k(benchmark::State& state) {
    Table& table = exact_table();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench::bare_top_k(table.query(i++), table.vectors, DIM, K));
    }
}
BENCHMARK(BM_BareScanInMemory20k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AutoNearest100k(benchmark::State& state) {
    IndexedTable& indexed = indexed_table();
    const auto mode = indexed.table.store.effective_mode();
    if (!mode || *mode != rag::SearchMode::HighRecallAnn) {
        state.SkipWithError("the index is not complete");
        return;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        auto hits = indexed.table.store.nearest(indexed.table.query(i++), K);
        if (!hits)
            std::abort();
        benchmark::DoNotOptimize(hits);
    }
    // Recall@15 against the exact search of the same table.
    rag::PersistentVectorStore exact(indexed.table.dir.path().string(), "docs", DIM,
                                     rag::search_policy::Exact{}, indexed.table.dir.path() / "key");
    std::size_t found = 0;
    for (std::size_t q = 0; q < QUERIES; ++q) {
        const auto truth_hits = exact.nearest(indexed.table.query(q), K);
        const auto approximate = indexed.table.store.nearest(indexed.table.query(q), K);
        if (!truth_hits || !approximate)
            std::abort();
        std::set<std::string> truth;
        for (const auto& hit : *truth_hits)
            truth.insert(hit.chunk_id);
        for (const auto& hit : *approximate)
            found += truth.count(hit.chunk_id);
    }
    state.counters["recall_at_15"] = double(found) / double(QUERIES * K);
    state.counters["build_s"] = indexed.build_seconds;
}
BENCHMARK(BM_AutoNearest100k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareFaissSearch100k(benchmark::State& state) {
    IndexedTable& indexed = indexed_table();
    omp_set_num_threads(rag::ann_thread_cap());
    const rag::AnnSearchParams params = rag::ann_search_params(rag::SearchMode::HighRecallAnn);
    faiss::SearchParametersHNSW hnsw;
    hnsw.efSearch = params.ef_search;
    faiss::SearchParametersIVF ivf;
    ivf.nprobe = params.nprobe;
    ivf.quantizer_params = &hnsw;
    std::vector<float> distances(K);
    std::vector<faiss::Index::idx_t> labels(K);
    std::size_t i = 0;
    for (auto _ : state) {
        indexed.bare->search(1, indexed.table.query(i++).data(), K, distances.data(), labels.data(),
                             &ivf);
        benchmark::DoNotOptimize(labels.data());
    }
}
BENCHMARK(BM_BareFaissSearch100k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
