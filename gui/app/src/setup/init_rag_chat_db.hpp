#pragma once

#include <filesystem>
#include <functional>

#include "error_stack/result.hpp"
#include "rag/rag_chat_db.hpp"
#include "runtime/oneshot.hpp"
#include "shell/dialogs.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app {

// The chat store's schema work at start-up, which the chat store provides. An unset part does
// nothing.
struct RagChatSchema {
    // Brings the schema up to date; a file written by a newer version fails with the root
    // Error::RagChatDatabaseTooNew.
    std::function<Result<void>(sqlite::Connection&)> migrate_rag_chat_db;
    // Marks the work the last run left unfinished as interrupted or failed.
    std::function<Result<void>(sqlite::Connection&)> reset_interrupted_state;
};

// Shows the question about a chat database written by a newer version and sends the answer
// through the one-shot: true to set the files aside and start with a new database. A sender
// dropped unanswered (the dialog closed) counts as quitting.
using AskAboutTooNewDatabase =
    std::function<void(const shell::MessageDialogRequest&, rt::OneshotSender<bool>)>;

// The question's dialog: "退避して初期化" confirms, "終了" quits.
shell::MessageDialogRequest too_new_rag_chat_database_question();

// Whether the error's root is Error::RagChatDatabaseTooNew.
bool is_rag_chat_database_too_new(const ErrorStack& error);

// Opens "rag_chat.db" in `data_folder` (the folder is created with its missing parents first)
// and readies it on the blocking pool: foreign keys on, migrations, interrupted work reset.
// A file written by a newer version leads to the question: set aside, the files are moved
// (backup_too_new_rag_chat_files) and a new database is readied in their place; otherwise the
// too-new error is returned and nothing on disk changes. Any other failure is returned.
Result<rag::RagChatDb> init_rag_chat_db(const std::filesystem::path& data_folder,
                                        const RagChatSchema& schema,
                                        const AskAboutTooNewDatabase& ask,
                                        Location where = std::source_location::current());

}  // namespace razuvod::app
