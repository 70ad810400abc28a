/*
 * Carries errors that have no caller from any thread to the application's callback. Collecting
 * only puts an error into a bounded queue; one spawned task takes errors out and runs the callback
 * under the callback slot's lock. A second, process-wide slot holds the collector that the static
 * functions look up.
 */
#include "engine/error_collector.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/log_target.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

void run_collector(rt::Receiver<ErrorStack>& queue, ErrorCallbackSlot& callback_slot) {
    for (;;) {
        auto error = queue.recv();
        // An empty result means that the queue is drained and no sender is left, which is the
        // task's only way out.
        if (!error) {
            return;
        }
        if (auto unhandled = callback_slot.call(std::move(*error))) {
            RZ_ERROR(ENGINE_LOG_TARGET, "Error received but no callback set: {:?}", *unhandled);
        }
    }
}

// The stored engine's collector, in a slot of its own, so that collecting never waits for the
// engine's lock (commands hold it while they wait for loops). Locked after the engine's lock,
// never before it.
struct CollectorSlot {
    std::mutex mutex;
    std::optional<RazuvodEngineErrorCollector> collector;
};

CollectorSlot& collector_slot() {
    // Never deleted, so an error collected during static destruction still finds a valid mutex.
    static CollectorSlot* const slot = new CollectorSlot();
    return *slot;
}

std::optional<RazuvodEngineErrorCollector> published_collector() {
    CollectorSlot& slot = collector_slot();
    std::lock_guard lock(slot.mutex);
    return slot.collector;
}

}  // namespace

void publish_error_collector(std::optional<RazuvodEngineErrorCollector> collector) {
    CollectorSlot& slot = collector_slot();
    // Declared outside the locked block so that the old collector is destroyed after the mutex is
    // released.
    std::optional<RazuvodEngineErrorCollector> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.collector, std::move(collector));
    }
}

void RazuvodEngineErrorCollector::static_collect(ErrorStack error) {
    // This is a copy, so the slot's lock is already free while the error is logged or queued.
    auto collector = published_collector();
    if (!collector) {
        RZ_ERROR(ENGINE_LOG_TARGET, "RazuvodEngine is not initialized, cannot collect error: {:?}",
                 error);
        return;
    }
    collector->collect(std::move(error));
}

void RazuvodEngineErrorCollector::static_collect_sync(ErrorStack error) {
    // Collecting never waits, so synchronous code can use the same path.
    static_collect(std::move(error));
}

void ErrorCallbackSlot::set(ErrorCallback callback) {
    ErrorCallback previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(callback_, std::move(callback));
    }
}

std::optional<ErrorStack> ErrorCallbackSlot::call(ErrorStack error) {
    // The lock is held through the callback, so a callback must not call set() on its own slot:
    // the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (!callback_) {
        return error;
    }
    callback_(std::move(error));
    return std::nullopt;
}

void RazuvodEngineErrorCollector::collect(ErrorStack error) const {
    (void)queue_.try_send(std::move(error));
}

ErrorCollectorTask start_error_collector() {
    auto [sender, receiver] = rt::Channel<ErrorStack>(RazuvodEngineErrorCollector::CAPACITY);
    auto callback_slot = std::make_shared<ErrorCallbackSlot>();
    // The task shares ownership of the callback slot, which therefore outlives the returned struct
    // if the task is still draining.
    auto task = rt::spawn("ErrorCollector", [queue = std::move(receiver), callback_slot]() mutable {
        run_collector(queue, *callback_slot);
    });
    return ErrorCollectorTask{RazuvodEngineErrorCollector(std::move(sender)),
                              std::move(callback_slot), std::move(task)};
}

}  // namespace razuvod::engine
