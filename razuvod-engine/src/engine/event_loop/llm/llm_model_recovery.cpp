// The model's start, the handling of fatal worker errors, and recovery.

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "engine/event_loop/llm/llm_event_loop_state.hpp"
#include "engine/event_loop/llm/log_target.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "llm/llm_impl/llm_impl_process.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
bool is_fatal_worker_error(const ErrorStack& error) {
    const auto* engine = downcast<EngineError>(error.error());
    return engine != nullptr && engine->kind() == EngineError::Kind::LLMFatalProcess;
}

// Failed is tested before the loaded model, so a pending fatal error refuses the request whether
// or not llm_ is set.
Result<void> LLMEventLoopState::ensure_model_started() {
    if (recovery_state_.is_failed()) {
        return fail(EngineError::llm_recovery_required());
    }
    if (llm_) {
        return {};
    }
    return add_caller(start_model());
}

Result<void> LLMEventLoopState::start_model() {
    if (llm_) {
        return {};
    }
    // Loading is announced before the file check, so both failure returns below must send
    // NotStarted, or watchers would stay on Loading.
    state_.sender.send(llm::LLMState::Loading);
    const LocalLLM& local = config_.local();
    std::error_code unreadable;
    // The error_code overload does not throw for a path that cannot be examined; that case and a
    // missing file get the same refusal.
    const auto model_file = std::filesystem::status(local.provider_config.model_path, unreadable);
    if (unreadable || !std::filesystem::exists(model_file)) {
        state_.sender.send(llm::LLMState::NotStarted);
        return fail(EngineError::not_available("Model file not installed"));
    }
    auto built =
        options_.facade_factory(local.provider_config, state_.sender, local.template_model_name);
    if (!built) {
        state_.sender.send(llm::LLMState::NotStarted);
        return std::unexpected(std::move(built.error()).add_caller());
    }
    state_.sender.send(llm::LLMState::Ready);
    // Only a process-backed facade has a client whose log state can be relayed. It is read through
    // `built`, so this must come before the move into llm_.
    if (const auto* process = dynamic_cast<const llm::LLMImplProcess*>(built->get())) {
        start_process_log_state_watch_router(
            process->client().get_process_log_state_watch_receiver());
    }
    llm_ = std::move(*built);
    return {};
}

void LLMEventLoopState::note_operation_outcome(const ErrorStack* failure, bool confirms_recovery) {
    if (failure == nullptr) {
        if (confirms_recovery && recovery_state_.kind == LLMRecoveryState::Kind::AutoRecovered) {
            recovery_state_ = LLMRecoveryState::healthy();
        }
        return;
    }
    // Other errors keep the model loaded and the recovery state as it is, so a trial after an
    // automatic recovery goes on.
    if (is_fatal_worker_error(*failure)) {
        cleanup_after_fatal_error();
    }
}

// Records Failed even when the stop fails, which is only logged. From Healthy the new state allows
// an automatic recovery; from AutoRecovered it does not.
void LLMEventLoopState::cleanup_after_fatal_error() {
    if (auto stopped = stop_task(); !stopped) {
        RZ_ERROR(LLM_EVENT_LOOP_LOG_TARGET, log::Fields{{"error", stopped.error()}},
                 "Failed to stop fatal LLM model");
    }
    // A fatal error right after an automatic recovery leaves only an explicit one.
    recovery_state_ =
        LLMRecoveryState::failed(recovery_state_.kind != LLMRecoveryState::Kind::AutoRecovered);
    state_.sender.send(llm::LLMState::NotStarted);
}

// An automatic recovery keeps a loaded model that has not failed, while an explicit one restarts
// it regardless. For example, Healthy, fatal error, automatic recovery, second fatal error before
// any confirming success: the next automatic call is refused, and an explicit one is still
// accepted.
Result<void> LLMEventLoopState::recover_model(bool automatic) {
    if (automatic) {
        if (!recovery_state_.is_failed() && llm_) {
            return {};
        }
        if (recovery_state_.is_failed() && !recovery_state_.auto_recovery_allowed) {
            return fail(EngineError::llm_automatic_recovery_exhausted());
        }
    }
    // start_model returns at once while llm_ is set, so the old model has to go first.
    RZ_TRY(stop_task());
    Result<void> started = start_model();
    if (started) {
        recovery_state_ =
            automatic ? LLMRecoveryState::auto_recovered() : LLMRecoveryState::healthy();
    } else {
        // A failed explicit recovery still leaves an automatic attempt open; a failed automatic
        // one does not.
        recovery_state_ = LLMRecoveryState::failed(!automatic);
    }
    return add_caller(std::move(started));
}

void LLMEventLoopState::start_process_log_state_watch_router(LLMProcessLogStateReceiver worker) {
    relay_ = std::make_unique<ProcessLogStateRelay>(std::move(worker), process_log_state_.sender);
}

}  // namespace razuvod::engine
