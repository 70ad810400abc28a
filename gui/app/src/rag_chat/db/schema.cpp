/*
 * Brings a chat database to the current schema and settles states left over from an earlier run.
 * migrate_rag_chat_db passes an ordered list to the migration runner: the first entry creates the
 * tables, and the later ones add columns through hooks that accept a column already present.
 * reset_interrupted_state uses the message status column, which the fifth entry adds, so it must
 * run after the migration.
 */
#include "rag_chat/db/schema.hpp"

#include <array>

#include "error/error.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

// These tables already hold the columns that the second and third migrations add, so on a new file
// those steps meet duplicates and rely on add_column_ignoring_duplicate. With foreign keys enabled
// on the connection, deleting a chat removes its messages and links but leaves the sources. The
// index on (chat_id, id) matches the filter and order of load_messages_for_chat.
constexpr std::string_view BASE_SCHEMA = R"(
CREATE TABLE IF NOT EXISTS rag_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  path TEXT,
  pinned INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  ingest_status TEXT
);
CREATE TABLE IF NOT EXISTS rag_chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rag_chat_sources (
  chat_id INTEGER NOT NULL,
  source_id INTEGER NOT NULL,
  PRIMARY KEY(chat_id, source_id),
  FOREIGN KEY(chat_id) REFERENCES rag_chats(id) ON DELETE CASCADE,
  FOREIGN KEY(source_id) REFERENCES rag_sources(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS rag_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL,
  source_ids_json TEXT,
  attached_transcript_histories_json TEXT,
  attached_images_json TEXT,
  references_json TEXT,
  FOREIGN KEY(chat_id) REFERENCES rag_chats(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_rag_messages_chat_id_id ON rag_messages(chat_id, id);
)";

// The later migrations only add columns, which SQLite cannot make conditional in SQL: their
// batch is empty and the work is in the hook, tolerant of a column that already exists.
constexpr std::string_view NO_SQL = "SELECT 1;";

// Runs each statement by itself, so a duplicate first column does not keep the second from being
// added. Any other error stops the list.
Result<void> add_columns(sqlite::Connection& connection,
                         std::initializer_list<std::string_view> statements) {
    for (std::string_view sql : statements) {
        RZ_TRY(add_column_ignoring_duplicate(connection, sql));
    }
    return {};
}

// The position in the list is the schema version an entry leads to, so new entries go at the end
// and existing ones keep their place. RAG_CHAT_SCHEMA_VERSION is the array's size and must grow
// along with it.
const std::array<sqlite::Migration, RAG_CHAT_SCHEMA_VERSION>& migrations() {
    static const std::array<sqlite::Migration, RAG_CHAT_SCHEMA_VERSION> list = {{
        {BASE_SCHEMA},
        {NO_SQL,
         [](sqlite::Connection& c) {
             return add_columns(
                 c, {"ALTER TABLE rag_messages ADD COLUMN attached_transcript_histories_json TEXT",
                     "ALTER TABLE rag_messages ADD COLUMN attached_images_json TEXT"});
         }},
        {NO_SQL,
         [](sqlite::Connection& c) {
             return add_columns(c, {"ALTER TABLE rag_messages ADD COLUMN references_json TEXT"});
         }},
        {NO_SQL,
         [](sqlite::Connection& c) -> Result<void> {
             // The column has to exist before the index below can name it. That index refuses a
             // second source with the same type and source_ref, while sources without a reference
             // stay outside it and may repeat freely.
             RZ_TRY(add_columns(c, {"ALTER TABLE rag_sources ADD COLUMN source_ref TEXT"}));
             return c.execute_batch(
                 "CREATE UNIQUE INDEX IF NOT EXISTS idx_rag_sources_type_source_ref "
                 "ON rag_sources(type, source_ref) WHERE source_ref IS NOT NULL");
         }},
        {NO_SQL,
         [](sqlite::Connection& c) {
             // SQLite accepts a new NOT NULL column only with a non-null default. Messages stored
             // before this step thus become 'completed', which reset_interrupted_state leaves
             // alone.
             return add_columns(c, {"ALTER TABLE rag_messages ADD COLUMN status TEXT NOT NULL "
                                    "DEFAULT 'completed'"});
         }},
        {NO_SQL,
         [](sqlite::Connection& c) {
             return add_columns(c, {"ALTER TABLE rag_messages ADD COLUMN stream_key TEXT"});
         }},
        {NO_SQL,
         [](sqlite::Connection& c) {
             return add_columns(c, {"ALTER TABLE rag_sources ADD COLUMN ingest_error TEXT"});
         }},
    }};
    return list;
}

}  // namespace

Result<void> migrate_rag_chat_db(sqlite::Connection& connection, Location where) {
    // Only the too-far-ahead error gets the new root error; other failures of the runner pass
    // through with the caller's location added.
    return change_context_if<sqlite::MigrationError>(
        add_caller(sqlite::migrate(connection, migrations()), where),
        [](const sqlite::MigrationError& error) {
            return error.kind() == sqlite::MigrationError::Kind::DatabaseTooFarAhead;
        },
        [] { return Error::rag_chat_database_too_new(); }, where);
}

Result<void> add_column_ignoring_duplicate(sqlite::Connection& connection, std::string_view sql,
                                           Location where) {
    auto added = connection.execute_batch(sql, where);
    if (!added) {
        const auto* failure = downcast<sqlite::SqliteError>(added.error().error());
        // SQLite reports a duplicate column under its general error code, so the message text is
        // what tells it from other failures, such as a missing table. Those are returned
        // unchanged.
        if (failure != nullptr &&
            failure->message().find("duplicate column name") != std::string::npos) {
            return {};
        }
    }
    return added;
}

Result<void> reset_interrupted_state(sqlite::Connection& connection, Location where) {
    // Must run before this process starts an ingestion or an answer, since a live row looks the
    // same as an abandoned one. The two updates are separate statements: if the second fails, the
    // first stays unless the caller holds a transaction.
    RZ_TRY_AT(where, connection.execute_batch("UPDATE rag_sources SET ingest_status = "
                                              "'interrupted' WHERE ingest_status = 'indexing'"));
    RZ_TRY_AT(where, connection.execute_batch("UPDATE rag_messages SET status = 'failed' WHERE "
                                              "status IN ('pending', 'streaming')"));
    return {};
}

}  // namespace razuvod::app::rag_chat::db
