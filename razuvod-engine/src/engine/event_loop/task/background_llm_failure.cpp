#include "engine/event_loop/task/background_llm_failure.hpp"

#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/engine_error.hpp"

namespace razuvod::engine {

bool is_terminal_llm_failure(const ErrorStack& error) {
    using Kind = EngineError::Kind;
    return root_is(error, Kind::LLMFatalProcess) || root_is(error, Kind::LLMRecoveryRequired) ||
           root_is(error, Kind::LLMAutomaticRecoveryExhausted) ||
           root_is(error, Kind::LLMPostprocessRetryFailed);
}

bool TerminalFailureReport::report_terminal(ErrorStack& error) {
    if (!callback_ || !*callback_ || !is_terminal_llm_failure(error)) {
        return false;
    }
    reported_ = true;
    (*callback_)(std::move(error));
    return true;
}

Result<bool> TerminalFailureReport::sort_step_outcome(Result<bool> outcome) {
    if (outcome || !report_terminal(outcome.error())) {
        return outcome;
    }
    return true;
}

void TerminalFailureReport::settle_final_outcome(Result<void> outcome) {
    if (outcome || is_loop_gone(outcome.error()) || report_terminal(outcome.error())) {
        return;
    }
    RazuvodEngineErrorCollector::static_collect(std::move(outcome.error()));
}

}  // namespace razuvod::engine
