#pragma once

#include <memory>
#include <optional>

#include "engine/event_loop/llm/llm_config.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/llm/llm_facade_factory.hpp"
#include "engine/event_loop/llm/llm_recovery_state.hpp"
#include "engine/event_loop/llm/process_log_state_relay.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_state.hpp"
#include "runtime/clock.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

// What an LLM loop starts its model with, the clock of the tasks' pauses, and the engine's
// shutdown notice: it changes once, when the engine begins to shut down (or goes), and a
// streamed prompt then gives its generation up instead of holding the shutdown. Without it a
// stream runs to its end.
struct LLMEventLoopOptions {
    LLMFacadeFactory facade_factory = process_facade_factory();
    const rt::Clock* clock = &rt::real_clock();
    std::optional<rt::WatchReceiver<bool>> engine_shutdown = std::nullopt;
};

// The state of one "LLM" loop, the single owner of one language model: the model started on
// demand, its state watches, and whether it may be used after a fatal worker error. Requests
// are served one at a time on the loop's task.
class LLMEventLoopState {
  public:
    // No model loaded, both watches at NotStarted, recovery Healthy.
    explicit LLMEventLoopState(LLMConfig config, LLMEventLoopOptions options = {});

    // Serves one request completely, reply included; true after Finish.
    bool accept(LLMEvent event, rt::MailboxReceiver<LLMEvent>& receiver,
                TaskAssignerCounter& counter);
    // Closes the model ("LLM task LocalLLM dropped"); when the last lease goes and when the
    // loop ends.
    Result<void> finish();

    // Read only by whoever serves the requests (the loop's task, or a test driving the state).
    const LLMRecoveryState& recovery_state() const { return recovery_state_; }

  private:
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_LLM_REQUESTS, LLMEvent)

    // A request on the model: started first, then `operation` on the facade, raced against
    // the requester leaving when `raced`; the result goes through handle_operation_result.
    template <class T, class Operation>
    Result<T> run_model_task(Operation operation, bool confirms_recovery, bool raced,
                             const LoopRequestContext& loop);

    // Model start, fatal errors and recovery.
    Result<void> ensure_model_started();
    Result<void> start_model();
    // A success that confirms recovery ends an automatic recovery's trial; a fatal worker
    // error stops the model. The result is given back unchanged.
    template <class T>
    Result<T> handle_operation_result(Result<T> result, bool confirms_recovery) {
        note_operation_outcome(result ? nullptr : &result.error(), confirms_recovery);
        return result;
    }
    void note_operation_outcome(const ErrorStack* failure, bool confirms_recovery);
    void cleanup_after_fatal_error();
    Result<void> recover_model(bool automatic);
    void start_process_log_state_watch_router(LLMProcessLogStateReceiver worker);
    // Waits until `stream` has its next item or the engine shuts down; true for the shutdown.
    // A stream that can only be pulled is looked at between items.
    bool engine_shuts_down_before_next(const llm::ChoiceStream& stream) const;

    // Takes the model out and closes it, ends the relay, and resets both watches. `finish`
    // also logs the dropped model.
    Result<void> stop_task();
    Result<void> close_model(bool log_drop);

    LLMConfig config_;
    LLMEventLoopOptions options_;
    // Shared with the task of a raced request.
    std::shared_ptr<llm::LLMImpl> llm_;
    rt::Watch<llm::LLMState> state_;
    rt::Watch<LLMProcessLogState> process_log_state_;
    std::unique_ptr<ProcessLogStateRelay> relay_;
    LLMRecoveryState recovery_state_;
};

}  // namespace razuvod::engine
