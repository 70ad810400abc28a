#include "transcript_data/history/transcript_history_database.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/history/history_search.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// The table as the first migration leaves it; session_output_dir is absent because a later step
// adds it. Times are held as RFC 3339 text. The columns without NOT NULL are the ones that the row
// reader treats as optional.
constexpr std::string_view CREATE_HISTORY_TABLE = R"sql(CREATE TABLE transcript_history (
    session_id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT,
    duration_seconds INTEGER,
    speaker_count INTEGER NOT NULL DEFAULT 0,
    device_count INTEGER NOT NULL DEFAULT 0,
    segment_count INTEGER,
    data_file_path TEXT,
    audio_dir_path TEXT,
    description TEXT,
    participants TEXT, -- JSON形式
    file_size_bytes INTEGER,
    created_by TEXT,
    tags TEXT, -- JSON形式
    priority INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL
);)sql";

constexpr std::string_view CREATE_HISTORY_INDEXES =
    "CREATE INDEX idx_transcript_history_created_at ON transcript_history(created_at);"
    "CREATE INDEX idx_transcript_history_started_at ON transcript_history(started_at);"
    "CREATE INDEX idx_transcript_history_finished_at ON transcript_history(finished_at);"
    "CREATE INDEX idx_transcript_history_title ON transcript_history(title);"
    "CREATE INDEX idx_transcript_history_speaker_count ON transcript_history(speaker_count);"
    "CREATE INDEX idx_transcript_history_priority ON transcript_history(priority);"
    "CREATE INDEX idx_transcript_history_updated_at ON transcript_history(updated_at);";

// The column has no default, so rows that existed before this step hold NULL and read as having no
// output directory.
constexpr std::string_view ADD_SESSION_OUTPUT_DIR =
    "ALTER TABLE transcript_history ADD COLUMN session_output_dir TEXT;";

// The primary key allows one intent per session, and the foreign key demands that the session is
// in the history. Removing the history row removes its intent as well, as long as foreign keys are
// switched on for the connection.
constexpr std::string_view CREATE_DELETION_INTENTS =
    R"sql(CREATE TABLE transcript_deletion_intents (
    session_id TEXT PRIMARY KEY,
    output_path TEXT NOT NULL,
    staged_output_path TEXT NOT NULL,
    internal_session_path TEXT,
    phase TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY(session_id) REFERENCES transcript_history(session_id) ON DELETE CASCADE
);)sql";

// Order matters: the indexes, the added column and the foreign key all need the table from the
// first step. The length is tied to HISTORY_DATABASE_VERSION, so a new script goes at the end
// together with a higher version.
constexpr std::array<std::string_view, HISTORY_DATABASE_VERSION> HISTORY_MIGRATIONS = {
    CREATE_HISTORY_TABLE, CREATE_HISTORY_INDEXES, ADD_SESSION_OUTPUT_DIR, CREATE_DELETION_INTENTS};

// The columns of SELECT_HISTORY_COLUMNS by position.
enum HistoryColumn : int {
    // Counting starts at 0, as SQLite numbers result columns, and ends at 18 for UPDATED_AT. If
    // the select list and this order drift apart, fields are read from their neighbours' columns.
    SESSION_ID,
    TITLE,
    CREATED_AT,
    STARTED_AT,
    FINISHED_AT,
    DURATION_SECONDS,
    SPEAKER_COUNT,
    DEVICE_COUNT,
    SEGMENT_COUNT,
    DATA_FILE_PATH,
    AUDIO_DIR_PATH,
    DESCRIPTION,
    PARTICIPANTS,
    FILE_SIZE_BYTES,
    CREATED_BY,
    TAGS,
    PRIORITY,
    SESSION_OUTPUT_DIR,
    UPDATED_AT,
};

// NULL is tested first so that a missing value stays distinct from a stored 0.
Result<std::optional<std::int64_t>> optional_int_at(const Statement& row, int column) {
    if (row.is_null(column)) {
        return std::nullopt;
    }
    return RZ_TRY(row.int64_at(column));
}

// Keeps NULL apart from an empty text, which comes back as a present but empty string.
Result<std::optional<std::string>> optional_text(const Statement& row, int column) {
    if (row.is_null(column)) {
        return std::nullopt;
    }
    return RZ_TRY(row.text_at(column));
}

// A time text of the row with the offset it was written with; a text that is not RFC 3339 is an
// invalid column type naming the column.
Result<LocalDateTime> time_at(const Statement& row, int column, std::string_view name) {
    const std::string text = RZ_TRY(row.text_at(column));
    std::optional<LocalDateTime> time = parse_rfc3339(text);
    if (!time) {
        return std::unexpected(to_error_stack(sqlite::SqliteError::invalid_column_type(
            column, std::string(name), std::string(row.column_type_name(column)))));
    }
    return *time;
}

// Only NULL reads as no time. A text that is present but malformed is still an error, so damaged
// data does not pass for a session that has not started or finished.
Result<std::optional<LocalDateTime>> optional_time_at(const Statement& row, int column,
                                                      std::string_view name) {
    if (row.is_null(column)) {
        return std::nullopt;
    }
    return RZ_TRY(time_at(row, column, name));
}

// The writing counterpart of optional_time_at: no time stays empty and is stored as NULL, not as
// an empty text that the reader would refuse.
std::optional<std::string> optional_time_text(const std::optional<LocalDateTime>& time) {
    if (!time) {
        return std::nullopt;
    }
    return to_rfc3339(*time);
}

// The 19 values must follow the column list exactly, since they are bound by position. A session
// id that is already stored violates the primary key and fails. Unlike an update, updated_at is
// stored as the entry gives it.
Result<void> insert_row(Connection& connection, const TranscriptHistoryEntry& entry) {
    RZ_TRY(connection.execute(
        "INSERT INTO transcript_history (session_id, title, created_at, started_at, finished_at, "
        "duration_seconds, speaker_count, device_count, segment_count, data_file_path, "
        "audio_dir_path, description, participants, file_size_bytes, created_by, tags, priority, "
        "session_output_dir, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        entry.session_id, entry.title, to_rfc3339(entry.created_at),
        optional_time_text(entry.started_at), optional_time_text(entry.finished_at),
        entry.duration_seconds, entry.speaker_count, entry.device_count, entry.segment_count,
        entry.data_file_path, entry.audio_dir_path, entry.description, entry.participants,
        entry.file_size_bytes, entry.created_by, entry.tags, entry.priority,
        entry.session_output_dir, to_rfc3339(entry.updated_at)));
    return {};
}

// session_id comes last because its placeholder stands in the WHERE clause, after the 17 assigned
// columns. created_at is not among them, so a changed value in the entry is ignored. An id that is
// not stored changes no row and still counts as success.
Result<void> update_row(Connection& connection, const TranscriptHistoryEntry& entry) {
    RZ_TRY(connection.execute(
        "UPDATE transcript_history SET title = ?, started_at = ?, finished_at = ?, "
        "duration_seconds = ?, speaker_count = ?, device_count = ?, segment_count = ?, "
        "data_file_path = ?, audio_dir_path = ?, description = ?, participants = ?, "
        "file_size_bytes = ?, created_by = ?, tags = ?, priority = ?, session_output_dir = ?, "
        "updated_at = ? WHERE session_id = ?",
        entry.title, optional_time_text(entry.started_at), optional_time_text(entry.finished_at),
        entry.duration_seconds, entry.speaker_count, entry.device_count, entry.segment_count,
        entry.data_file_path, entry.audio_dir_path, entry.description, entry.participants,
        entry.file_size_bytes, entry.created_by, entry.tags, entry.priority,
        entry.session_output_dir, to_rfc3339(entry.updated_at), entry.session_id));
    return {};
}

// The session id is the primary key, so there is at most one row and a single step is enough.
Result<std::optional<TranscriptHistoryEntry>> select_row(Connection& connection,
                                                         std::string_view session_id) {
    Statement statement =
        RZ_TRY(connection.prepare(std::string(SELECT_HISTORY_COLUMNS) + " WHERE session_id = ?"));
    RZ_TRY(statement.bind(1, session_id));
    // No row is an ordinary answer and not an error; failures of the statement itself come back
    // through RZ_TRY.
    if (!RZ_TRY(statement.step())) {
        return std::nullopt;
    }
    return RZ_TRY(TranscriptHistoryDatabase::row_to_history_entry(statement));
}

// The single integer of a single-row query; NULL (the sum of no rows) counts as 0.
template <typename... Values>
Result<std::int64_t> single_integer(Connection& connection, std::string_view sql,
                                    const Values&... values) {
    Statement statement = RZ_TRY(connection.prepare(sql));
    RZ_TRY(statement.bind_all(values...));
    RZ_TRY(statement.step_to_row());
    if (statement.is_null(0)) {
        return 0;
    }
    return statement.int64_at(0);
}

// The count is 0 or 1, because the session id is unique.
Result<bool> row_exists(Connection& connection, std::string_view session_id) {
    return RZ_TRY(single_integer(connection,
                                 "SELECT COUNT(*) FROM transcript_history WHERE session_id = ?",
                                 session_id)) > 0;
}

// The check and the delete share one transaction, so the decision and the removal rest on the same
// state of the database. Without the check, the cascade would silently remove the intent of a
// deletion that is still under way.
Result<void> delete_row(Connection& connection, std::string_view session_id) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    const bool deleting =
        RZ_TRY(single_integer(connection,
                              "SELECT EXISTS(SELECT 1 FROM transcript_deletion_intents "
                              "WHERE session_id = ?)",
                              session_id)) != 0;
    if (deleting) {
        // Leaves before the commit; nothing has been changed at this point.
        return std::unexpected(to_error_stack(EngineError::session_deletion_in_progress()));
    }
    RZ_TRY(connection.execute("DELETE FROM transcript_history WHERE session_id = ?", session_id));
    // Deleting a session that is not stored removes no row and succeeds as well.
    return transaction.commit();
}

// Runs one query per figure. The lock held by run() keeps other calls on this store from changing
// rows between them. On an empty table every figure is 0, since single_integer turns the NULL of
// an empty sum into 0.
Result<TranscriptHistoryStatistics> count_statistics(Connection& connection) {
    TranscriptHistoryStatistics statistics;
    statistics.total_sessions =
        RZ_TRY(single_integer(connection, "SELECT COUNT(*) FROM transcript_history"));
    statistics.completed_sessions = RZ_TRY(single_integer(
        connection, "SELECT COUNT(*) FROM transcript_history WHERE finished_at IS NOT NULL"));
    // Sessions without a duration add nothing: 60, NULL and 30 give 90.
    statistics.total_duration_seconds =
        RZ_TRY(single_integer(connection,
                              "SELECT SUM(duration_seconds) FROM transcript_history "
                              "WHERE duration_seconds IS NOT NULL"));
    statistics.total_speakers =
        RZ_TRY(single_integer(connection, "SELECT SUM(speaker_count) FROM transcript_history"));
    statistics.total_file_size_bytes =
        RZ_TRY(single_integer(connection,
                              "SELECT SUM(file_size_bytes) FROM transcript_history "
                              "WHERE file_size_bytes IS NOT NULL"));
    return statistics;
}

// Fails when the session is not in the history or already has an intent, through the table's
// foreign and primary keys. The creation time is taken here; SessionDeletionIntent has no member
// for it, and select_intent does not read it.
Result<void> insert_intent(Connection& connection, const SessionDeletionIntent& intent) {
    RZ_TRY(connection.execute(
        "INSERT INTO transcript_deletion_intents (session_id, output_path, staged_output_path, "
        "internal_session_path, phase, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        intent.session_id, intent.output_path, intent.staged_output_path,
        intent.internal_session_path, session_deletion_phase_str(intent.phase),
        to_rfc3339(LocalDateTime::now())));
    return {};
}

// The column numbers below follow this select list, not the order of the table. No intent for the
// session gives none.
Result<std::optional<SessionDeletionIntent>> select_intent(Connection& connection,
                                                           std::string_view session_id) {
    Statement statement = RZ_TRY(connection.prepare(
        "SELECT session_id, output_path, staged_output_path, internal_session_path, phase "
        "FROM transcript_deletion_intents WHERE session_id = ?"));
    RZ_TRY(statement.bind(1, session_id));
    if (!RZ_TRY(statement.step())) {
        return std::nullopt;
    }
    SessionDeletionIntent intent;
    intent.session_id = RZ_TRY(statement.text_at(0));
    intent.output_path = RZ_TRY(statement.text_at(1));
    intent.staged_output_path = RZ_TRY(statement.text_at(2));
    intent.internal_session_path = RZ_TRY(optional_text(statement, 3));
    const std::string phase = RZ_TRY(statement.text_at(4));
    const std::optional<SessionDeletionPhase> known = session_deletion_phase_from_str(phase);
    // An unknown phase is reported with its text instead of being replaced by a default, since the
    // caller could otherwise continue the deletion from the wrong point.
    if (!known) {
        return std::unexpected(to_error_stack(EngineError::invalid_session_deletion_phase(phase)));
    }
    intent.phase = *known;
    return intent;
}

// Stores whatever phase it is given without comparing it to the present one, so moving forward in
// order is up to the caller. A session without an intent changes no row and gives no error.
Result<void> update_phase(Connection& connection, std::string_view session_id,
                          SessionDeletionPhase phase) {
    RZ_TRY(
        connection.execute("UPDATE transcript_deletion_intents SET phase = ? WHERE session_id = ?",
                           session_deletion_phase_str(phase), session_id));
    return {};
}

// Removes both rows or neither: if a step fails before the commit, the intent is still there and
// the deletion can be finished later. This path skips the check in delete_row, which would refuse
// the session because of that very intent.
Result<void> delete_intent_and_row(Connection& connection, std::string_view session_id) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    // The intent goes first because it refers to the history row; in this order the deletes do not
    // depend on the cascade.
    RZ_TRY(connection.execute("DELETE FROM transcript_deletion_intents WHERE session_id = ?",
                              session_id));
    RZ_TRY(connection.execute("DELETE FROM transcript_history WHERE session_id = ?", session_id));
    return transaction.commit();
}

// The connection closes again when a pragma or the migration fails.
Result<Connection> open_history_database(const std::filesystem::path& path) {
    Connection connection = RZ_TRY(Connection::open(path));
    // SQLite keeps the foreign key setting per connection and not in the file, so it must be set
    // at every opening, or neither the reference nor the cascade of the intents table takes
    // effect. It also has no effect inside a transaction, which is why it comes before the
    // migration. WAL mode, in contrast, stays with the file.
    RZ_TRY(connection.execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
    RZ_TRY(sqlite::migrate(connection, HISTORY_MIGRATIONS));
    return connection;
}

}  // namespace

// Holds the connection together with the mutex that guards it. A mutex cannot be moved, so the
// store keeps this object behind a pointer and can itself still be moved.
struct TranscriptHistoryDatabase::Locked {
    explicit Locked(Connection opened) : connection(std::move(opened)) {}

    std::mutex mutex;
    Connection connection;

    // Runs the operation on the connection under the lock, adding the caller's location.
    template <class Operation>
    auto run(Location where, Operation&& operation) {
        // Held until the operation has returned, so the statements it creates are stepped and
        // destroyed under the lock. An operation must return values of its own and nothing that
        // refers to the connection.
        const std::scoped_lock lock(mutex);
        return add_caller(operation(connection), where);
    }
};

// The special members are defined here and not in the class, because destroying a unique_ptr needs
// the complete type of Locked.
TranscriptHistoryDatabase::TranscriptHistoryDatabase(std::unique_ptr<Locked> locked)
    : locked_(std::move(locked)) {}
TranscriptHistoryDatabase::TranscriptHistoryDatabase(TranscriptHistoryDatabase&&) noexcept =
    default;
// A store that has been moved from holds a null pointer; calling an operation on it is invalid,
// and it may only be destroyed or assigned again.
TranscriptHistoryDatabase& TranscriptHistoryDatabase::operator=(
    TranscriptHistoryDatabase&&) noexcept = default;
TranscriptHistoryDatabase::~TranscriptHistoryDatabase() = default;

Result<TranscriptHistoryDatabase> TranscriptHistoryDatabase::new_file(
    const std::filesystem::path& path, Location where) {
    // No lock is needed yet, as no other thread can reach the connection before the store exists.
    // A failed opening is returned with the caller's location, and no store is created.
    Connection connection = RZ_TRY_AT(where, open_history_database(path));
    return TranscriptHistoryDatabase(std::make_unique<Locked>(std::move(connection)));
}

Result<std::optional<TranscriptHistoryEntry>> TranscriptHistoryDatabase::get_history(
    std::string_view session_id, Location where) {
    return locked_->run(where, [&](Connection& c) { return select_row(c, session_id); });
}

Result<bool> TranscriptHistoryDatabase::history_exists(std::string_view session_id,
                                                       Location where) {
    return locked_->run(where, [&](Connection& c) { return row_exists(c, session_id); });
}

Result<void> TranscriptHistoryDatabase::insert_history(const TranscriptHistoryEntry& entry,
                                                       Location where) {
    return locked_->run(where, [&](Connection& c) { return insert_row(c, entry); });
}

Result<void> TranscriptHistoryDatabase::update_history(const TranscriptHistoryEntry& entry,
                                                       Location where) {
    // Works on a copy so that the time of the update can be set; the caller's entry keeps its old
    // updated_at and no longer equals the stored row.
    TranscriptHistoryEntry written = entry;
    written.updated_at = LocalDateTime::now();
    return locked_->run(where, [&](Connection& c) { return update_row(c, written); });
}

// For sessions without a pending deletion; one with an intent gives the error
// session_deletion_in_progress and stays stored.
Result<void> TranscriptHistoryDatabase::delete_history(std::string_view session_id,
                                                       Location where) {
    return locked_->run(where, [&](Connection& c) { return delete_row(c, session_id); });
}

Result<TranscriptHistoryStatistics> TranscriptHistoryDatabase::get_statistics(Location where) {
    return locked_->run(where, [&](Connection& c) { return count_statistics(c); });
}

Result<void> TranscriptHistoryDatabase::optimize(Location where) {
    // VACUUM rebuilds the file and cannot run inside a transaction, so this batch must not be
    // wrapped in one. ANALYZE then refreshes the statistics that the query planner uses. Other
    // calls on this store wait until both are done.
    return locked_->run(where, [&](Connection& c) { return c.execute_batch("VACUUM; ANALYZE;"); });
}

Result<std::vector<TranscriptHistoryEntry>> TranscriptHistoryDatabase::search_history(
    const TranscriptHistoryQuery& query, Location where) {
    return locked_->run(where, [&](Connection& c) { return select_history(c, query); });
}

Result<std::int64_t> TranscriptHistoryDatabase::count_history(const TranscriptHistoryQuery& query,
                                                              Location where) {
    return locked_->run(where, [&](Connection& c) { return count_selected_history(c, query); });
}

Result<std::vector<TranscriptHistoryEntry>> TranscriptHistoryDatabase::get_recent_history(
    std::int64_t n, Location where) {
    TranscriptHistoryQuery query;
    query.order_by = TranscriptHistoryOrderBy::CreatedAt;
    query.order_desc = true;
    query.limit = n;
    // Goes through the public search, which takes the lock itself; taking it here as well would
    // block on the same mutex. With n = 0 the list is empty.
    return search_history(query, where);
}

Result<void> TranscriptHistoryDatabase::insert_deletion_intent(const SessionDeletionIntent& intent,
                                                               Location where) {
    return locked_->run(where, [&](Connection& c) { return insert_intent(c, intent); });
}

Result<std::optional<SessionDeletionIntent>> TranscriptHistoryDatabase::get_deletion_intent(
    std::string_view session_id, Location where) {
    return locked_->run(where, [&](Connection& c) { return select_intent(c, session_id); });
}

// Meant for the time between insert_deletion_intent and finish_session_deletion, as the phase is a
// column of the intent's row.
Result<void> TranscriptHistoryDatabase::update_deletion_phase(std::string_view session_id,
                                                              SessionDeletionPhase phase,
                                                              Location where) {
    return locked_->run(where, [&](Connection& c) { return update_phase(c, session_id, phase); });
}

// The last step of a complete deletion. It does not look at the stored phase and touches no files,
// so the caller must have finished with those first; afterwards the recorded paths are gone.
Result<void> TranscriptHistoryDatabase::finish_session_deletion(std::string_view session_id,
                                                                Location where) {
    return locked_->run(where, [&](Connection& c) { return delete_intent_and_row(c, session_id); });
}

// Needs a statement that selects SELECT_HISTORY_COLUMNS and stands on a row. It takes no lock,
// because select_row and select_history call it from inside run().
Result<TranscriptHistoryEntry> TranscriptHistoryDatabase::row_to_history_entry(const Statement& row,
                                                                               Location where) {
    // RZ_TRY returns from the function around it. Inside this lambda such a return ends only the
    // reading, so every failure passes through the single add_caller below and gets the location.
    auto read = [&]() -> Result<TranscriptHistoryEntry> {
        TranscriptHistoryEntry entry;
        entry.session_id = RZ_TRY(row.text_at(SESSION_ID));
        entry.title = RZ_TRY(row.text_at(TITLE));
        // The column name is passed along only for the error raised when the text does not parse.
        entry.created_at = RZ_TRY(time_at(row, CREATED_AT, "created_at"));
        entry.started_at = RZ_TRY(optional_time_at(row, STARTED_AT, "started_at"));
        entry.finished_at = RZ_TRY(optional_time_at(row, FINISHED_AT, "finished_at"));
        entry.duration_seconds = RZ_TRY(optional_int_at(row, DURATION_SECONDS));
        // Read without a NULL check because the table declares the column NOT NULL, as it does for
        // the other columns read directly.
        entry.speaker_count = RZ_TRY(row.int64_at(SPEAKER_COUNT));
        entry.device_count = RZ_TRY(row.int64_at(DEVICE_COUNT));
        entry.segment_count = RZ_TRY(optional_int_at(row, SEGMENT_COUNT));
        entry.data_file_path = RZ_TRY(optional_text(row, DATA_FILE_PATH));
        entry.audio_dir_path = RZ_TRY(optional_text(row, AUDIO_DIR_PATH));
        entry.description = RZ_TRY(optional_text(row, DESCRIPTION));
        entry.participants = RZ_TRY(optional_text(row, PARTICIPANTS));
        entry.file_size_bytes = RZ_TRY(optional_int_at(row, FILE_SIZE_BYTES));
        entry.created_by = RZ_TRY(optional_text(row, CREATED_BY));
        entry.tags = RZ_TRY(optional_text(row, TAGS));
        entry.priority = RZ_TRY(row.int64_at(PRIORITY));
        entry.session_output_dir = RZ_TRY(optional_text(row, SESSION_OUTPUT_DIR));
        entry.updated_at = RZ_TRY(time_at(row, UPDATED_AT, "updated_at"));
        return entry;
    };
    return add_caller(read(), where);
}

}  // namespace razuvod::engine
