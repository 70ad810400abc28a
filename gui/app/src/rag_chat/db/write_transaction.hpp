#pragma once

#include "error_stack/result.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::app::rag_chat::db {

// A transaction of the chat database that may write. It begins IMMEDIATE, taking the write lock
// at once and waiting for it through the connection's busy time-out: a deferred transaction
// that has read cannot wait for it, SQLite fails its first write at once with "database is
// locked" while another connection writes.
inline Result<sqlite::Transaction> begin_write_transaction(
    sqlite::Connection& connection, Location where = std::source_location::current()) {
    return sqlite::Transaction::begin(connection, sqlite::Transaction::Behavior::Immediate, where);
}

}  // namespace razuvod::app::rag_chat::db
