/*
 * Starts two benchmarks and later winds them down within one shared time limit. The caller keeps
 * the handles from start_microbenches and moves them into stop_microbenches, which asks for
 * priority, lists the valid handles and takes one off the list each time wait_for_one reports a
 * finished task.
 */
#include "engine/microbench.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/log_target.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {
namespace {

struct Running {
    std::string_view name;
    rt::JoinHandle<void> task;
};

// The index of a finished benchmark, or none once the deadline has passed.
std::optional<std::size_t> wait_for_one(const std::vector<Running>& running, const rt::Clock& clock,
                                        rt::Instant deadline) {
    // Expects one or two entries. The deadline stands last, so its index equals the list's size:
    // with two benchmarks, 0 and 1 are tasks and 2 is the deadline.
    const std::size_t fired =
        running.size() == 1
            ? rt::select_biased(
                  {running[0].task.when_finished(), rt::when_reached(clock, deadline)})
            : rt::select_biased({running[0].task.when_finished(), running[1].task.when_finished(),
                                 rt::when_reached(clock, deadline)});
    if (fired == running.size()) {
        return std::nullopt;
    }
    return fired;
}

}  // namespace

MicrobenchHandles start_microbenches(MicrobenchStarters starters) {
    MicrobenchHandles handles;
    handles.llm = starters.llm();
    handles.whisper = starters.whisper();
    return handles;
}

void stop_microbenches(MicrobenchHandles handles, const rt::Clock& clock) {
    request_real_work_priority();

    std::vector<Running> running;
    for (auto [name, task] :
         {std::pair{"llm", &handles.llm}, std::pair{"whisper", &handles.whisper}}) {
        // An empty handle is left out; if both are empty, the loop below is skipped.
        if (task->valid()) {
            running.push_back(Running{name, std::move(*task)});
        }
    }
    // Computed once, so the second wait gets only the time the first left over. If the clock
    // yields no deadline, the latest instant stands in for it.
    const rt::Instant deadline =
        clock.deadline_after(MICROBENCH_STOP_TIMEOUT).value_or(rt::Instant::max());
    while (!running.empty()) {
        const auto finished = wait_for_one(running, clock, deadline);
        if (!finished) {
            for (const Running& late : running) {
                RZ_WARN(ENGINE_LOG_TARGET, log::Fields{{"bench", late.name}},
                        "microbench did not finish within timeout");
            }
            // Dropping the handles leaves the benchmarks to end by themselves.
            return;
        }
        if (auto joined = running[*finished].task.join(); !joined) {
            RZ_WARN(ENGINE_LOG_TARGET, log::Fields{{"bench", running[*finished].name}},
                    "microbench join failed: {}", joined.error().text());
        }
        // Erased only after the warning has used the name. Removing index 0 of two moves the other
        // to 0 for the next round.
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(*finished));
    }
}

}  // namespace razuvod::engine
