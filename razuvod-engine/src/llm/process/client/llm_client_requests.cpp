/*
 * Carries requests to the worker, each as one frame out and one frame back on its own connection.
 * Public calls go through send_single_request, which takes a GPU queue place, makes the worker
 * ready, runs the raw exchange and resets the worker after a fatal error. Ping and Shutdown use
 * the raw exchange directly: they are sent from within readiness checks and resets, which may
 * already run under a queue place. Whether an error is fatal is decided by its root kind alone.
 */
#include <utility>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "llm/process/client/llm_client.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine::llm::process {
namespace {

// Decides whether the worker gets reset. A time-out or an ordinary error reply has another root
// kind and leaves it running.
bool is_fatal(const ErrorStack& error) {
    return root_is(error, EngineError::Kind::LLMFatalProcess);
}

}  // namespace

template <class T>
Result<T> LLMClient::send_single_request_raw(const std::string& service_name,
                                             const LLMProcessRequest& request,
                                             std::optional<rt::Duration> response_timeout,
                                             bool disconnect_is_fatal, const rt::Clock& clock) {
    // Used for failures of the connection itself. Requests treat them as the loss of the worker,
    // while Ping and Shutdown get the plain transport error.
    auto lost = [disconnect_is_fatal](ErrorStack error) {
        return std::unexpected(disconnect_is_fatal
                                   ? disconnected_process_error(std::move(error), "")
                                   : std::move(error));
    };
    const auto path = RZ_TRY(service_name_as_name(service_name));
    auto connected = connect_local(path);
    if (!connected) {
        return lost(std::move(connected.error()));
    }
    LocalStream stream = std::move(*connected);
    bare::Writer writer;
    RZ_TRY(request.encode(writer));
    if (auto written = write_frame(stream, writer.bytes(), REQUEST_FRAME_CAP, REQUEST_TOO_LARGE);
        !written) {
        // An invalid payload is a fault of the request, not of the connection, so it is returned
        // unchanged and never counts as a lost worker.
        if (root_is(written.error(), EngineError::Kind::LLMInvalidPayload)) {
            return std::unexpected(std::move(written.error()));
        }
        return lost(std::move(written.error()));
    }
    // The clock starts after the request is written, so the time-out covers the response only.
    // Without a time-out, or when no deadline can be computed, the read has no limit.
    std::optional<rt::Instant> deadline;
    if (response_timeout) {
        deadline = clock.deadline_after(*response_timeout);
        if (deadline) {
            stream.set_deadline(clock, *deadline);
        }
    }
    auto response = read_binary_from_stream<LLMProcessResponse<T>>(stream, REPLY_FRAME_CAP);
    if (!response) {
        // The clock decides, not the kind of read error: any read failure at or after the deadline
        // is reported as a time-out, and an earlier one as a lost connection.
        if (deadline && clock.now() >= *deadline) {
            return fail(EngineError::llm_timeout("IPC response timeout"));
        }
        return lost(std::move(response.error()));
    }
    if (const auto* error = std::get_if<LLMProcessErrorReply>(&response->value)) {
        return std::unexpected(process_response_error(*error));
    }
    // std::get throws if another alternative is held, so the error reply must be ruled out first.
    return std::get<0>(std::move(response->value));
}

// The template body is in this source file, so other files can link only against the answer types
// instantiated here. A new answer type used elsewhere needs its own line.
template Result<Unit> LLMClient::send_single_request_raw<Unit>(const std::string&,
                                                               const LLMProcessRequest&,
                                                               std::optional<rt::Duration>, bool,
                                                               const rt::Clock&);
template Result<std::string> LLMClient::send_single_request_raw<std::string>(
    const std::string&, const LLMProcessRequest&, std::optional<rt::Duration>, bool,
    const rt::Clock&);
template Result<std::uint64_t> LLMClient::send_single_request_raw<std::uint64_t>(
    const std::string&, const LLMProcessRequest&, std::optional<rt::Duration>, bool,
    const rt::Clock&);
template Result<std::optional<std::uint64_t>>
LLMClient::send_single_request_raw<std::optional<std::uint64_t>>(const std::string&,
                                                                 const LLMProcessRequest&,
                                                                 std::optional<rt::Duration>, bool,
                                                                 const rt::Clock&);

template <class T>
Result<T> LLMClient::send_single_request(const LLMProcessRequest& request,
                                         std::optional<rt::Duration> response_timeout) {
    // Held until the function returns, so the clean-up after a fatal error also finishes before
    // the place is given up.
    const FifoGuard place = RZ_TRY(enter_parent_ggml_queue());
    if (auto ready = ensure_server_ready(); !ready) {
        // This happens, for example, when a client that has loaded a model finds its worker gone.
        // The clean-up only logs its own failure, so the caller still gets the first error.
        if (is_fatal(ready.error())) {
            cleanup_fatal_process();
        }
        return std::unexpected(std::move(ready.error()));
    }
    auto answer = send_single_request_raw<T>(inner_->service_name, request, response_timeout, true,
                                             *inner_->options.clock);
    if (!answer && is_fatal(answer.error())) {
        cleanup_fatal_process();
    }
    return answer;
}

Result<FifoGuard> LLMClient::enter_parent_ggml_queue() {
    // Entering the queue can block until earlier holders leave, so it runs on the blocking pool.
    // The guard is then moved out to the caller, whose scope decides how long the place is held.
    auto joined = rt::spawn_blocking([] { return enter_llm(); }).join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined.error()))
                                   .push_context("Failed to acquire parent GGML FIFO"));
    }
    return Result<FifoGuard>(std::in_place, std::move(*joined));
}

// A broken connection is not fatal here, because a worker that is still starting has no socket to
// connect to yet.
Result<void> LLMClient::ping_server_raw(const std::string& service_name) {
    RZ_TRY(send_single_request_raw<Unit>(service_name, {LLMProcessRequest::Ping{}},
                                         inner_->options.ping_timeout, false,
                                         *inner_->options.clock));
    return {};
}

void LLMClient::send_shutdown(const std::string& service_name) {
    (void)send_single_request_raw<Unit>(service_name, {LLMProcessRequest::Shutdown{}},
                                        inner_->options.ping_timeout, false,
                                        *inner_->options.clock);
}

Result<void> LLMClient::initialize_llama_cpp(LlamaCppConfig config,
                                             std::string template_model_name) {
    // No response time-out is given, so loading may take as long as it needs, with the queue place
    // held throughout.
    RZ_TRY(send_single_request<Unit>({LLMProcessRequest::InitializeLlamaCpp{
        std::move(config), std::move(template_model_name)}}));
    std::lock_guard lock(inner_->mutex);
    // Reached only after the worker has confirmed the load. A failed load leaves the flag as it
    // was, so a first failure still allows automatic spawning.
    inner_->initialized = true;
    return {};
}

Result<std::string> LLMClient::template_model_name() {
    return send_single_request<std::string>({LLMProcessRequest::GetTemplateModelName{}},
                                            inner_->options.query_timeout);
}

Result<std::optional<std::uint64_t>> LLMClient::get_token_length(std::string text) {
    return send_single_request<std::optional<std::uint64_t>>(
        {LLMProcessRequest::GetPromptTokenLength{std::move(text)}}, inner_->options.query_timeout);
}

Result<std::optional<std::uint64_t>> LLMClient::get_token_length_with_message(
    std::vector<Message> messages, std::string system_prompt, bool think) {
    // Messages are encoded before a queue place is taken, so one that cannot be encoded fails the
    // call without waiting or starting a worker.
    std::vector<LLMProcessMessage> wire;
    wire.reserve(messages.size());
    for (Message& message : messages) {
        wire.push_back(RZ_TRY(encode_message(std::move(message))));
    }
    return send_single_request<std::optional<std::uint64_t>>(
        {LLMProcessRequest::GetTokenLengthWithMessage{std::move(wire), std::move(system_prompt),
                                                      think}},
        inner_->options.query_timeout);
}

Result<std::uint64_t> LLMClient::max_context_length() {
    return send_single_request<std::uint64_t>({LLMProcessRequest::GetMaxContextLength{}},
                                              inner_->options.query_timeout);
}

ErrorStack LLMClient::process_response_error(const LLMProcessErrorReply& reply) {
    // The presence of a code makes the error fatal, which in turn makes send_single_request reset
    // the worker.
    if (reply.fatal_code) {
        return ErrorStack::create(
            EngineError::llm_fatal_process(reply.fatal_code, reply.message, reply.full));
    }
    return ErrorStack::create(EngineError::llm_process(reply.message, reply.full));
}

ErrorStack LLMClient::disconnected_process_error(ErrorStack error, std::string_view extra) {
    // The debug text has to be copied before the error is moved into the chain below.
    std::string full = error.debug_string();
    full += extra;
    return ErrorStack::create(EngineError::llm_fatal_process(
                                  std::nullopt, "LLM child process disconnected", std::move(full)))
        .chain(std::move(error));
}

}  // namespace razuvod::engine::llm::process
