#include "engine/event_loop/task/background_llm_failure.hpp"

#include <utility>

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

bool is_cut_answer(const ErrorStack& error) {
    return llm::is_length_limit(error);
}

bool TerminalFailureReport::report_terminal(ErrorStack& error) {
    const bool reportable = is_terminal_llm_failure(error) || is_cut_answer(error);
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
    if (outcome || is_loop_gone(outcome.error()) || report_terminal(outcome.error())) {
        return;
    }
    RazuvodEngineErrorCollector::static_collect(std::move(outcome.error()));
}

}  // namespace razuvod::engine
