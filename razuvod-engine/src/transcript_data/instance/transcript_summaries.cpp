// The session's summaries: intermediate ones over a span of the session and one final one.

#include <string>

#include "error/engine_error.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// read_summary_row reads these columns by position, 0 to 5, so the two must change together. The
// text ends without a space, which is why the callers' clauses begin with one.
constexpr std::string_view SUMMARY_COLUMNS =
    "SELECT id, time, summary, global_start, global_end, is_final FROM transcript_summary";

// Every column is read before the record is built: GCC does not destroy the members already
// built when an RZ_TRY inside a braced initializer returns, so a bad column there would leak them.
Result<TranscriptSummaryV1> read_summary_row(const Statement& row) {
    TranscriptSummaryV1 summary;
    summary.id = RZ_TRY(row.int64_at(0));
    summary.time = RZ_TRY(row.int64_at(1));
    summary.summary = RZ_TRY(row.text_at(2));
    summary.global_start = RZ_TRY(row.double_at(3));
    summary.global_end = RZ_TRY(row.double_at(4));
    summary.is_final = RZ_TRY(row.int64_at(5)) != 0;
    return summary;
}

// Runs the shared SELECT with rest appended and collects the rows in the order the clause gives.
// rest goes into the SQL text as it stands, so values belong in bound, which fills the clause's
// first placeholder; a clause without a placeholder must come with nullopt.
Result<std::vector<TranscriptSummaryV1>> read_summaries(Connection& connection,
                                                        std::string_view rest,
                                                        std::optional<std::int64_t> bound) {
    Statement statement =
        RZ_TRY(connection.prepare(std::string(SUMMARY_COLUMNS) + std::string(rest)));
    if (bound) {
        RZ_TRY(statement.bind(1, *bound));
    }
    std::vector<TranscriptSummaryV1> summaries;
    while (RZ_TRY(statement.step())) {
        summaries.push_back(RZ_TRY(read_summary_row(statement)));
    }
    return summaries;
}

Result<std::optional<TranscriptSummaryV1>> read_one_summary(Connection& connection,
                                                            std::string_view rest,
                                                            std::optional<std::int64_t> bound) {
    // Reads the complete result and keeps its first row, so a clause that may match several rows
    // should carry its own ORDER BY and LIMIT.
    std::vector<TranscriptSummaryV1> summaries = RZ_TRY(read_summaries(connection, rest, bound));
    if (summaries.empty()) {
        return std::nullopt;
    }
    // A vector element is not moved implicitly on return; without std::move the summary would be
    // copied.
    return std::move(summaries.front());
}

// MAX(id) + 1, or 1 in an empty table.
Result<std::int64_t> next_summary_id(Connection& connection) {
    Statement statement = RZ_TRY(connection.prepare("SELECT MAX(id) FROM transcript_summary"));
    // MAX over an empty table still yields one row, holding NULL, so the null test is what catches
    // that case. With ids 1, 2 and 7 the result is 8; gaps are not filled.
    if (!RZ_TRY(statement.step()) || statement.is_null(0)) {
        return 1;
    }
    return RZ_TRY(statement.int64_at(0)) + 1;
}

Result<std::int64_t> insert_summary(Connection& connection, const TranscriptSummaryV1& summary) {
    // Taken before the insert, because afterwards MAX(id) would already count the new row.
    const std::int64_t id = RZ_TRY(next_summary_id(connection));
    RZ_TRY(
        connection.execute("INSERT INTO transcript_summary(time, summary, global_start, "
                           "global_end, is_final) VALUES (?, ?, ?, ?, ?)",
                           summary.time, summary.summary, summary.global_start, summary.global_end,
                           summary.is_final ? 1 : 0));
    return id;
}

EngineError summary_not_found(std::int64_t id) {
    return EngineError::not_found("transcript_summary:" + std::to_string(id));
}

}  // namespace

Result<std::int64_t> TranscriptInstance::add_transcript_summary(const TranscriptSummaryV1& summary,
                                                                Location where) {
    return add_caller(insert_summary(conn_, summary), where);
}

// A missing id gives an empty optional, not an error, unlike in upsert_transcript_summary.
Result<std::optional<TranscriptSummaryV1>> TranscriptInstance::get_transcript_summary(
    std::int64_t id, Location where) {
    return add_caller(read_one_summary(conn_, " WHERE id = ?", id), where);
}

Result<std::vector<TranscriptSummaryV1>> TranscriptInstance::get_all_transcript_summaries(
    Location where) {
    return add_caller(read_summaries(conn_, " ORDER BY id", std::nullopt), where);
}

// The latest is the one with the highest id; the time column plays no part.
Result<std::optional<TranscriptSummaryV1>> TranscriptInstance::get_latest_final_transcript_summary(
    Location where) {
    return add_caller(
        read_one_summary(conn_, " WHERE is_final = 1 ORDER BY id DESC LIMIT 1", std::nullopt),
        where);
}

// There are three outcomes: an id updates that row, no id with is_final goes to
// save_final_transcript_summary, and no id without is_final is a not_found error. When an id is
// given, is_final is not looked at, and the row keeps its finality and its span.
Result<std::int64_t> TranscriptInstance::upsert_transcript_summary(std::optional<std::int64_t> id,
                                                                   std::string_view summary,
                                                                   std::int64_t time, bool is_final,
                                                                   Location where) {
    if (id) {
        const int changed = RZ_TRY_AT(
            where, conn_.execute("UPDATE transcript_summary SET time = ?, summary = ? WHERE id = ?",
                                 time, summary, *id));
        // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
        // means that no row has this id.
        if (changed == 0) {
            return fail(summary_not_found(*id), where);
        }
        return *id;
    }
    if (is_final) {
        return add_caller(save_final_transcript_summary(summary, time), where);
    }
    return fail(EngineError::not_found("transcript_summary"), where);
}

// Rewrites the newest final summary in place and drops older ones. With final rows 3 and 7, row 7
// gets the new time and text, row 3 is deleted and 7 is returned. The rewritten row's span is
// reset to 0.0 at both ends.
Result<std::int64_t> TranscriptInstance::save_final_transcript_summary(std::string_view summary,
                                                                       std::int64_t time,
                                                                       Location where) {
    // One transaction: a failing delete must not leave two final rows behind.
    Transaction transaction = RZ_TRY_AT(where, Transaction::begin(conn_));
    // Read inside the transaction, so that the choice of the row and the changes to it belong to
    // one unit.
    const std::optional<TranscriptSummaryV1> latest =
        RZ_TRY_AT(where, get_latest_final_transcript_summary());
    std::int64_t kept_id = 0;
    if (latest) {
        kept_id = latest->id;
        const int changed = RZ_TRY_AT(
            where, conn_.execute("UPDATE transcript_summary SET time = ?, summary = ?, "
                                 "global_start = 0.0, global_end = 0.0, is_final = 1 WHERE id = ?",
                                 time, summary, kept_id));
        if (changed == 0) {
            return fail(summary_not_found(kept_id), where);
        }
    } else {
        kept_id = RZ_TRY_AT(where, insert_summary(conn_, TranscriptSummaryV1{
                                                             .time = time,
                                                             .summary = std::string(summary),
                                                             .is_final = true,
                                                         }));
    }
    // Runs once kept_id is settled, since that id is what spares the current row. Non-final
    // summaries are not touched.
    RZ_TRY_AT(where, conn_.execute("DELETE FROM transcript_summary WHERE is_final = 1 AND id != ?",
                                   kept_id));
    RZ_TRY_AT(where, transaction.commit());
    return kept_id;
}

// Swaps out the stored summaries of one kind, final or not, for the given list and returns that
// list with the ids it was stored under. Ids and finality in the incoming records are overwritten.
// An empty list just deletes that kind.
Result<std::vector<TranscriptSummaryV1>>
TranscriptInstance::replace_transcript_summaries_by_finality(
    bool is_final, std::vector<TranscriptSummaryV1> summaries, Location where) {
    Transaction transaction = RZ_TRY_AT(where, Transaction::begin(conn_));
    RZ_TRY_AT(where,
              conn_.execute("DELETE FROM transcript_summary WHERE is_final = ?", is_final ? 1 : 0));
    // Counted after the delete, so numbering continues from the surviving rows of the other kind.
    // With non-final rows 1 and 2 and final row 3, two new non-final summaries get 4 and 5, while
    // one new final summary would get 3 again.
    std::int64_t next = RZ_TRY_AT(where, next_summary_id(conn_));
    for (TranscriptSummaryV1& summary : summaries) {
        // The ids are counted on from a single MAX(id) query and bound explicitly below, so the
        // returned records match the rows.
        summary.id = next++;
        summary.is_final = is_final;
        RZ_TRY_AT(where, conn_.execute("INSERT INTO transcript_summary(id, time, summary, "
                                       "global_start, global_end, is_final) VALUES (?, ?, ?, ?, "
                                       "?, ?)",
                                       summary.id, summary.time, summary.summary,
                                       summary.global_start, summary.global_end, is_final ? 1 : 0));
    }
    RZ_TRY_AT(where, transaction.commit());
    return summaries;
}

}  // namespace razuvod::engine
