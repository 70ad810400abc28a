#pragma once

// One database step of the chat: run on the blocking pool with a connection no other step uses
// meanwhile (one of the handle's idle connections, or a new one), awaited by the caller. A step
// that does not complete fails with the context "DB task join failed".

#include <type_traits>
#include <utility>

#include "error_stack/result.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/blocking_step.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::db {

// `work(connection)` returns a Result; its value is the step's.
template <class F>
auto run_db_step(rag::RagChatDb db, F work) -> std::invoke_result_t<F&, sqlite::Connection&> {
    using R = std::invoke_result_t<F&, sqlite::Connection&>;
    return run_blocking_step(
        [db = std::move(db), work = std::move(work)]() mutable -> R {
            return db.with_connection(work);
        },
        DB_TASK_JOIN_FAILED);
}

}  // namespace razuvod::app::rag_chat::db
