#pragma once

// The bodies of the chat and message commands: create, list, open, rename, choose sources and
// delete chats, and page through a chat's messages. Opening, creating and re-sourcing a chat
// let the page load the chat's source files.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<RagChat> rag_chats_create(RagChatDb& db, RagCreateChatRequest req,
                                        AppHandle app_handle);
CommandResult<RagChatsListResponse> rag_chats_list(RagChatDb& db, Opt<Text> search,
                                                   Opt<I64> source_id, Opt<I64> limit,
                                                   Opt<I64> offset);
CommandResult<RagChat> rag_chats_get(RagChatDb& db, I64 chat_id, AppHandle app_handle);
CommandResult<RagChat> rag_chats_set_sources(RagChatDb& db, I64 chat_id, List<I64> source_ids,
                                             AppHandle app_handle);
CommandResult<RagChat> rag_chats_set_title(RagChatDb& db, I64 chat_id, Text title);
// Deletes the chat, then its stored images, then its cached conversation.
CommandResult<Unit> rag_chats_delete(RagChatDb& db, I64 chat_id);
CommandResult<RagMessagesListResponse> rag_messages_list(RagChatDb& db, I64 chat_id,
                                                         Opt<I64> limit, Opt<I64> before);

}  // namespace razuvod::app::commands::bodies
