#pragma once

#include <type_traits>
#include <utility>

#include "error_stack/intake.hpp"
#include "error_stack/result.hpp"
#include "rag/rag_chat_db.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::db {

// Runs `work` with a connection of its own to the chat database on the blocking pool and waits
// for it; a task that does not complete fails with the context "DB task join failed".
template <class F>
auto run_db_task(const rag::RagChatDb& db, F work)
    -> std::invoke_result_t<F&, sqlite::Connection&> {
    auto joined = with_context(
        rt::spawn_blocking([db, work = std::move(work)]() mutable
                           -> std::invoke_result_t<F&, sqlite::Connection&> {
            sqlite::Connection connection = RZ_TRY(db.open());
            return work(connection);
        }).join(),
        [] { return "DB task join failed"; });
    return RZ_TRY(std::move(joined));
}

}  // namespace razuvod::app::rag_chat::db
