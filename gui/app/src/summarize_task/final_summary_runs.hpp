#pragma once

// The final-summary regenerations running now, so that 要約を中止 stops them as it stops a
// recording's summarize loop.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::app {

class FinalSummaryRuns {
  public:
    using Outcome = Result<std::optional<engine::TranscriptSummaryV1>>;

    // Runs `regenerate` on a task of its own, registered under the instance, and waits for it.
    // A run stopped by `cancel` answers Cancel; what it stored before its stop stays.
    Outcome run(engine::TranscriptInstanceKey instance,
                std::move_only_function<Outcome()> regenerate,
                Location where = std::source_location::current());

    // Stops every run of the instance at its next wait (an LLM request is abandoned); answers
    // whether one was running.
    bool cancel(engine::TranscriptInstanceKey instance);

  private:
    struct Run {
        engine::TranscriptInstanceKey instance;
        rt::JoinHandle<Outcome> task;
    };

    std::mutex mutex_;
    std::uint64_t next_serial_ = 0;
    // By serial; a handle is touched only under the lock, and removed by its own run.
    std::map<std::uint64_t, Run> runs_;
};

// The process's regenerations.
FinalSummaryRuns& final_summary_runs();

}  // namespace razuvod::app
