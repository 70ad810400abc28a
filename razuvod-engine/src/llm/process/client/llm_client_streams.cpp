/*
 * Each streaming call returns its handle at once and leaves the work to a detached task, which
 * passes items through a bounded channel. The task takes its place in the queue, makes sure the
 * worker is ready, sends one request over a connection of its own and then alternates between
 * waiting for a frame and delivering it. The consumer's release, and for prompts the cancel token,
 * is watched during that wait; the worker is then told to stop through a second socket whose name
 * travelled in the request. An error returned by a task's body becomes the last item, while a
 * plain return just ends the stream.
 */
#include <utility>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "llm/completion_error.hpp"
#include "llm/process/client/client_service_names.hpp"
#include "llm/process/client/llm_client.hpp"
#include "llm/process/client/log_target.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process {
namespace {

using StreamFrame = LLMProcessResponse<LLMStreamEvent>;

// What ended the wait for the next frame of a stream.
enum class StreamWake { Frame, Cancelled, ConsumerGone };

// Waits for a frame, the stream's cancellation (when it has a token) or the consumer's
// release, whichever comes first.
template <class Item>
Result<StreamWake> wait_for_frame(const LocalStream& stream, const rt::Sender<Item>& items,
                                  const rt::WatchReceiver<bool>* cancelled) {
    // The order of the sources matters: the consumer's release is source 0 and the token, when
    // there is one, is source 1. The mapping at the end of this function relies on it.
    auto waited = cancelled != nullptr
                      ? rt::wait_fd(stream.fd(), rt::FdInterest::Readable,
                                    {items.when_closed(), cancelled->when_changed()})
                      : rt::wait_fd(stream.fd(), rt::FdInterest::Readable, {items.when_closed()});
    if (!waited) {
        return fail_no_display(IoError(waited.error()));
    }
    // Checked before the source, so a reported frame is read first. A socket is also readable when
    // its peer has closed it, so Frame can mean that the next read will fail.
    if (waited->fd_ready) {
        return StreamWake::Frame;
    }
    return waited->source == 0 ? StreamWake::ConsumerGone : StreamWake::Cancelled;
}

// Sends one item; a consumer gone is the error that ends the stream's task.
template <class Item>
Result<void> deliver(rt::Sender<Item>& items, Item item) {
    // A full channel makes the send wait, and no further frame is read meanwhile, which is how a
    // slow consumer slows the worker.
    return to_error_stack(items.send(std::move(item)));
}

// Runs a stream's body in a detached task; its failure becomes the last item, or is dropped
// when the consumer is gone.
template <class Item, class Body>
void spawn_stream_task(std::string name, rt::Sender<Item> items, Body body) {
    // The task owns the sender, so the channel ends when the task does. The lambda is mutable
    // because the body moves its captured request or text out when it runs, which also means it
    // can run just once.
    rt::spawn(std::move(name), [items = std::move(items), body = std::move(body)]() mutable {
        // The body borrows the sender instead of taking it, so the sender is still here to carry
        // the error.
        if (auto run = body(items); !run) {
            (void)items.send(std::unexpected(std::move(run.error())));
        }
    });
}

// The start shared by both streams: a fresh connection and the request frame. Failures are
// returned as they are, not as a lost worker. A cancel socket that cannot be named fails here,
// before the worker would wait in vain for its listener.
Result<LocalStream> open_stream(const std::string& service_name, const std::string& cancel_service,
                                const LLMProcessRequest& request) {
    RZ_TRY(service_name_as_name(cancel_service));
    LocalStream stream = RZ_TRY(connect_local(RZ_TRY(service_name_as_name(service_name))));
    // The request carries the cancel service's name, so the worker learns where to listen from
    // this frame.
    RZ_TRY(write_binary_to_stream(stream, request, REQUEST_FRAME_CAP, REQUEST_TOO_LARGE));
    return stream;
}

}  // namespace

// Returns before the request has been queued or encoded, so even early failures arrive as items of
// the stream. The task holds a copy of the client because it may outlive the object this was
// called on.
LLMProcessStream<Result<StreamingChoice>> LLMClient::stream_prompt(CompletionRequest request) {
    using Item = Result<StreamingChoice>;
    auto [items_tx, items_rx] = rt::Channel<Item>(LLMProcessStream<Item>::CAPACITY);
    auto [cancel_tx, cancel_rx] = rt::Watch<bool>(false);
    spawn_stream_task<Item>(
        "llm-stream", std::move(items_tx),
        [client = *this, request = std::move(request), cancel_service = build_cancel_service_name(),
         cancelled = std::move(cancel_rx)](rt::Sender<Item>& items) mutable {
            return client.run_stream_prompt(std::move(request), cancel_service,
                                            std::move(cancelled), items);
        });
    return {std::move(cancel_tx), std::move(items_rx)};
}

// Returning an error makes it the stream's last item; returning an empty result ends the stream
// with nothing added.
Result<void> LLMClient::run_stream_prompt(CompletionRequest request,
                                          const std::string& cancel_service,
                                          rt::WatchReceiver<bool> cancelled,
                                          rt::Sender<Result<StreamingChoice>>& items) {
    // Held until this function returns, so the place in the queue covers starting the worker, the
    // request and the whole reply.
    const FifoGuard place = RZ_TRY(enter_parent_ggml_queue());
    // The wait for the queue can be long. A request abandoned in the meantime ends here, before a
    // worker is started or a connection opened for it.
    if (cancelled.get() || items.is_closed()) {
        return {};
    }
    // Must come before open_stream, which connects to the service straight away.
    RZ_TRY(ensure_server_ready());
    LLMProcessRequest message{LLMProcessRequest::StreamPrompt{
        RZ_TRY(LLMProcessCompletionRequest::encode(std::move(request))), cancel_service}};
    // The connection belongs to this call and closes on every way out of the loop.
    LocalStream stream = RZ_TRY(open_stream(inner_->service_name, cancel_service, message));
    for (;;) {
        const StreamWake wake = RZ_TRY(wait_for_frame(stream, items, &cancelled));
        // The result of the cancel request is ignored: the stream ends here whether or not the
        // worker could be reached.
        if (wake == StreamWake::Cancelled) {
            (void)send_stream_cancel_request(cancel_service);
            RZ_DEBUG(LLM_CLIENT_LOG_TARGET,
                     "Stream prompt cancelled before receiving any response");
            return {};
        }
        // Dropping the handle sets the token and then closes the channel, so a release may show up
        // as either wake. Both therefore do the same: ask the worker to stop and end without an
        // item.
        if (wake == StreamWake::ConsumerGone) {
            (void)send_stream_cancel_request(cancel_service);
            RZ_DEBUG(
                LLM_CLIENT_LOG_TARGET,
                "Stream prompt cancelled due to channel closure before receiving any response");
            return {};
        }
        auto frame = read_binary_from_stream<StreamFrame>(stream, REPLY_FRAME_CAP);
        if (!frame) {
            // Logged first, because the error is moved into the disconnection error next.
            RZ_ERROR(LLM_CLIENT_LOG_TARGET, "Error reading from stream: {}",
                     frame.error().to_string());
            // The exit diagnostic is collected before the cleanup, so the error describes the
            // worker as the failed read found it. The error is returned, and spawn_stream_task
            // delivers it.
            ErrorStack lost =
                disconnected_process_error(std::move(frame.error()), read_server_exit_diagnostic());
            cleanup_fatal_process();
            return std::unexpected(std::move(lost));
        }
        if (const auto* reply = std::get_if<LLMProcessErrorReply>(&frame->value)) {
            RZ_TRY(deliver(
                items, Result<StreamingChoice>(std::unexpected(process_response_error(*reply)))));
            RZ_ERROR(LLM_CLIENT_LOG_TARGET, "Received error response for stream prompt: {}",
                     reply->message);
            // An error reply ends this stream in either case, but the worker is cleaned up just
            // for a fatal code; after an ordinary error it stays for later requests.
            if (reply->fatal_code) {
                cleanup_fatal_process();
            }
            return {};
        }
        LLMStreamEvent& event = std::get<LLMStreamEvent>(frame->value);
        // Must be read before the next statement moves the event's content away.
        const bool finished = std::holds_alternative<StreamingChoice::Finished>(event.value);
        StreamingChoice choice = RZ_TRY(std::move(event).into_choice());
        RZ_TRY(deliver(items, Result<StreamingChoice>(std::move(choice))));
        // The finish event has already been delivered as an item, so a prompt's consumer sees it
        // before the channel ends.
        if (finished) {
            return {};
        }
    }
}

LLMProcessStream<Result<std::string>> LLMClient::translate_stream(Language from, Language to,
                                                                  std::string text) {
    using Item = Result<std::string>;
    auto [items_tx, items_rx] = rt::Channel<Item>(LLMProcessStream<Item>::CAPACITY);
    // A translation watches no token: only the consumer's release stops it.
    auto [cancel_tx, cancel_rx] = rt::Watch<bool>(false);
    spawn_stream_task<Item>(
        "llm-translate", std::move(items_tx),
        [client = *this, from, to, text = std::move(text),
         cancel_service = build_cancel_service_name()](rt::Sender<Item>& items) mutable {
            return client.run_translate_stream(from, to, std::move(text), cancel_service, items);
        });
    return {std::move(cancel_tx), std::move(items_rx)};
}

// Unlike the prompt stream, this sends its read failures and error replies itself and then returns
// success, so spawn_stream_task does not add a second error after them.
Result<void> LLMClient::run_translate_stream(Language from, Language to, std::string text,
                                             const std::string& cancel_service,
                                             rt::Sender<Result<std::string>>& items) {
    const FifoGuard place = RZ_TRY(enter_parent_ggml_queue());
    if (items.is_closed()) {
        return {};
    }
    RZ_TRY(ensure_server_ready());
    LocalStream stream = RZ_TRY(open_stream(
        inner_->service_name, cancel_service,
        {LLMProcessRequest::TranslateStream{from, to, std::move(text), cancel_service}}));
    for (;;) {
        // With no token passed, the wait has a single source, so the outcome is either a frame or
        // the consumer's release.
        if (RZ_TRY(wait_for_frame(stream, items, nullptr)) == StreamWake::ConsumerGone) {
            (void)send_stream_cancel_request(cancel_service);
            RZ_DEBUG(LLM_CLIENT_LOG_TARGET,
                     "Translate stream cancelled due to channel closure before receiving any "
                     "response");
            return {};
        }
        auto frame = read_binary_from_stream<StreamFrame>(stream, REPLY_FRAME_CAP);
        if (!frame) {
            RZ_ERROR(LLM_CLIENT_LOG_TARGET, "Error reading from stream: {}",
                     frame.error().to_string());
            (void)items.send(std::unexpected(disconnected_process_error(
                std::move(frame.error()), read_server_exit_diagnostic())));
            // Reached even when the consumer has gone, since the result of the send above is
            // ignored.
            cleanup_fatal_process();
            return {};
        }
        if (const auto* reply = std::get_if<LLMProcessErrorReply>(&frame->value)) {
            (void)items.send(std::unexpected(process_response_error(*reply)));
            if (reply->fatal_code) {
                cleanup_fatal_process();
            }
            return {};
        }
        LLMStreamEvent& event = std::get<LLMStreamEvent>(frame->value);
        // The finish event is not passed on. An ordinary finish shows as the end of the channel,
        // while a length limit adds an error after the pieces already delivered, so a consumer
        // must read to the end before relying on the text.
        if (const auto* finished = std::get_if<StreamingChoice::Finished>(&event.value)) {
            // A translation cut by its bound is no translation.
            if (finished->reason == CompletionFinishReason::Length) {
                (void)items.send(fail(CompletionError(CompletionError::Kind::LengthLimit)));
            }
            return {};
        }
        // Events other than text are skipped, and the loop goes on to the next frame.
        if (auto* piece = std::get_if<StreamingChoice::Text>(&event.value)) {
            RZ_TRY(deliver(items, Result<std::string>(std::move(piece->text))));
        }
    }
}

// Uses a new connection to the stream's own cancel service, so the connection carrying the reply
// is left untouched and other streams are not affected.
Result<void> LLMClient::send_stream_cancel_request(const std::string& cancel_service_name) {
    LocalStream stream = RZ_TRY(connect_local(RZ_TRY(service_name_as_name(cancel_service_name))));
    RZ_DEBUG(LLM_CLIENT_LOG_TARGET, "Sending stream cancel request to service '{}'",
             cancel_service_name);
    RZ_TRY(write_binary_to_stream(stream, LLMStreamCancelRequest{}, CANCEL_FRAME_CAP,
                                  REQUEST_TOO_LARGE));
    return {};
}

}  // namespace razuvod::engine::llm::process
