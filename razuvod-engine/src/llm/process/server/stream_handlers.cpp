// The two streaming requests: every item of the model's stream goes to the client as one frame,
// and a cancel on the stream's own socket stops it.

#include <atomic>
#include <optional>
#include <utility>

#include "foreign/io_error.hpp"
#include "llm/completion_error.hpp"
#include "llm/process/server/cancel_watcher.hpp"
#include "llm/process/server/llm_server.hpp"
#include "llm/process/server/server_target.hpp"
#include "llm/process/server/stream_pump.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine::llm::process {
namespace {

// Which of the waits of a stream loop came first.
enum class Woken { Cancel, Shutdown, Item };

// The cancel watcher of one stream, aborted on every way out after the generation has been
// given up (the pump, declared after it, goes first).
struct WatchedCancel {
    // Empty until the watcher has started, so a failed start leaves the destructor nothing to
    // abort.
    std::optional<CancelWatcher> watcher;
    ~WatchedCancel() {
        if (watcher) {
            std::move(*watcher).abort();
        }
    }
};

template <class T>
Woken wait_for_item(const rt::WatchReceiver<bool>& cancel, const rt::WatchReceiver<bool>& shutdown,
                    const StreamPump<T>& pump) {
    // The number is the place in this list: 0 the cancel, 1 the shutdown, 2 the pump. Reordering
    // the list means reordering the cases.
    switch (rt::select_fair({cancel.when_changed(), shutdown.when_changed(), pump.when_ready()})) {
        case 0:
            return Woken::Cancel;
        case 1:
            return Woken::Shutdown;
        default:
            return Woken::Item;
    }
}

}  // namespace

// True means the marker went out, false that an IoError stopped it, which is read as a client
// gone. Other errors go back to the caller.
Result<bool> LLMServer::send_stream_done(LocalStream& connection, CompletionFinishReason reason) {
    LLMProcessResponse<LLMStreamEvent> done{LLMStreamEvent{StreamingChoice::Finished{reason}}};
    auto sent = send_response(connection, done);
    if (sent) {
        return true;
    }
    if (downcast<IoError>(sent.error().error()) != nullptr) {
        RZ_INFO(SERVER_TARGET,
                "LLM stream done send failed. Stopping stream because the client is gone.");
        return false;
    }
    return std::unexpected(std::move(sent.error()).add_caller());
}

// Sends each choice as a frame until the model's Finished item, then the done marker. The answer
// is true when the marker was sent, false when a cancel, the shutdown or a failed send stopped the
// stream, and an error when decoding, the model or the stream itself failed.
Result<bool> LLMServer::handle_stream_prompt_request(LocalStream& connection,
                                                     LLMProcessCompletionRequest request,
                                                     const std::string& cancel_service_name) {
    CompletionRequest decoded = RZ_TRY(std::move(request).decode());
    if (!llm_) {
        return not_initialized();
    }
    WatchedCancel cancel;
    // Started before the model is asked for its stream, so a watcher that cannot start costs no
    // generation.
    auto [watcher, signal] = RZ_TRY(CancelWatcher::start(cancel_service_name, *options_.clock,
                                                         options_.cancel_startup_timeout));
    cancel.watcher.emplace(std::move(watcher));
    StreamPump<StreamingChoice> pump(
        running_while_alive(RZ_TRY(llm_->stream_prompt(std::move(decoded))), state_));

    bool stopped = false;
    for (;;) {
        // A cancel may arrive while the last frame is being sent. Checking here stops the stream
        // even when an item is ready as well and the wait below could pick that first.
        if (signal.get()) {
            RZ_INFO(SERVER_TARGET, "LLM stream was canceled before the next chunk.");
            stopped = true;
            break;
        }
        const Woken woken = wait_for_item(signal, shutdown_, pump);
        if (woken == Woken::Shutdown) {
            stopped = true;
            break;
        }
        if (woken == Woken::Cancel) {
            if (signal.has_changed()) {
                RZ_INFO(SERVER_TARGET, "LLM stream was canceled by the client.");
                stopped = true;
            }
            // Otherwise the listener ended without a cancel, which is no cancel.
            break;
        }
        std::optional<Result<StreamingChoice>> item = pump.take();
        // The model's stream ended without a Finished item, so the loop is left with stopped still
        // false and the request fails below.
        if (!item) {
            break;
        }
        if (!*item) {
            return std::unexpected(std::move(item->error()).add_caller());
        }
        // Finished is the last item taken: two texts and then a Finished item give two frames from
        // the lines below and one from send_stream_done.
        if (const auto* finished = std::get_if<StreamingChoice::Finished>(&(*item)->value)) {
            return send_stream_done(connection, finished->reason);
        }
        LLMStreamEvent event = RZ_TRY(LLMStreamEvent::from_choice(std::move(**item)));
        if (!send_response(connection, LLMProcessResponse<LLMStreamEvent>{std::move(event)})) {
            RZ_INFO(SERVER_TARGET,
                    "LLM stream response send failed. Stopping stream because the client is "
                    "gone.");
            stopped = true;
            break;
        }
    }
    if (stopped) {
        return false;
    }
    return fail(CompletionError(CompletionError::Kind::MissingFinishReason));
}

// A false result is a normal end and sends nothing more. An error goes to the client as a
// response, and a failure to send that becomes the result here.
Result<void> LLMServer::send_stream_prompt_result(LocalStream& connection, Result<bool> result) {
    if (result) {
        if (!*result) {
            RZ_INFO(SERVER_TARGET, "Stream prompt was canceled by the client.");
        }
        return {};
    }
    // Logged first, because the error is moved into the response below.
    RZ_ERROR(SERVER_TARGET, "Stream prompt failed: {}", result.error().debug_string());
    return send_response(
        connection, LLMProcessResponse<Unit>::from(std::unexpected(std::move(result.error()))));
}

// Works like the prompt stream, but the pieces are plain strings without a finish item, so this
// method keeps the reason itself and sends the done marker after the loop.
Result<void> LLMServer::handle_translate_stream_request(LocalStream& connection, Language from,
                                                        Language to, std::string text,
                                                        const std::string& cancel_service_name) {
    if (!llm_) {
        return not_initialized();
    }
    WatchedCancel cancel;
    auto [watcher, signal] = RZ_TRY(CancelWatcher::start(cancel_service_name, *options_.clock,
                                                         options_.cancel_startup_timeout));
    cancel.watcher.emplace(std::move(watcher));
    StreamPump<std::string> pump(
        running_while_alive(RZ_TRY(llm_->translate_stream(from, to, std::move(text))), state_));

    std::atomic<bool> stopped = false;
    // A translation cut by its bound tells the client so through its finish reason.
    CompletionFinishReason reason = CompletionFinishReason::Stop;
    for (;;) {
        const Woken woken = wait_for_item(signal, shutdown_, pump);
        if (woken != Woken::Item) {
            if (woken == Woken::Cancel) {
                RZ_INFO(SERVER_TARGET, "Translate stream was canceled by the client.");
            }
            stopped = true;
            break;
        }
        std::optional<Result<std::string>> piece = pump.take();
        // The plain end of the stream keeps the reason at Stop.
        if (!piece) {
            break;
        }
        // This test has to come before the general error branch, which would return the limit as a
        // failure. After three pieces and a length-limit error the client has been sent three text
        // frames and then gets Finished with Length.
        if (!*piece && is_length_limit(piece->error())) {
            reason = CompletionFinishReason::Length;
            break;
        }
        if (!*piece) {
            return std::unexpected(std::move(piece->error()).add_caller());
        }
        LLMProcessResponse<LLMStreamEvent> frame{
            LLMStreamEvent{StreamingChoice::Text{std::move(**piece)}}};
        if (!send_response(connection, frame)) {
            RZ_INFO(SERVER_TARGET,
                    "Translate stream response send failed. Stopping stream because the client "
                    "is gone.");
            stopped = true;
            break;
        }
    }
    // A stopped stream gets no done marker, and the request still ends without an error.
    if (!stopped) {
        // A client gone at the done marker is no failure of the translation.
        RZ_TRY(send_stream_done(connection, reason));
    }
    return {};
}

}  // namespace razuvod::engine::llm::process
