/*
 * Turns a history query into one SQL statement and runs it. The builder collects the statement
 * text and its values side by side: each filter appends its placeholders and its values in the
 * same order, so the n-th value belongs to the n-th question mark. Search and count share the
 * filters, so both select the same rows for the same query, apart from the limit and offset that
 * only the search applies.
 */
#include "transcript_data/history/history_search.hpp"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "sqlite/connection.hpp"
#include "sqlite/like_pattern.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace razuvod::engine {
namespace {

using Parameter = std::variant<std::string, std::int64_t>;

// A statement text with its parameters in order.
struct SqlBuilder {
    std::string sql;
    std::vector<Parameter> parameters{};

    // Prepares the text and binds the collected values to it; the first failure ends the work and
    // is returned.
    Result<sqlite::Statement> prepare(sqlite::Connection& connection) const {
        sqlite::Statement statement = RZ_TRY(connection.prepare(sql));
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            // SQLite numbers parameters from 1, while the list starts at 0.
            const int index = static_cast<int>(i + 1);
            RZ_TRY(std::visit([&](const auto& value) { return statement.bind(index, value); },
                              parameters[i]));
        }
        return statement;
    }
};

// Adds nothing when the filter is unset. `column` goes into the SQL as it is, so it must be a
// fixed column name. A NULL column does not satisfy LIKE, so a filter on participants or tags
// leaves out rows that have none.
void add_contains(SqlBuilder& builder, std::string_view column,
                  const std::optional<std::string>& text) {
    if (text) {
        builder.sql += fmt::format(" AND {} LIKE ?{}", column, sqlite::LIKE_ESCAPE_CLAUSE);
        builder.parameters.emplace_back(sqlite::like_contains_pattern(*text));
    }
}

// Both ends belong to the range: 2 to 4 accepts 2, 3 and 4, and a range whose first value is
// larger accepts nothing. Rows whose column is NULL drop out, such as sessions without a duration.
void add_range(SqlBuilder& builder, std::string_view column,
               const std::optional<std::pair<std::int64_t, std::int64_t>>& range) {
    if (range) {
        builder.sql += fmt::format(" AND {0} >= ? AND {0} <= ?", column);
        builder.parameters.emplace_back(range->first);
        builder.parameters.emplace_back(range->second);
    }
}

// The filters, in a fixed order. Time texts carry different offsets (a daylight-saving change
// lies between them), so the date range compares instants.
void add_filters(SqlBuilder& builder, const TranscriptHistoryQuery& query) {
    add_contains(builder, "title", query.title_filter);
    if (query.date_range) {
        // As text, 09:00 at +09:00 and 00:00 at UTC on the same day differ, yet they are one
        // instant; julianday() maps both to the same number. Both ends are included.
        builder.sql +=
            " AND julianday(created_at) >= julianday(?) AND julianday(created_at) <= julianday(?)";
        builder.parameters.emplace_back(to_rfc3339(query.date_range->first));
        builder.parameters.emplace_back(to_rfc3339(query.date_range->second));
    }
    add_range(builder, "speaker_count", query.speaker_count_range);
    add_range(builder, "duration_seconds", query.duration_range);
    // Three states: unset keeps all rows, true keeps the finished ones and false keeps the
    // unfinished ones.
    if (query.finished_only) {
        builder.sql +=
            *query.finished_only ? " AND finished_at IS NOT NULL" : " AND finished_at IS NULL";
    }
    add_contains(builder, "participants", query.participant_filter);
    add_contains(builder, "tags", query.tag_filter);
}

// The ordering expression: the instant of a time column, the column itself otherwise.
std::string order_expression(TranscriptHistoryOrderBy order_by) {
    const std::string_view column = history_order_by_column(order_by);
    // Sorting times as text would put them in the order of their local clocks, which is wrong once
    // the offsets differ.
    if (history_order_by_time(order_by)) {
        return fmt::format("julianday({})", column);
    }
    return std::string(column);
}

}  // namespace

Result<std::vector<TranscriptHistoryEntry>> select_history(sqlite::Connection& connection,
                                                           const TranscriptHistoryQuery& query) {
    // The condition that is always true lets every filter begin with AND, whether or not another
    // one came before it.
    SqlBuilder builder{std::string(SELECT_HISTORY_COLUMNS) + " WHERE 1=1"};
    add_filters(builder, query);
    builder.sql += fmt::format(" ORDER BY {} {}", order_expression(query.order_by),
                               query.order_desc ? "DESC" : "ASC");
    if (query.limit) {
        builder.sql += fmt::format(" LIMIT {}", *query.limit);
        // SQL in SQLite takes OFFSET only after a LIMIT, so an offset without a limit has no
        // effect.
        if (query.offset) {
            builder.sql += fmt::format(" OFFSET {}", *query.offset);
        }
    }
    sqlite::Statement statement = RZ_TRY(builder.prepare(connection));
    std::vector<TranscriptHistoryEntry> entries;
    // A failing step or an unreadable row ends the search with that error, and the entries read so
    // far are dropped.
    while (RZ_TRY(statement.step())) {
        entries.push_back(RZ_TRY(TranscriptHistoryDatabase::row_to_history_entry(statement)));
    }
    return entries;
}

Result<std::int64_t> count_selected_history(sqlite::Connection& connection,
                                            const TranscriptHistoryQuery& query) {
    // The order, limit and offset of the query are not used: the count is the number of rows that
    // pass the filters, not the size of one page.
    SqlBuilder builder{"SELECT COUNT(*) FROM transcript_history WHERE 1=1"};
    add_filters(builder, query);
    sqlite::Statement statement = RZ_TRY(builder.prepare(connection));
    RZ_TRY(statement.step_to_row());
    return statement.int64_at(0);
}

}  // namespace razuvod::engine
