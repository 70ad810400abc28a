/*
 * Sorts the failed model work of a background task into three ends: a call of the task's callback,
 * the engine error collector, or silence. Periodic steps pass through sort_step_outcome, cut items
 * through item_cut and the last step through settle_final_outcome, and all of them reach the
 * callback through report_terminal. The shared reported_ flag keeps cut items from being told
 * twice, so settle_final_outcome has to come last.
 */
#include "engine/event_loop/task/background_llm_failure.hpp"

#include <utility>

#include <fmt/format.h>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/engine_error.hpp"
#include "llm/completion_error.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view BACKGROUND_LLM_FAILURE_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task";

}  // namespace

bool is_terminal_llm_failure(const ErrorStack& error) {
    using Kind = EngineError::Kind;
    return root_is(error, Kind::LLMFatalProcess) || root_is(error, Kind::LLMRecoveryRequired) ||
           root_is(error, Kind::LLMAutomaticRecoveryExhausted) ||
           root_is(error, Kind::LLMPostprocessRetryFailed);
}

void CutAnswersReport::write_text(std::string& out) const {
    out += stopped_
               ? fmt::format(
                     "the model's answers reached their token bound on {} items in "
                     "a row; the task stopped",
                     items_)
               : fmt::format("the model's answers reached their token bound on {} items", items_);
}

void CutAnswersReport::write_debug(std::string& out) const {
    out += fmt::format("CutAnswersReport {{ items: {}, stopped: {} }}", items_, stopped_);
}

bool is_cut_answer(const ErrorStack& error) {
    return llm::is_length_limit(error) || error.error().is<CutAnswersReport>();
}

bool TerminalFailureReport::report_terminal(ErrorStack& error) {
    const bool reportable = is_terminal_llm_failure(error) || is_cut_answer(error);
    // The shared pointer may be set and still hold an empty std::function, whose call would throw,
    // so both are checked. On this path the error is not moved from, and the caller still has to
    // deal with it.
    if (!callback_ || !*callback_ || !reportable) {
        return false;
    }
    reported_ = true;
    (*callback_)(std::move(error));
    return true;
}

Result<bool> TerminalFailureReport::sort_step_outcome(Result<bool> outcome) {
    if (outcome) {
        cut_steps_ = 0;
        return outcome;
    }
    // Cuts are counted only when there is a callback to tell. With cut_steps_to_report_ at 3, the
    // first two return false and the third goes on to report_terminal; at 1 the first is reported
    // at once.
    if (is_cut_answer(outcome.error()) && callback_ && *callback_) {
        ++cut_steps_;
        if (cut_steps_ < cut_steps_to_report_) {
            RZ_WARN(BACKGROUND_LLM_FAILURE_LOG_TARGET,
                    log::Fields({{"steps_in_a_row", cut_steps_}}),
                    "LLM answer reached its token bound; the next step tries again");
            return false;
        }
    }
    if (!report_terminal(outcome.error())) {
        return outcome;
    }
    return true;
}

void TerminalFailureReport::settle_final_outcome(Result<void> outcome) {
    // The order of the tests matters: a gone loop is dropped before anything is reported, and the
    // error is collected only if report_terminal did not move it away.
    if (!outcome && !is_loop_gone(outcome.error()) && !report_terminal(outcome.error())) {
        RazuvodEngineErrorCollector::static_collect(std::move(outcome.error()));
    }
    if (cut_items_ > 0 && !reported_) {
        report_cut_items(false);
    }
}

bool TerminalFailureReport::item_cut() {
    ++cut_items_;
    ++cut_items_in_a_row_;
    RZ_WARN(BACKGROUND_LLM_FAILURE_LOG_TARGET,
            log::Fields({{"items_in_a_row", cut_items_in_a_row_}, {"items", cut_items_}}),
            "LLM answer reached its token bound; the item keeps no answer and the task goes on");
    if (cut_items_in_a_row_ < CUT_ITEMS_IN_A_ROW_TO_STOP) {
        return false;
    }
    report_cut_items(true);
    return true;
}

void TerminalFailureReport::report_cut_items(bool stopped) {
    // After cut, done, cut, cut, cut the task stops and the report says 3, the run, not 4, the
    // total; after cut, done, cut it says 2 at the end.
    ErrorStack report =
        ErrorStack::create(llm::CompletionError(llm::CompletionError::Kind::LengthLimit))
            .add_error(CutAnswersReport(stopped ? cut_items_in_a_row_ : cut_items_, stopped));
    if (!report_terminal(report)) {
        RazuvodEngineErrorCollector::static_collect(std::move(report));
    }
    // Told once, with a callback or without.
    reported_ = true;
}

}  // namespace razuvod::engine
