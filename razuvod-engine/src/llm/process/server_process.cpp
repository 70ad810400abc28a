#include "llm/process/server_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ggml_util/init_ggml.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "llm/process/log/remote_tracing_layer.hpp"
#include "llm/process/server/server_target.hpp"
#include "log/filter.hpp"
#include "log/log.hpp"
#include "log/terminal_sink.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// Every event goes to standard output, and to the application when it relays the worker's logs.
void install_worker_logging(const std::optional<log::LLMProcessLogClient>& client) {
    std::vector<std::shared_ptr<rzlog::Sink>> sinks;
    if (client) {
        std::fputs(
            "Remote tracing subscriber installed for LLM process server. Logs will be forwarded "
            "to the main process.\n",
            stdout);
        sinks.push_back(log::RemoteTracingLayer(*client));
    }
    sinks.push_back(std::make_shared<rzlog::TerminalSink>(stdout, rzlog::colour_allowed_by_env()));
    rzlog::set_filter(rzlog::Filter(rzlog::LevelFilter::Trace));
    rzlog::set_sinks(std::move(sinks));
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
    RZ_TRY(run_server_task(LLMProcessLogClients::of(std::move(client)), std::move(options)));
    std::fputs("LLM process server has shut down gracefully.\n", stdout);
    std::fflush(stdout);
    RZ_INFO(PROCESS_TARGET, "LLM process server has shut down gracefully.");
    rzlog::flush();
    return true;
}

}  // namespace razuvod::engine::llm::process
