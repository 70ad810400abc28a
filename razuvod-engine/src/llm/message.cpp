/*
 * Builds single-text messages and new chat histories; a history made from existing messages still
 * gets a fresh id, so it counts as a new conversation.
 */
#include "llm/message.hpp"

#include "llm/chat_id.hpp"

namespace razuvod::engine::llm {

Message Message::user(std::string text) {
    return Message{User{{UserContent{UserContent::Text{std::move(text)}}}}};
}

Message Message::assistant(std::string text) {
    return Message{Assistant{{AssistantContent{AssistantContent::Text{std::move(text)}}}}};
}

ChatHistory::ChatHistory() : id(generate_chat_id()) {}

ChatHistory ChatHistory::from_messages(std::vector<Message> messages) {
    return ChatHistory(std::move(messages), generate_chat_id());
}

}  // namespace razuvod::engine::llm
