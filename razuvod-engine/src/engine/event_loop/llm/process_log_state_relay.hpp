#pragma once

#include "llm/process/log/log_messages.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

using LLMProcessLogState = llm::process::log::LLMProcessLogState;

// Copies a worker client's reported state into an LLM loop's watch: the current value at once,
// then every change, until the client is gone or the relay is dropped. Dropping it waits for
// the relay task, so nothing is written after that.
class ProcessLogStateRelay {
  public:
    ProcessLogStateRelay(rt::WatchReceiver<LLMProcessLogState> worker,
                         rt::WatchSender<LLMProcessLogState> loop);
    ~ProcessLogStateRelay();

    ProcessLogStateRelay(const ProcessLogStateRelay&) = delete;
    ProcessLogStateRelay& operator=(const ProcessLogStateRelay&) = delete;

  private:
    rt::JoinHandle<void> task_;
};

}  // namespace razuvod::engine
