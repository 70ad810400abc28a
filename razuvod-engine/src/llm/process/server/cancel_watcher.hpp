#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm::process {

// The listener of one stream's cancel socket "{cancel service}.sock". Its signal turns true
// once on a valid cancel frame and closes when the listener ends. Connections that close
// early, send a wrong frame or come from another user are logged and the listener keeps
// listening, so only a real cancel stops a stream.
class CancelWatcher {
  public:
    // Starts the listener and returns once it listens (at most `startup_timeout` on `clock`);
    // otherwise fails with LLMTimeout "timed out waiting for stream cancel subscriber startup",
    // or with the listening failure.
    static Result<std::pair<CancelWatcher, rt::WatchReceiver<bool>>> start(
        const std::string& cancel_service_name, const rt::Clock& clock,
        rt::Duration startup_timeout);

    // Stops the listener wherever it waits and waits for it, so its socket file is gone.
    void abort() &&;

  private:
    CancelWatcher(rt::JoinHandle<Result<void>> task, std::shared_ptr<std::atomic<bool>> stop)
        : task_(std::move(task)), stop_(std::move(stop)) {}

    rt::JoinHandle<Result<void>> task_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace razuvod::engine::llm::process
