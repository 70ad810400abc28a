#include "llm/process/server_process.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "error/engine_error.hpp"
#include "ggml_util/init_ggml.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "llm/process/client/server_log_file.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/log/remote_tracing_layer.hpp"
#include "llm/process/server/server_target.hpp"
#include "llm/provider/llama_cpp/tool_codec/native_tool_codecs.hpp"
#include "log/file_sink.hpp"
#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/terminal_sink.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// How long the worker's last log records may take to reach the application at exit.
constexpr rt::Duration LOG_FLUSH_BOUND = std::chrono::seconds(1);

// Coloured unless NO_COLOR holds a value; an empty NO_COLOR leaves colour on.
std::shared_ptr<rzlog::Sink> standard_output_sink() {
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour = no_color == nullptr || *no_color == '\0';
    return std::make_shared<rzlog::TerminalSink>(stdout, colour);
}

// Events of every level reach every sink; the worker's subscriber has no level filter.
void install_sinks(std::vector<std::shared_ptr<rzlog::Sink>> sinks) {
    rzlog::set_filter(rzlog::Filter(rzlog::LevelFilter::Trace));
    rzlog::set_sinks(std::move(sinks));
}

struct WorkerLogSink {
    std::filesystem::path path;
    std::shared_ptr<rzlog::Sink> sink;
};

// The worker's own log file, made private in the private socket folder; failures are reported
// on standard error.
std::optional<WorkerLogSink> open_worker_log_file() {
    auto directory = socket_directory();
    auto path = directory ? build_worker_log_path(*directory)
                          : Result<std::filesystem::path>(std::unexpected(directory.error()));
    if (!path) {
        fmt::print(stderr, "Failed to build server log file path: {}\n",
                   path.error().error().to_string());
        return std::nullopt;
    }
    auto created = create_server_log_file(*path);
    if (!created) {
        fmt::print(stderr, "Failed to open server log file {}: {}\n", path->string(),
                   created.error().error().to_string());
        return std::nullopt;
    }
    ::close(*created);
    // One log per worker start; the folder keeps only the newest ones, this one among them.
    remove_old_worker_logs(*directory, WORKER_LOGS_KEPT);
    // Reopening by name is safe: the folder is private and the file was just made there.
    auto sink = rzlog::FileSink::open(*path, rzlog::FileSink::Start::Append);
    if (!sink) {
        fmt::print(stderr, "Failed to open server log file {}: {}\n", path->string(), sink.error());
        return std::nullopt;
    }
    return WorkerLogSink{std::move(*path), std::move(*sink)};
}

// Every event goes to the worker's log file, to standard output, and to the application when it
// relays the worker's logs. Without a log file only standard output is written.
void install_worker_logging(const std::optional<log::LLMProcessLogClient>& client) {
    std::optional<WorkerLogSink> file = open_worker_log_file();
    if (!file) {
        install_sinks({standard_output_sink()});
        return;
    }
    std::vector<std::shared_ptr<rzlog::Sink>> sinks;
    if (client) {
        std::fputs(
            "Remote tracing subscriber installed for LLM process server. Logs will be forwarded "
            "to the main process.\n",
            stdout);
        sinks.push_back(log::RemoteTracingLayer(*client));
    } else {
        const ErrorStack unknown = ErrorStack::create(EngineError::llm_log_service_name_unknown());
        fmt::print(stderr,
                   "Failed to initialize remote tracing subscriber for LLM process server: {}\n",
                   unknown.error().to_string());
        std::fputs("Falling back to local file/stdout tracing for LLM process server.\n", stderr);
    }
    sinks.push_back(file->sink);
    sinks.push_back(standard_output_sink());
    install_sinks(std::move(sinks));
    RZ_INFO(PROCESS_TARGET, "LLM process server file tracing initialized: {}", file->path.string());
}

}  // namespace

Result<bool> maybe_run_server_process(ServerTaskOptions options) {
    if (std::getenv("RAZUVOD_LLM_PROCESS_SERVER") == nullptr) {
        return false;
    }
    RZ_TRY(prepare_worker_signals());
    std::optional<log::LLMProcessLogClient> client = log::LLMProcessLogClient::from_env();
    install_worker_logging(client);
    install_llama_log_hook();
    init_ggml();
    // Requests with tools need their model family's native tool-call format.
    register_native_tool_codecs();
    const rt::Clock& clock = *options.server.clock;
    auto served = run_server_task(LLMProcessLogClients::of(client), std::move(options));
    if (served) {
        std::fputs("LLM process server has shut down gracefully.\n", stdout);
        std::fflush(stdout);
        RZ_INFO(PROCESS_TARGET, "LLM process server has shut down gracefully.");
    }
    // The log writer ends here, its last records sent, so no thread of ours runs on while the
    // process exits and tears down what it uses.
    if (client) {
        client->close(clock, LOG_FLUSH_BOUND);
    }
    rzlog::flush();
    RZ_TRY(std::move(served));
    return true;
}

}  // namespace razuvod::engine::llm::process
