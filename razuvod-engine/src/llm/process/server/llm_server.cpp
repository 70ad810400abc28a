/*
 * Runs the worker's request loop: it binds the request socket, reports the start-up result, then
 * waits for a connection, a shutdown signal or the client's exit. Each connection passes through
 * `accept_client_event`, which reads one frame, and `carry_out`, which picks the handler and sees
 * to the reply; a true result travels back up and ends the loop. Requests are handled one at a
 * time on the shared `llm_`, so a model load never overlaps a query or a stream.
 * `wait_for_server_startup` is the starter's side, which turns the report or the task's end into
 * one result.
 */
#include "llm/process/server/llm_server.hpp"

#include <utility>

#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "llm/process/server/server_target.hpp"
#include "llm/process/service_name.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// Only the root of the error stack decides. A root that is not an EngineError gives null and
// counts as some other failure.
bool is_disconnected(const ErrorStack& error) {
    const EngineError* root = root_engine_error(error);
    return root != nullptr && root->kind() == EngineError::Kind::LLMDisconnected;
}

// The default for `where` is evaluated at the call, so the error records the caller's line and not
// this helper's.
std::unexpected<ErrorStack> join_failure(rt::JoinError error,
                                         Location where = std::source_location::current()) {
    return fail(rt::TaskJoinError(std::move(error)), where);
}

}  // namespace

std::unexpected<ErrorStack> LLMServer::not_initialized(Location where) {
    return fail(LLMProcessError(LLMProcessError::Kind::NotInitialized), where);
}

Result<void> LLMServer::start(StartupReport startup, rt::WatchSender<LLMState> state,
                              rt::WatchReceiver<bool> shutdown, LLMServerOptions options) {
    const ParentWatch parent(client_pid_from_env());
    // The lambda gives RZ_TRY a scope of its own: a bad name or failed bind becomes the error in
    // `listener` instead of leaving `start` before the report is sent.
    auto listener = [&]() -> Result<LocalListener> {
        const auto path = RZ_TRY(service_name_as_name(service_name()));
        return LocalListener::bind(path);
    }();
    if (!listener) {
        if (auto undelivered = startup.send(std::unexpected(std::move(listener.error())));
            !undelivered) {
            // A failed send hands the report back, so the first `error()` is that report and the
            // second the listening failure inside it.
            RZ_ERROR(SERVER_TARGET,
                     rzlog::Fields({{"error", undelivered.error().error().debug_string()}}),
                     "Failed to report LLM Process Server startup error");
        }
        return {};
    }
    LLMServer server(std::move(state), std::move(shutdown), std::move(options));
    // With the starter gone nobody would use the server, so it stops before taking a request.
    if (!startup.send(Result<void>{})) {
        RZ_WARN(SERVER_TARGET,
                "LLM Process Server startup receiver was dropped; stopping server task");
        return {};
    }
    RZ_INFO(SERVER_TARGET, "LLM Process Server started. Waiting for requests...");
    if (auto served = server.serve(*listener, parent); !served) {
        RZ_ERROR(SERVER_TARGET, "LLM Process Server loop exited with error: {}",
                 served.error().debug_string());
    }
    RZ_INFO(SERVER_TARGET, "LLM Process Server loop exited.");
    // The model is unloaded before the listener's socket goes.
    server.llm_.reset();
    return {};
}

Result<void> LLMServer::serve(LocalListener& listener, const ParentWatch& parent) {
    for (;;) {
        auto waited = rt::wait_fd(listener.fd(), rt::FdInterest::Readable,
                                  {shutdown_.when_changed(), parent.when_gone()});
        if (!waited) {
            return fail_no_display(IoError(waited.error()));
        }
        if (!waited->fd_ready) {
            // `source` is the position in the list given to `wait_fd`: 0 is the shutdown watch, 1
            // the parent watch.
            if (waited->source == 0) {
                RZ_INFO(SERVER_TARGET, "Shutdown signal received. Stopping LLM Process Server.");
            } else {
                RZ_INFO(SERVER_TARGET, "Client process exited. Stopping LLM Process Server.");
            }
            return {};
        }
        LocalStream connection = RZ_TRY(listener.accept());
        // True means a Shutdown request was served; false goes back to waiting for the next
        // connection. An error passed up here ends the loop.
        if (RZ_TRY(accept_client_event(std::move(connection)))) {
            return {};
        }
    }
}

Result<bool> LLMServer::accept_client_event(LocalStream connection) {
    auto request = read_binary_from_stream<LLMProcessWireRequest>(connection, REQUEST_FRAME_CAP);
    if (!request) {
        // A client that has hung up cannot read an answer, so none is written; other read failures
        // are answered below.
        if (is_disconnected(request.error())) {
            RZ_INFO(SERVER_TARGET, "Client disconnected. Skipping request processing.");
            return false;
        }
        // One bad frame must not end the worker: it is answered and serving goes on.
        RZ_WARN(SERVER_TARGET, "Failed to read an LLM process request: {}",
                request.error().debug_string());
        // The request type is unknown here, and `Unit` will do because an error reply is encoded
        // alike for every payload type.
        RZ_TRY(send_response(connection, LLMProcessResponse<Unit>::from(
                                             std::unexpected(std::move(request.error())))));
        return false;
    }
    RZ_DEBUG(SERVER_TARGET, "Deserialized LLM process request: {}", request->name());
    return carry_out(connection, std::move(*request));
}

// Without a model `operation` is not run and the reply is the NotInitialized error. A failing
// operation also becomes an error reply, so the returned result speaks only of writing the reply.
template <class T, class F>
Result<void> LLMServer::answer_query(LocalStream& connection, F operation) {
    Result<T> value = llm_ ? operation(*llm_) : Result<T>(not_initialized());
    return send_response(connection, LLMProcessResponse<T>::from(std::move(value)));
}

Result<bool> LLMServer::carry_out(LocalStream& connection, LLMProcessRequest request) {
    using R = LLMProcessRequest;
    if (std::holds_alternative<R::Ping>(request.value)) {
        RZ_TRY(send_response(connection, LLMProcessResponse<Unit>{Unit{}}));
    } else if (auto* stream = std::get_if<R::StreamPrompt>(&request.value)) {
        auto result = handle_stream_prompt_request(connection, std::move(stream->request),
                                                   stream->cancel_service_name);
        RZ_TRY(send_stream_prompt_result(connection, std::move(result)));
    } else if (auto* translate = std::get_if<R::TranslateStream>(&request.value)) {
        auto result = handle_translate_stream_request(connection, translate->from, translate->to,
                                                      std::move(translate->text),
                                                      translate->cancel_service_name);
        // Only a failure is answered here; on success this branch writes nothing more to the
        // connection.
        if (!result) {
            RZ_ERROR(SERVER_TARGET, "Translate stream request failed: {}",
                     result.error().debug_string());
            RZ_TRY(send_response(connection, LLMProcessResponse<Unit>::from(
                                                 std::unexpected(std::move(result.error())))));
        }
    } else if (std::holds_alternative<R::GetTemplateModelName>(request.value)) {
        RZ_TRY(answer_query<std::string>(connection,
                                         [](LLMImpl& llm) { return llm.template_model_name(); }));
    } else if (auto* count = std::get_if<R::GetPromptTokenLength>(&request.value)) {
        RZ_TRY(answer_query<std::optional<std::uint64_t>>(
            connection, [&](LLMImpl& llm) { return llm.token_length(count->text); }));
    } else if (auto* with_message = std::get_if<R::GetTokenLengthWithMessage>(&request.value)) {
        RZ_TRY(answer_query<std::optional<std::uint64_t>>(
            connection, [&](LLMImpl& llm) -> Result<std::optional<std::uint64_t>> {
                // Decoding inside the operation turns a malformed message into an error reply;
                // done outside, its RZ_TRY would leave `carry_out` without answering. It is also
                // skipped when no model is loaded.
                std::vector<Message> messages;
                for (LLMProcessMessage& message : with_message->messages) {
                    messages.push_back(RZ_TRY(decode_message(std::move(message))));
                }
                return llm.token_length_with_message(messages, with_message->system_prompt,
                                                     with_message->think);
            }));
    } else if (std::holds_alternative<R::GetMaxContextLength>(request.value)) {
        RZ_TRY(answer_query<std::uint64_t>(connection,
                                           [](LLMImpl& llm) { return llm.max_context_length(); }));
    } else if (auto* initialize = std::get_if<R::InitializeLlamaCpp>(&request.value)) {
        // `state_` is passed as a copy, so a later InitializeLlamaCpp still has a sender to give
        // to its model.
        auto loaded =
            handle_initialize_llama_cpp(llm_, options_.create_llm, std::move(initialize->config),
                                        state_, std::move(initialize->template_model_name));
        RZ_TRY(send_response(connection, loaded ? LLMProcessResponse<Unit>{Unit{}}
                                                : LLMProcessResponse<Unit>::from(
                                                      std::unexpected(std::move(loaded.error())))));
    } else {
        // This last branch takes whatever the tests above did not match, so a new request type
        // without its own branch would stop the server.
        RZ_INFO(SERVER_TARGET, "Shutdown request received. Stopping LLM Process Server.");
        // Unloading comes before the reply, so a client that has received the answer knows the
        // model is gone.
        llm_.reset();
        RZ_TRY(send_response(connection, LLMProcessResponse<Unit>{Unit{}}));
        return true;
    }
    return false;
}

Result<void> LLMServer::handle_initialize_llama_cpp(std::unique_ptr<LLMImpl>& llm,
                                                    const LLMFactory& create_llm,
                                                    LlamaCppConfig config,
                                                    rt::WatchSender<LLMState> state,
                                                    std::string template_model_name) {
    std::unique_ptr<LLMImpl> loaded =
        RZ_TRY(create_llm(std::move(config), std::move(state), std::move(template_model_name)));
    // Both models exist until this point, so loading a replacement needs memory for the two at
    // once. A failed load has returned earlier and left `llm` as it was.
    llm.reset();
    llm = std::move(loaded);
    return {};
}

Result<void> wait_for_server_startup(rt::JoinHandle<Result<void>>& task,
                                     rt::OneshotReceiver<Result<void>>& report,
                                     const rt::Clock& clock, rt::Duration timeout) {
    const rt::Instant deadline = clock.now() + timeout;
    // The select only waits and its result is unused; `try_recv` then decides, so a report that
    // arrives right at the deadline still counts.
    rt::select_biased({report.when_ready(), rt::when_reached(clock, deadline)});
    auto reported = report.try_recv();
    if (reported) {
        if (*reported) {
            return {};
        }
        // The task is stopped and joined first, so it is no longer running when the caller sees
        // the error.
        task.abort();
        (void)task.join();
        return std::unexpected(std::move(reported->error()).add_caller());
    }
    // Empty means the sender is still alive but silent, so the time ran out. Otherwise the sender
    // was dropped without a report and the join below needs no abort.
    const bool timed_out = reported.error().is_empty();
    if (timed_out) {
        task.abort();
    }
    auto outcome = task.join();
    if (!outcome) {
        // A cancelled task after a timeout is the result of the abort above and is reported as the
        // timeout; a panic, for instance, goes up as a join failure.
        if (timed_out && outcome.error().is_cancelled()) {
            return fail(
                EngineError::llm_timeout("timed out waiting for LLM process server startup"));
        }
        return join_failure(std::move(outcome.error()));
    }
    if (!*outcome) {
        return std::unexpected(std::move(outcome->error()).add_caller());
    }
    // The task can still end well by itself between the deadline and the abort; without a report
    // that remains a timeout.
    if (timed_out) {
        return fail(EngineError::llm_timeout("timed out waiting for LLM process server startup"));
    }
    return fail(
        EngineError::llm_disconnected("LLM process server exited before reporting startup status"));
}

}  // namespace razuvod::engine::llm::process
