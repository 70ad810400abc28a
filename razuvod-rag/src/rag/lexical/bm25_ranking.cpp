#include "rag/lexical/bm25_ranking.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>

#include "rag/lexical/fts5_tokenizers.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {
namespace {

// bm25()'s constants. Each score is computed with bm25()'s operations in its order, so that it
// is the same double (the build contracts no multiply-add: the baseline x86-64 has none).
constexpr double K1 = 1.2;
constexpr double B = 0.75;

// One row of one phrase's matches and how often the phrase stands in it.
struct PhraseRow {
    std::int64_t row;
    int instances;
};

// xQueryPhrase's callback: appends the cursor's row to the phrase's matches.
int collect_phrase_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user_data) {
    int instances = 0;
    if (const int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        return rc;
    }
    try {
        static_cast<std::vector<PhraseRow>*>(user_data)->push_back({api->xRowid(fts), instances});
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

// The size of each row asked for, the rows asked for in ascending order: each search gallops
// on from where the last one ended, so a dense run of matches costs a step or two a row.
class SizeCursor {
  public:
    explicit SizeCursor(const RowSizes& sizes) : sizes_(sizes) {}

    const int* find(std::int64_t row) {
        const std::vector<std::int64_t>& rows = sizes_.rows;
        std::size_t low = at_;
        std::size_t high = at_;
        for (std::size_t step = 1; high < rows.size() && rows[high] < row; step *= 2) {
            low = high + 1;
            high += step;
        }
        high = std::min(high, rows.size());
        at_ = static_cast<std::size_t>(
            std::lower_bound(rows.begin() + static_cast<std::ptrdiff_t>(low),
                             rows.begin() + static_cast<std::ptrdiff_t>(high), row) -
            rows.begin());
        return at_ < rows.size() && rows[at_] == row ? &sizes_.sizes[at_] : nullptr;
    }

  private:
    const RowSizes& sizes_;
    std::size_t at_ = 0;
};

// SQLite's order for ORDER BY bm25() LIMIT n: the better score first, an equal score by the
// row met first, which is the lower rowid.
bool row_ranks_before(const RankedRow& a, const RankedRow& b) {
    return a.score > b.score || (a.score == b.score && a.row < b.row);
}

// The best `limit` of the rows offered in ascending rowid order.
class BestRows {
  public:
    explicit BestRows(std::size_t limit) : limit_(limit) {}

    void offer(const RankedRow& row) {
        if (heap_.size() < limit_) {
            heap_.push_back(row);
            std::push_heap(heap_.begin(), heap_.end(), row_ranks_before);
        } else if (limit_ > 0 && row.score > heap_.front().score) {
            // The front is the worst kept; a row of its score comes later and so ranks after it.
            std::pop_heap(heap_.begin(), heap_.end(), row_ranks_before);
            heap_.back() = row;
            std::push_heap(heap_.begin(), heap_.end(), row_ranks_before);
        }
    }

    std::vector<RankedRow> best_first() && {
        std::sort_heap(heap_.begin(), heap_.end(), row_ranks_before);
        return std::move(heap_);
    }

  private:
    std::size_t limit_;
    std::vector<RankedRow> heap_;  // a heap whose front is the worst row kept
};

// The auxiliary function: razuvod_bm25_top(table, limit).
void bm25_top(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
              int argument_count, sqlite3_value** arguments) {
    if (argument_count != 1 || sqlite3_value_type(arguments[0]) != SQLITE_INTEGER ||
        sqlite3_value_int64(arguments[0]) < 0) {
        sqlite3_result_error(context, "razuvod_bm25_top takes the number of rows to keep", -1);
        return;
    }
    auto& ranking = *static_cast<Bm25Ranking*>(api->xUserData(fts));
    const int rc = ranking.rank_matches(
        *api, fts, static_cast<std::size_t>(sqlite3_value_int64(arguments[0])));
    if (rc == SQLITE_OK) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_error_code(context, rc);
    }
}

// A varint of SQLite's record format at `pos`, which it passes; false when the bytes end first.
bool read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (pos >= bytes.size()) {
            return false;
        }
        const std::uint8_t byte = bytes[pos++];
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return true;
}

}  // namespace

Result<RowSizes> read_row_sizes(sqlite::Connection& db, std::string_view fts_table,
                                Location where) {
    sqlite::Statement statement = RZ_TRY_AT(
        where,
        db.prepare(fmt::format("SELECT id, sz FROM \"{}_docsize\" ORDER BY id", fts_table), where));
    RowSizes sizes;
    while (RZ_TRY_AT(where, statement.step(where))) {
        const std::span<const std::uint8_t> record =
            RZ_TRY_AT(where, statement.blob_view_at(1, where));
        int size = 0;
        std::size_t pos = 0;
        while (pos < record.size()) {
            std::uint64_t column_size = 0;
            if (!read_varint(record, pos, column_size)) {
                // What FTS5 itself reports for a size record it cannot read.
                return std::unexpected(
                    sqlite::sqlite_failure(db.handle(), SQLITE_CORRUPT_VTAB, where));
            }
            size += static_cast<int>(column_size);
        }
        sizes.rows.push_back(RZ_TRY_AT(where, statement.int64_at(0, where)));
        sizes.sizes.push_back(size);
    }
    return sizes;
}

int Bm25Ranking::rank_matches(const Fts5ExtensionApi& api, Fts5Context* fts, std::size_t limit) {
    ranked_.clear();
    if (sizes_ == nullptr) {
        return SQLITE_MISUSE;
    }
    try {
        sqlite3_int64 row_count = 0;
        sqlite3_int64 token_count = 0;
        if (const int rc = api.xRowCount(fts, &row_count); rc != SQLITE_OK) {
            return rc;
        }
        if (const int rc = api.xColumnTotalSize(fts, -1, &token_count); rc != SQLITE_OK) {
            return rc;
        }
        const double average_size =
            static_cast<double>(token_count) / static_cast<double>(row_count);

        // Each phrase's matches, rowids ascending, and its inverse document frequency.
        const int phrase_count = api.xPhraseCount(fts);
        std::vector<std::vector<PhraseRow>> matches(static_cast<std::size_t>(phrase_count));
        std::vector<double> idf(matches.size());
        for (std::size_t i = 0; i < matches.size(); ++i) {
            if (const int rc =
                    api.xQueryPhrase(fts, static_cast<int>(i), &matches[i], collect_phrase_row);
                rc != SQLITE_OK) {
                return rc;
            }
            const auto hits = static_cast<sqlite3_int64>(matches[i].size());
            const double value = std::log((row_count - hits + 0.5) / (hits + 0.5));
            // bm25()'s floor for a phrase in more than half of the rows.
            idf[i] = value <= 0.0 ? 1e-6 : value;
        }

        // The union of the matches in rowid order, each row scored as bm25() scores it: the
        // length term, the same for every phrase, made once a row, and a phrase absent from
        // the row, which adds a zero and so changes no sum, left out.
        std::vector<std::size_t> next(matches.size(), 0);
        SizeCursor sizes(*sizes_);
        BestRows best(limit);
        for (;;) {
            std::int64_t row = std::numeric_limits<std::int64_t>::max();
            bool any = false;
            for (std::size_t i = 0; i < matches.size(); ++i) {
                if (next[i] < matches[i].size()) {
                    row = std::min(row, matches[i][next[i]].row);
                    any = true;
                }
            }
            if (!any) {
                break;
            }
            const int* size = sizes.find(row);
            if (size == nullptr) {
                return SQLITE_CORRUPT_VTAB;  // what FTS5 reports for a row without its size
            }
            const double length_norm = K1 * (1 - B + B * static_cast<double>(*size) / average_size);
            double score = 0.0;
            for (std::size_t i = 0; i < matches.size(); ++i) {
                if (next[i] < matches[i].size() && matches[i][next[i]].row == row) {
                    const double frequency = matches[i][next[i]++].instances;
                    score += idf[i] * ((frequency * (K1 + 1.0)) / (frequency + length_norm));
                }
            }
            best.offer({row, score});
        }
        ranked_ = std::move(best).best_first();
    } catch (const std::bad_alloc&) {
        ranked_.clear();
        return SQLITE_NOMEM;
    }
    return SQLITE_OK;
}

Result<void> register_bm25_ranking(sqlite3* db, Bm25Ranking& ranking, Location where) {
    fts5_api* api = RZ_TRY_AT(where, fts5_api_of(db, where));
    if (const int rc =
            api->xCreateFunction(api, Bm25Ranking::FUNCTION.data(), &ranking, bm25_top, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(sqlite::sqlite_failure(db, rc, where));
    }
    return {};
}

}  // namespace razuvod::rag
