#pragma once

// How a background task of a recording sorts the failures of its model work. A terminal LLM
// failure (the worker died for good, needs a user's recovery, or automatic recovery and its
// retry failed) goes to the task's callback once, and the task then stops for good; a loop
// that is gone (NotAvailable, or a reply dropped by a closed loop) is dropped; anything else
// reaches the engine error collector.
//
// An answer cut by its token bound (LengthLimit) is never stored. A task that works item by
// item (a transcription to proofread or translate) counts the cut one as that item's failure
// and goes on with the next; it stops for the session once CUT_ITEMS_IN_A_ROW_TO_STOP
// different items in a row failed so, and otherwise tells of its failed items once, at its
// end. A task that works in steps (the running summary) leaves a cut step's input to the next
// step and reports the run after the steps in a row that it allows, or at its final step.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// How many different items in a row may have their answers cut before a task stops for the
// session. One runaway answer is most often its input's doing (a garbled or repetitive
// transcription the model loops on), and a second in a row can still be chance; a third means
// that the model itself does not end its answers within their bounds (its family, its prompt
// format), and each further item would cost its whole bound of model time on the GPU that the
// live recording shares.
inline constexpr std::size_t CUT_ITEMS_IN_A_ROW_TO_STOP = 3;

// What a task that works item by item reports of its cut answers: how many items failed, and
// whether that was the run that stopped the task (then `items` failed in a row).
class CutAnswersReport final : public ErrorObject {
  public:
    CutAnswersReport(std::size_t items, bool stopped) noexcept : items_(items), stopped_(stopped) {}
    std::size_t items() const noexcept { return items_; }
    bool stopped() const noexcept { return stopped_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::size_t items_;
    bool stopped_;
};

// Called with the error that stopped a task for good.
using TerminalFailureCallback = std::shared_ptr<const std::function<void(ErrorStack)>>;

// Whether the root error is LLMFatalProcess, LLMRecoveryRequired, LLMAutomaticRecoveryExhausted
// or LLMPostprocessRetryFailed.
bool is_terminal_llm_failure(const ErrorStack& error);

// Whether the failure is an answer cut by its token bound or the context, or a task's report
// of such answers (CutAnswersReport on top).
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
    // reported, and any other error is collected. Items cut before and not yet reported are
    // reported then, once.
    void settle_final_outcome(Result<void> outcome);

    // An item whose answer was cut: it failed alone. True when that makes
    // CUT_ITEMS_IN_A_ROW_TO_STOP in a row: the run has been reported (with a callback) and the
    // task stops.
    bool item_cut();
    // An item done with the model's answer: a run of cut items ends.
    void item_done() noexcept { cut_items_in_a_row_ = 0; }

  private:
    // Reports a terminal failure or a cut answer when a callback is set; false leaves the error
    // to the caller.
    bool report_terminal(ErrorStack& error);
    // Reports the items cut so far, or the run in a row that stops the task.
    void report_cut_items(bool stopped);

    TerminalFailureCallback callback_;
    bool reported_ = false;
    std::size_t cut_steps_to_report_;
    // Periodic steps in a row that ended with a cut answer.
    std::size_t cut_steps_ = 0;
    // Items whose answers were cut: in all, and since the last item done.
    std::size_t cut_items_ = 0;
    std::size_t cut_items_in_a_row_ = 0;
};

}  // namespace razuvod::engine
