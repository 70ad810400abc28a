#pragma once

// Sending one question of a chat: every check before anything is stored, the question stored,
// the chat's ready sources searched, the answer prompt built, an empty answer stored, and then
// either the whole answer awaited or its stream started.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "llm/llm_maps.hpp"
#include "llm/message.hpp"
#include "models/ai_model_type.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/chat_records.hpp"
#include "rag_chat/db/message_records.hpp"

namespace razuvod::app::rag_chat::messages {

// Earlier messages read to fill a chat's history cache.
inline constexpr std::int64_t HISTORY_LOAD_LIMIT = 10;
inline constexpr std::uint32_t ANSWER_MAX_NEW_TOKENS = 16384;
inline constexpr float ANSWER_REPEAT_PENALTY = 1.1F;

struct SendMessageRequest {
    std::int64_t chat_id = 0;
    std::string content{};
    std::optional<std::vector<std::int64_t>> source_ids{};
    std::optional<models::AIModelType> model{};
    std::optional<std::string> stream_key{};
    std::optional<db::RagMessageAttachments> attachments{};
};

// What the command reaches besides its arguments.
struct SendMessageServices {
    rag::RagChatDb db;
    app::llm::LlmEventSenders& llm_event_sender;
    app::llm::LlmTaskAssigner& task_assigner;
    AppHandle app;
};

// The text alone, or the text followed by one image part per stored image (by its path).
engine::llm::Message build_user_message(std::string text,
                                        const std::vector<db::RagImageAttachment>& images);

Result<db::RagSendMessageResponse> send_rag_message(
    SendMessageRequest request, const SendMessageServices& services,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::messages
