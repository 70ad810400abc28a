#pragma once

// How a background task of a recording sorts the failures of its model work. A terminal LLM
// failure (the worker died for good, needs a user's recovery, or automatic recovery and its
// retry failed) goes to the task's callback once, and the task then stops for good; a loop
// that is gone (NotAvailable, or a reply dropped by a closed loop) is dropped; anything else
// reaches the engine error collector.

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

// The task's terminal-failure callback and whether it has been called.
class TerminalFailureReport {
  public:
    // Installs the callback, dropping a previous one.
    void set_callback(TerminalFailureCallback callback) { callback_ = std::move(callback); }

    // Set once the callback has been called: the task makes no final step.
    bool reported() const { return reported_; }

    // The outcome of a periodic step for the background-task loop: a terminal failure with a
    // callback is reported and becomes true (no periodic work left); any other error is
    // returned for the loop, which drops NotAvailable and collects the rest.
    Result<bool> sort_step_outcome(Result<bool> outcome);

    // Settles the outcome of a final step here, so the loop has nothing left to report: a gone
    // loop's failure is dropped, a terminal failure with a callback is reported, and any other
    // error is collected.
    void settle_final_outcome(Result<void> outcome);

  private:
    // Reports a terminal failure when a callback is set; false leaves the error to the caller.
    bool report_terminal(ErrorStack& error);

    TerminalFailureCallback callback_;
    bool reported_ = false;
};

}  // namespace razuvod::engine
