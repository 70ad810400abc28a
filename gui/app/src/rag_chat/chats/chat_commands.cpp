/*
 * Carries out the chat commands by packing the arguments of each into a lambda that run_db_step
 * calls with a database connection. Creating, opening and re-sourcing pass the resulting chat
 * through with_sources_allowed, so the asset scope is widened after the database step and before
 * the chat is returned. Listing and renaming return the database result directly. Deletion
 * continues from the database to the image files and then to the history cache.
 */
#include "rag_chat/chats/chat_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "error/process_result.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"
#include "rag_chat/chats/chat_source_scope.hpp"
#include "rag_chat/chats/chat_store.hpp"
#include "rag_chat/db/db_task.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/history_cache.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace chats = rag_chat::chats;
using rag_chat::db::run_db_step;

// The chat once the page may load its sources' files.
Result<RagChat> with_sources_allowed(const AppHandle& app, Result<RagChat> chat) {
    // A failed database step skips the widening and its error is returned unchanged. If the
    // widening itself fails, as it does when no scope is registered, the command fails although
    // the database step has already run.
    if (chat) {
        RZ_TRY(chats::allow_chat_sources_for_asset_protocol(app, chat->sources));
    }
    return chat;
}

}  // namespace

CommandResult<RagChat> rag_chats_create(RagChatDb& db, RagCreateChatRequest req,
                                        AppHandle app_handle) {
    return process_result_async([&] {
        // The database step is an argument of with_sources_allowed, so it has finished before the
        // scope is touched.
        return with_sources_allowed(
            app_handle, run_db_step(db, [req = std::move(req)](sqlite::Connection& connection) {
                return chats::create_chat(connection, req);
            }));
    });
}

CommandResult<RagChatsListResponse> rag_chats_list(RagChatDb& db, Opt<Text> search,
                                                   Opt<I64> source_id, Opt<I64> limit,
                                                   Opt<I64> offset) {
    return process_result_async([&] {
        // The filters are moved into the query the lambda owns. Chats that are merely listed do
        // not widen the scope; that waits until one is opened.
        return run_db_step(db, [query = chats::ChatListQuery{.search = std::move(search),
                                                             .source_id = source_id,
                                                             .limit = limit,
                                                             .offset = offset}](
                                   sqlite::Connection& connection) {
            return chats::list_chats(connection, query);
        });
    });
}

CommandResult<RagChat> rag_chats_get(RagChatDb& db, I64 chat_id, AppHandle app_handle) {
    return process_result_async([&] {
        return with_sources_allowed(app_handle,
                                    run_db_step(db, [chat_id](sqlite::Connection& connection) {
                                        return rag_chat::db::load_chat(connection, chat_id);
                                    }));
    });
}

CommandResult<RagChat> rag_chats_set_sources(RagChatDb& db, I64 chat_id, List<I64> source_ids,
                                             AppHandle app_handle) {
    return process_result_async([&] {
        return with_sources_allowed(
            app_handle,
            run_db_step(db, [chat_id, ids = std::move(source_ids)](sqlite::Connection& connection) {
                return chats::set_chat_sources(connection, chat_id, ids);
            }));
    });
}

CommandResult<RagChat> rag_chats_set_title(RagChatDb& db, I64 chat_id, Text title) {
    return process_result_async([&] {
        // A new title leaves the sources as they were, so this command needs no app handle and
        // does not touch the scope.
        return run_db_step(db, [chat_id, title = std::move(title)](sqlite::Connection& connection) {
            return chats::set_chat_title(connection, chat_id, title);
        });
    });
}

CommandResult<Unit> rag_chats_delete(RagChatDb& db, I64 chat_id) {
    return process_result_async([&]() -> Result<Unit> {
        // delete_chat returns the paths of the chat's images, and they must be kept here because
        // the file cleanup runs as a separate step after the database work.
        std::vector<std::string> images =
            RZ_TRY(run_db_step(db, [chat_id](sqlite::Connection& connection) {
                return chats::delete_chat(connection, chat_id);
            }));
        // The chat id goes along with the paths so that the cleanup can also remove the chat's
        // folder once it is empty.
        RZ_TRY(rag_chat::attachments::image::cleanup_chat_images(std::move(images), chat_id));
        rag_chat::invalidate_rag_chat_history(chat_id);
        return Unit{};
    });
}

CommandResult<RagMessagesListResponse> rag_messages_list(RagChatDb& db, I64 chat_id,
                                                         Opt<I64> limit, Opt<I64> before) {
    return process_result_async([&] {
        return run_db_step(db, [chat_id, limit, before](sqlite::Connection& connection) {
            return chats::list_chat_messages(connection, chat_id, limit, before);
        });
    });
}

}  // namespace razuvod::app::commands::bodies
