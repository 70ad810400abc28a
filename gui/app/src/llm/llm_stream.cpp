/*
 * Runs a streamed completion on two tasks joined by a bounded channel: one hands the request and
 * the sending end to the LLM loop, the other reads the items and emits page events. The reader
 * first drains text into events and reduces the rest of the stream to an ending, then turns that
 * ending into the closing event. The caller waits for the request task alone, so its answer can
 * come before the last events are out. A failure inside the stream reaches the page as an event,
 * while a failed request is also returned to the caller.
 */
#include "llm/llm_stream.hpp"

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "error/command_error.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "events/llm_events.hpp"
#include "events/ui_event.hpp"
#include "llm/completion_error.hpp"
#include "llm/log_target.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::llm {
namespace {

using engine::llm::CompletionFinishReason;
using engine::llm::StreamingChoice;

// How a stream's items ended: its finish reason, or the error item that cut it short.
struct StreamEnding {
    // Both fields stay empty when the channel closes before a finish or error item arrives.
    std::optional<CompletionFinishReason> finish_reason;
    std::optional<ErrorStack> error;
};

StreamEnding emit_text_until_end(const AppHandle& app, const std::string& stream_key,
                                 StreamItemReceiver& items) {
    while (auto item = items.recv()) {
        if (!*item) {
            RZ_ERROR(LOG_TARGET, "Error in LLM stream: {}", item->error());
            return {.finish_reason = std::nullopt, .error = std::move(item->error())};
        }
        if (const auto* text = std::get_if<StreamingChoice::Text>(&(*item)->value)) {
            const events::LLMStreamEvent event{.stream_key = stream_key, .choice = text->text};
            // A failed emit costs the page this one piece; reading goes on, so the writer still
            // has a reader and the closing event is still tried.
            if (auto emitted = events::emit(app, event); !emitted) {
                RZ_ERROR(LOG_TARGET, "Failed to emit stream choice event: {}", emitted.error());
            }
        } else if (const auto* finished = std::get_if<StreamingChoice::Finished>(&(*item)->value)) {
            return {.finish_reason = finished->reason, .error = std::nullopt};
        }
        // Reasoning and tool-call pieces are not part of the answer text.
    }
    return {};
}

}  // namespace

void forward_stream_events(const AppHandle& app, const std::string& stream_key,
                           StreamItemReceiver items) {
    StreamEnding ending = emit_text_until_end(app, stream_key, items);
    if (!ending.error) {
        // The finish reason is judged only when no error item came, so the stream's own error is
        // not replaced by a complaint about a missing finish. A length finish, for example,
        // becomes an error here and takes the error event path below.
        if (auto complete = engine::llm::ensure_final_stream_completion(ending.finish_reason);
            !complete) {
            ending.error = std::move(complete.error());
        }
    }
    if (!ending.error) {
        if (auto emitted = events::emit(app, events::LLMStreamEndEvent{.stream_key = stream_key});
            !emitted) {
            RZ_ERROR(LOG_TARGET, "Failed to emit stream end event: {}", emitted.error());
        }
        return;
    }
    const events::LLMStreamErrorEvent event{
        .stream_key = stream_key,
        .error = convert_error_stack_to_command_error(std::move(*ending.error)),
    };
    if (auto emitted = events::emit(app, event); !emitted) {
        RZ_ERROR(LOG_TARGET, "Failed to emit stream error event: {}", emitted.error());
    }
}

Result<void> stream_to_page(const AppHandle& app, const engine::LLMEventSender& llm,
                            engine::llm::CompletionRequest request, std::string stream_key,
                            Location where) {
    rt::Channel<Result<StreamingChoice>> channel(STREAM_CHANNEL_CAPACITY);
    // The task owns the only sending end made here and passes it on with the request, so nothing
    // in this function keeps the channel open.
    rt::JoinHandle<Result<void>> request_task = rt::spawn(
        "LLMStreamRequest",
        [llm, request = std::move(request), choices = std::move(channel.sender)]() mutable {
            return engine::stream_prompt(llm, std::move(request), std::move(choices));
        });
    // Detached: it ends with its stream.
    rt::spawn("LLMStreamEventForwarder", [app, stream_key = std::move(stream_key),
                                          items = std::move(channel.receiver)]() mutable {
        forward_stream_events(app, stream_key, std::move(items));
    });
    // The join must come after the forwarder has started: an answer of 150 items does not fit in
    // the channel's 100 places, so it needs a reader while the request is still running.
    auto joined = request_task.join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined).error(), where));
    }
    // The outer result tells whether the task itself ran to its end, the inner one what the loop
    // answered; the inner error already has its origin and only gains this caller.
    if (!*joined) {
        return std::unexpected(std::move(joined->error()).add_caller(where));
    }
    return {};
}

}  // namespace razuvod::app::llm
