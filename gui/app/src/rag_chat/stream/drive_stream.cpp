/*
 * Turns the queued items of one answer into page events, a growing answer text and one final
 * database write. The driving function first runs the reading loop until a cancellation, an error
 * item, a closed channel or a finish ends it; it then judges the finish reason, picks the final
 * status and stores the message. A small reading record carries the text and the cause of the end
 * from the first step to the second. A failed database write ends the run with an error in place
 * of an outcome.
 */
#include "rag_chat/stream/drive_stream.hpp"

#include <optional>
#include <variant>

#include "error/command_error.hpp"
#include "events/llm_events.hpp"
#include "events/ui_event.hpp"
#include "llm/completion_error.hpp"
#include "log/log.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "rag_chat/stream/message_finalization.hpp"
#include "runtime/select.hpp"

namespace razuvod::app::rag_chat::stream {
namespace {

using engine::llm::CompletionFinishReason;
using engine::llm::StreamingChoice;

// Why the reading stopped, as the log names it.
constexpr std::string_view CANCEL_REQUESTED = "cancel_requested";
constexpr std::string_view CHANNEL_CLOSED = "channel_closed";
constexpr std::string_view GENERATION_FINISHED = "generation_finished";
constexpr std::string_view STREAM_ERROR = "stream_error";

// The shared fields come first and the extra ones are appended, so the log lines built here start
// with the same four fields.
log::Fields with_fields(const StreamContext& context, log::Fields extra) {
    log::Fields fields = stream_log_fields(context);
    fields.insert(fields.end(), extra.begin(), extra.end());
    return fields;
}

void emit_stream_error(const StreamContext& context, ErrorStack error) {
    // A page that cannot be reached loses nothing it could show.
    (void)events::emit(context.app,
                       events::LLMStreamErrorEvent{
                           .stream_key = context.stream_key,
                           .error = convert_error_stack_to_command_error(std::move(error)),
                       });
}

// The return after the switch answers for a value outside the three listed cases, so such a value
// is logged like a missing reason.
std::string finish_reason_text(std::optional<CompletionFinishReason> reason) {
    if (!reason) {
        return "None";
    }
    switch (*reason) {
        case CompletionFinishReason::Stop:
            return "Some(Stop)";
        case CompletionFinishReason::ToolCall:
            return "Some(ToolCall)";
        case CompletionFinishReason::Length:
            return "Some(Length)";
    }
    return "None";
}

// What reading the items gave, before the final store.
struct StreamReading {
    std::string answer;
    std::optional<CompletionFinishReason> finish_reason;
    // Cancellation is the default because it is the one way out of the loop that sets no reason;
    // the three breaks each overwrite it.
    std::string_view end_reason = CANCEL_REQUESTED;
    bool cancelled = false;
    bool stream_error = false;
};

// Waits for the flag and the next item, the flag looked at first; once the flag's sending side
// is gone (the key unregistered or registered again) only the items are read.
Result<StreamReading> read_answer(StreamContext& context, AnswerItemReceiver& items) {
    StreamReading reading;
    // The flag can be raised already, when the cancellation came before the registration. The loop
    // is then skipped: no item is read, no text is emitted, and the message is stored as cancelled
    // with an empty answer.
    reading.cancelled = context.cancellation.get_and_mark_seen();
    bool watching_flag = true;
    bool marked_streaming = false;
    while (!reading.cancelled) {
        // Index 0 is the flag, listed first so that it wins when an item is ready too. The
        // `continue` below leads back to the loop condition, so a raised flag ends the reading
        // before another item is taken.
        if (watching_flag &&
            rt::select_biased({context.cancellation.when_changed(), items.when_readable()}) == 0) {
            if (context.cancellation.changed()) {
                reading.cancelled = context.cancellation.get_and_mark_seen();
            } else {
                // A flag whose sender is gone can bring no more news. Selecting on it again would
                // pick index 0 on each pass and never reach the items.
                watching_flag = false;
            }
            continue;
        }
        auto item = items.recv();
        if (!item) {
            reading.end_reason = CHANNEL_CLOSED;
            break;
        }
        // The text gathered so far stays in the reading and is stored with the failed message.
        if (!*item) {
            emit_stream_error(context, std::move(item->error()));
            reading.stream_error = true;
            reading.end_reason = STREAM_ERROR;
            break;
        }
        if (const auto* text = std::get_if<StreamingChoice::Text>(&(*item)->value)) {
            // The mark is written once, before the first text is added or emitted. If it fails,
            // the early return skips the final store, so the text read so far is not saved here.
            if (!marked_streaming) {
                if (auto marked = mark_message_streaming(context.db, context.message_id); !marked) {
                    RZ_INFO(STREAM_LOG_TARGET,
                            with_fields(context, {{"reason", "mark_streaming_failed"}}),
                            "RAG stream receiver stopped");
                    return std::unexpected(std::move(marked.error()));
                }
                marked_streaming = true;
            }
            reading.answer += text->text;
            (void)events::emit(context.app, events::LLMStreamEvent{
                                                .stream_key = context.stream_key,
                                                .choice = text->text,
                                            });
        } else if (const auto* finished = std::get_if<StreamingChoice::Finished>(&(*item)->value)) {
            // Items queued behind the finish are not read.
            reading.finish_reason = finished->reason;
            reading.end_reason = GENERATION_FINISHED;
            break;
        }
        // Reasoning and tool-call pieces are not part of the answer.
    }
    return reading;
}

}  // namespace

log::Fields stream_log_fields(const StreamContext& context) {
    return {{"span", "rag_stream_receiver"},
            {"stream_key", context.stream_key},
            {"chat_id", context.chat_id},
            {"message_id", context.message_id}};
}

Result<StreamOutcome> drive_rag_stream_to_completion(StreamContext& context,
                                                     AnswerItemReceiver items) {
    RZ_DEBUG(STREAM_LOG_TARGET, stream_log_fields(context), "RAG stream receiver started");
    StreamReading reading = RZ_TRY(read_answer(context, items));
    RZ_INFO(STREAM_LOG_TARGET,
            with_fields(context, {{"reason", reading.end_reason},
                                  {"finish_reason", finish_reason_text(reading.finish_reason)}}),
            "RAG stream receiver stopped");
    // A cancelled or failed reading has no finish to judge, and checking it would emit an error
    // for a cancellation or a second one for a failure. A channel that closed early does come
    // through here, with no finish reason, and so ends as failed.
    if (!reading.cancelled && !reading.stream_error) {
        if (auto complete = engine::llm::ensure_final_stream_completion(reading.finish_reason);
            !complete) {
            emit_stream_error(context, std::move(complete.error()));
            reading.stream_error = true;
        }
    }
    StreamOutcome outcome{.status = db::RagMessageStatus::Completed,
                          .answer = std::move(reading.answer)};
    // A copy, so that clearing it below leaves the context's own references as they were.
    std::optional<std::string> references_json = context.references_json;
    if (reading.cancelled || reading.stream_error) {
        outcome.status =
            reading.cancelled ? db::RagMessageStatus::Cancelled : db::RagMessageStatus::Failed;
        references_json.reset();
    }
    // The answer is passed as a copy because the outcome returned below still needs it.
    if (auto stored =
            store_message_outcome(context.db, context.chat_id, context.message_id, outcome.answer,
                                  outcome.status, std::move(references_json), db::now_rfc3339());
        !stored) {
        RZ_INFO(STREAM_LOG_TARGET, with_fields(context, {{"reason", "finalize_failed"}}),
                "RAG stream persistence failed");
        return std::unexpected(std::move(stored.error()));
    }
    RZ_DEBUG(STREAM_LOG_TARGET,
             with_fields(context, {{"final_status", db::status_text(outcome.status)}}),
             "RAG stream persisted");
    return outcome;
}

}  // namespace razuvod::app::rag_chat::stream
