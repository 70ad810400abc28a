/*
 * Runs a streamed answer as two spawned tasks joined by a bounded channel. The producer asks the
 * LLM loop to fill the channel, and the stream task drains it, settles the outcome and then cleans
 * up. Settling decides three things together: whether the cached history gains the turn or is
 * dropped, whether the message must still be marked failed here, and whether an end event follows.
 * The stream context owns the chat and message ids, the cancellation and the key's guard, so it
 * has to live until the stream task is done.
 */
#include "rag_chat/messages/answer_stream.hpp"

#include <utility>

#include "error/command_error.hpp"
#include "error/error.hpp"
#include "error_stack/format.hpp"
#include "events/llm_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "rag_chat/attachments/image/image_storage.hpp"
#include "rag_chat/history_cache.hpp"
#include "rag_chat/stream/message_finalization.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::rag_chat::messages {
namespace {

using db::RagMessageStatus;
using stream::StreamContext;

void emit_error_event(const StreamContext& context, ErrorStack error) {
    (void)events::emit(context.app,
                       events::LLMStreamErrorEvent{
                           .stream_key = context.stream_key,
                           .error = convert_error_stack_to_command_error(std::move(error)),
                       });
}

// Marks the message failed after the stream itself could not finish it; logs a failure.
void finalize_failed(const StreamContext& context, std::string_view failure_message) {
    if (auto finalized = stream::finalize_assistant_message_failure(context.db, context.message_id);
        !finalized) {
        RZ_ERROR(MESSAGES_LOG_TARGET,
                 log::Fields{{"error", fmt::format("{}", finalized.error())},
                             {"message_id", context.message_id}},
                 "{}", failure_message);
    }
}

// Whether the end event follows.
bool settle_outcome(StreamContext& context, Result<stream::StreamOutcome> outcome) {
    // An error here means the drive itself gave no outcome, so this function has to send the error
    // event and mark the message failed, which the Failed case below leaves out.
    if (!outcome) {
        invalidate_rag_chat_history(context.chat_id);
        emit_error_event(context, std::move(outcome.error()));
        finalize_failed(context, "assistantメッセージをfailedへ確定できませんでした");
        return false;
    }
    switch (outcome->status) {
        case RagMessageStatus::Completed:
            // The cache receives the question as the user typed it, not the prompt with the
            // passages, so later turns do not carry old passages along.
            append_completed_rag_chat_history(context.chat_id, context.question,
                                              std::move(outcome->answer));
            return true;
        case RagMessageStatus::Cancelled:
            invalidate_rag_chat_history(context.chat_id);
            return true;
        case RagMessageStatus::Failed:
            // The stream emitted the error event.
            invalidate_rag_chat_history(context.chat_id);
            return false;
        // These two are not final states. They leave the switch and are handled below like an
        // internal error, so the message does not stay open.
        case RagMessageStatus::Pending:
        case RagMessageStatus::Streaming:
            break;
    }
    RZ_ERROR(MESSAGES_LOG_TARGET,
             log::Fields{{"status", db::status_text(outcome->status)},
                         {"stream_key", context.stream_key}},
             "drive_rag_stream_to_completionが非終端状態を返しました");
    invalidate_rag_chat_history(context.chat_id);
    emit_error_event(context, ErrorStack::create(Error::internal()));
    finalize_failed(context, "非終端状態のassistantメッセージをfailedへ確定できませんでした");
    return false;
}

}  // namespace

void run_answer_producer(const engine::LLMEventSender& llm, engine::llm::CompletionRequest request,
                         engine::StreamingChoiceSender items,
                         stream::CancellationReceiver cancellation) {
    // The flag is read once, before the request is handed over. Returning here drops the sender
    // without having sent an item.
    if (cancellation.get()) {
        return;
    }
    // The sender is passed on as an lvalue, so it can still carry the error when the request is
    // refused.
    if (auto streamed = engine::stream_prompt(llm, std::move(request), items); !streamed) {
        (void)items.send(std::unexpected(std::move(streamed.error())));
    }
}

void run_answer_stream(StreamContext context, stream::AnswerItemReceiver items) {
    Result<stream::StreamOutcome> outcome =
        stream::drive_rag_stream_to_completion(context, std::move(items));
    // Settling comes before the end event, so a listener that asks the next question on that event
    // finds the cache already updated.
    const bool ends = settle_outcome(context, std::move(outcome));
    (void)attachments::image::cleanup_pending_images(context.pending_image_paths);
    if (ends) {
        (void)events::emit(context.app,
                           events::LLMStreamEndEvent{.stream_key = context.stream_key});
    }
    // The guard in the context unregisters the key as the context goes.
}

void start_answer_stream(StreamContext context, const engine::LLMEventSender& llm,
                         engine::llm::CompletionRequest request) {
    rt::Channel<stream::AnswerItem> channel(stream::ANSWER_CHANNEL_CAPACITY);
    // The producer takes its own copy of the sender and of the cancellation. This must come before
    // the second spawn, which moves the context away.
    rt::spawn(
        "RagAnswerProducer", [llm, request = std::move(request), items = std::move(channel.sender),
                              cancellation = context.cancellation]() mutable {
            run_answer_producer(llm, std::move(request), std::move(items), std::move(cancellation));
        });
    rt::spawn("RagAnswerStream",
              [context = std::move(context), items = std::move(channel.receiver)]() mutable {
                  run_answer_stream(std::move(context), std::move(items));
              });
}

}  // namespace razuvod::app::rag_chat::messages
