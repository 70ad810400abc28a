#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "error_stack/error_stack.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine {

// The application's handler of the errors that have no caller. Called on the collector task,
// one error at a time.
using ErrorCallback = std::move_only_function<void(ErrorStack)>;

// Where the error callback lives, shared by the engine and the collector task.
class ErrorCallbackSlot {
  public:
    // Replaces the callback; waits while the collector is running the current one.
    void set(ErrorCallback callback);

    // Calls the callback with `error` while holding the slot's lock. Without a callback the
    // error is handed back.
    std::optional<ErrorStack> call(ErrorStack error);

  private:
    std::mutex mutex_;
    ErrorCallback callback_;
};

// The sending end of the engine's error queue. Copies share the queue; the engine, every loop
// task and every watcher hold one. Collecting never waits and never fails.
class RazuvodEngineErrorCollector {
  public:
    static constexpr std::size_t CAPACITY = 100;

    explicit RazuvodEngineErrorCollector(rt::Sender<ErrorStack> queue) : queue_(std::move(queue)) {}

    // Puts the error into the queue without waiting. When the queue is full or the collector
    // task has ended, the error is dropped silently.
    void collect(ErrorStack error) const;

    // For code that holds no collector: hands the error to the collector of the engine stored in
    // RAZUVOD_ENGINE. Without a stored engine the error is logged and dropped. Never waits for
    // the engine's lock.
    static void static_collect(ErrorStack error);
    // The same, for synchronous callbacks running on a worker thread.
    static void static_collect_sync(ErrorStack error);

  private:
    mutable rt::Sender<ErrorStack> queue_;
};

struct ErrorCollectorTask {
    RazuvodEngineErrorCollector collector;
    std::shared_ptr<ErrorCallbackSlot> callback_slot;
    // Ends once every copy of the collector is gone and the queue is drained.
    rt::JoinHandle<void> task;
};

// Creates the queue of 100 errors and the empty callback slot, and spawns the collector task,
// which passes each error, in queue order, to the callback (or logs it when none is set).
ErrorCollectorTask start_error_collector();

// Makes `collector` the one static_collect reaches (none: static_collect logs and drops). The
// engine's slot publishes the collector of the engine it holds.
void publish_error_collector(std::optional<RazuvodEngineErrorCollector> collector);

}  // namespace razuvod::engine
