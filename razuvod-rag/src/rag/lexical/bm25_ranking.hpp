#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

struct sqlite3;
struct Fts5Context;
struct Fts5ExtensionApi;

namespace razuvod::sqlite {
class Connection;
}

namespace razuvod::rag {

// The token count of every row of one FTS5 table, rowids ascending: what FTS5 keeps in the
// table's "<table>_docsize", read once for a snapshot of the file.
struct RowSizes {
    std::vector<std::int64_t> rows;
    std::vector<int> sizes;
};

// The sizes of `fts_table`'s rows in the connection's current transaction. A size record is one
// varint a column; a row's size is their sum, as FTS5 counts a row's tokens.
Result<RowSizes> read_row_sizes(sqlite::Connection& db, std::string_view fts_table,
                                Location where = std::source_location::current());

struct RankedRow {
    std::int64_t row;
    double score;
};

// FTS5's bm25 ranking (k1 1.2, b 0.75, every column weighted 1) of a query's best rows in one
// call, with each row's size taken from memory instead of a look-up per match. Registered on a
// connection as the auxiliary function "razuvod_bm25_top":
//     SELECT razuvod_bm25_top(t, :limit) FROM t WHERE t MATCH :query LIMIT 1
// ranks every match once, on the first row, and leaves the best `limit` in `ranked()`: the score
// the negated bm25() of the row, best first, equal scores by rowid ascending, so the rows,
// their order and their scores are those of
//     SELECT rowid, -bm25(t) FROM t WHERE t MATCH :query ORDER BY bm25(t) LIMIT :limit
// for a query of phrases joined by OR (what escape_user_query writes): its matches are the
// union of the phrases' matches.
class Bm25Ranking {
  public:
    static constexpr std::string_view FUNCTION = "razuvod_bm25_top";

    // Before a statement: the sizes of the table it ranks, which must outlive it; the rows of
    // the last statement are dropped.
    void start(const RowSizes& sizes) noexcept {
        sizes_ = &sizes;
        ranked_.clear();
    }
    // The best rows of the statement since start(); none when nothing matched.
    const std::vector<RankedRow>& ranked() const noexcept { return ranked_; }

    // Ranks the query of the FTS5 cursor `fts`; an SQLite result code.
    int rank_matches(const Fts5ExtensionApi& api, Fts5Context* fts, std::size_t limit);

  private:
    const RowSizes* sizes_ = nullptr;
    std::vector<RankedRow> ranked_;
};

// Registers "razuvod_bm25_top" on the connection, its state in `ranking`, which must outlive
// the connection.
Result<void> register_bm25_ranking(sqlite3* db, Bm25Ranking& ranking,
                                   Location where = std::source_location::current());

}  // namespace razuvod::rag
