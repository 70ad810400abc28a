#pragma once

#include <string_view>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::db {

// The schema version a file of this build has: the number of its migrations.
inline constexpr int RAG_CHAT_SCHEMA_VERSION = 7;

// Brings "rag_chat.db" to the current version in one transaction (all or nothing). A file
// written by a newer build fails with the root Error::RagChatDatabaseTooNew whose cause is the
// runner's error; a negative version is an ordinary error.
Result<void> migrate_rag_chat_db(sqlite::Connection& connection,
                                 Location where = std::source_location::current());

// Runs an ALTER TABLE … ADD COLUMN; a column that already exists counts as success.
Result<void> add_column_ignoring_duplicate(sqlite::Connection& connection, std::string_view sql,
                                           Location where = std::source_location::current());

// Closes what the last run left unfinished: an ingestion still "indexing" becomes
// "interrupted", an answer still "pending" or "streaming" becomes "failed".
Result<void> reset_interrupted_state(sqlite::Connection& connection,
                                     Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::db
