/*
 * Runs an instance loop in three steps: serve events and lease changes until one of them ends the
 * service, start the state's finishing task, then wait for that task while taking what still
 * arrives. InstanceLoopParts carries the event in hand, the lease counter and the finishing task
 * between the steps, so an event must be taken before it is accepted or dropped.
 */
#include "engine/event_loop/task/instance.hpp"

#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine::detail {
namespace {

constexpr std::string_view INSTANCE_LOOP_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task::instance";

// Serves events until the loop is to finish.
void serve_instance_loop(std::string_view name, InstanceLoopParts& parts) {
    for (;;) {
        // Fair: a random choice between a lease change and the next event.
        switch (parts.take(rt::Pick::Fair)) {
            case Taken::LeaseCountChanged: {
                // The hook runs before the count is tested, so the state hears of changes to
                // nonzero counts too. A drop from 2 to 1 calls it and keeps serving; a drop to 0
                // ends the loop only if it answered true.
                const bool zero_may_finish = parts.lease_count_changed();
                if (parts.counter().current_count() == 0 && zero_may_finish) {
                    RZ_INFO(INSTANCE_LOOP_LOG_TARGET,
                            "No more task assigners, finalizing instance event loop {}", name);
                    return;
                }
                break;
            }
            case Taken::Event:
                if (parts.accept_taken()) {
                    return;
                }
                break;
            case Taken::Closed:
                return;
            case Taken::Nothing:
                break;
        }
    }
}

// Waits for the finishing task; events that arrive meanwhile are dropped unanswered.
void wait_for_finishing_task(std::string_view name, InstanceLoopParts& parts) {
    bool queue_open = true;
    for (;;) {
        if (!queue_open) {
            rt::select_biased({parts.finishing_done()});
            return;
        }
        // The result is an index into the list: 1 is the finishing task, 0 the queue.
        if (rt::select_fair({parts.queue_readable(), parts.finishing_done()}) == 1) {
            return;
        }
        switch (parts.try_take(rt::Pick::Fair)) {
            case Taken::Event:
                RZ_DEBUG(INSTANCE_LOOP_LOG_TARGET, "Received force cancel event: {}", name);
                parts.force_cancel_taken();
                break;
            case Taken::Closed:
                // From here only the finishing task is waited for; a closed queue has nothing more
                // to deliver.
                queue_open = false;
                break;
            case Taken::LeaseCountChanged:
            case Taken::Nothing:
                break;
        }
    }
}

}  // namespace

void log_instance_loop_initialized(std::string_view name) {
    RZ_DEBUG(INSTANCE_LOOP_LOG_TARGET, "Initialized instance event loop {}", name);
}

void run_instance_loop(std::string_view name, InstanceLoopParts& parts,
                       const RazuvodEngineErrorCollector& collector) {
    serve_instance_loop(name, parts);
    // This fills the optional that finishing_done and join_finishing dereference, so it must come
    // before both.
    parts.start_finishing();
    wait_for_finishing_task(name, parts);
    // The finishing task reports its own failures; only a panic or a cancellation is ours.
    if (auto failure = parts.join_finishing()) {
        collector.collect(to_error_stack(std::move(*failure)));
    }
    RZ_DEBUG(INSTANCE_LOOP_LOG_TARGET, "Instance event loop {} finished", name);
}

}  // namespace razuvod::engine::detail
