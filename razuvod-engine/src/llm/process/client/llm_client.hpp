#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_queue.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/llm_state.hpp"
#include "llm/message.hpp"
#include "llm/process/client/llm_client_options.hpp"
#include "llm/process/client/llm_process_stream.hpp"
#include "llm/process/client/worker_child.hpp"
#include "llm/process/log/log_messages.hpp"
#include "llm/process/log/log_server.hpp"
#include "llm/process/messages/process_request.hpp"
#include "llm/process/messages/process_response.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "runtime/watch.hpp"

// The application's side of an LLM worker process: it spawns the worker lazily, waits until it
// answers, supervises and resets it, and sends it requests and streams.
namespace razuvod::engine::llm::process {

// The worker spawned last, and the file its standard streams go to.
struct ServerChildProcess {
    WorkerChild child;
    std::optional<std::filesystem::path> log_path;
};

struct LLMClientInner {
    LLMClientInner(std::string service_name, std::string model_label, LLMClientOptions options);
    LLMClientInner(const LLMClientInner&) = delete;
    LLMClientInner& operator=(const LLMClientInner&) = delete;
    // Kills a held worker and reaps it; dropping the log server stops the relay.
    ~LLMClientInner();

    std::mutex mutex;
    // Guarded by `mutex` from here on.
    std::unique_ptr<ServerChildProcess> child;
    const std::string service_name;
    const std::string model_label;
    rt::WatchSender<LLMState> llm_state;
    rt::WatchSender<log::LLMProcessLogState> log_state;
    std::optional<log::LLMProcessLogServer> log_server;
    bool initialized = false;
    const LLMClientOptions options;
};

// A cheap handle: copies share one state.
class LLMClient {
  public:
    static LLMClient new_with_model_label(std::string model_label, LLMClientOptions options = {});

    const std::string& service_name() const { return inner_->service_name; }
    rt::WatchReceiver<log::LLMProcessLogState> get_process_log_state_watch_receiver() const;
    rt::WatchReceiver<LLMState> get_llm_state_watch_receiver() const;

    // Returns once the worker answers Ping, spawning it (two attempts) while the client has not
    // initialised a model; after that, a lost worker is a fatal error and nothing is spawned.
    Result<void> ensure_server_ready();
    // Spawns a worker unless a live one is held.
    Result<void> spawn_server_process_if_needed();
    // Fails (LLMProcessUnavailable) when the held worker has exited, and forgets it.
    Result<void> check_server_process_alive();
    // Shuts the worker down (Shutdown, then SIGKILL after the wait), drops the log relay and
    // sets both states to NotStarted. Spawns nothing.
    Result<void> reset_server_process();
    // A reset whose failure is only logged.
    void cleanup_fatal_process();
    // A reset inside a GPU queue place.
    Result<void> close();

    // Whether "{service}.sock" accepts a connection.
    static bool is_server_accessible(std::string_view service_name);
    // The framed tail of the held worker's log file, or empty.
    std::string read_server_log_excerpt() const;
    // "\n--- child process ---\n" with the held worker's exit state, then its log excerpt;
    // empty without a worker.
    std::string read_server_exit_diagnostic() const;

    // Requests. Each takes a place in the GPU queue for its whole span, makes sure the worker
    // is ready and sends one request on a fresh connection; a fatal error resets the worker.
    // Loads the model; from then on this client never respawns a lost worker.
    Result<void> initialize_llama_cpp(LlamaCppConfig config, std::string template_model_name);
    // The queries wait at most `query_timeout` for their answer.
    Result<std::string> template_model_name();
    Result<std::optional<std::uint64_t>> get_token_length(std::string text);
    Result<std::optional<std::uint64_t>> get_token_length_with_message(
        std::vector<Message> messages, std::string system_prompt, bool think);
    Result<std::uint64_t> max_context_length();

    // Streams, each run by a detached task that holds its GPU place until the stream ends; a
    // failure is the stream's last item.
    LLMProcessStream<Result<StreamingChoice>> stream_prompt(CompletionRequest request);
    // Releasing the stream is the only way to stop a translation.
    LLMProcessStream<Result<std::string>> translate_stream(Language from, Language to,
                                                           std::string text);

    // One exchange on a fresh connection to "{service}.sock": the request frame, then one
    // response frame, waited for at most `response_timeout` (LLMTimeout "IPC response
    // timeout"). When `disconnect_is_fatal`, a broken connection becomes LLMFatalProcess "LLM
    // child process disconnected".
    template <class T>
    static Result<T> send_single_request_raw(const std::string& service_name,
                                             const LLMProcessRequest& request,
                                             std::optional<rt::Duration> response_timeout,
                                             bool disconnect_is_fatal,
                                             const rt::Clock& clock = rt::real_clock());
    // A place in the process's GPU queue, waited for on the blocking pool.
    static Result<FifoGuard> enter_parent_ggml_queue();
    // Tells the worker to stop the stream listening on "{cancel}.sock".
    static Result<void> send_stream_cancel_request(const std::string& cancel_service_name);

    // LLMFatalProcess with the code when there is one, LLMProcess otherwise.
    static ErrorStack process_response_error(const LLMProcessErrorReply& reply);
    // LLMFatalProcess "LLM child process disconnected" whose full text is the transport
    // error's debug text and `extra`; the transport error is its cause.
    static ErrorStack disconnected_process_error(ErrorStack error, std::string_view extra);

  private:
    explicit LLMClient(std::shared_ptr<LLMClientInner> inner) : inner_(std::move(inner)) {}

    Result<void> ping_server_raw(const std::string& service_name);
    void send_shutdown(const std::string& service_name);

    // GPU place, readiness, the exchange without a response time-out unless given, and a
    // clean-up after a fatal error.
    template <class T>
    Result<T> send_single_request(const LLMProcessRequest& request,
                                  std::optional<rt::Duration> response_timeout = std::nullopt);

    Result<void> run_stream_prompt(CompletionRequest request, const std::string& cancel_service,
                                   rt::WatchReceiver<bool> cancelled,
                                   rt::Sender<Result<StreamingChoice>>& items);
    Result<void> run_translate_stream(Language from, Language to, std::string text,
                                      const std::string& cancel_service,
                                      rt::Sender<Result<std::string>>& items);

    // Spawn steps: a relay for the next worker, its standard streams, the process itself.
    void start_log_server();
    // Takes the relay out and stops it, waiting until its socket is gone.
    void stop_log_server();
    Result<ServerChildProcess> spawn_worker();

    std::shared_ptr<LLMClientInner> inner_;
};

}  // namespace razuvod::engine::llm::process
