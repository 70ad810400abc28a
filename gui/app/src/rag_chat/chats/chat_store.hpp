#pragma once

// The chat commands' database steps, each on a connection of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag_chat/db/chat_records.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::chats {

using db::RagChat;

// The title of a chat created without one.
inline constexpr std::string_view DEFAULT_CHAT_TITLE = "新規チャット";
inline constexpr std::int64_t DEFAULT_CHAT_PAGE_SIZE = 20;
inline constexpr std::int64_t MAX_CHAT_PAGE_SIZE = 200;

// Creates the chat with the title as given and links its sources (a repeated id once), in one
// transaction: a source id that names no source fails with the foreign-key error and leaves no
// chat behind.
Result<RagChat> create_chat(sqlite::Connection& connection, const db::RagCreateChatRequest& request,
                            Location where = std::source_location::current());

// What the chat list is asked for: a title search (literal, trimmed; blank searches nothing),
// the chats using one source, a page size (20 when absent, else kept within 1 to 200) and an
// offset (0 when absent or negative).
struct ChatListQuery {
    std::optional<std::string> search{};
    std::optional<std::int64_t> source_id{};
    std::optional<std::int64_t> limit{};
    std::optional<std::int64_t> offset{};
};

// One page of chats, latest update first (ties: higher id first), each with its sources and
// the first 160 characters of its newest message; the total of matching chats and whether a
// page follows.
Result<db::RagChatsListResponse> list_chats(sqlite::Connection& connection,
                                            const ChatListQuery& query,
                                            Location where = std::source_location::current());

// Stores the title trimmed of Unicode white space (also when that leaves it empty) and moves
// the update time; Error::SessionNotFound for an unknown chat.
Result<RagChat> set_chat_title(sqlite::Connection& connection, std::int64_t chat_id,
                               std::string_view title,
                               Location where = std::source_location::current());

// Replaces the chat's sources and moves its update time in one transaction: an unknown source
// id fails with the foreign-key error and leaves the old links. Error::SessionNotFound for an
// unknown chat.
Result<RagChat> set_chat_sources(sqlite::Connection& connection, std::int64_t chat_id,
                                 const std::vector<std::int64_t>& source_ids,
                                 Location where = std::source_location::current());

// The stored image paths of the chat's messages, each once, in the order first seen; a
// message whose image list cannot be read is skipped with a warning.
Result<std::vector<std::string>> collect_chat_image_paths(
    sqlite::Connection& connection, std::int64_t chat_id,
    Location where = std::source_location::current());

// Deletes the chat with its messages and source links (never the sources) in one transaction;
// the image paths its messages held. Error::SessionNotFound for an unknown chat.
Result<std::vector<std::string>> delete_chat(sqlite::Connection& connection, std::int64_t chat_id,
                                             Location where = std::source_location::current());

// The chat's messages below `before` (all when absent), at most `limit` counted from the
// newest (a negative limit bounds nothing), oldest first; Error::SessionNotFound for an
// unknown chat.
Result<db::RagMessagesListResponse> list_chat_messages(
    sqlite::Connection& connection, std::int64_t chat_id, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> before, Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::chats
