// The recovery states of an LLM loop's model, one case per transition, driven on the loop's
// state directly so that the state can be read between requests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "llm_loop_fixture.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine::testing {
namespace {

using llm::LLMState;
using Kind = EngineError::Kind;
using State = LLMRecoveryState;

// One step of a scenario, carried out by run(). Most steps send one request to the loop state; the
// Fatal ones first queue a stream that breaks off with a dead worker's error, and the FailNext
// ones only queue a failure and send nothing.
enum class Step {
    Start,
    Prompt,
    FatalPrompt,
    StreamPrompt,
    FatalStreamPrompt,
    TokenBudget,
    Summary,
    Stop,
    StopIfUnused,
    RecoverAutomatically,
    RecoverExplicitly,
    // Scripts the next start or close of the model to fail.
    FailNextStart,
    FailNextClose,
};

class LLMRecoveryTest : public LLMModelTest {
  protected:
    // Builds the loop state on first use, so emptying state_ is all it takes to get a fresh loop
    // from the next request on.
    LLMEventLoopState& loop_state() {
        if (!state_) {
            state_.emplace(config(), options());
        }
        return *state_;
    }

    // Builds the request from its fields in order, with the reply end last, and hands it to
    // accept() on this thread rather than through the mailbox. The answer is taken without
    // waiting, so accept() must have replied before it returns; a missing reply fails at value()
    // instead of hanging the test.
    template <class Answer, class Request, class... Args>
    Result<Answer> ask(Args... args) {
        auto [reply, answer] = rt::Oneshot<Result<Answer>>();
        static_cast<void>(loop_state().accept(
            LLMEvent{Request{std::move(args)..., std::move(reply)}}, mailbox_.receiver, counter_));
        return answer.try_recv().value();
    }

    // The outcome of the step's request: nothing on success, else the root error's kind.
    std::optional<Kind> run(Step step) {
        // The value() keeps an error without a root kind from passing for success, since an empty
        // optional means success here.
        auto outcome = [](const auto& result) -> std::optional<Kind> {
            return result ? std::nullopt : std::optional(root_kind(result.error()).value());
        };
        switch (step) {
            case Step::Start:
                return outcome(ask<void, LLMEvent::Start>());
            case Step::Prompt:
                return outcome(ask<std::string, LLMEvent::Prompt>(hello()));
            case Step::FatalPrompt:
                // The error is the stream's first item, so the prompt fails before any text has
                // come.
                models.queue_stream({std::unexpected(worker_died())});
                return outcome(ask<std::string, LLMEvent::Prompt>(hello()));
            case Step::StreamPrompt:
            case Step::FatalStreamPrompt: {
                // Text comes before the error, so the stream breaks off after it has begun. The
                // failure then belongs to the stream and not to the request, which is why the
                // table expects no error from this step.
                if (step == Step::FatalStreamPrompt) {
                    models.queue_stream({text("a"), std::unexpected(worker_died())});
                }
                // Nothing reads this channel, so its 8 places must hold all that a stream sends:
                // two items in either script used here. The receiver stays in scope until the
                // request is answered.
                auto [choices, received] = rt::Channel<Result<StreamingChoice>>(8);
                return outcome(ask<void, LLMEvent::StreamPrompt>(hello(), std::move(choices)));
            }
            case Step::TokenBudget:
                return outcome(
                    ask<OptionalTokenCount, LLMEvent::GetSummaryMultipleDefaultTokenBudget>());
            // One text makes one prompt, so this step uses up one scripted stream, as a Prompt
            // step does.
            case Step::Summary:
                return outcome(
                    ask<std::string, LLMEvent::CreateSummaryMultipleDefault>(Texts{"a"}));
            case Step::Stop:
                return outcome(ask<void, LLMEvent::Stop>());
            // Which LLMStopOutcome the loop answered is dropped, so whether a model was stopped
            // shows only in the state checks afterwards.
            case Step::StopIfUnused:
                return outcome(ask<LLMStopOutcome, LLMEvent::StopIfUnused>());
            case Step::RecoverAutomatically:
                return outcome(ask<void, LLMEvent::Recover>(true));
            case Step::RecoverExplicitly:
                return outcome(ask<void, LLMEvent::Recover>(false));
            // The failure waits in the script for the next start attempt, whichever step makes it,
            // so it has to be arranged directly before the step under test.
            case Step::FailNextStart:
                models.fail_next_start(ErrorStack::create(EngineError::llm_process("start", "")));
                return std::nullopt;
            case Step::FailNextClose:
                models.fail_next_close(ErrorStack::create(EngineError::llm_process("close", "")));
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Reading the state is itself a request to the loop, answered with a watch whose current value
    // is taken.
    LLMState state() {
        return ask<LLMStateReceiver, LLMEvent::GetStateWatchReceiver>().value().get();
    }
    LLMState process_state() {
        return ask<LLMProcessLogStateReceiver, LLMEvent::GetProcessLogStateWatchReceiver>()
            .value()
            .get()
            .llm_state()
            .value();
    }

    std::optional<LLMEventLoopState> state_;

  private:
    // Needed only because accept() takes a receiver; ask() bypasses it, so it stays empty.
    rt::Mailbox<LLMEvent> mailbox_{EVENT_QUEUE_CAPACITY};
    TaskAssignerCounter counter_;
};

// Neither building the loop state nor asking for its watches may start a model.
TEST_F(LLMRecoveryTest, ALoopStartsHealthyWithoutAModel) {
    EXPECT_EQ(loop_state().recovery_state(), State::healthy());
    EXPECT_EQ(state(), LLMState::NotStarted);
    EXPECT_EQ(process_state(), LLMState::NotStarted);
    EXPECT_EQ(models.starts(), 0u);
}

// One row of the table: the steps that lead to the initial state, the step under test, and what
// must hold after it. The recovery state in `to` and the model's state are separate: after a
// failed stop, for example, the loop is healthy without a model.
struct Transition {
    const char* name;
    std::vector<Step> arrange;
    Step event;
    std::optional<Kind> outcome;
    State to;
    LLMState model;
    // Model starts the event made.
    std::size_t starts = 0;
};

// Rows that arrange a FatalPrompt without a Start rely on the prompt loading the model itself.
TEST_F(LLMRecoveryTest, EveryTransitionOfTheRecoveryState) {
    using enum Step;
    // The flag of failed() tells whether an automatic recovery is still granted. Traced through
    // the rows: a fatal error while healthy gives failed(true), an automatic recovery then gives
    // auto_recovered(), a second fatal error gives failed(false), and the next automatic recovery
    // is refused with no start made. Only an explicit recovery or a stop leads back to healthy
    // from there.
    const std::vector<Transition> transitions = {
        {"healthy, fatal error of an operation",
         {Start},
         FatalPrompt,
         Kind::LLMFatalProcess,
         State::failed(true),
         LLMState::NotStarted},
        {"healthy, fatal error inside a stream",
         {Start},
         FatalStreamPrompt,
         std::nullopt,
         State::failed(true),
         LLMState::NotStarted},
        {"auto-recovered, fatal error",
         {FatalPrompt, RecoverAutomatically},
         FatalPrompt,
         Kind::LLMFatalProcess,
         State::failed(false),
         LLMState::NotStarted},
        {"auto-recovered, fatal error inside a stream",
         {FatalPrompt, RecoverAutomatically},
         FatalStreamPrompt,
         std::nullopt,
         State::failed(false),
         LLMState::NotStarted},
        {"auto-recovered, a prompt succeeds",
         {FatalPrompt, RecoverAutomatically},
         Prompt,
         std::nullopt,
         State::healthy(),
         LLMState::Ready},
        {"auto-recovered, a summary succeeds",
         {FatalPrompt, RecoverAutomatically},
         Summary,
         std::nullopt,
         State::healthy(),
         LLMState::Ready},
        {"auto-recovered, a token budget confirms nothing",
         {FatalPrompt, RecoverAutomatically},
         TokenBudget,
         std::nullopt,
         State::auto_recovered(),
         LLMState::Ready},
        {"failed, stop", {FatalPrompt}, Stop, std::nullopt, State::healthy(), LLMState::NotStarted},
        {"failed, stop if unused finds no model",
         {FatalPrompt},
         StopIfUnused,
         std::nullopt,
         State::healthy(),
         LLMState::NotStarted},
        {"auto-recovered, stop if unused stops the model",
         {FatalPrompt, RecoverAutomatically},
         StopIfUnused,
         std::nullopt,
         State::healthy(),
         LLMState::NotStarted},
        {"auto-recovered, a stream without a fatal error",
         {FatalPrompt, RecoverAutomatically},
         StreamPrompt,
         std::nullopt,
         State::healthy(),
         LLMState::Ready},
        {"exhausted, explicit recovery",
         {FatalPrompt, RecoverAutomatically, FatalPrompt},
         RecoverExplicitly,
         std::nullopt,
         State::healthy(),
         LLMState::Ready,
         1},
        {"healthy and loaded, explicit recovery restarts",
         {Start},
         RecoverExplicitly,
         std::nullopt,
         State::healthy(),
         LLMState::Ready,
         1},
        {"healthy, explicit recovery whose start fails",
         {Start, FailNextStart},
         RecoverExplicitly,
         Kind::LLMProcess,
         State::failed(true),
         LLMState::NotStarted,
         1},
        {"failed, automatic recovery",
         {FatalPrompt},
         RecoverAutomatically,
         std::nullopt,
         State::auto_recovered(),
         LLMState::Ready,
         1},
        {"healthy without a model, automatic recovery",
         {},
         RecoverAutomatically,
         std::nullopt,
         State::auto_recovered(),
         LLMState::Ready,
         1},
        {"failed, automatic recovery whose start fails",
         {FatalPrompt, FailNextStart},
         RecoverAutomatically,
         Kind::LLMProcess,
         State::failed(false),
         LLMState::NotStarted,
         1},
        {"healthy and loaded, automatic recovery does nothing",
         {Start},
         RecoverAutomatically,
         std::nullopt,
         State::healthy(),
         LLMState::Ready},
        {"a recovery whose stop fails",
         {Start, FailNextClose},
         RecoverExplicitly,
         Kind::LLMProcess,
         State::healthy(),
         LLMState::NotStarted},
        {"exhausted, automatic recovery is refused",
         {FatalPrompt, RecoverAutomatically, FatalPrompt},
         RecoverAutomatically,
         Kind::LLMAutomaticRecoveryExhausted,
         State::failed(false),
         LLMState::NotStarted},
    };
    for (const Transition& transition : transitions) {
        SCOPED_TRACE(transition.name);
        models = ScriptedModels();
        // A loop keeps the script that its factory captured, so the loop must go together with the
        // old script; one kept from the row before would never see what this row queues.
        state_.reset();
        for (Step step : transition.arrange) {
            // Outcomes are ignored here because arranged steps such as FatalPrompt are meant to
            // fail.
            run(step);
        }
        // Taken after the arranging steps, so that only the event's own starts count. For the
        // exhausted loop that is recovered explicitly, the first prompt and the automatic recovery
        // made 2 starts and the event makes the third: 3 - 2 = 1.
        const std::size_t starts = models.starts();
        EXPECT_EQ(run(transition.event), transition.outcome);
        EXPECT_EQ(loop_state().recovery_state(), transition.to);
        EXPECT_EQ(state(), transition.model);
        // Expected even where the model is Ready, since the scripted factory is given a state
        // sender but never reports through it.
        EXPECT_EQ(process_state(), LLMState::NotStarted);
        EXPECT_EQ(models.starts() - starts, transition.starts);
    }
}

// A successful prompt gives back the right to an automatic recovery. Without the Prompt step the
// second fatal error would leave failed(false), and the last recovery would be refused.
TEST_F(LLMRecoveryTest, AfterAConfirmedAutomaticRecoveryAnotherOneIsGranted) {
    run(Step::FatalPrompt);
    EXPECT_EQ(run(Step::RecoverAutomatically), std::nullopt);
    EXPECT_EQ(run(Step::Prompt), std::nullopt);
    EXPECT_EQ(run(Step::FatalPrompt), Kind::LLMFatalProcess);
    EXPECT_EQ(loop_state().recovery_state(), State::failed(true));
    EXPECT_EQ(run(Step::RecoverAutomatically), std::nullopt);
    EXPECT_EQ(loop_state().recovery_state(), State::auto_recovered());
}

TEST_F(LLMRecoveryTest, AFailingStopAfterAFatalErrorIsLoggedAndTheModelIsGoneAnyway) {
    run(Step::Start);
    // Used up by the close that the loop makes when it drops the dead model, not by a Stop step.
    run(Step::FailNextClose);
    // The caller gets the fatal error that ended the prompt; the LLMProcess error of the failed
    // close goes only to the log.
    EXPECT_EQ(run(Step::FatalPrompt), Kind::LLMFatalProcess);
    EXPECT_EQ(logged("Failed to stop fatal LLM model"), 1u);
    EXPECT_EQ(loop_state().recovery_state(), State::failed(true));
    EXPECT_EQ(state(), LLMState::NotStarted);
}

}  // namespace
}  // namespace razuvod::engine::testing
