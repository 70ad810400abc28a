/*
 * Writes the status changes of an assistant message, each as one step handed to the database
 * runner. A streamed answer is first marked and later stored with its outcome; a waited answer
 * takes the same storing path with the status fixed to completed. The writes of content open a
 * write transaction and commit it last, so an error on the way returns before the commit.
 */
#include "rag_chat/stream/message_finalization.hpp"

#include <utility>

#include "rag_chat/db/db_task.hpp"
#include "rag_chat/db/write_transaction.hpp"

namespace razuvod::app::rag_chat::stream {
namespace {

// Bound by position: content, status, references, id. Both users of this statement must keep that
// order.
constexpr std::string_view UPDATE_MESSAGE =
    "UPDATE rag_messages SET content = ?, status = ?, references_json = ? WHERE id = ?";

}  // namespace

// The status condition makes a late or repeated mark harmless: a row already streaming or finished
// does not match and keeps its status. The number of rows changed is not looked at.
Result<void> mark_message_streaming(rag::RagChatDb db, std::int64_t message_id, Location where) {
    RZ_TRY_AT(where, db::run_db_step(std::move(db), [message_id](sqlite::Connection& connection) {
                  return connection.execute(
                      "UPDATE rag_messages SET status = 'streaming' WHERE id = ? AND status = "
                      "'pending'",
                      message_id);
              }));
    return {};
}

Result<void> store_message_outcome(rag::RagChatDb db, std::int64_t chat_id, std::int64_t message_id,
                                   std::string content, db::RagMessageStatus status,
                                   std::optional<std::string> references_json,
                                   std::string updated_at, Location where) {
    // The lambda borrows the parameters by reference, so it relies on the step having run before
    // `run_db_step` returns.
    RZ_TRY_AT(where,
              db::run_db_step(std::move(db), [&](sqlite::Connection& connection) -> Result<void> {
                  sqlite::Transaction transaction = RZ_TRY(db::begin_write_transaction(connection));
                  RZ_TRY(connection.execute(UPDATE_MESSAGE, content, db::status_text(status),
                                            references_json, message_id));
                  // In the same transaction as the message, so the chat's time moves only if the
                  // message update is committed with it.
                  RZ_TRY(connection.execute("UPDATE rag_chats SET updated_at = ? WHERE id = ?",
                                            updated_at, chat_id));
                  return transaction.commit();
              }));
    return {};
}

Result<void> finalize_non_streaming_success(rag::RagChatDb db, std::int64_t chat_id,
                                            std::int64_t message_id, std::string answer,
                                            std::optional<std::string> references_json,
                                            std::string updated_at, Location where) {
    return store_message_outcome(std::move(db), chat_id, message_id, std::move(answer),
                                 db::RagMessageStatus::Completed, std::move(references_json),
                                 std::move(updated_at), where);
}

Result<void> finalize_assistant_message_failure(rag::RagChatDb db, std::int64_t message_id,
                                                Location where) {
    RZ_TRY_AT(where,
              db::run_db_step(
                  std::move(db), [message_id](sqlite::Connection& connection) -> Result<void> {
                      sqlite::Transaction transaction =
                          RZ_TRY(db::begin_write_transaction(connection));
                      // Overwrites any text already stored, unlike a failed stream, which keeps
                      // its partial answer. The empty optional clears the references.
                      RZ_TRY(connection.execute(UPDATE_MESSAGE, std::string_view(""),
                                                db::status_text(db::RagMessageStatus::Failed),
                                                std::optional<std::string>(), message_id));
                      return transaction.commit();
                  }));
    return {};
}

}  // namespace razuvod::app::rag_chat::stream
