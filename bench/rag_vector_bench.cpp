// The persistent vector store beside bare faiss and a bare scan: the exact top-15 over 20,000
// vectors of 256 floats beside faiss's IndexFlatIP in memory and beside a plain scan of the same
// vectors in memory, and at 100,000 rows `nearest` under Auto with its index complete beside a
// bare faiss search of the same index with the same nprobe and efSearch. The 100,000-row table
// also reports the index build time and the recall@15 of its search against the exact one, and
// the recall@15 of Auto on it and on 100,000 clustered rows is set beside faiss's own IVF with
// the same partitions and probes.

#include <benchmark/benchmark.h>
#include <faiss/IndexFlat.h>
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVF.h>
#include <faiss/IndexIVFFlat.h>
#include <faiss/index_io.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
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

// `count` unit vectors drawn around `centres` random unit centres, each component spread by
// `spread` before the scaling, as embeddings of related texts cluster; the centres are those of
// `centre_seed`, the draws those of `seed`.
std::vector<float> clustered_unit_vectors(std::size_t count, std::size_t centres, float spread,
                                          unsigned centre_seed, unsigned seed) {
    const std::vector<float> centre = random_unit_vectors(centres, centre_seed);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::uniform_int_distribution<std::size_t> pick(0, centres - 1);
    std::vector<float> flat(count * DIM);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t c = pick(random);
        float norm = 0.0f;
        for (std::size_t j = 0; j < DIM; ++j) {
            flat[r * DIM + j] = centre[c * DIM + j] + normal(random);
            norm += flat[r * DIM + j] * flat[r * DIM + j];
        }
        for (std::size_t j = 0; j < DIM; ++j) {
            flat[r * DIM + j] /= std::sqrt(norm);
        }
    }
    return flat;
}

// A table of the rows of `vectors` (random unit vectors by default) in a temporary corpus folder.
struct Table {
    Table(std::size_t rows, rag::VectorSearchPolicy policy)
        : Table(random_unit_vectors(rows, 7), random_unit_vectors(QUERIES, 8), std::move(policy)) {}
    Table(std::vector<float> rows_, std::vector<float> queries_, rag::VectorSearchPolicy policy)
        : vectors(std::move(rows_)),
          queries(std::move(queries_)),
          store(dir.path().string(), "docs", DIM, std::move(policy), dir.path() / "key") {
        const std::size_t rows = vectors.size() / DIM;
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

rag::VectorSearchPolicy default_auto() {
    return rag::search_policy::Auto{.exact_below_chunks = 20'000};
}

// A table under Auto with the default threshold, the index built; its build time. 100,000
// random unit rows unless given.
struct IndexedTable {
    IndexedTable() : IndexedTable(std::make_unique<Table>(100'000, default_auto())) {}
    explicit IndexedTable(std::unique_ptr<Table> made) : owned(std::move(made)), table(*owned) {
        const auto started = std::chrono::steady_clock::now();
        if (!table.store.optimize_after_ingest())
            std::abort();
        build_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bare.reset(faiss::read_index(table.store.paths().index.c_str()));
    }
    std::unique_ptr<Table> owned;
    Table& table;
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

// ---- recall@15 of the approximate search, uniform and clustered ------------------------------

// The spread of each component around its centre: about 0.3 of the unit centre's length.
constexpr float CLUSTER_SPREAD = 0.3f / 16.0f;
constexpr std::size_t CLUSTER_CENTRES = 1'000;

IndexedTable& clustered_table() {
    static IndexedTable table(std::make_unique<Table>(
        clustered_unit_vectors(100'000, CLUSTER_CENTRES, CLUSTER_SPREAD, 21, 22),
        clustered_unit_vectors(QUERIES, CLUSTER_CENTRES, CLUSTER_SPREAD, 21, 23), default_auto()));
    return table;
}

// The table row of a chunk id "d{r / 10}::char:{r}".
std::size_t row_of(const std::string& chunk_id) {
    return std::stoul(chunk_id.substr(chunk_id.rfind(':') + 1));
}

// The share of the exact top 15 of every query that `found(q)` (row numbers) holds.
template <class Found>
double recall_at_k(const Table& table, Found found) {
    std::size_t hits = 0;
    for (std::size_t q = 0; q < QUERIES; ++q) {
        auto exact = bench::bare_top_k(table.query(q), table.vectors, DIM, K);
        std::set<std::size_t> truth;
        for (; !exact.empty(); exact.pop()) {
            truth.insert(exact.top().second);
        }
        for (const std::size_t row : found(q)) {
            hits += truth.count(row);
        }
    }
    return double(hits) / double(QUERIES * K);
}

void BM_AutoRecall100k(benchmark::State& state, IndexedTable& (*made)()) {
    IndexedTable& indexed = made();
    const auto mode = indexed.table.store.effective_mode();
    if (!mode || *mode != rag::SearchMode::HighRecallAnn) {
        state.SkipWithError("the index is not complete");
        return;
    }
    double recall = 0;
    for (auto _ : state) {
        recall = recall_at_k(indexed.table, [&](std::size_t q) {
            const std::vector<rag::Hit> hits =
                indexed.table.store.nearest(indexed.table.query(q), K).value();
            std::vector<std::size_t> rows;
            for (const rag::Hit& hit : hits)
                rows.push_back(row_of(hit.chunk_id));
            return rows;
        });
    }
    state.counters["recall_at_15"] = recall;
}

// faiss's own IVF over the rows of a table: a flat quantizer and uncompressed lists, the
// partitions the store's index is built with, trained as long.
struct FaissIvf {
    explicit FaissIvf(const Table& table)
        : ivf(&quantizer, DIM, partitions(table), faiss::METRIC_INNER_PRODUCT) {
        omp_set_num_threads(rag::ann_thread_cap());
        const auto rows = static_cast<faiss::Index::idx_t>(table.vectors.size() / DIM);
        ivf.cp.niter = 50;
        ivf.train(rows, table.vectors.data());
        ivf.add(rows, table.vectors.data());
        ivf.nprobe = rag::ann_search_params(rag::SearchMode::HighRecallAnn).nprobe;
    }
    static std::size_t partitions(const Table& table) {
        return rag::index_build_params(default_auto(), table.vectors.size() / DIM).partitions;
    }
    faiss::IndexFlatIP quantizer{DIM};
    faiss::IndexIVFFlat ivf;
};

// That IVF searched with the probes of the store's search, beside the store's recall.
void BM_FaissIvfRecall100k(benchmark::State& state, IndexedTable& (*made)()) {
    const Table& table = made().table;
    static std::map<const Table*, std::unique_ptr<FaissIvf>> built;
    std::unique_ptr<FaissIvf>& faiss_ivf = built[&table];
    if (!faiss_ivf)
        faiss_ivf = std::make_unique<FaissIvf>(table);
    double recall = 0;
    for (auto _ : state) {
        recall = recall_at_k(table, [&](std::size_t q) {
            std::vector<float> distances(K);
            std::vector<faiss::Index::idx_t> labels(K, -1);
            faiss_ivf->ivf.search(1, table.query(q).data(), K, distances.data(), labels.data());
            std::vector<std::size_t> found;
            for (const faiss::Index::idx_t label : labels)
                if (label >= 0)
                    found.push_back(static_cast<std::size_t>(label));
            return found;
        });
    }
    state.counters["recall_at_15"] = recall;
}

BENCHMARK_CAPTURE(BM_AutoRecall100k, uniform, &indexed_table)->Iterations(1);
BENCHMARK_CAPTURE(BM_AutoRecall100k, clustered, &clustered_table)->Iterations(1);
BENCHMARK_CAPTURE(BM_FaissIvfRecall100k, uniform, &indexed_table)->Iterations(1);
BENCHMARK_CAPTURE(BM_FaissIvfRecall100k, clustered, &clustered_table)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
