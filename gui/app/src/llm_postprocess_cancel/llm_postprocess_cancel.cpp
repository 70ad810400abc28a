/*
 * Ends the LLM post-processing of one transcript in one of two ways: let the loops finish their
 * last pass, or cancel them. Both ways look up the three loops under the engine lock, release it,
 * and then work on the senders they took, where a missing loop counts as closed. The finishing way
 * waits for the recording pipelines first and has no time limit of its own; the cancelling way
 * polls against a deadline. Errors are gathered in a chain, so trouble with one loop does not keep
 * the others from being asked. The command at the end wraps the cancelling way in the transcript's
 * control lock.
 */
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "error_stack/error_chain.hpp"
#include "facade/engine_slot.hpp"
#include "llm_postprocess_cancel/postprocess_control_lock.hpp"
#include "runtime/select.hpp"

namespace razuvod::app {
namespace {

using namespace std::chrono_literals;

constexpr rt::Duration POLL_INTERVAL = 20ms;
// One limit for all three loops together, not for each: at 20 ms a poll it leaves room for about
// 250 polls.
constexpr rt::Duration WAIT_LIMIT = 5s;

// The wait for the loops ran out of time.
class WaitElapsed final : public ErrorObject {
  public:
    void write_text(std::string& out) const override { out += "deadline has elapsed"; }
    void write_debug(std::string& out) const override { out += "Elapsed(())"; }
};

// One of the instance's loops as found at the look-up, and the error of its cancel request.
template <class Key>
struct FoundLoop {
    // Empty when the instance had no such loop at the look-up.
    std::optional<engine::TranscriptBackgroundEventSender<Key>> sender;
    std::optional<ErrorStack> cancel_error;

    void cancel(Location where) {
        if (!sender) {
            return;
        }
        // The error is stored rather than returned, because a loop that could not be asked may
        // still end by itself during the wait; take_kept_failure() decides later whether it
        // matters.
        if (Result<void> sent = engine::cancel_task(*sender, where); !sent) {
            cancel_error = std::move(sent).error();
        }
    }
    void finish(ErrorChain& errors, Location where) const {
        if (is_closed()) {
            return;
        }
        // The loop can end between the check above and this request. That error means the goal is
        // already reached, so it is left out of the chain.
        if (Result<void> sent = engine::finish(*sender, where);
            !sent && !engine::is_loop_gone(sent.error())) {
            errors.add(std::move(sent).error(), where);
        }
    }
    void wait_until_closed() const {
        if (!is_closed()) {
            rt::select_biased({sender->when_closed()});
        }
    }
    bool is_closed() const { return !sender || sender->is_closed(); }
    // The cancel error, kept only while the loop is still open.
    Result<void> take_kept_failure() {
        if (is_closed() || !cancel_error) {
            return {};
        }
        // The exchange empties the stored error, so a second call reports success.
        return std::unexpected(*std::exchange(cancel_error, std::nullopt));
    }
};

// The instance's three loops, looked up under one lock of the engine slot.
struct FoundLoops {
    FoundLoop<engine::TranscriptSummarizeKey> summarize;
    FoundLoop<engine::TranscriptProofreadKey> proofread;
    FoundLoop<engine::TranscriptTranslateKey> translate;

    explicit FoundLoops(const engine::RazuvodEngine& engine,
                        engine::TranscriptInstanceKey instance_key) {
        summarize.sender = engine.transcript_summarize_with_instance_key(instance_key);
        proofread.sender = engine.transcript_proofread_with_instance_key(instance_key);
        translate.sender = engine.transcript_translate_with_instance_key(instance_key);
    }

    bool all_closed() const {
        return summarize.is_closed() && proofread.is_closed() && translate.is_closed();
    }
    // Ready when the first loop still open has ended.
    rt::Source when_one_closed() const {
        if (!summarize.is_closed()) {
            return summarize.sender->when_closed();
        }
        if (!proofread.is_closed()) {
            return proofread.sender->when_closed();
        }
        return translate.sender->when_closed();
    }
};

bool pipelines_run(engine::TranscriptInstanceState state) {
    using State = engine::TranscriptInstanceState;
    return state == State::Transcribing || state == State::Pausing || state == State::Stopping;
}

// Waits while the instance's pipelines run and some loop is still open. An instance loop that
// has gone leaves nothing to wait for.
void wait_for_pipelines(const engine::TranscriptInstanceEventSender& instance,
                        const FoundLoops& loops) {
    auto watched = engine::get_instance_state_watch(instance);
    if (!watched) {
        return;
    }
    engine::TranscriptInstanceStateReceiver& state = *watched;
    // The state is marked seen before it is tested, so a change that comes after this read still
    // wakes the select below. Both conditions are tested again after each wake-up.
    while (pipelines_run(state.get_and_mark_seen()) && !loops.all_closed()) {
        // Index 0 is the state source. If it is ready although nothing has changed, no further
        // state can come, and waiting again would return at once without end.
        if (rt::select_biased({state.when_changed(), loops.when_one_closed()}) == 0 &&
            !state.has_changed()) {
            return;  // the instance's loop has ended
        }
    }
}

}  // namespace

Result<void> wait_for_transcript_llm_postprocess(engine::TranscriptInstanceKey instance_key,
                                                 Location where) {
    std::optional<FoundLoops> loops;
    std::optional<engine::TranscriptInstanceEventSender> instance;
    {
        // The guard ends with this block, so other users of the engine are not held up during the
        // waits below, which can last as long as a recording.
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return {};
        }
        loops.emplace(*engine, instance_key);
        instance = engine->transcript_instance(instance_key);
    }
    if (loops->all_closed()) {
        return {};
    }
    if (instance) {
        wait_for_pipelines(*instance, *loops);
    }
    ErrorChain errors;
    // All three requests go out before the first wait, so the last passes can overlap: loops that
    // need 2, 5 and 3 seconds are waited for about 5 seconds, not 10.
    loops->summarize.finish(errors, where);
    loops->proofread.finish(errors, where);
    loops->translate.finish(errors, where);
    loops->summarize.wait_until_closed();
    loops->proofread.wait_until_closed();
    loops->translate.wait_until_closed();
    return std::move(errors).into_result();
}

Result<void> cancel_transcript_llm_postprocess_tasks(engine::TranscriptInstanceKey instance_key,
                                                     const rt::Clock& clock, Location where) {
    std::optional<FoundLoops> loops;
    {
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized(), where);
        }
        loops.emplace(*engine, instance_key);
    }
    // The names refer to the members of `loops`, so an error stored by cancel() is the one read
    // after the wait.
    auto& [summarize, proofread, translate] = *loops;

    // Every loop is asked before the clock starts, so a slow one does not use up the time of the
    // next.
    summarize.cancel(where);
    proofread.cancel(where);
    translate.cancel(where);

    ErrorChain errors;
    const rt::Instant start = clock.now();
    while (!loops->all_closed()) {
        // The limit is tested only after the loops were found open, so loops that close during the
        // last sleep still count as ended. The wait can run over the limit by about one poll
        // interval.
        if (clock.now() - start >= WAIT_LIMIT) {
            errors.add(ErrorStack::create(WaitElapsed{}, where)
                           .push_context("Timed out while stopping transcript LLM "
                                         "post-processing tasks"),
                       where);
            break;
        }
        rt::sleep_for(clock, POLL_INTERVAL);
    }
    // These come after the timeout so that it leads the chain. If the proofreading loop refused
    // the cancel but ended a second later, its error is dropped here.
    errors.add_failure(summarize.take_kept_failure(), where);
    errors.add_failure(proofread.take_kept_failure(), where);
    errors.add_failure(translate.take_kept_failure(), where);
    return std::move(errors).into_result();
}

namespace commands::bodies {

CommandResult<Unit> transcript_continue_without_llm_postprocess(
    TranscriptInstanceKeyView instance_key) {
    return process_result_async([&]() -> Result<Unit> {
        // The guard lives until the cancel has returned, so a restart of the same transcript
        // cannot build new loops that this look-up would miss. Use::Stop lets the command run
        // beside a close that is waiting for the loops.
        const PostprocessControlLock::Guard controlling(instance_key.to_key(),
                                                        PostprocessControlLock::Use::Stop);
        RZ_TRY(cancel_transcript_llm_postprocess_tasks(instance_key.to_key()));
        return Unit{};
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
