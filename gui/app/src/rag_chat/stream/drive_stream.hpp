#pragma once

// Reads one answer's items until it finishes, fails, closes or is cancelled: each text piece
// goes to the page as "llm-stream-event" and into the answer text; the message is marked
// "streaming" at the first piece and stored with its final status at the end.

#include <string>
#include <utility>

#include "error_stack/result.hpp"
#include "log/event.hpp"
#include "rag_chat/db/message_records.hpp"
#include "rag_chat/stream/stream_context.hpp"

namespace razuvod::app::rag_chat::stream {

inline constexpr std::string_view STREAM_LOG_TARGET = "razuvod_lib::rag_chat::stream::rag_impl";

struct StreamOutcome {
    db::RagMessageStatus status = db::RagMessageStatus::Failed;
    std::string answer;
};

// The fields every line of one answer's stream carries.
log::Fields stream_log_fields(const StreamContext& context);

// A raised flag wins over items already queued. "cancelled" and "failed" keep the text so far
// and no references; "completed" needs the finish reason Stop and stores the references. An
// error item or a bad finish is emitted as "llm-stream-error-event". Fails when the mark or
// the final store fails. The receiver is dropped on return, which tells the LLM side that no
// one reads any more.
Result<StreamOutcome> drive_rag_stream_to_completion(StreamContext& context,
                                                     AnswerItemReceiver items);

}  // namespace razuvod::app::rag_chat::stream
