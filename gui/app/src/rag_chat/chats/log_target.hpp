#pragma once

#include <string_view>

namespace razuvod::app::rag_chat::chats {

// The log target of the chat store and the chats' source scopes.
inline constexpr std::string_view CHATS_LOG_TARGET = "razuvod_lib::rag_chat::chats";

}  // namespace razuvod::app::rag_chat::chats
