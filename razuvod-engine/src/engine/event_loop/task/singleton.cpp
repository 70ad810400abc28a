/*
 * Serves a singleton loop until its queue closes or the state ends it. Each round takes one thing:
 * a lease change may finalise the state without ending the loop, while an event goes to the
 * state's accept. Finish failures go to the collector and never stop the loop.
 */
#include "engine/event_loop/task/singleton.hpp"

#include "log/log.hpp"

namespace razuvod::engine::detail {
namespace {

constexpr std::string_view SINGLETON_LOOP_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task::singleton";

void finish_state(SingletonLoopParts& parts, const RazuvodEngineErrorCollector& collector) {
    if (auto finished = parts.finish_state(); !finished) {
        collector.collect(std::move(finished.error()));
    }
}

}  // namespace

void log_singleton_loop_initialized(std::string_view name) {
    RZ_DEBUG(SINGLETON_LOOP_LOG_TARGET, "Initialized singleton event loop {}", name);
}

void run_singleton_loop(std::string_view name, SingletonLoopParts& parts,
                        const RazuvodEngineErrorCollector& collector) {
    for (;;) {
        // Biased: a change of the lease count is seen before the next event.
        const Taken taken = parts.take(rt::Pick::Biased);
        if (taken == Taken::Closed) {
            break;
        }
        if (taken == Taken::LeaseCountChanged) {
            if (parts.counter().current_count() == 0) {
                RZ_INFO(SINGLETON_LOOP_LOG_TARGET,
                        "No more task assigners, finalizing singleton event loop {}", name);
                // The state must bear repeated finishing: if the count reaches 0 twice before the
                // queue closes, finish runs three times, the last after the loop.
                finish_state(parts, collector);
            }
            continue;
        }
        if (parts.accept_taken()) {
            break;
        }
    }
    // Both ways out of the loop, a closed queue and an accept that returned true, meet here.
    finish_state(parts, collector);
    RZ_DEBUG(SINGLETON_LOOP_LOG_TARGET, "Singleton event loop {} finished", name);
}

}  // namespace razuvod::engine::detail
