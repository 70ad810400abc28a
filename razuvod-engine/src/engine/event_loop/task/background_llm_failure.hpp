#pragma once

// How a background task of a recording sorts the failures of its model work. A terminal LLM
// failure (the worker died for good, needs a user's recovery, or automatic recovery and its
// retry failed) goes to the task's callback once, and the task then stops for good; a loop
// that is gone (NotAvailable, or a reply dropped by a closed loop) is dropped; anything else
// reaches the engine error collector.
//
// An answer cut by its token bound (LengthLimit) is never stored, and a later step tries its
// input again. When the answers keep being cut (the steps in a row that the task allows, or
// its final step, after which nothing tries again) the task reports it as a terminal failure.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Called with the error that stopped a task for good.
using TerminalFailureCallback = std::shared_ptr<const std::function<void(ErrorStack)>>;

// Whether the root error is LLMFatalProcess, LLMRecoveryRequired, LLMAutomaticRecoveryExhausted
// or LLMPostprocessRetryFailed.
bool is_terminal_llm_failure(const ErrorStack& error);

// Whether the failure is an answer cut by its token bound or the context.
bool is_cut_answer(const ErrorStack& error);

// The task's terminal-failure callback and whether it has been called.
class TerminalFailureReport {
  public:
    // `cut_steps_to_report`: how many periodic steps in a row may end with a cut answer before
    // the task reports it; 1 for a task whose step already tried its input again.
    explicit TerminalFailureReport(std::size_t cut_steps_to_report = 1) noexcept
        : cut_steps_to_report_(cut_steps_to_report) {}

    // Installs the callback, dropping a previous one.
    void set_callback(TerminalFailureCallback callback) { callback_ = std::move(callback); }

    // Set once the callback has been called: the task makes no final step.
    bool reported() const { return reported_; }

    // The outcome of a periodic step for the background-task loop: a terminal failure with a
    // callback is reported and becomes true (no periodic work left); a cut answer is one step
    // of its run, false (the next step tries again) until the run is reported; any other error
    // is returned for the loop, which drops NotAvailable and collects the rest.
    Result<bool> sort_step_outcome(Result<bool> outcome);

    // Settles the outcome of a final step here, so the loop has nothing left to report: a gone
    // loop's failure is dropped, a terminal failure or a cut answer with a callback is
    // reported, and any other error is collected.
    void settle_final_outcome(Result<void> outcome);

  private:
    // Reports a terminal failure or a cut answer when a callback is set; false leaves the error
    // to the caller.
    bool report_terminal(ErrorStack& error);

    TerminalFailureCallback callback_;
    bool reported_ = false;
    std::size_t cut_steps_to_report_;
    // Periodic steps in a row that ended with a cut answer.
    std::size_t cut_steps_ = 0;
};

}  // namespace razuvod::engine
