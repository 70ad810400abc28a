#include "rag/lexical/full_text_store.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "mecab/analyser.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/lexical/bm25_ranking.hpp"
#include "rag/lexical/fts5_tokenizers.hpp"
#include "rag/lexical/fts_query.hpp"
#include "rag/lexical/transient_lock.hpp"
#include "rag/store/lexical_store.hpp"
#include "rag/store/memory_budget.hpp"
#include "rag/types/document_references.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/transaction.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {

static_assert(LexicalStoreSetup<FullTextStore> && LexicalStoreWrite<FullTextStore> &&
              LexicalStoreRead<FullTextStore>);

namespace {

namespace fs = std::filesystem;

// `row_id` is the rowid both FTS5 tables are keyed by; declaring it keeps it stable across a
// VACUUM. fts_surface reads its text from `chunks`; fts_yomi keeps its own. A store of another
// process making the same file at the same time finds the tables there.
constexpr std::string_view SCHEMA = R"sql(
PRAGMA journal_mode = WAL;
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS chunks(row_id INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, doc_id TEXT NOT NULL,
                    text TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chunks_doc_id ON chunks(doc_id);
CREATE VIRTUAL TABLE IF NOT EXISTS fts_surface USING fts5(text, content='chunks', content_rowid='row_id',
                                            tokenize='razuvod_japanese');
CREATE VIRTUAL TABLE IF NOT EXISTS fts_yomi USING fts5(text_yomi, tokenize='razuvod_default');
COMMIT;
)sql";

// The best rows of one FTS5 table, best first (Bm25Ranking). Ranked alone, so that only the
// rows kept are looked up in `chunks`: joined before the sort, every match's text would be read.
constexpr std::string_view RANK_SURFACE =
    "SELECT razuvod_bm25_top(fts_surface, ?2) FROM fts_surface WHERE fts_surface MATCH ?1 LIMIT 1";
constexpr std::string_view RANK_YOMI =
    "SELECT razuvod_bm25_top(fts_yomi, ?2) FROM fts_yomi WHERE fts_yomi MATCH ?1 LIMIT 1";
// A search reads every page of its terms' doclists: a cache that holds those of many queries
// spares re-reading them from the file between searches. The read connections of every store
// share a budget for it; one opened past the budget keeps SQLite's default cache (about 2 MiB).
constexpr std::size_t SEARCHER_CACHE_BYTES = std::size_t{64} << 20;
constexpr std::size_t MOST_IDLE_SEARCHERS = 4;
constexpr std::string_view DATA_VERSION = "PRAGMA data_version";
constexpr std::string_view CHUNK_BY_ROW = "SELECT id, doc_id, text FROM chunks WHERE row_id = ?1";

Result<void> remove_database_files(const fs::path& file, Location where) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        fs::remove(fs::path(file.string() + suffix), error);
        if (error) {
            return std::unexpected(to_error_stack(IoError(error), where));
        }
    }
    return {};
}

}  // namespace

// The statements of one write transaction, prepared once for all of its chunks.
struct FullTextStore::ChunkWriter {
    static Result<ChunkWriter> prepare(sqlite::Connection& db) {
        return ChunkWriter{
            .db = &db,
            .select_by_id = RZ_TRY(db.prepare("SELECT row_id, text FROM chunks WHERE id = ?1")),
            .select_by_doc_id =
                RZ_TRY(db.prepare("SELECT row_id, text FROM chunks WHERE doc_id = ?1")),
            // The written form of chunk `?1` (its text `?2`) leaves the index.
            .delete_surface = RZ_TRY(db.prepare(
                "INSERT INTO fts_surface(fts_surface, rowid, text) VALUES('delete', ?1, ?2)")),
            .delete_yomi = RZ_TRY(db.prepare("DELETE FROM fts_yomi WHERE rowid = ?1")),
            .delete_chunk = RZ_TRY(db.prepare("DELETE FROM chunks WHERE row_id = ?1")),
            .insert_chunk =
                RZ_TRY(db.prepare("INSERT INTO chunks(id, doc_id, text) VALUES(?1, ?2, ?3)")),
            .insert_surface =
                RZ_TRY(db.prepare("INSERT INTO fts_surface(rowid, text) VALUES(?1, ?2)")),
            .insert_yomi =
                RZ_TRY(db.prepare("INSERT INTO fts_yomi(rowid, text_yomi) VALUES(?1, ?2)")),
        };
    }

    // Removes every chunk `select` (one of the two selects) names for `key`, with its entries in
    // both FTS5 tables.
    Result<void> remove(sqlite::Statement& select, std::string_view key) {
        struct Row {
            std::int64_t row;
            std::string text;
        };
        std::vector<Row> rows;
        RZ_TRY(select.reset());
        RZ_TRY(select.bind(1, key));
        while (RZ_TRY(select.step())) {
            rows.push_back({RZ_TRY(select.int64_at(0)), RZ_TRY(select.text_at(1))});
        }
        RZ_TRY(select.reset());
        for (const Row& row : rows) {
            RZ_TRY(delete_surface.execute(row.row, row.text));
            RZ_TRY(delete_yomi.execute(row.row));
            RZ_TRY(delete_chunk.execute(row.row));
        }
        return {};
    }

    // Adds the chunk, its written form tokenized from the surfaces of its parse.
    Result<void> insert(std::string_view chunk_id, std::string_view doc_id, std::string_view text,
                        const AnalysedText& analysed, ParsedSurfaces& parsed) {
        RZ_TRY(insert_chunk.execute(chunk_id, doc_id, text));
        const std::int64_t row = db->last_insert_rowid();
        parsed.offer(text, analysed.surfaces);
        Result<int> surface = insert_surface.execute(row, text);
        parsed.clear();
        RZ_TRY(std::move(surface));
        RZ_TRY(insert_yomi.execute(row, analysed.reading));
        return {};
    }

    sqlite::Connection* db;
    sqlite::Statement select_by_id;
    sqlite::Statement select_by_doc_id;
    sqlite::Statement delete_surface;
    sqlite::Statement delete_yomi;
    sqlite::Statement delete_chunk;
    sqlite::Statement insert_chunk;
    sqlite::Statement insert_surface;
    sqlite::Statement insert_yomi;
};

// A write connection kept between writes, its tokenizer reading the surfaces in `parsed`.
struct FullTextStore::Writer {
    std::shared_ptr<ParsedSurfaces> parsed;
    sqlite::Connection db;
};

// A read connection kept between searches: the ranking function registered on it, its
// statements prepared once, and the row sizes of each table as of the file's data version it
// last read. A commit of any other connection changes the version, and the sizes are read anew.
struct FullTextStore::Searcher {
    explicit Searcher(sqlite::Connection connection) : db(std::move(connection)) {}

    Result<std::vector<Hit>> search(std::string_view fts_query, Field field, std::size_t top_k,
                                    Location where);
    Result<const RowSizes*> sizes_of(Field field, Location where);
    Result<sqlite::Statement*> prepared(std::optional<sqlite::Statement>& statement,
                                        std::string_view sql, Location where);

    MemoryHold cache;     // the page cache's bytes when it has the large one
    Bm25Ranking ranking;  // registered on db, so declared before it
    sqlite::Connection db;
    std::optional<sqlite::Statement> version_statement;
    std::optional<sqlite::Statement> rank_surface;
    std::optional<sqlite::Statement> rank_yomi;
    std::optional<sqlite::Statement> chunk_by_row;
    std::int64_t sizes_version = -1;
    std::optional<RowSizes> surface_sizes;
    std::optional<RowSizes> yomi_sizes;
};

Result<sqlite::Statement*> FullTextStore::Searcher::prepared(
    std::optional<sqlite::Statement>& statement, std::string_view sql, Location where) {
    if (!statement) {
        statement = RZ_TRY_AT(where, db.prepare(sql, where));
    }
    RZ_TRY_AT(where, statement->reset(where));
    return &*statement;
}

// Read in the search's transaction: the first statement of the transaction, so the version is
// that of the state the search reads.
Result<const RowSizes*> FullTextStore::Searcher::sizes_of(Field field, Location where) {
    sqlite::Statement* version = RZ_TRY_AT(where, prepared(version_statement, DATA_VERSION, where));
    RZ_TRY_AT(where, version->step_to_row(where));
    const std::int64_t current = RZ_TRY_AT(where, version->int64_at(0, where));
    RZ_TRY_AT(where, version->reset(where));
    if (current != sizes_version) {
        surface_sizes.reset();
        yomi_sizes.reset();
        sizes_version = current;
    }
    std::optional<RowSizes>& sizes = field == Field::Surface ? surface_sizes : yomi_sizes;
    if (!sizes) {
        sizes = RZ_TRY_AT(
            where, read_row_sizes(db, field == Field::Surface ? "fts_surface" : "fts_yomi", where));
    }
    return &*sizes;
}

Result<std::vector<Hit>> FullTextStore::Searcher::search(std::string_view fts_query, Field field,
                                                         std::size_t top_k, Location where) {
    // One read transaction: the sizes, the ranking and the chunks looked up are of one state of
    // the file.
    sqlite::Transaction transaction = RZ_TRY_AT(where, sqlite::Transaction::begin(db));
    ranking.start(*RZ_TRY_AT(where, sizes_of(field, where)));
    sqlite::Statement* rank =
        RZ_TRY_AT(where, prepared(field == Field::Surface ? rank_surface : rank_yomi,
                                  field == Field::Surface ? RANK_SURFACE : RANK_YOMI, where));
    RZ_TRY_AT(where,
              rank->bind_all(fts_query, static_cast<std::int64_t>(std::min<std::size_t>(
                                            top_k, std::numeric_limits<std::int64_t>::max()))));
    while (RZ_TRY_AT(where, rank->step(where))) {
    }
    std::vector<Hit> hits;
    sqlite::Statement* chunk = RZ_TRY_AT(where, prepared(chunk_by_row, CHUNK_BY_ROW, where));
    for (const RankedRow& ranked : ranking.ranked()) {
        RZ_TRY_AT(where, chunk->reset(where));
        RZ_TRY_AT(where, chunk->bind_all(ranked.row));
        // A ranked row without its chunk is left out, as a join would.
        if (!RZ_TRY_AT(where, chunk->step(where))) {
            continue;
        }
        Hit hit;
        hit.chunk_id = RZ_TRY_AT(where, chunk->text_at(0, where));
        hit.doc_id = RZ_TRY_AT(where, chunk->text_at(1, where));
        hit.text = RZ_TRY_AT(where, chunk->text_at(2, where));
        hit.score = static_cast<float>(ranked.score);
        hit.reference = placeholder_reference_for_doc(hit.doc_id);
        hits.push_back(std::move(hit));
    }
    // No statement is left running at the commit.
    RZ_TRY_AT(where, chunk->reset(where));
    RZ_TRY_AT(where, transaction.commit(where));
    return hits;
}

FullTextStore::FullTextStore(fs::path index_dir, const rt::Clock& clock)
    : FullTextStore(std::move(index_dir), AnalyseFn(), clock) {}

FullTextStore::FullTextStore(fs::path index_dir, AnalyseFn analyse, const rt::Clock& clock)
    : index_dir_(std::move(index_dir)),
      analyse_(analyse ? std::move(analyse)
                       : AnalyseFn([](const mecab::Analyser& analyser, std::string_view text) {
                             return analyse_text(analyser, text);
                         })),
      clock_(&clock),
      idle_searchers_(MOST_IDLE_SEARCHERS) {}

FullTextStore::~FullTextStore() = default;

Result<std::shared_ptr<const FullTextStore::IndexState>> FullTextStore::get_state(Location where) {
    {
        std::shared_lock lock(state_mutex_);
        if (!poisoned_ && state_) {
            return state_;
        }
    }
    std::unique_lock lock(state_mutex_);
    if (poisoned_) {
        return fail(RagError::lock_poisoned(), where);
    }
    if (state_) {
        return state_;
    }
    try {
        state_ = RZ_TRY_AT(where, open_state(where));
    } catch (...) {
        poisoned_ = true;
        throw;
    }
    return state_;
}

Result<std::shared_ptr<const FullTextStore::IndexState>> FullTextStore::open_state(Location where) {
    std::error_code error;
    fs::create_directories(index_dir_, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    auto state = std::make_shared<IndexState>();
    state->analyser = RZ_TRY_AT(where, open_unidic_analyser(where));
    state->file = index_dir_ / FILE_NAME;

    bool has_yomi = false;
    bool has_tables = false;
    {
        sqlite::Connection db = RZ_TRY_AT(where, connect(*state, where));
        // A file that is not a database fails here and is reported, never replaced.
        sqlite::Statement tables = RZ_TRY_AT(
            where, db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'", where));
        while (RZ_TRY_AT(where, tables.step(where))) {
            has_tables = true;
            has_yomi = has_yomi || RZ_TRY_AT(where, tables.text_view_at(0, where)) == "fts_yomi";
        }
    }
    if (has_yomi) {
        return state;
    }
    // An index written before the reading field existed: made anew, its chunks not carried
    // over.
    if (has_tables) {
        RZ_TRY_AT(where, remove_database_files(state->file, where));
    }
    sqlite::Connection db = RZ_TRY_AT(where, connect(*state, where));
    RZ_TRY_AT(where, db.execute_batch(SCHEMA, where));
    return state;
}

Result<sqlite::Connection> FullTextStore::connect(
    const IndexState& state, Location where, std::shared_ptr<const ParsedSurfaces> parsed) const {
    return retry_transient_lock<sqlite::Connection>(*clock_, [&]() -> Result<sqlite::Connection> {
        sqlite::Connection db = RZ_TRY_AT(
            where,
            sqlite::Connection::open(state.file, sqlite::OpenOptions::untrusted_file(), where));
        RZ_TRY_AT(where, register_fts5_tokenizers(db.handle(), state.analyser, parsed, where));
        return db;
    });
}

Result<void> FullTextStore::ensure_created() {
    RZ_TRY(get_state());
    return {};
}

Result<void> FullTextStore::upsert(std::span<const std::string> chunk_ids,
                                   std::span<const std::string> texts,
                                   std::span<const std::string> doc_ids) {
    if (chunk_ids.size() != texts.size() || chunk_ids.size() != doc_ids.size()) {
        return fail(RagError::length_mismatch(
            fmt::format("upsert length mismatch: chunk_ids={}, texts={}, doc_ids={}",
                        chunk_ids.size(), texts.size(), doc_ids.size())));
    }
    const std::shared_ptr<const IndexState> state = RZ_TRY(get_state());
    // Every chunk parsed before the first write: a failing analyser leaves nothing of the call.
    std::vector<AnalysedText> analysed;
    analysed.reserve(texts.size());
    for (const std::string& text : texts) {
        analysed.push_back(RZ_TRY(analyse_(*state->analyser, text)));
    }

    return write(*state, [&](ChunkWriter& writer, ParsedSurfaces& parsed) -> Result<void> {
        for (std::size_t i = 0; i < chunk_ids.size(); ++i) {
            RZ_TRY(writer.remove(writer.select_by_id, chunk_ids[i]));
            RZ_TRY(writer.insert(chunk_ids[i], doc_ids[i], texts[i], analysed[i], parsed));
        }
        return {};
    });
}

Result<void> FullTextStore::delete_by_doc_ids(std::span<const std::string> doc_ids) {
    if (doc_ids.empty()) {
        return {};
    }
    const std::shared_ptr<const IndexState> state = RZ_TRY(get_state());
    return write(*state, [&](ChunkWriter& writer, ParsedSurfaces&) -> Result<void> {
        for (const std::string& doc_id : doc_ids) {
            RZ_TRY(writer.remove(writer.select_by_doc_id, doc_id));
        }
        return {};
    });
}

Result<void> FullTextStore::write(
    const IndexState& state, const std::function<Result<void>(ChunkWriter&, ParsedSurfaces&)>& body,
    Location where) {
    std::unique_ptr<Writer> writer = idle_writers_.take();
    if (!writer) {
        auto parsed = std::make_shared<ParsedSurfaces>();
        sqlite::Connection db = RZ_TRY_AT(where, connect(state, where, parsed));
        writer = std::make_unique<Writer>(Writer{std::move(parsed), std::move(db)});
    }
    {
        sqlite::Transaction transaction = RZ_TRY_AT(
            where,
            sqlite::Transaction::begin(writer->db, sqlite::Transaction::Behavior::Immediate));
        // Finalized before the connection is kept for another write.
        ChunkWriter chunks = RZ_TRY_AT(where, ChunkWriter::prepare(writer->db));
        RZ_TRY_AT(where, body(chunks, *writer->parsed));
        RZ_TRY_AT(where, retry_transient_lock<void>(*clock_, [&] { return transaction.commit(); }));
    }
    idle_writers_.put(std::move(writer));
    return {};
}

Result<DocIdSet> FullTextStore::list_doc_ids() {
    const std::shared_ptr<const IndexState> state = RZ_TRY(get_state());
    sqlite::Connection db = RZ_TRY(connect(*state, std::source_location::current()));
    sqlite::Statement statement = RZ_TRY(db.prepare("SELECT DISTINCT doc_id FROM chunks"));
    DocIdSet ids;
    while (RZ_TRY(statement.step())) {
        ids.insert(RZ_TRY(statement.text_at(0)));
    }
    return ids;
}

Result<std::vector<Hit>> FullTextStore::search(std::string_view query, std::size_t top_k) {
    return search_field(query, Field::Surface, top_k);
}

Result<std::vector<Hit>> FullTextStore::search_yomi(std::string_view query, std::size_t top_k) {
    if (top_k == 0 || utf8::is_blank(query)) {
        return std::vector<Hit>{};
    }
    const std::shared_ptr<const IndexState> state = RZ_TRY(get_state());
    const AnalysedText analysed = RZ_TRY(analyse_(*state->analyser, query));
    return search_field(analysed.reading, Field::Yomi, top_k);
}

Result<std::unique_ptr<FullTextStore::Searcher>> FullTextStore::take_searcher(
    const IndexState& state, Location where) {
    if (std::unique_ptr<Searcher> searcher = idle_searchers_.take()) {
        return searcher;
    }
    auto searcher = std::make_unique<Searcher>(RZ_TRY_AT(where, connect(state, where)));
    if (std::optional<MemoryHold> cache = full_text_cache_budget().try_hold(SEARCHER_CACHE_BYTES)) {
        RZ_TRY_AT(where,
                  searcher->db.execute_batch(
                      fmt::format("PRAGMA cache_size = -{}", SEARCHER_CACHE_BYTES >> 10), where));
        searcher->cache = std::move(*cache);
    }
    RZ_TRY_AT(where, register_bm25_ranking(searcher->db.handle(), searcher->ranking, where));
    return searcher;
}

Result<std::vector<Hit>> FullTextStore::search_field(std::string_view query, Field field,
                                                     std::size_t top_k, Location where) {
    if (top_k == 0 || utf8::is_blank(query)) {
        return std::vector<Hit>{};
    }
    const std::shared_ptr<const IndexState> state = RZ_TRY_AT(where, get_state(where));
    // A search that fails drops its connection with it.
    std::unique_ptr<Searcher> searcher = RZ_TRY_AT(where, take_searcher(*state, where));
    std::vector<Hit> hits =
        RZ_TRY_AT(where, searcher->search(escape_user_query(query), field, top_k, where));
    idle_searchers_.put(std::move(searcher));
    return hits;
}

}  // namespace razuvod::rag
