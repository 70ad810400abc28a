// The hybrid retrieval pipeline beside the searches it is made of, over 100,000 chunks of
// generated Japanese meeting text ingested through the pipeline built from a corpus
// configuration (MockEmbedder vectors of 256 floats; fts.sqlite, the "docs" table and its
// complete faiss index): `retrieve` (SurfaceOnly, MMR 0.7, the pass-through reranker, no
// snippets) under Auto and under Exact, beside the bare FTS5 query (MATCH … ORDER BY bm25) on the
// same fts.sqlite, the bare faiss search of the same index with the same nprobe and efSearch,
// both of these one after the other, and a bare exact scan of the same vectors in memory. One
// iteration runs every query once and takes a per-query percentile (p50 or p95) as its time. The
// hybrid p50 is also split into its steps, called as the pipeline calls them, and snippets and an
// ONNX reranker are measured on top of it. The processor time of the whole process over a run of
// retrieves is set beside its wall time. A chat question's whole retrieval (the query embedded,
// the hybrid search, the hits reranked) runs with the built-in settings over random networks of
// the built-in models' architecture, in the fixed-shape form and in the published open-shaped
// form.

#include <benchmark/benchmark.h>
#include <faiss/IndexHNSW.h>
#include <faiss/IndexIVF.h>
#include <faiss/index_io.h>
#include <omp.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bare_vector_scan.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/built_in/built_in_models.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/embedding/mock_embedder.hpp"
#include "rag/embedding/onnx_embedder.hpp"
#include "rag/lexical/fts5_tokenizers.hpp"
#include "rag/lexical/fts_query.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "rag/pipeline/hybrid_rag_pipeline.hpp"
#include "rag/reranker/mock_reranker.hpp"
#include "rag/reranker/onnx_reranker.hpp"
#include "rag/store/ann_index.hpp"
#include "rag/store/persistent_vector_store.hpp"
#include "test_paths.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace razuvod;
using Hybrid = rag::HybridRagPipeline<rag::PersistentVectorStore, rag::FullTextStore>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNKS = 100'000;
constexpr std::int32_t DIM = 256;
// The preferred batch of the mock embedder, so the ingest embeds 256 chunks at a time.
constexpr std::size_t MOCK_VOCAB = 256;
constexpr std::size_t QUERIES_PER_KIND = 20;
const std::filesystem::path FIXTURES = RAZUVOD_FIXTURES_DIR;

// ---- the corpus ---------------------------------------------------------------------------

constexpr std::array<const char*, 24> NOUNS = {
    "会議", "予算", "東京", "資料", "担当者", "顧客",   "議事録", "計画",
    "品質", "開発", "営業", "報告", "課題",   "日程",   "契約",   "設計",
    "試験", "結果", "来週", "部長", "大阪",   "新製品", "調査",   "改善"};
constexpr std::array<const char*, 8> PARTICLES = {"は", "が", "を", "に", "で", "と", "の", "から"};
constexpr std::array<const char*, 8> VERBS = {
    "確認しました。", "検討します。",     "共有してください。", "決まりました。",
    "進めています。", "見直す予定です。", "報告されました。",   "話し合いました。"};

// 2,000 katakana names of three sounds: the rare words of the corpus, each in about 500 chunks,
// beside the common nouns, each in about half of all chunks.
std::vector<std::string> katakana_names(std::mt19937& random) {
    static constexpr std::array<const char*, 20> SOUNDS = {"ア", "イ", "カ", "キ", "サ", "シ", "タ",
                                                           "ト", "ナ", "ノ", "ハ", "ミ", "マ", "ラ",
                                                           "ロ", "ケ", "ス", "ヨ", "ワ", "リ"};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 20 * 20 * 20 && names.size() < 2'000; i += 3) {
        names.push_back(std::string(SOUNDS[i % 20]) + SOUNDS[i / 20 % 20] + SOUNDS[i / 400]);
    }
    std::ranges::shuffle(names, random);
    return names;
}

// Meeting-like sentences ("{name}さんは{noun}{particle}{noun}{particle}{verb}") to about 200
// characters a chunk, so each document is one chunk of the default chunker.
std::vector<rag::Document> meeting_documents() {
    std::mt19937 random(20260103);
    const std::vector<std::string> names = katakana_names(random);
    std::vector<rag::Document> documents(CHUNKS);
    for (std::size_t i = 0; i < CHUNKS; ++i) {
        std::string& text = documents[i].text;
        while (text.size() < 600) {
            text += names[random() % names.size()];
            text += "さんは";
            text += NOUNS[random() % NOUNS.size()];
            text += PARTICLES[random() % PARTICLES.size()];
            text += NOUNS[random() % NOUNS.size()];
            text += PARTICLES[random() % PARTICLES.size()];
            text += VERBS[random() % VERBS.size()];
        }
        documents[i].id = "minutes-" + std::to_string(i);
    }
    return documents;
}

// Queries drawn from the corpus, the three kinds in turn: a whole sentence of a chunk (one
// phrase), a name and a noun of that sentence separated by a space, and one common noun.
std::vector<std::string> corpus_queries(const std::vector<rag::Document>& documents) {
    std::mt19937 random(77);
    std::vector<std::string> queries;
    for (std::size_t i = 0; i < QUERIES_PER_KIND; ++i) {
        const std::string& text = documents[random() % documents.size()].text;
        const std::string sentence = text.substr(0, text.find("。") + std::strlen("。"));
        const std::size_t name_end = sentence.find("さんは");
        const std::size_t noun_start = name_end + std::strlen("さんは");
        const std::string noun = *std::ranges::find_if(NOUNS, [&](const char* n) {
            return sentence.compare(noun_start, std::strlen(n), n) == 0;
        });
        queries.push_back(sentence);
        queries.push_back(sentence.substr(0, name_end) + " " + noun);
        queries.push_back(NOUNS[random() % NOUNS.size()]);
    }
    return queries;
}

// The default configuration with every store in `dir`, the mock embedder and a persistent
// vector store under Auto.
rag::RagConfig corpus_config(const std::filesystem::path& dir) {
    rag::RagConfig config = rag::RagConfig::defaults();
    config.embedder = rag::embedder::Mock{.dim = DIM, .vocab = MOCK_VOCAB};
    config.vector_store = rag::vector_store::Persistent{
        .uri = (dir / "vectors").string(),
        .table = "docs",
        .dim = DIM,
        .vector_search_policy = rag::VectorSearchPolicyConfig{
            rag::search_policy::Auto{.exact_below_chunks = rag::DEFAULT_EXACT_BELOW_CHUNKS}}};
    config.lexical_store = rag::lexical_store::FullText{
        .index_dir = (dir / "fulltext").string(), .lexical_mode = rag::LexicalMode::SurfaceOnly};
    config.metadata_store = rag::metadata_store::Sqlite{.path = (dir / "metadata.sqlite").string()};
    config.reranker = std::nullopt;
    return config;
}

// The hybrid pipeline of that configuration without snippets, over a vector store of `policy`.
std::unique_ptr<Hybrid> hybrid_without_snippets(const rag::RagConfig& config,
                                                const std::filesystem::path& dir,
                                                rag::VectorSearchPolicy policy) {
    return std::make_unique<Hybrid>(Hybrid::Parts{
        .vectors = std::make_unique<rag::PersistentVectorStore>((dir / "vectors").string(), "docs",
                                                                DIM, policy, dir / "key"),
        .lexical = std::make_unique<rag::FullTextStore>(dir / "fulltext"),
        .metadata = rag::SqliteItemMetadataStore(dir / "metadata.sqlite"),
        .embedder = std::make_unique<rag::MockEmbedder>(DIM, MOCK_VOCAB),
        .reranker = std::make_unique<rag::MockReranker>(),
        .chunker = config.chunker,
        .mmr_lambda = config.mmr_lambda,
        .mmr_candidate_multiplier = config.mmr_candidate_multiplier,
        .rrf_k = static_cast<std::size_t>(*config.rrf_k),
    });
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every vector of the table, back to back in rowid order.
std::vector<float> table_vectors(const std::filesystem::path& table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(table.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT vector FROM docs ORDER BY rowid", -1, &rows, nullptr);
    std::vector<float> vectors;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        if (sqlite3_column_bytes(rows, 0) != DIM * static_cast<int>(sizeof(float)))
            std::abort();
        vectors.resize(vectors.size() + DIM);
        std::memcpy(vectors.data() + vectors.size() - DIM, sqlite3_column_blob(rows, 0),
                    DIM * sizeof(float));
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return vectors;
}

// The corpus, ingested once for every benchmark, and what the bare sides need of it.
struct Corpus {
    test_support::TempDir dir;
    rag::RagConfig config = corpus_config(dir.path());
    std::vector<std::string> queries;
    std::vector<std::vector<float>> query_vectors;
    std::unique_ptr<rag::RagRetriever> built;
    double ingest_seconds = 0;
    std::unique_ptr<Hybrid> automatic;
    std::unique_ptr<Hybrid> exact;
    std::vector<float> vectors;
    std::unique_ptr<faiss::Index> bare_index;
    rag::AnnSearchParams ann_params;

    Corpus() {
        std::vector<rag::Document> documents = meeting_documents();
        queries = corpus_queries(documents);
        built = rag::RagConfig::build(config, dir.path() / "key").value();
        const auto started = Clock::now();
        if (!built->ingest(std::move(documents)))
            std::abort();
        ingest_seconds = seconds_since(started);

        automatic = hybrid_without_snippets(
            config, dir.path(),
            rag::search_policy::Auto{.exact_below_chunks = rag::DEFAULT_EXACT_BELOW_CHUNKS});
        exact = hybrid_without_snippets(config, dir.path(), rag::search_policy::Exact{});
        const auto mode = automatic->vector_store().effective_mode();
        if (!mode || *mode == rag::SearchMode::Exact)
            std::abort();  // the index must be complete
        ann_params = rag::ann_search_params(*mode);
        rag::MockEmbedder embedder(DIM, MOCK_VOCAB);
        for (const std::string& query : queries) {
            const std::string_view text = query;
            query_vectors.push_back(embedder.embed(std::span(&text, 1)).value().front());
        }
        vectors = table_vectors(automatic->vector_store().paths().table);
        bare_index.reset(faiss::read_index(automatic->vector_store().paths().index.c_str()));
    }
};

bool store_ranks_as_fts5(Corpus& corpus);

Corpus& corpus() {
    static Corpus made;
    static const bool checked = store_ranks_as_fts5(made);
    if (!checked)
        std::abort();
    return made;
}

std::filesystem::path fts_file(const Corpus& c) {
    return c.dir.path() / "fulltext" / rag::FullTextStore::FILE_NAME;
}

// The store's full-text search ranks as FTS5's bm25() does: for every query at three limits, the
// same chunks in the same order with the same scores as one query joining FTS5's ranking to
// `chunks`. Checked once, before anything is measured.
bool store_ranks_as_fts5(Corpus& c) {
    const auto analyser = rag::open_unidic_analyser().value();
    sqlite3* db = nullptr;
    sqlite3_open_v2(fts_file(c).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (!rag::register_fts5_tokenizers(db, analyser))
        std::abort();
    sqlite3_stmt* ranked = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT c.id, -bm25(fts_surface) FROM fts_surface JOIN chunks c ON "
                       "c.row_id = fts_surface.rowid WHERE fts_surface MATCH ?1 "
                       "ORDER BY bm25(fts_surface) LIMIT ?2",
                       -1, &ranked, nullptr);
    bool same = true;
    for (const std::string& text : c.queries) {
        const std::string query = rag::escape_user_query(text);
        for (const std::size_t limit : {15, 50, 200}) {
            sqlite3_bind_text(ranked, 1, query.data(), static_cast<int>(query.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(ranked, 2, static_cast<sqlite3_int64>(limit));
            std::vector<std::pair<std::string, float>> expected;
            while (sqlite3_step(ranked) == SQLITE_ROW) {
                expected.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(ranked, 0)),
                                      static_cast<float>(sqlite3_column_double(ranked, 1)));
            }
            sqlite3_reset(ranked);
            const auto hits = c.automatic->lexical_store().search(text, limit).value();
            same = same && !expected.empty() &&
                   std::ranges::equal(hits, expected, [](const rag::Hit& hit, const auto& row) {
                       return hit.chunk_id == row.first && hit.score == row.second;
                   });
        }
    }
    sqlite3_finalize(ranked);
    sqlite3_close(db);
    return same;
}

// ---- per-query percentiles ----------------------------------------------------------------

// The nearest-rank percentile `p` of the values.
double percentile(std::vector<double> values, int p) {
    std::ranges::sort(values);
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

// Each iteration runs every query once through `seconds_of` (the seconds query q took) and
// takes the per-query percentile `p` as its time.
template <class SecondsOf>
void per_query_percentile(benchmark::State& state, int p, SecondsOf seconds_of) {
    const std::size_t count = corpus().queries.size();
    std::vector<double> seconds(count);
    for (auto _ : state) {
        for (std::size_t q = 0; q < count; ++q) {
            seconds[q] = seconds_of(q);
        }
        state.SetIterationTime(percentile(seconds, p));
    }
}

// The seconds of one retrieve; a failed or empty one ends the benchmark.
double timed_retrieve(rag::RagRetriever& pipeline, const std::string& query) {
    const auto start = Clock::now();
    auto hits = pipeline.retrieve(query, corpus().config.top_k);
    const double seconds = seconds_since(start);
    if (!hits || hits->empty())
        std::abort();
    return seconds;
}

// ---- the bare sides -----------------------------------------------------------------------

// FTS5's own ranking of the written form, the best rows' ids and scores, on one open
// connection with the tokenizers the store registers.
class BareFts5 {
  public:
    BareFts5() : analyser_(rag::open_unidic_analyser().value()) {
        sqlite3_open_v2(fts_file(corpus()).c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        if (!rag::register_fts5_tokenizers(db_, analyser_))
            std::abort();
        sqlite3_prepare_v2(db_,
                           "SELECT rowid, -bm25(fts_surface) FROM fts_surface WHERE "
                           "fts_surface MATCH ?1 ORDER BY bm25(fts_surface) LIMIT ?2",
                           -1, &search_, nullptr);
    }
    ~BareFts5() {
        sqlite3_finalize(search_);
        sqlite3_close(db_);
    }
    BareFts5(const BareFts5&) = delete;
    BareFts5& operator=(const BareFts5&) = delete;

    std::size_t rows(const std::string& text, std::size_t limit) {
        const std::string query = rag::escape_user_query(text);
        sqlite3_bind_text(search_, 1, query.data(), static_cast<int>(query.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(search_, 2, static_cast<sqlite3_int64>(limit));
        std::size_t found = 0;
        while (sqlite3_step(search_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_double(search_, 1));
            ++found;
        }
        sqlite3_reset(search_);
        return found;
    }

  private:
    std::shared_ptr<const mecab::Analyser> analyser_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* search_ = nullptr;
};

// faiss's search of the pipeline's index file with the parameters the store searches with.
class BareFaiss {
  public:
    BareFaiss() {
        omp_set_num_threads(rag::ann_thread_cap());
        hnsw_.efSearch = static_cast<int>(corpus().ann_params.ef_search);
        ivf_.nprobe = corpus().ann_params.nprobe;
        ivf_.quantizer_params = &hnsw_;
    }
    void search(std::span<const float> query, std::size_t k) {
        distances_.resize(k);
        labels_.resize(k);
        corpus().bare_index->search(1, query.data(), static_cast<faiss::Index::idx_t>(k),
                                    distances_.data(), labels_.data(), &ivf_);
        benchmark::DoNotOptimize(labels_.data());
    }

  private:
    faiss::SearchParametersHNSW hnsw_;
    faiss::SearchParametersIVF ivf_;
    std::vector<float> distances_;
    std::vector<faiss::Index::idx_t> labels_;
};

// The candidates each search of a hybrid retrieve asks for.
std::size_t candidates() {
    const rag::RagConfig& config = corpus().config;
    return config.top_k * *config.mmr_candidate_multiplier;
}

// ---- benchmarks ---------------------------------------------------------------------------

void BM_HybridAuto(benchmark::State& state, int p) {
    Corpus& c = corpus();
    per_query_percentile(state, p,
                         [&](std::size_t q) { return timed_retrieve(*c.automatic, c.queries[q]); });
    state.counters["ingest_s"] = c.ingest_seconds;
}

void BM_HybridExact(benchmark::State& state, int p) {
    Corpus& c = corpus();
    per_query_percentile(state, p,
                         [&](std::size_t q) { return timed_retrieve(*c.exact, c.queries[q]); });
}

void BM_BareFts5(benchmark::State& state, int p) {
    Corpus& c = corpus();
    BareFts5 fts;
    per_query_percentile(state, p, [&](std::size_t q) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(fts.rows(c.queries[q], candidates()));
        return seconds_since(start);
    });
}

void BM_BareFaiss(benchmark::State& state, int p) {
    Corpus& c = corpus();
    BareFaiss faiss;
    per_query_percentile(state, p, [&](std::size_t q) {
        const auto start = Clock::now();
        faiss.search(c.query_vectors[q], candidates());
        return seconds_since(start);
    });
}

void BM_BareFts5ThenFaiss(benchmark::State& state, int p) {
    Corpus& c = corpus();
    BareFts5 fts;
    BareFaiss faiss;
    per_query_percentile(state, p, [&](std::size_t q) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(fts.rows(c.queries[q], candidates()));
        faiss.search(c.query_vectors[q], candidates());
        return seconds_since(start);
    });
}

void BM_BareScanInMemory(benchmark::State& state, int p) {
    Corpus& c = corpus();
    per_query_percentile(state, p, [&](std::size_t q) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            bench::bare_top_k(c.query_vectors[q], c.vectors, DIM, candidates()));
        return seconds_since(start);
    });
}

// The processor time of every thread of the process so far.
double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Every query retrieved under Auto, one after the other: the processor time of the whole process
// or the wall time they took. Threads left busy after a search (spinning for work that never
// comes) add processor time without adding wall time.
void BM_HybridAutoClock(benchmark::State& state, bool processor) {
    Corpus& c = corpus();
    for (auto _ : state) {
        const auto wall = Clock::now();
        const double cpu = process_seconds();
        for (const std::string& query : c.queries) {
            timed_retrieve(*c.automatic, query);
        }
        state.SetIterationTime(processor ? process_seconds() - cpu : seconds_since(wall));
    }
}

// The steps of a hybrid retrieve, in the order the pipeline runs them.
enum Step : std::size_t {
    Embedding,
    VectorSearch,
    FullTextSearch,
    MetadataResolution,
    VectorFetchForMmr,
    Fusion,
    STEPS
};

// A retrieve by the Auto pipeline's own components, each step timed; the hits must be those
// of `retrieve`.
std::array<double, STEPS> stepped_retrieve(const std::string& query) {
    Hybrid& pipeline = *corpus().automatic;
    const Hybrid::Parts& parts = pipeline.parts();
    const std::size_t top_k = corpus().config.top_k;
    std::array<double, STEPS> seconds{};
    auto start = Clock::now();
    const auto lap = [&](Step step) {
        const auto now = Clock::now();
        seconds[step] = std::chrono::duration<double>(now - start).count();
        start = now;
    };
    const std::vector<float> vector = rag::query_vector(*parts.embedder, query, top_k)->value();
    lap(Embedding);
    std::vector<rag::Hit> vector_hits =
        pipeline.vector_store().nearest(vector, candidates()).value();
    lap(VectorSearch);
    std::vector<rag::Hit> surface_hits =
        pipeline.lexical_store().search(query, candidates()).value();
    lap(FullTextSearch);
    if (!rag::resolve_hits_from_metadata(pipeline.metadata_store(), vector_hits) ||
        !rag::resolve_hits_from_metadata(pipeline.metadata_store(), surface_hits))
        std::abort();
    lap(MetadataResolution);
    if (!rag::attach_vectors(pipeline.vector_store(), surface_hits))
        std::abort();
    lap(VectorFetchForMmr);
    const rag::NamedHitList lists[] = {{"vector", vector_hits}, {"bm25_surface", surface_hits}};
    const std::vector<rag::Hit> fused = rag::rrf_fuse_named(lists, parts.rrf_k, candidates());
    const std::vector<rag::Hit> hits =
        rag::mmr_select(parts.reranker->rerank(query, fused).value(), top_k, *parts.mmr_lambda);
    lap(Fusion);

    static const bool checked = [&] {
        const auto retrieved = pipeline.retrieve(query, top_k).value();
        return std::ranges::equal(retrieved, hits, {}, &rag::Hit::chunk_id, &rag::Hit::chunk_id);
    }();
    if (!checked)
        std::abort();
    return seconds;
}

void BM_HybridAutoStep(benchmark::State& state, Step step) {
    Corpus& c = corpus();
    per_query_percentile(state, 50,
                         [&](std::size_t q) { return stepped_retrieve(c.queries[q])[step]; });
}

// The pipeline of the corpus configuration as built: snippets on.
void BM_HybridAutoWithSnippets(benchmark::State& state) {
    Corpus& c = corpus();
    per_query_percentile(state, 50,
                         [&](std::size_t q) { return timed_retrieve(*c.built, c.queries[q]); });
}

// The built pipeline with an ONNX reranker: the fixture graph scoring a pair by its ids' sum,
// at the built-in framing of 16 rows of up to 512 tokens.
void BM_HybridAutoWithOnnxReranker(benchmark::State& state) {
    Corpus& c = corpus();
    rag::RagConfig config = c.config;
    config.reranker =
        rag::reranker::Onnx{.onnx_path = (FIXTURES / "rag_scores.onnx").string(),
                            .sp_model_path = (FIXTURES / "sentencepiece_unigram.model").string(),
                            .max_len = 512,
                            .pad_id = 7,
                            .bos_id = 1,
                            .eos_id = 2,
                            .dim = DIM,
                            .batch = 16};
    auto built = rag::RagConfig::build(config, c.dir.path() / "key");
    if (!built) {
        state.SkipWithError(built.error().to_string().c_str());
        return;
    }
    per_query_percentile(state, 50,
                         [&](std::size_t q) { return timed_retrieve(**built, c.queries[q]); });
}

// One pass over the queries a repetition: the repetitions give the spread.
#define PER_QUERY(name)                  \
    BENCHMARK_CAPTURE(name, p50, 50)     \
        ->Iterations(1)                  \
        ->UseManualTime()                \
        ->Unit(benchmark::kMicrosecond); \
    BENCHMARK_CAPTURE(name, p95, 95)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond)

PER_QUERY(BM_HybridAuto);
PER_QUERY(BM_HybridExact);
PER_QUERY(BM_BareFts5);
PER_QUERY(BM_BareFaiss);
PER_QUERY(BM_BareFts5ThenFaiss);
PER_QUERY(BM_BareScanInMemory);

BENCHMARK_CAPTURE(BM_HybridAutoClock, cpu, true)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridAutoClock, wall, false)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#define STEP(name)                                   \
    BENCHMARK_CAPTURE(BM_HybridAutoStep, name, name) \
        ->Iterations(1)                              \
        ->UseManualTime()                            \
        ->Unit(benchmark::kMicrosecond)

STEP(Embedding);
STEP(VectorSearch);
STEP(FullTextSearch);
STEP(MetadataResolution);
STEP(VectorFetchForMmr);
STEP(Fusion);

BENCHMARK(BM_HybridAutoWithSnippets)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HybridAutoWithOnnxReranker)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- a chat question's retrieval with networks of the built-in architecture --------------

// Forwards to an embedder or reranker and keeps the seconds of its last call.
class TimedEmbedder final : public rag::Embedder {
  public:
    explicit TimedEmbedder(rag::OnnxEmbedder inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    razuvod::Result<std::vector<std::vector<float>>> embed(
        std::span<const std::string_view> texts) override {
        const auto start = Clock::now();
        auto vectors = inner_.embed(texts);
        seconds_ = seconds_since(start);
        return vectors;
    }
    std::size_t dim() const override { return inner_.dim(); }
    std::optional<std::size_t> preferred_batch() const override { return inner_.preferred_batch(); }

  private:
    rag::OnnxEmbedder inner_;
    double& seconds_;
};

class TimedReranker final : public rag::Reranker {
  public:
    explicit TimedReranker(rag::OnnxReranker inner, double& seconds)
        : inner_(std::move(inner)), seconds_(seconds) {}
    razuvod::Result<std::vector<rag::Hit>> rerank(std::string_view query,
                                                  std::span<const rag::Hit> hits) override {
        const auto start = Clock::now();
        auto reranked = inner_.rerank(query, hits);
        seconds_ = seconds_since(start);
        return reranked;
    }

  private:
    rag::OnnxReranker inner_;
    double& seconds_;
};

// A whole question takes seconds at the fixed framing: the first 12 queries, four of each kind.
constexpr std::size_t QUESTION_QUERIES = 12;

// The corpus's stores under Auto with the built-in settings' embedder and reranker over the
// networks of the form `form` ("fixed" or "dynamic"), timing both.
std::unique_ptr<Hybrid> hybrid_with_models(const std::string& form, double& embed_seconds,
                                           double& rerank_seconds) {
    const std::string models = RZ_RAG_BENCH_MODELS_DIR "/rag_bench_" + form;
    const std::filesystem::path tokenizer = FIXTURES / "sentencepiece_unigram.model";
    const std::filesystem::path& dir = corpus().dir.path();
    const rag::RagConfig& config = corpus().config;
    return std::make_unique<Hybrid>(Hybrid::Parts{
        .vectors = std::make_unique<rag::PersistentVectorStore>(
            (dir / "vectors").string(), "docs", DIM,
            rag::search_policy::Auto{.exact_below_chunks = rag::DEFAULT_EXACT_BELOW_CHUNKS},
            dir / "key"),
        .lexical = std::make_unique<rag::FullTextStore>(dir / "fulltext"),
        .metadata = rag::SqliteItemMetadataStore(dir / "metadata.sqlite"),
        .embedder = std::make_unique<TimedEmbedder>(
            rag::OnnxEmbedder::create(models + "_embedder.onnx", tokenizer,
                                      rag::BUILT_IN_EMBEDDER_SETTINGS)
                .value(),
            embed_seconds),
        .reranker = std::make_unique<TimedReranker>(
            rag::OnnxReranker::create(models + "_reranker.onnx", tokenizer,
                                      rag::BUILT_IN_RERANKER_SETTINGS,
                                      rag::BUILT_IN_RERANKER_MODEL_SEQ)
                .value(),
            rerank_seconds),
        .chunker = config.chunker,
        .mmr_lambda = config.mmr_lambda,
        .mmr_candidate_multiplier = config.mmr_candidate_multiplier,
        .rrf_k = static_cast<std::size_t>(*config.rrf_k),
    });
}

// The p50 of a question's retrieval; the counters give the p50 of its embedding and of its
// reranking.
void BM_QuestionRetrieval(benchmark::State& state, const char* form) {
    Corpus& c = corpus();
    double embed_seconds = 0;
    double rerank_seconds = 0;
    const auto pipeline = hybrid_with_models(form, embed_seconds, rerank_seconds);
    std::vector<double> total(QUESTION_QUERIES), embedding(QUESTION_QUERIES),
        reranking(QUESTION_QUERIES);
    for (auto _ : state) {
        for (std::size_t q = 0; q < QUESTION_QUERIES; ++q) {
            total[q] = timed_retrieve(*pipeline, c.queries[q]);
            embedding[q] = embed_seconds;
            reranking[q] = rerank_seconds;
        }
        state.SetIterationTime(percentile(total, 50));
    }
    state.counters["embed_ms_p50"] = 1e3 * percentile(embedding, 50);
    state.counters["rerank_ms_p50"] = 1e3 * percentile(reranking, 50);
}

BENCHMARK_CAPTURE(BM_QuestionRetrieval, fixed, "fixed")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuestionRetrieval, open, "dynamic")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
