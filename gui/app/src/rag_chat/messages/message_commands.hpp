#pragma once

// The bodies of the message commands: sending a question and cancelling an answer's stream.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Stores the question, searches the chat's ready sources and answers it with the chosen model:
// the finished answer without a stream key, else the answer streamed under the key as events
// while the command returns at once.
CommandResult<RagSendMessageResponse> rag_messages_send(
    RagChatDb& db, LlmEventSenders& llm_event_sender, LlmTaskAssigner& task_assigner, I64 chat_id,
    Text content, Opt<List<I64>> source_ids, Opt<AIModelType> model, Opt<Text> stream_key,
    Opt<RagMessageAttachments> attachments, AppHandle app_handle);

// Raises the cancellation of the answer streamed under the key, or remembers it for a key not
// registered yet (an ended or unknown key among them); always succeeds.
CommandResult<Unit> rag_messages_cancel_stream(Text stream_key);

}  // namespace razuvod::app::commands::bodies
