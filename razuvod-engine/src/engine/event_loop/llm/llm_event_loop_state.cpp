/*
 * Owns the model of an LLM loop and runs the loop's requests on it. accept dispatches each request
 * to its handle overload; most of those that need the model go through run_model_task, which
 * starts it if necessary, runs the operation and lets handle_operation_result judge the outcome.
 * StreamPrompt does these steps itself because it forwards items as they arrive. The model, its
 * two state watches and the recovery state are shared by the handlers and must change together:
 * close_model clears the model and resets both watches, while its callers decide whether the
 * recovery state returns to healthy.
 */
#include "engine/event_loop/llm/llm_event_loop_state.hpp"

#include <utility>

#include "engine/event_loop/llm/log_target.hpp"
#include "engine/event_loop/llm/raced_operation.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "llm/tasks/prompt_task.hpp"
#include "llm/tasks/proofread_task.hpp"
#include "llm/tasks/summary_task.hpp"
#include "llm/tasks/term_choice.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {
namespace {

// Whether a request's work is given up when its requester leaves.
constexpr bool RACED = true;
constexpr bool NOT_RACED = false;
// Whether a success of the request ends an automatic recovery's trial.
constexpr bool CONFIRMS_RECOVERY = true;
constexpr bool LEAVES_RECOVERY = false;

}  // namespace

// No model is started here. Both watches begin at NotStarted, so a receiver taken before the first
// start already has a value to read.
LLMEventLoopState::LLMEventLoopState(LLMConfig config, LLMEventLoopOptions options)
    : config_(std::move(config)),
      options_(std::move(options)),
      state_(llm::LLMState::NotStarted),
      process_log_state_(LLMProcessLogState{llm::LLMState::NotStarted}),
      recovery_state_(LLMRecoveryState::healthy()) {}

bool LLMEventLoopState::accept(LLMEvent event, rt::MailboxReceiver<LLMEvent>& /*receiver*/,
                               TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> LLMEventLoopState::finish() {
    return close_model(true);
}

Result<void> LLMEventLoopState::stop_task() {
    return close_model(false);
}

// Calling this without a model succeeds and only publishes NotStarted again, so a finish after a
// stop does no harm. An error from closing is held until the end, so the relay and both watches
// are reset in that case too.
Result<void> LLMEventLoopState::close_model(bool log_drop) {
    Result<void> outcome;
    // The member is emptied before close runs, so even a failed close leaves the loop without a
    // model and the next request that needs one starts afresh.
    if (std::shared_ptr<llm::LLMImpl> model = std::exchange(llm_, nullptr)) {
        outcome = add_caller(model->close());
        if (log_drop) {
            RZ_INFO(LLM_EVENT_LOOP_LOG_TARGET, "LLM task {} dropped", display_name(config_));
        }
    }
    // The relay ends first, so a client that outlives the stop writes nothing stale.
    relay_.reset();
    state_.sender.send(llm::LLMState::NotStarted);
    process_log_state_.sender.send(LLMProcessLogState{llm::LLMState::NotStarted});
    return outcome;
}

// Runs one operation on the model and returns its result. With `raced` set the operation goes to
// run_raced together with the signal that the requester has gone; otherwise it is called directly
// and runs to its end.
template <class T, class Operation>
Result<T> LLMEventLoopState::run_model_task(Operation operation, bool confirms_recovery, bool raced,
                                            const LoopRequestContext& loop) {
    // The start and the operation share one lambda so that an error from either leaves through the
    // same result and reaches handle_operation_result below.
    Result<T> result = [&]() -> Result<T> {
        RZ_TRY(ensure_model_started());
        if (!llm_) {
            return fail(EngineError::not_initialized("LLM"));
        }
        if (!raced) {
            return operation(*llm_);
        }
        // The callable holds its own shared pointer, so the model stays alive for the operation
        // even if the loop lets go of llm_.
        auto on_the_model = [model = llm_, operation = std::move(operation)]() mutable {
            return operation(*model);
        };
        return run_raced<T>(std::move(on_the_model), loop.requester_gone);
    }();
    return add_caller(handle_operation_result(std::move(result), confirms_recovery));
}

Result<LLMStateReceiver> LLMEventLoopState::handle(LLMEvent::GetStateWatchReceiver /*request*/,
                                                   LoopRequestContext& /*loop*/) {
    return state_.sender.subscribe();
}

Result<void> LLMEventLoopState::handle(LLMEvent::Start /*request*/, LoopRequestContext& /*loop*/) {
    return add_caller(ensure_model_started());
}

Result<void> LLMEventLoopState::handle(LLMEvent::Stop /*request*/, LoopRequestContext& /*loop*/) {
    // A failed stop returns here and keeps the recovery state, although the model is already gone.
    // A second Stop then finds no model, succeeds and sets the state to healthy.
    RZ_TRY(stop_task());
    recovery_state_ = LLMRecoveryState::healthy();
    return {};
}

Result<void> LLMEventLoopState::handle(LLMEvent::Recover request, LoopRequestContext& /*loop*/) {
    return recover_model(request.automatic);
}

Result<LLMStopOutcome> LLMEventLoopState::handle(LLMEvent::StopIfUnused /*request*/,
                                                 LoopRequestContext& loop) {
    // Checked before the leases, so a loop without a model answers AlreadyStopped even while a
    // lease is held.
    if (!llm_) {
        recovery_state_ = LLMRecoveryState::healthy();
        return LLMStopOutcome::AlreadyStopped;
    }
    if (loop.counter.has_assigner()) {
        return LLMStopOutcome::StillInUse;
    }
    RZ_TRY(stop_task());
    recovery_state_ = LLMRecoveryState::healthy();
    return LLMStopOutcome::Stopped;
}

Result<void> LLMEventLoopState::handle(LLMEvent::Finish /*request*/, LoopRequestContext& loop) {
    // Set before closing the model, so the loop ends even when closing fails and the requester is
    // answered with that error.
    loop.end_loop = true;
    return finish();
}

Result<TaskAssigner> LLMEventLoopState::handle(LLMEvent::GetTaskAssigner /*request*/,
                                               LoopRequestContext& loop) {
    return loop.counter.assigner("LLM");
}

Result<std::string> LLMEventLoopState::handle(LLMEvent::Prompt request, LoopRequestContext& loop) {
    // The request is moved into the operation and from there into the prompt, so the operation can
    // run only once.
    return run_model_task<std::string>(
        [request = std::move(request.request)](llm::LLMImpl& llm) mutable {
            return llm::tasks::prompt(llm, std::move(request));
        },
        CONFIRMS_RECOVERY, NOT_RACED, loop);
}

// Returns only when the stream is over. A failure to start is the request's answer, whereas errors
// inside the stream go to `choices` and the request itself still succeeds.
Result<void> LLMEventLoopState::handle(LLMEvent::StreamPrompt request,
                                       LoopRequestContext& /*loop*/) {
    auto started = [&]() -> Result<llm::ChoiceStream> {
        RZ_TRY(ensure_model_started());
        if (!llm_) {
            return fail(EngineError::not_initialized("LLM"));
        }
        return llm_->stream_prompt(std::move(request.request));
    }();
    if (!started) {
        return add_caller(handle_operation_result(
            Result<void>(std::unexpected(std::move(started.error()))), LEAVES_RECOVERY));
    }
    llm::ChoiceStream stream = std::move(*started);
    bool fatal = false;
    // Ends on engine shutdown, at the end of the stream, or when `choices` no longer accepts
    // items. An error item alone does not end it: it is forwarded and reading goes on.
    while (true) {
        if (engine_shuts_down_before_next(stream)) {
            RZ_INFO(LLM_EVENT_LOOP_LOG_TARGET,
                    "Streaming prompt given up as the engine shuts down");
            break;
        }
        auto item = stream->next();
        if (!item) {
            break;
        }
        if (*item) {
            if (auto sent = request.choices.send(std::move(*item)); !sent) {
                RZ_ERROR(LLM_EVENT_LOOP_LOG_TARGET, "Failed to send streaming choice: {}",
                         sent.error().text());
                break;
            }
            continue;
        }
        RZ_ERROR(LLM_EVENT_LOOP_LOG_TARGET, "Error in streaming choice: {}", item->error());
        // Noted before the item is moved into the channel. The flag stays set whatever items
        // follow, and the cleanup waits until the stream has been dropped.
        fatal = fatal || is_fatal_worker_error(item->error());
        if (auto sent = request.choices.send(std::move(*item)); !sent) {
            RZ_ERROR(LLM_EVENT_LOOP_LOG_TARGET, "Failed to send error: {}", sent.error().text());
            break;
        }
    }
    // Dropping the stream gives the generation up in the worker.
    stream.reset();
    // Every ending without a fatal worker error counts as healthy, including a shutdown, a closed
    // receiver and a stream with only non-fatal errors.
    if (fatal) {
        cleanup_after_fatal_error();
    } else {
        recovery_state_ = LLMRecoveryState::healthy();
    }
    return {};
}

// Tells whether to give up the stream instead of reading its next item. Without a shutdown signal
// the answer is always false, and the caller goes straight to the read.
bool LLMEventLoopState::engine_shuts_down_before_next(const llm::ChoiceStream& stream) const {
    if (!options_.engine_shutdown) {
        return false;
    }
    const rt::Source shutdown = options_.engine_shutdown->when_changed();
    if (const std::optional<rt::Source> ready = stream->when_ready()) {
        // Shutdown is listed first and so wins a tie: if it and the next item are both ready, the
        // index is 0 and the stream is given up.
        return rt::select_biased({shutdown, *ready}) == 0;
    }
    // The stream offers no source to wait on, so the shutdown is only polled once before the read.
    return shutdown.ready();
}

Result<std::string> LLMEventLoopState::handle(LLMEvent::CreateSummaryDefault request,
                                              LoopRequestContext& loop) {
    // The captures own the texts and a copy of the clock, so the raced operation refers neither to
    // the request nor to the loop's state.
    return run_model_task<std::string>(
        [texts = std::move(request.texts), clock = options_.clock](llm::LLMImpl& llm) {
            return llm::tasks::summarize_default(llm, *clock, texts);
        },
        CONFIRMS_RECOVERY, RACED, loop);
}

Result<std::string> LLMEventLoopState::handle(LLMEvent::CreateSummaryMultipleDefault request,
                                              LoopRequestContext& loop) {
    return run_model_task<std::string>(
        [summaries = std::move(request.summaries), clock = options_.clock](llm::LLMImpl& llm) {
            return llm::tasks::summarize_multiple_default(llm, *clock, summaries);
        },
        CONFIRMS_RECOVERY, RACED, loop);
}

Result<OptionalTokenCount> LLMEventLoopState::handle(
    LLMEvent::EstimateSummaryMultipleDefaultInputTokens request, LoopRequestContext& loop) {
    // A successful estimate does not end a recovery's trial, unlike a finished summary. The same
    // holds for the token budget below.
    return run_model_task<OptionalTokenCount>(
        [summaries = std::move(request.summaries)](llm::LLMImpl& llm) {
            return llm::tasks::estimate_multiple_summary_input_tokens(llm, summaries);
        },
        LEAVES_RECOVERY, RACED, loop);
}

Result<OptionalTokenCount> LLMEventLoopState::handle(
    LLMEvent::GetSummaryMultipleDefaultTokenBudget /*request*/, LoopRequestContext& loop) {
    return run_model_task<OptionalTokenCount>(
        [](llm::LLMImpl& llm) { return llm::tasks::multiple_summary_input_token_budget(llm); },
        LEAVES_RECOVERY, RACED, loop);
}

Result<llm::tasks::ProofreadText> LLMEventLoopState::handle(
    LLMEvent::CreateProofreadDefault request, LoopRequestContext& loop) {
    return run_model_task<llm::tasks::ProofreadText>(
        [texts = std::move(request.texts), clock = options_.clock](llm::LLMImpl& llm) {
            return llm::tasks::proofread_default(llm, *clock, texts);
        },
        CONFIRMS_RECOVERY, RACED, loop);
}

Result<std::string> LLMEventLoopState::handle(LLMEvent::TranslateStream request,
                                              LoopRequestContext& loop) {
    // Each piece is sent before it is added to the answer: pieces "ab" and "cd" give two Deltas
    // and the answer "abcd". An error in the stream discards the partial answer, but Deltas
    // already sent stay with the receiver.
    return run_model_task<std::string>(
        [text = std::move(request.text), updates = std::move(request.updates), from = request.from,
         to = request.to](llm::LLMImpl& llm) mutable -> Result<std::string> {
            llm::TextStream pieces = RZ_TRY(llm.translate_stream(from, to, std::move(text)));
            std::string whole;
            while (auto piece = pieces->next()) {
                if (!*piece) {
                    return std::unexpected(std::move(piece->error()).add_caller());
                }
                // A closed receiver ends the translation early, since nobody is left to read the
                // pieces.
                if (!updates.send(TranslateStreamUpdate{TranslateStreamUpdate::Delta{**piece}})) {
                    return fail(EngineError::not_available("LLM"));
                }
                whole += **piece;
            }
            return whole;
        },
        CONFIRMS_RECOVERY, RACED, loop);
}

Result<SelectedTerm> LLMEventLoopState::handle(LLMEvent::SelectBestMatchTerm request,
                                               LoopRequestContext& loop) {
    // Not raced, so the choice is completed even if the requester leaves meanwhile.
    return run_model_task<SelectedTerm>(
        [text = std::move(request.text), match = std::move(request.glossary_match),
         clock = options_.clock](llm::LLMImpl& llm) {
            return llm::tasks::select_best_match_term_internal(llm, *clock, text, match);
        },
        CONFIRMS_RECOVERY, NOT_RACED, loop);
}

void LLMEventLoopState::handle(LLMEvent::SetGgmlDeviceInfo request, LoopRequestContext& /*loop*/) {
    // Only the stored configuration changes. An empty device replaces an earlier choice as well.
    config_.local().provider_config.gpu_device = std::move(request.device);
}

Result<LLMProcessLogStateReceiver> LLMEventLoopState::handle(
    LLMEvent::GetProcessLogStateWatchReceiver /*request*/, LoopRequestContext& /*loop*/) {
    // The watch belongs to the loop state and not to a model, so one receiver keeps following
    // across stops and restarts.
    return process_log_state_.sender.subscribe();
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_LLM_REQUESTS, LLMEventSender)

}  // namespace razuvod::engine
