#pragma once

// The recent conversation of each chat, kept in memory so that only a chat's first question
// after start-up reads its earlier messages from the database. Every entry is trimmed to the
// last 10 messages and at most 6000 characters, which bounds what each answer request carries.
// One process-wide mutex guards the map; no operation waits on anything while holding it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm/message.hpp"

namespace razuvod::app::rag_chat {

inline constexpr std::size_t HISTORY_MESSAGE_LIMIT = 10;
inline constexpr std::size_t HISTORY_CHARACTER_LIMIT = 6000;

// Characters (Unicode scalar values) of a message: user text parts, assistant text and
// reasoning parts and each tool call's arguments as JSON text, a tool result's content as JSON
// text. Images count nothing.
std::size_t message_text_char_count(const engine::llm::Message& message);

// Drops the oldest messages until at most 10 remain, then until their characters add up to
// at most 6000; a single longer message leaves the list empty.
void trim_chat_history_messages(std::vector<engine::llm::Message>& messages);

// A copy of the chat's entry, or none.
std::optional<engine::llm::ChatHistory> cached_rag_chat_history(std::int64_t chat_id);

// Trims the messages (oldest first), stores them as the chat's entry in place of any earlier
// one and returns that history.
engine::llm::ChatHistory cache_rag_chat_history(std::int64_t chat_id,
                                                std::vector<engine::llm::Message> messages);

// Adds the question and the answer of a completed turn to the chat's entry (a new entry holds
// only these two) and trims it.
void append_completed_rag_chat_history(std::int64_t chat_id, std::string question,
                                       std::string answer);

// Forgets the chat's entry: after a turn without a completed answer, and when a chat goes.
void invalidate_rag_chat_history(std::int64_t chat_id);

}  // namespace razuvod::app::rag_chat
