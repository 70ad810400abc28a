/*
 * Forwards a worker's log state to the loop's watch from a spawned task, which the destructor
 * ends.
 */
#include "engine/event_loop/llm/process_log_state_relay.hpp"

#include <utility>

#include "runtime/spawn.hpp"

namespace razuvod::engine {

ProcessLogStateRelay::ProcessLogStateRelay(rt::WatchReceiver<LLMProcessLogState> worker,
                                           rt::WatchSender<LLMProcessLogState> loop) {
    // Marking the first value seen keeps the task from sending it again.
    loop.send(worker.get_and_mark_seen());
    task_ = rt::spawn("LLMProcessLogStateRelay",
                      [worker = std::move(worker), loop = std::move(loop)]() mutable {
                          while (worker.changed()) {
                              loop.send(worker.get());
                          }
                      });
}

ProcessLogStateRelay::~ProcessLogStateRelay() {
    // Abort comes first, since join alone would wait until the worker's client is gone.
    task_.abort();
    // Aborted, or ended with its client: either way the task has stopped writing.
    static_cast<void>(task_.join());
}

}  // namespace razuvod::engine
