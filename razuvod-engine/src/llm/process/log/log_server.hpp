#pragma once

#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "llm/llm_state.hpp"
#include "llm/process/log/log_messages.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"

// The application end of the log relay: one task per worker that accepts the worker's one
// connection, re-emits its records and publishes its states.
namespace razuvod::engine::llm::process::log {

class LLMProcessLogServer {
  public:
    // Listens on "{log service}.sock" and returns once the task reports that it runs (at most
    // 2 seconds on `clock`). States go to `log_state`; lifecycle states also to `llm_state`.
    static Result<LLMProcessLogServer> start(const std::string& log_service_name,
                                             std::string ipc_service_name, std::string model_label,
                                             rt::WatchSender<LLMProcessLogState> log_state,
                                             rt::WatchSender<LLMState> llm_state,
                                             const rt::Clock& clock = rt::real_clock());

    LLMProcessLogServer(LLMProcessLogServer&& other) noexcept;
    LLMProcessLogServer& operator=(LLMProcessLogServer&& other) noexcept;
    LLMProcessLogServer(const LLMProcessLogServer&) = delete;
    LLMProcessLogServer& operator=(const LLMProcessLogServer&) = delete;
    // Signals shutdown and aborts the task, wherever it waits.
    ~LLMProcessLogServer();

    // Stops the relay and waits until its task has ended, so its socket is gone and the name
    // can be bound again. Stop-aware.
    void stop_and_wait();

  private:
    LLMProcessLogServer(rt::WatchSender<bool> shutdown, rt::JoinHandle<Result<void>> task)
        : shutdown_(std::move(shutdown)), task_(std::move(task)) {}
    void stop();

    std::optional<rt::WatchSender<bool>> shutdown_;
    rt::JoinHandle<Result<void>> task_;
};

// Writes a relayed record into this process's log at the record's level ("TRACE" … "ERROR",
// anything else is INFO), when the log's filter lets it through, with the fields
// span=llm_remote, pid, model, service and target.
void emit_log_record(const LLMProcessLogRecord& record, std::string_view model_label,
                     std::string_view ipc_service_name);

}  // namespace razuvod::engine::llm::process::log
