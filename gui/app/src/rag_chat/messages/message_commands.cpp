/*
 * Forwards the two chat message commands to the chat code. Sending packs the loose command
 * arguments into one request and one set of services, and the result wrapper turns what comes back
 * into the command's result. Cancelling only routes the stream key to the cancellation registry
 * and reports success whatever the registry answers.
 */
#include "rag_chat/messages/message_commands.hpp"

#include "error/process_result.hpp"
#include "log/log.hpp"
#include "rag_chat/messages/answer_stream.hpp"
#include "rag_chat/messages/send_message.hpp"
#include "rag_chat/stream/cancellation_registry.hpp"

namespace razuvod::app::commands::bodies {

namespace messages = rag_chat::messages;

CommandResult<RagSendMessageResponse> rag_messages_send(
    RagChatDb& db, LlmEventSenders& llm_event_sender, LlmTaskAssigner& task_assigner, I64 chat_id,
    Text content, Opt<List<I64>> source_ids, Opt<AIModelType> model, Opt<Text> stream_key,
    Opt<RagMessageAttachments> attachments, AppHandle app_handle) {
    return process_result_async([&] {
        // The arguments are moved out of the captured parameters, so this body can run only once.
        // The database and the two LLM services are passed on without a move.
        return messages::send_rag_message({.chat_id = chat_id,
                                           .content = std::move(content),
                                           .source_ids = std::move(source_ids),
                                           .model = model,
                                           .stream_key = std::move(stream_key),
                                           .attachments = std::move(attachments)},
                                          {.db = db,
                                           .llm_event_sender = llm_event_sender,
                                           .task_assigner = task_assigner,
                                           .app = std::move(app_handle)});
    });
}

CommandResult<Unit> rag_messages_cancel_stream(Text stream_key) {
    RZ_INFO(messages::MESSAGES_LOG_TARGET, log::Fields{{"stream_key", stream_key}},
            "RAG stream cancellation command received");
    // The answer is used for the debug log alone; the caller does not learn whether the key was
    // registered.
    const bool registered = rag_chat::stream::request_stream_cancellation(stream_key);
    RZ_DEBUG(messages::MESSAGES_LOG_TARGET,
             log::Fields{{"stream_key", stream_key}, {"registered", registered}},
             "RAG stream cancellation request routed");
    return Unit{};
}

}  // namespace razuvod::app::commands::bodies
