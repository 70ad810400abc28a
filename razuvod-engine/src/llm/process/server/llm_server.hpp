#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_impl/llm_impl_llama_cpp.hpp"
#include "llm/llm_state.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/local_stream.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"
#include "llm/process/server/parent_watch.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"

// The worker's request server: one task that serves the connections of its request socket one
// after another, one request per connection, and owns the worker's only LLM.
namespace razuvod::engine::llm::process {

struct LLMServerOptions {
    // Loads the model of InitializeLlamaCpp.
    LLMFactory create_llm = llama_cpp_llm_factory();
    const rt::Clock* clock = &rt::real_clock();
    rt::Duration cancel_startup_timeout = std::chrono::seconds(2);
};

using StartupReport = rt::OneshotSender<Result<void>>;

class LLMServer {
  public:
    // The server task: listens on "{service_name()}.sock", sends one start-up report, then
    // serves until `shutdown` changes or closes, the client process is gone, or a Shutdown
    // request was served. Failures are logged; the task itself always succeeds.
    static Result<void> start(StartupReport startup, rt::WatchSender<LLMState> state,
                              rt::WatchReceiver<bool> shutdown, LLMServerOptions options);

    // Serves one accepted connection to its end: true to stop the server.
    Result<bool> accept_client_event(LocalStream connection);

    template <class T>
    static Result<void> send_response(LocalStream& connection,
                                      const LLMProcessResponse<T>& response) {
        return write_binary_to_stream(connection, response, REPLY_FRAME_CAP, RESPONSE_TOO_LARGE);
    }

    // Loads a model; the one held so far is replaced only once the new one has loaded.
    static Result<void> handle_initialize_llama_cpp(std::unique_ptr<LLMImpl>& llm,
                                                    const LLMFactory& create_llm,
                                                    LlamaCppConfig config,
                                                    rt::WatchSender<LLMState> state,
                                                    std::string template_model_name);

    // The stream handlers. StreamPrompt: true once the done marker was written, false when
    // cancelled or the client is gone.
    Result<bool> handle_stream_prompt_request(LocalStream& connection,
                                              LLMProcessCompletionRequest request,
                                              const std::string& cancel_service_name);
    // Logs the outcome and writes the error frame of a failed stream.
    static Result<void> send_stream_prompt_result(LocalStream& connection, Result<bool> result);
    Result<void> handle_translate_stream_request(LocalStream& connection, Language from,
                                                 Language to, std::string text,
                                                 const std::string& cancel_service_name);
    // Writes Finished(reason): true when written, false when the client is gone.
    static Result<bool> send_stream_done(LocalStream& connection, CompletionFinishReason reason);

  private:
    LLMServer(rt::WatchSender<LLMState> state, rt::WatchReceiver<bool> shutdown,
              LLMServerOptions options)
        : state_(std::move(state)), shutdown_(std::move(shutdown)), options_(std::move(options)) {}

    // A request that needs the model came before one was loaded.
    static std::unexpected<ErrorStack> not_initialized(
        Location where = std::source_location::current());

    Result<void> serve(LocalListener& listener, const ParentWatch& parent);
    Result<bool> carry_out(LocalStream& connection, LLMProcessRequest request);
    template <class T, class F>
    Result<void> answer_query(LocalStream& connection, F operation);

    std::unique_ptr<LLMImpl> llm_;
    rt::WatchSender<LLMState> state_;
    rt::WatchReceiver<bool> shutdown_;
    LLMServerOptions options_;
};

// Waits up to `timeout` for the server task's start-up report. Without a report the task is
// stopped and awaited: its error wins, else LLMTimeout "timed out waiting for LLM process
// server startup"; a task that ended well without reporting is LLMDisconnected.
Result<void> wait_for_server_startup(rt::JoinHandle<Result<void>>& task,
                                     rt::OneshotReceiver<Result<void>>& report,
                                     const rt::Clock& clock, rt::Duration timeout);

}  // namespace razuvod::engine::llm::process
