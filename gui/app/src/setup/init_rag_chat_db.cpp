/*
 * Prepares the chat database and then opens the handle the program works with. The file is
 * migrated and its interrupted work reset on a short-lived connection, on the blocking pool, while
 * the caller waits. If that fails because the file is too new, the user is asked, and on a yes the
 * files are set aside and the preparation runs once more. A refusal or another kind of failure
 * returns the first error.
 */
#include "setup/init_rag_chat_db.hpp"

#include <system_error>
#include <utility>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "initialize/debug_path.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "setup/state_log_target.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;

// Opens the file (every connection has foreign keys on), migrates it and resets the
// interrupted work, then closes it again.
Result<void> ready_database(const fs::path& path, const RagChatSchema& schema) {
    auto connection = RZ_TRY(sqlite::Connection::open(path));
    // Either function of the schema may be empty and is then skipped. The migration comes first,
    // so the reset works on the migrated tables.
    if (schema.migrate_rag_chat_db) {
        RZ_TRY(schema.migrate_rag_chat_db(connection));
    }
    if (schema.reset_interrupted_state) {
        RZ_TRY(schema.reset_interrupted_state(connection));
    }
    return {};
}

// Runs `work` on the blocking pool and waits for it.
template <class T, class F>
Result<T> on_blocking_pool(F work) {
    // join() holds the caller until the work is done, which is why the callers' lambdas may
    // capture their locals by reference.
    auto joined = with_context(rt::spawn_blocking(std::move(work)).join(),
                               [] { return "DB task join failed"; });
    // Two results are nested: RZ_TRY takes off that of the join, and the work's own result, error
    // included, is returned.
    return RZ_TRY(std::move(joined));
}

Result<rag::RagChatDb> open_handle(std::shared_ptr<const fs::path> path, Location where) {
    return on_blocking_pool<rag::RagChatDb>(
        [&] { return rag::open_rag_chat_db(std::move(path), where); });
}

// Whether the user chose to set the too-new files aside.
bool ask_to_set_aside(const AskAboutTooNewDatabase& ask) {
    rt::Oneshot<bool> answer;
    ask(too_new_rag_chat_database_question(), std::move(answer.sender));
    auto chosen = answer.receiver.recv();
    // No answer at all counts as a refusal, so the files are moved only on an explicit yes.
    return chosen.has_value() && *chosen;
}

}  // namespace

shell::MessageDialogRequest too_new_rag_chat_database_question() {
    return {.title = "Razuvod",
            .message =
                "RAGチャットDBはより新しいバージョンのRazuvodで作成されているため、このバ"
                "ージョンでは開けません。\n\n退避して初期化すると、現在のRAGチャットデータ"
                "ベース関連ファイルを退避して起動します。終了すると、ファイルを変更せずに"
                "終了します。",
            .kind = shell::MessageDialogRequest::Kind::Info,
            .asks = true,
            .ok_label = "退避して初期化",
            .cancel_label = "終了"};
}

bool is_rag_chat_database_too_new(const ErrorStack& error) {
    // The cast gives null for an error of another type, which then counts as not too new.
    const auto* root = dynamic_cast<const Error*>(&error.error());
    return root != nullptr && root->kind() == Error::Kind::RagChatDatabaseTooNew;
}

Result<rag::RagChatDb> init_rag_chat_db(const fs::path& data_folder, const RagChatSchema& schema,
                                        const AskAboutTooNewDatabase& ask, Location where) {
    std::error_code code;
    fs::create_directories(data_folder, code);
    // A folder that already exists is no error for create_directories, so `code` is set only when
    // the folder cannot be had.
    if (code) {
        return std::unexpected(to_error_stack(
            IoError(code, "cannot create the data folder " + debug_path(data_folder)), where));
    }
    const auto path = std::make_shared<const fs::path>(data_folder / "rag_chat.db");

    auto readied = on_blocking_pool<void>([&] { return ready_database(*path, schema); });
    if (readied) {
        return open_handle(path, where);
    }
    // The order of the tests matters: the question is put only for a too-new database, and other
    // errors return without asking.
    if (!is_rag_chat_database_too_new(readied.error()) || !ask_to_set_aside(ask)) {
        return std::unexpected(std::move(readied.error()).add_caller(where));
    }
    // Backup and second preparation are one job, and a failed backup ends it before the database
    // is opened again. If the second preparation fails, its error is returned and the user is not
    // asked again.
    auto moved_to = RZ_TRY_AT(where, on_blocking_pool<fs::path>([&]() -> Result<fs::path> {
                                  auto backup = RZ_TRY(rag::backup_too_new_rag_chat_files(*path));
                                  RZ_TRY(ready_database(*path, schema));
                                  return backup;
                              }));
    RZ_INFO(SETUP_STATE_LOG_TARGET,
            "Reinitialized RAG chat database after moving newer database to {}",
            debug_path(moved_to));
    return open_handle(path, where);
}

}  // namespace razuvod::app
