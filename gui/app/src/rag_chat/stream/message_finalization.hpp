#pragma once

// The writes that move an assistant message from "pending" to its end: the mark on the first
// piece of text, and the stored answer with its final status. Each is one database step.

#include <cstdint>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/message_records.hpp"

namespace razuvod::app::rag_chat::stream {

// "pending" becomes "streaming"; a message past "pending" is left as it is.
Result<void> mark_message_streaming(rag::RagChatDb db, std::int64_t message_id,
                                    Location where = std::source_location::current());

// One transaction: the message's content, status and references (none: NULL), and the chat's
// `updated_at` set to `updated_at`.
Result<void> store_message_outcome(rag::RagChatDb db, std::int64_t chat_id, std::int64_t message_id,
                                   std::string content, db::RagMessageStatus status,
                                   std::optional<std::string> references_json,
                                   std::string updated_at,
                                   Location where = std::source_location::current());

// The waited answer stored "completed" with its references.
Result<void> finalize_non_streaming_success(rag::RagChatDb db, std::int64_t chat_id,
                                            std::int64_t message_id, std::string answer,
                                            std::optional<std::string> references_json,
                                            std::string updated_at,
                                            Location where = std::source_location::current());

// The message "failed" with empty content and no references; the chat is not touched.
Result<void> finalize_assistant_message_failure(rag::RagChatDb db, std::int64_t message_id,
                                                Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::stream
