// The full-text store beside bare SQLite FTS5 and the reading text beside a bare MeCab parse:
// indexing 10,000 Japanese chunks beside one FTS5 table with the built-in unicode61 tokenizer and
// beside one bare MeCab parse of each chunk with FTS5 inserts of its pre-split surfaces and
// reading,
// a search over 100,000 chunks beside the bare MATCH … ORDER BY bm25 on the same file, and the
// reading text of one chunk beside MeCab parsing it.

#include <benchmark/benchmark.h>
#include <mecab.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mecab/analyser.hpp"
#include "rag/analyzer/reading_text.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/lexical/fts5_tokenizers.hpp"
#include "rag/lexical/fts_query.hpp"
#include "rag/lexical/full_text_store.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace razuvod;

constexpr std::size_t INDEXED_CHUNKS = 10'000;
constexpr std::size_t SEARCHED_CHUNKS = 100'000;
constexpr std::size_t TOP_K = 20;
// The ingest batch the hybrid pipeline writes in one call.
constexpr std::size_t BATCH = 256;

// Meeting-like sentences of about 200 characters from a fixed vocabulary.
std::vector<std::string> japanese_chunks(std::size_t count) {
    static constexpr std::array<const char*, 24> NOUNS = {
        "会議", "予算", "東京", "資料", "担当者", "顧客",   "議事録", "計画",
        "品質", "開発", "営業", "報告", "課題",   "日程",   "契約",   "設計",
        "試験", "結果", "来週", "部長", "大阪",   "新製品", "調査",   "改善"};
    static constexpr std::array<const char*, 8> PARTICLES = {"は", "が", "を", "に",
                                                             "で", "と", "の", "から"};
    static constexpr std::array<const char*, 8> VERBS = {
        "確認しました。", "検討します。",     "共有してください。", "決まりました。",
        "進めています。", "見直す予定です。", "報告されました。",   "話し合いました。"};
    std::mt19937 random(20260101);
    std::vector<std::string> chunks;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        while (text.size() < 600) {
            text += NOUNS[random() % NOUNS.size()];
            text += PARTICLES[random() % PARTICLES.size()];
            text += NOUNS[random() % NOUNS.size()];
            text += PARTICLES[random() % PARTICLES.size()];
            text += VERBS[random() % VERBS.size()];
        }
        chunks.push_back(std::move(text));
    }
    return chunks;
}

std::vector<std::string> numbered(std::string_view prefix, std::size_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(std::string(prefix) + std::to_string(i));
    }
    return ids;
}

void index_in_batches(rag::FullTextStore& store, const std::vector<std::string>& texts,
                      benchmark::State* state) {
    const std::vector<std::string> ids = numbered("doc::char:", texts.size());
    const std::span<const std::string> all_ids(ids);
    const std::span<const std::string> all_texts(texts);
    for (std::size_t start = 0; start < texts.size(); start += BATCH) {
        const std::size_t n = std::min(BATCH, texts.size() - start);
        auto written = store.upsert(all_ids.subspan(start, n), all_texts.subspan(start, n),
                                    all_ids.subspan(start, n));
        if (!written && state != nullptr) {
            state->SkipWithError(written.error().to_string().c_str());
            return;
        }
    }
}

void BM_IndexChunks(benchmark::State& state) {
    const std::vector<std::string> texts = japanese_chunks(INDEXED_CHUNKS);
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        state.ResumeTiming();
        rag::FullTextStore store(dir.path() / "fulltext");
        index_in_batches(store, texts, &state);
    }
}
BENCHMARK(BM_IndexChunks)->Iterations(1)->Unit(benchmark::kMillisecond);

void exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A new "fts.sqlite" in `dir` in write-ahead-log mode, as the store keeps its file.
sqlite3* open_wal_file(const test_support::TempDir& dir) {
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "fts.sqlite").c_str(), &db);
    exec(db, "PRAGMA journal_mode = WAL");
    return db;
}

// MeCab's own model and tagger over the UniDic the analyser loads.
struct BareMecab {
    BareMecab() {
        const std::string folder = mecab::Analyser::unidic_folder().string();
        std::string program = "bench", r = "-r", rc = folder + "/dicrc", d = "-d", dic = folder;
        std::array<char*, 5> argv = {program.data(), r.data(), rc.data(), d.data(), dic.data()};
        model.reset(MeCab::createModel(static_cast<int>(argv.size()), argv.data()));
        tagger.reset(model->createTagger());
    }
    std::unique_ptr<MeCab::Model, void (*)(MeCab::Model*)> model{nullptr, MeCab::deleteModel};
    std::unique_ptr<MeCab::Tagger> tagger;
};

void BM_IndexUnicode61(benchmark::State& state) {
    const std::vector<std::string> texts = japanese_chunks(INDEXED_CHUNKS);
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        state.ResumeTiming();
        sqlite3* db = open_wal_file(dir);
        exec(db, "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='unicode61')");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(text) VALUES(?1)", -1, &insert, nullptr);
        for (std::size_t start = 0; start < texts.size(); start += BATCH) {
            exec(db, "BEGIN");
            for (std::size_t i = start; i < std::min(start + BATCH, texts.size()); ++i) {
                sqlite3_bind_text(insert, 1, texts[i].data(), static_cast<int>(texts[i].size()),
                                  SQLITE_STATIC);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            exec(db, "COMMIT");
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_IndexUnicode61)->Iterations(1)->Unit(benchmark::kMillisecond);

// Column 11 of a UniDic feature line (the pronunciation of the base form), or "" when the line
// has fewer columns; commas inside double quotes do not count.
std::string_view base_pronunciation(const char* feature) {
    std::size_t column = 0;
    bool quoted = false;
    const char* start = feature;
    for (const char* p = feature; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ',' && !quoted) {
            if (column == 11) {
                return {start, static_cast<std::size_t>(p - start)};
            }
            ++column;
            start = p + 1;
        }
    }
    return column == 11 ? std::string_view(start) : std::string_view();
}

// The like-for-like reference of the store's indexing: each chunk parsed once by bare MeCab, in
// one lattice kept for all chunks, giving both fields the store writes: its surfaces, joined by
// spaces, and its reading text (each morpheme's base-form pronunciation, its surface when the
// dictionary gives none, joined by spaces; every word of these chunks has its pronunciation in
// katakana already, so the store's normalisation changes none). The chunk's row goes into a
// `chunks` table as the store's, the surfaces into an FTS5 table over that table as external
// content, the reading into an FTS5 table keeping its text, both with the built-in ascii tokenizer
// split at spaces (which keeps "。" as a word where the store's reading tokenizer drops it), in
// the store's batches, each one transaction over statements prepared once.
void BM_IndexBareMecabPreSplit(benchmark::State& state) {
    const std::vector<std::string> texts = japanese_chunks(INDEXED_CHUNKS);
    const std::vector<std::string> ids = numbered("doc::char:", texts.size());
    const BareMecab mecab;
    std::unique_ptr<MeCab::Lattice> lattice(mecab.model->createLattice());
    for (auto _ : state) {
        state.PauseTiming();
        test_support::TempDir dir;
        state.ResumeTiming();
        sqlite3* db = open_wal_file(dir);
        exec(db,
             "CREATE TABLE chunks(row_id INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, "
             "doc_id TEXT NOT NULL, text TEXT NOT NULL)");
        exec(db,
             "CREATE VIRTUAL TABLE surface USING fts5(text, content='chunks', "
             "content_rowid='row_id', tokenize=\"ascii separators ' '\")");
        exec(db,
             "CREATE VIRTUAL TABLE yomi USING fts5(text_yomi, tokenize=\"ascii separators ' '\")");
        sqlite3_stmt* row = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO chunks(id, doc_id, text) VALUES(?1, ?1, ?2)", -1, &row,
                           nullptr);
        sqlite3_stmt* surface = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO surface(rowid, text) VALUES(?1, ?2)", -1, &surface,
                           nullptr);
        sqlite3_stmt* yomi = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO yomi(rowid, text_yomi) VALUES(?1, ?2)", -1, &yomi,
                           nullptr);
        std::string tokens;
        std::string reading;
        for (std::size_t start = 0; start < texts.size(); start += BATCH) {
            exec(db, "BEGIN IMMEDIATE");
            for (std::size_t i = start; i < std::min(start + BATCH, texts.size()); ++i) {
                lattice->set_sentence(texts[i].data(), texts[i].size());
                mecab.tagger->parse(lattice.get());
                tokens.clear();
                reading.clear();
                for (const MeCab::Node* node = lattice->bos_node(); node != nullptr;
                     node = node->next) {
                    if (node->length == 0) {
                        continue;
                    }
                    const std::string_view written(node->surface, node->length);
                    const std::string_view pronunciation = base_pronunciation(node->feature);
                    tokens.append(written);
                    tokens += ' ';
                    reading.append(pronunciation.empty() || pronunciation == "*" ? written
                                                                                 : pronunciation);
                    reading += ' ';
                }
                if (!reading.empty()) {
                    reading.pop_back();
                }
                sqlite3_bind_text(row, 1, ids[i].data(), static_cast<int>(ids[i].size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(row, 2, texts[i].data(), static_cast<int>(texts[i].size()),
                                  SQLITE_STATIC);
                sqlite3_step(row);
                sqlite3_reset(row);
                const sqlite3_int64 row_id = sqlite3_last_insert_rowid(db);
                sqlite3_bind_int64(surface, 1, row_id);
                sqlite3_bind_text(surface, 2, tokens.data(), static_cast<int>(tokens.size()),
                                  SQLITE_STATIC);
                sqlite3_step(surface);
                sqlite3_reset(surface);
                sqlite3_bind_int64(yomi, 1, row_id);
                sqlite3_bind_text(yomi, 2, reading.data(), static_cast<int>(reading.size()),
                                  SQLITE_STATIC);
                sqlite3_step(yomi);
                sqlite3_reset(yomi);
            }
            exec(db, "COMMIT");
        }
        sqlite3_finalize(yomi);
        sqlite3_finalize(surface);
        sqlite3_finalize(row);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_IndexBareMecabPreSplit)->Iterations(1)->Unit(benchmark::kMillisecond);

// 100,000 chunks, indexed once for both search benchmarks.
struct SearchedIndex {
    test_support::TempDir dir;
    std::unique_ptr<rag::FullTextStore> store;

    SearchedIndex() : store(std::make_unique<rag::FullTextStore>(dir.path() / "fulltext")) {
        index_in_batches(*store, japanese_chunks(SEARCHED_CHUNKS), nullptr);
    }
};

SearchedIndex& searched_index() {
    static SearchedIndex index;
    return index;
}

constexpr std::array<const char*, 4> QUERIES = {"予算 会議", "東京の顧客", "新製品", "品質改善"};

void BM_Search(benchmark::State& state) {
    SearchedIndex& index = searched_index();
    std::size_t i = 0;
    for (auto _ : state) {
        auto hits = index.store->search(QUERIES[i++ % QUERIES.size()], TOP_K);
        if (!hits) {
            state.SkipWithError(hits.error().to_string().c_str());
            return;
        }
        benchmark::DoNotOptimize(hits->size());
    }
}
BENCHMARK(BM_Search)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same query on one open connection, with the tokenizers our store registers.
void BM_BareMatch(benchmark::State& state) {
    SearchedIndex& index = searched_index();
    // A search through the store opened the connection once already; the bare side opens its
    // own once, outside the timing, and registers the same tokenizers.
    auto analyser = rag::open_unidic_analyser().value();
    sqlite3* db = nullptr;
    sqlite3_open((index.dir.path() / "fulltext" / rag::FullTextStore::FILE_NAME).c_str(), &db);
    if (auto registered = rag::register_fts5_tokenizers(db, analyser); !registered) {
        state.SkipWithError(registered.error().to_string().c_str());
        return;
    }
    sqlite3_stmt* search = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT c.id, c.doc_id, c.text, -bm25(fts_surface) FROM fts_surface "
                       "JOIN chunks c ON c.row_id = fts_surface.rowid WHERE fts_surface MATCH ?1 "
                       "ORDER BY bm25(fts_surface) LIMIT ?2",
                       -1, &search, nullptr);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string query = rag::escape_user_query(QUERIES[i++ % QUERIES.size()]);
        sqlite3_bind_text(search, 1, query.data(), static_cast<int>(query.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(search, 2, TOP_K);
        std::size_t rows = 0;
        while (sqlite3_step(search) == SQLITE_ROW) {
            ++rows;
        }
        sqlite3_reset(search);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(search);
    sqlite3_close(db);
}
BENCHMARK(BM_BareMatch)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReadingText(benchmark::State& state) {
    auto analyser = rag::open_unidic_analyser().value();
    const std::string text = japanese_chunks(1).front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rag::reading_text(*analyser, text));
    }
}
BENCHMARK(BM_ReadingText)->Unit(benchmark::kMicrosecond);

// One lattice for every parse, as the analyser reuses its idle lattices.
void BM_BareMecabParse(benchmark::State& state) {
    const BareMecab mecab;
    const std::string text = japanese_chunks(1).front();
    const std::unique_ptr<MeCab::Lattice> lattice(mecab.model->createLattice());
    for (auto _ : state) {
        lattice->set_sentence(text.data(), text.size());
        mecab.tagger->parse(lattice.get());
        std::size_t nodes = 0;
        for (const MeCab::Node* node = lattice->bos_node(); node != nullptr; node = node->next) {
            nodes += node->feature != nullptr ? 1 : 0;
        }
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_BareMecabParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
