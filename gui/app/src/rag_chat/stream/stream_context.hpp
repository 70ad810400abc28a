#pragma once

// What the stream of one answer owns from the moment the send command hands it over: the
// message it fills, its key and cancellation, the images to remove at its end, and the handles
// to the page and the database.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "llm/completion.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/stream/cancellation_registry.hpp"
#include "runtime/channel.hpp"

namespace razuvod::app::rag_chat::stream {

// Items buffered between the LLM loop and the stream.
inline constexpr std::size_t ANSWER_CHANNEL_CAPACITY = 100;

using AnswerItem = Result<engine::llm::StreamingChoice>;
using AnswerItemReceiver = rt::Receiver<AnswerItem>;

struct StreamContext {
    std::int64_t chat_id = 0;
    std::int64_t message_id = 0;
    std::string stream_key;
    std::string question;
    // The answer's references as stored on completion; none when it has none.
    std::optional<std::string> references_json;
    std::vector<std::string> pending_image_paths;
    StreamCancellationGuard guard;
    CancellationReceiver cancellation;
    AppHandle app;
    rag::RagChatDb db;
};

}  // namespace razuvod::app::rag_chat::stream
