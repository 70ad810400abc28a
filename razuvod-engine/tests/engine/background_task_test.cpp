/*
 * Runs background task loops against a scripted fake task, a hand-moved clock and a fake instance,
 * and checks which steps run, what is logged, what the join returns and which errors are
 * collected. The first fixture starts a bare loop; the one derived from it adds loops to an engine
 * and checks lookup, refusal of duplicates and shutdown. The task runs alongside the test body, so
 * a test first waits on the record, the log, the lease count or the clock's sleepers and only then
 * reads exact counts. Gates hold a step open while the test sends signals, which fixes the order
 * in which the task meets them.
 */
#include "engine/event_loop/task/background_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "collected_errors.hpp"
#include "engine/event_loop/summarizing_guard.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "facade/razuvod_engine.hpp"
#include "fake_background_task.hpp"
#include "fake_instance_loop.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstance;
using testing::FakeTask;
using testing::Gate;
using testing::InstanceRecord;
using testing::Observed;
using testing::TaskRecord;
using testing::TaskScript;

using Key = TranscriptSummarizeKey;
using State = TranscriptBackgroundEventLoopState<Key>;
using Sender = TranscriptBackgroundEventSender<Key>;
using Started =
    BackgroundTaskEventLoop::Started<TranscriptBackgroundEvent, TranscriptBackgroundData<Key>>;

// The fake instance, the loop's data and the summarizing guards share this key. The engine tests
// also look loops up by it.
constexpr TranscriptInstanceKey INSTANCE_KEY{KeyData{7, 3}};
// Used for bare loops only; in the engine tests the key is the one returned by the add call.
constexpr Key LOOP_KEY{KeyData{0, 1}};

// Compared for equality in loop_messages, so the task's and guards' lines logged under other
// targets stay out of the expected sequences.
constexpr std::string_view LOOP_TARGET =
    "razuvod_engine::engine::event_loop::task::background_task";

// Holds what a loop needs from outside and keeps it alive for the whole test. Scripts capture
// gates by reference, so a test has to see its task ended before those gates go out of scope.
class BackgroundTaskLoopTest : public log::testing::LogCaptureTest {
  protected:
    // The record is shared with the fake task, so its counts can still be read after the loop and
    // the task are gone.
    State new_state(TaskScript<Key> script, std::shared_ptr<Observed<TaskRecord>> into) {
        State state =
            State::create(instance.requests(), instance.postprocess_receiver(), clock).value();
        state.set_task_impl(std::make_unique<FakeTask<Key>>(std::move(into), std::move(script)));
        return state;
    }

    // Uses whatever record is current. Tests that start several loops replace the record first, so
    // each loop counts from zero.
    Started start(TaskScript<Key> script = {}) {
        State state = new_state(std::move(script), record);
        // The sender has to be copied out here, because the next statement moves the state into
        // the loop.
        wake = state.shared().wake_sender;
        return BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
                   "TranscriptSummarize", std::move(state),
                   TranscriptBackgroundData<Key>{LOOP_KEY, INSTANCE_KEY}, collector)
            .value();
    }

    // Valid only after start has filled the optional. Tests that build their own state keep their
    // own wake sender instead.
    void wake_task() { wake->send(std::monostate{}); }

    // The count rises as a step begins, so this returns even while that step is held at a gate. It
    // accepts a higher count too; exact numbers are checked separately with steps().
    void wait_for_steps(int steps) {
        record->wait_until([&](const TaskRecord& r) { return r.steps >= steps; });
    }

    int steps() {
        return record->read([](const TaskRecord& r) { return r.steps; });
    }
    int finals() {
        return record->read([](const TaskRecord& r) { return r.finals; });
    }

    // The messages of the loop itself, in order, from the `from`th event on.
    std::vector<std::string> loop_messages(std::size_t from = 0) const {
        std::vector<std::string> messages;
        // A single snapshot, so lines logged during the loop below cannot change the range being
        // walked.
        const auto logged = events();
        for (std::size_t i = from; i < logged.size(); ++i) {
            if (logged[i].target == LOOP_TARGET) {
                messages.push_back(logged[i].message);
            }
        }
        return messages;
    }

    // Waits until the instance's lease count, after a change, is `count`.
    void wait_for_leases(std::uint64_t count) {
        // The empty check guards back(), and it also means that waiting for 0 is not satisfied
        // before a lease count has been recorded at all.
        instance.record->wait_until([&](const InstanceRecord& r) {
            return !r.lease_counts.empty() && r.lease_counts.back() == count;
        });
    }

    rt::FakeClock clock;
    FakeInstance instance{INSTANCE_KEY};
    std::shared_ptr<Observed<TaskRecord>> record = std::make_shared<Observed<TaskRecord>>();
    // Empty until start runs, since the sender comes from the state made there.
    std::optional<SignalSender> wake;
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    // Built from the channel's sender, so it has to be declared after the channel.
    RazuvodEngineErrorCollector collector{errors.sender};
};

// Counts the steps after each kind of wake: one for the interval, one for a single wake, one for
// three merged wakes and one for the finish request, four in all.
TEST_F(BackgroundTaskLoopTest, WakesOnItsIntervalOnAWakeSignalAndOnAFinishRequest) {
    // Holds step 2 open, so that the three later wakes surely arrive while a step is running.
    Gate second_step;
    auto [loop, sender] = start({.step = [&](int step, TranscriptBackgroundSharedData&) {
        if (step == 2) {
            second_step.wait();
        }
        return Result<bool>(false);
    }});

    // Nothing runs before the first wake; the summary interval is 90 s.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(steps(), 0);
    wait_for_leases(1);
    clock.advance(90s);
    wait_for_steps(1);
    // Back asleep means no other step is under way, so the exact count below cannot still change.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(steps(), 1);

    // Wake writes made while a step runs are one more step, not three.
    wake_task();
    // Step 2 has to be inside the gate before the burst; if it were not, one of those writes could
    // be merged with the wake that starts step 2.
    wait_for_steps(2);
    wake_task();
    wake_task();
    wake_task();
    second_step.open();
    wait_for_steps(3);
    // If the three writes had each caused a step, the task would go on stepping, so the count is
    // read only once it sleeps again.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(steps(), 3);

    // A finish request is answered at once; the task still runs one step and its final step.
    ASSERT_TRUE(finish(sender));
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(steps(), 4);
    EXPECT_EQ(finals(), 1);
    wait_for_leases(0);

    // The loop stops serving at once and ends only after its task has ended.
    const std::vector<std::string> messages = sink->messages();
    // Yields the index of the first match, or the size of the list when the message is missing.
    const auto position = [&](std::string_view message) {
        return std::find(messages.begin(), messages.end(), message) - messages.begin();
    };
    EXPECT_EQ(sink->count("Event loop finished, cleaning up background task TranscriptSummarize"),
              1u);
    EXPECT_LT(position("TranscriptSummarize: background task started"),
              position("TranscriptSummarize: background task finished"));
    EXPECT_LT(position("TranscriptSummarize: background task finished"),
              position("Event loop TranscriptSummarize finished"));
    // A missing message has the list's size as its position. This bound shows the last message is
    // present, and the comparisons before it then show that the two earlier ones are present as
    // well.
    EXPECT_LT(position("Event loop TranscriptSummarize finished"),
              static_cast<std::ptrdiff_t>(messages.size()));
}

// Cancels a task blocked inside a guard, once in each kind of step. The guard must still log its
// end and send its notification, while the steps that would follow must not run.
TEST_F(BackgroundTaskLoopTest, AnAbortRunsTheStepsGuardAndSkipsWhatIsLeft) {
    struct Case {
        std::string name;
        // Aborted in the incremental step, or in the final step.
        bool in_final_step;
        // Notification tags in the order they must arrive, started before finished.
        std::vector<std::uint8_t> notifications;
        std::string guard_trace;
    };
    const std::vector<Case> cases = {
        {"incremental step",
         false,
         {NotificationType(NotificationType::SummarizingStarted{}).tag(),
          NotificationType(NotificationType::SummarizingFinished{}).tag()},
         "TranscriptSummarize: LLM create_summary_default end"},
        {"final step",
         true,
         {NotificationType(NotificationType::FinalSummarizingStarted{}).tag(),
          NotificationType(NotificationType::FinalSummarizingFinished{}).tag()},
         "TranscriptSummarize: LLM create_summary_multiple_default end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The captured log keeps growing over the cases, so the loop's messages are compared only
        // from this point on. The guard trace can be counted over the whole log because its text
        // differs between the two cases.
        const std::size_t logged_before = events().size();
        record = std::make_shared<Observed<TaskRecord>>();
        // Subscribed before the loop starts, so the started notification cannot be missed.
        auto notifications = NotificationCenter::subscribe();
        // Nothing opens this gate, so only the abort can end the step that waits on it.
        Gate never;
        auto [loop, sender] = start({
            .step = [&](int, TranscriptBackgroundSharedData&) -> Result<bool> {
                // Returning true ends the periodic work and sends the task on to its final step,
                // where this case wants to be aborted.
                if (c.in_final_step) {
                    return true;
                }
                // Lives across the blocked wait, so its end can come only from the stack being
                // unwound by the abort.
                SummarizingGuard summarizing(INSTANCE_KEY);
                never.wait();
                return false;
            },
            .final_step = [&](TranscriptBackgroundSharedData&) -> Result<void> {
                FinalSummarizingGuard summarizing(INSTANCE_KEY);
                never.wait();
                return {};
            },
        });
        wake_task();
        // Cancelling before the intended step has begun would abort the task elsewhere, with no
        // guard to observe.
        record->wait_until(
            [&](const TaskRecord& r) { return c.in_final_step ? r.finals == 1 : r.steps == 1; });

        ASSERT_TRUE(cancel_task(sender));
        ASSERT_TRUE(loop.join());

        EXPECT_EQ(loop_messages(logged_before),
                  (std::vector<std::string>{
                      "Canceling background task TranscriptSummarize",
                      "Background task aborted TranscriptSummarize",
                      "Event loop finished, cleaning up background task TranscriptSummarize",
                      "Event loop TranscriptSummarize finished"}));
        // The line that marks a normal end is absent. The count covers the log of both cases and
        // must stay zero throughout.
        EXPECT_EQ(sink->count("TranscriptSummarize: background task finished"), 0u);
        EXPECT_EQ(sink->count(c.guard_trace), 1u);
        // An abort in the incremental step skips the final step; in the other case the final step
        // had already begun, so it counts as one.
        EXPECT_EQ(finals(), c.in_final_step ? 1 : 0);
        // The guard's "finished" reaches the bus after the step's "started".
        std::vector<std::uint8_t> seen;
        while (seen.size() < 2) {
            auto notification = notifications.recv();
            ASSERT_TRUE(notification);
            seen.push_back(notification->tag());
        }
        EXPECT_EQ(seen, c.notifications);
    }
}

// Tells two refusals apart: a request that gets no reply while the loop waits for its task, and
// one turned down because the loop has ended.
TEST_F(BackgroundTaskLoopTest, StopsServingOnceItCleansUp) {
    Gate final_step;
    auto [loop, sender] = start({.final_step = [&](TranscriptBackgroundSharedData&) {
        final_step.wait();
        return Result<void>();
    }});
    // Succeeds although the final step is still to come and will block, since the answer does not
    // wait for the task.
    ASSERT_TRUE(finish(sender));
    record->wait_until([](const TaskRecord& r) { return r.finals == 1; });

    // While the loop waits for its task, a second finish request is dropped unanswered.
    auto again = finish(sender);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().error().is<rt::ReplyChannelClosed>());

    final_step.open();
    ASSERT_TRUE(loop.join());
    // Both requests are made while the list is built, before the first check runs, and both must
    // be refused in the same way.
    for (const Result<void>& request : {finish(sender), cancel_task(sender)}) {
        ASSERT_FALSE(request);
        EXPECT_TRUE(root_is(request.error(), EngineError::Kind::NotAvailable));
        EXPECT_EQ(request.error().to_string(), "Not available TranscriptSummarize\n");
    }
}

TEST_F(BackgroundTaskLoopTest, AClosedQueueLeavesABusyTaskToEndByItself) {
    Gate first_step;
    auto started = start({.step = [&](int step, TranscriptBackgroundSharedData&) {
        if (step == 1) {
            first_step.wait();
        }
        return Result<bool>(false);
    }});
    wake_task();
    // Step 1 has begun and is held at the gate, so the task is busy when the queue closes below.
    wait_for_steps(1);

    // The loop ends at once, while its task is still in its step.
    { Sender gone = std::move(started.sender); }
    ASSERT_TRUE(started.loop.join());
    // The closed-channel line comes twice: once when serving stops, and again after clean-up has
    // begun, when the loop meets the closed queue while waiting for its task.
    EXPECT_EQ(loop_messages(),
              (std::vector<std::string>{
                  "Channel closed, exiting event loop TranscriptSummarize",
                  "Event loop finished, cleaning up background task TranscriptSummarize",
                  "Channel closed, exiting event loop TranscriptSummarize",
                  "Event loop TranscriptSummarize finished"}));

    // Seeing the finish flag, the task runs one last step and its final step.
    first_step.open();
    // The loop is already joined, so this log line is the remaining sign that the task has ended.
    // Waiting for it settles the counts and keeps the gate alive for as long as the step may use
    // it.
    sink->wait_for("TranscriptSummarize: background task finished");
    // The held step and the last one after the finish flag.
    EXPECT_EQ(steps(), 2);
    EXPECT_EQ(finals(), 1);
}

// No wake is sent, no finish is requested and the clock stands still, so the single step, the
// final step and the end of the loop all have to follow from the instance's side.
TEST_F(BackgroundTaskLoopTest, ThePostProcessSignalLeadsTheTaskToItsFinalStep) {
    for (const bool instance_closes : {false, true}) {
        SCOPED_TRACE(instance_closes ? "instance closed" : "post-processing requested");
        record = std::make_shared<Observed<TaskRecord>>();
        auto [loop, sender] = start();
        if (instance_closes) {
            // The signal's writer is gone with the instance: that too ends the periodic work.
            instance.close();
        } else {
            instance.raise_postprocess();
        }
        ASSERT_TRUE(loop.join());
        EXPECT_EQ(steps(), 1);
        EXPECT_EQ(finals(), 1);
    }
}

// The clock never moves here: a task that waited for its interval instead would not end.
TEST_F(BackgroundTaskLoopTest, TheEndSignalsEndTheTaskWithoutWaitingForItsInterval) {
    enum class Signal { Finish, Postprocess };
    // The first value gives the signal around the start of the task; the other two give it while
    // step 1 is held at the gate, the last of them with a second wake already pending.
    enum class When { BeforeTheTaskWaits, DuringAStep, WithAWakeReady };
    struct Case {
        std::string name;
        Signal signal;
        When when;
        // The steps run: a wake ready with the signal may be taken first, one step more.
        int min_steps;
        int max_steps;
    };
    // Traced for a signal during a step: the held step 1, then one last step, makes 2. With a wake
    // ready as well, the task may take that wake first: step 1, the wake's step and the last step
    // make 3.
    const std::vector<Case> cases = {
        {"finish as the task starts", Signal::Finish, When::BeforeTheTaskWaits, 1, 1},
        {"post-processing before the task waits", Signal::Postprocess, When::BeforeTheTaskWaits, 1,
         1},
        {"finish during a step", Signal::Finish, When::DuringAStep, 2, 2},
        {"post-processing during a step", Signal::Postprocess, When::DuringAStep, 2, 2},
        {"finish with a wake ready", Signal::Finish, When::WithAWakeReady, 2, 3},
        {"post-processing with a wake ready", Signal::Postprocess, When::WithAWakeReady, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record = std::make_shared<Observed<TaskRecord>>();
        // One instance for each case, so a post-processing signal raised in one does not carry
        // over into the next.
        FakeInstance own_instance{INSTANCE_KEY};
        Gate first_step;
        State state =
            State::create(own_instance.requests(), own_instance.postprocess_receiver(), clock)
                .value();
        state.set_task_impl(std::make_unique<FakeTask<Key>>(
            record, TaskScript<Key>{.step = [&](int step, TranscriptBackgroundSharedData&) {
                // The gate is opened only in the branches that hold step 1; waiting here in the
                // early cases would block the task for good.
                if (step == 1 && c.when != When::BeforeTheTaskWaits) {
                    first_step.wait();
                }
                return Result<bool>(false);
            }}));
        SignalSender wake_sender = state.shared().wake_sender;
        // A failed assertion inside this lambda leaves only the lambda, not the test.
        const auto raise = [&](const Sender& sender) {
            if (c.signal == Signal::Finish) {
                ASSERT_TRUE(finish(sender));
            } else {
                own_instance.raise_postprocess();
            }
        };
        // Raised before the loop exists, so the task finds the signal already set the first time
        // it looks.
        if (c.when == When::BeforeTheTaskWaits && c.signal == Signal::Postprocess) {
            own_instance.raise_postprocess();
        }
        auto [loop, sender] = BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
                                  "TranscriptSummarize", std::move(state),
                                  TranscriptBackgroundData<Key>{LOOP_KEY, INSTANCE_KEY}, collector)
                                  .value();
        if (c.when == When::BeforeTheTaskWaits) {
            // A finish request needs the sender, so unlike the post-processing signal it can be
            // sent only once the loop has been created.
            if (c.signal == Signal::Finish) {
                raise(sender);
            }
        } else {
            wake_sender.send(std::monostate{});
            wait_for_steps(1);
            if (c.when == When::WithAWakeReady) {
                // Step 1 is still held, so this wake stays pending and competes with the signal
                // raised next.
                wake_sender.send(std::monostate{});
            }
            raise(sender);
            first_step.open();
        }

        // Real time only bounds the wait of a failing run.
        const rt::Instant bound = rt::real_clock().now() + 10s;
        // The result is the index of the ready entry, with earlier entries preferred. 0 therefore
        // means the loop ended, even if the time bound was reached at the same moment.
        const bool ended = rt::select_biased({sender.when_closed(),
                                              rt::when_reached(rt::real_clock(), bound)}) == 0;
        EXPECT_TRUE(ended) << "the task waits for its interval";
        if (!ended) {
            // Without the cancel, a task stuck on its interval would make the join below hang
            // instead of letting the test report its failure.
            ASSERT_TRUE(cancel_task(sender));
        }
        ASSERT_TRUE(loop.join());
        EXPECT_GE(steps(), c.min_steps);
        EXPECT_LE(steps(), c.max_steps);
        EXPECT_EQ(finals(), 1);
    }
}

// A failing step still leads to the final step, and the loop still joins without error; the
// failure shows only in what is collected.
TEST_F(BackgroundTaskLoopTest, FailedStepsEndThePeriodicWorkAndReachTheCollector) {
    testing::CollectedErrors collected;
    struct Case {
        std::string name;
        Result<bool> step;
        Result<void> final_step;
        // Kinds expected in the collector. Empty means the failure counts as the ordinary end of a
        // needed loop and is not reported.
        std::vector<EngineError::Kind> collected;
    };
    // The first two cases fail because another loop is gone, which must stay quiet even when both
    // steps fail that way. The last two fail on their own account and are reported once each.
    const std::vector<Case> cases = {
        {"a needed loop is gone", fail(EngineError::not_available("LLM")), {}, {}},
        // A closed session's loop drops the requests still queued unanswered.
        {"a needed loop closed without an answer",
         std::unexpected(to_error_stack(rt::OneshotRecvError{})),
         std::unexpected(to_error_stack(rt::OneshotRecvError{})),
         {}},
        {"the step fails",
         fail(EngineError::invalid_parameter("step")),
         {},
         {EngineError::Kind::InvalidParameter}},
        {"the final step fails",
         true,
         fail(EngineError::context_too_small()),
         {EngineError::Kind::ContextTooSmall}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record = std::make_shared<Observed<TaskRecord>>();
        auto [loop, sender] = start({
            .step = [&](int, TranscriptBackgroundSharedData&) { return c.step; },
            .final_step = [&](TranscriptBackgroundSharedData&) { return c.final_step; },
        });
        wake_task();
        // Succeeds in every case, since a returned error does not break the task. A thrown
        // exception does, and then comes out of the join.
        ASSERT_TRUE(loop.join());
        EXPECT_EQ(steps(), 1);
        EXPECT_EQ(finals(), 1);

        std::vector<EngineError::Kind> kinds;
        for (const ErrorStack& error : collected.drain()) {
            const EngineError* root = root_engine_error(error);
            // The kind is read through this pointer next, so a stack without an engine error at
            // its root has to stop the test here.
            ASSERT_NE(root, nullptr) << error.debug_string();
            kinds.push_back(root->kind());
        }
        EXPECT_EQ(kinds, c.collected);
    }
}

TEST_F(BackgroundTaskLoopTest, WithoutATaskNothingStartsAndTheLeaseReturns) {
    // Made without new_state, which would have set a task.
    State state =
        State::create(instance.requests(), instance.postprocess_receiver(), clock).value();
    auto started = BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
        "TranscriptSummarize", std::move(state),
        TranscriptBackgroundData<Key>{LOOP_KEY, INSTANCE_KEY}, collector);
    ASSERT_FALSE(started);
    const EngineError* root = root_engine_error(started.error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), EngineError::Kind::NotInitialized);
    EXPECT_EQ(root->text(), "TaskImpl");
    // A failed create must not hold on to the instance: the last recorded lease count has to come
    // back to zero.
    wait_for_leases(0);
}

TEST_F(BackgroundTaskLoopTest, ATaskThatBreaksWhileServedEndsTheLoopWithItsFault) {
    auto [loop, sender] = start({.step = [](int, TranscriptBackgroundSharedData&) -> Result<bool> {
        throw std::runtime_error("step broke");
    }});
    wake_task();
    // An exception escaping a step is not turned into a collected error; it travels through the
    // task's join into the loop's own result.
    auto joined = loop.join();
    ASSERT_FALSE(joined);
    // The cast gives null when the stack holds another type, so it is checked before use.
    const auto* fault = downcast<rt::TaskJoinError>(joined.error().error());
    ASSERT_NE(fault, nullptr);
    // A thrown exception is recorded as a panic and its what() text becomes the message.
    EXPECT_TRUE(fault->join_error().is_panicked());
    EXPECT_EQ(fault->join_error().panic_message(), "step broke");
    wait_for_leases(0);
}

// Adds a real engine on top of the loop fixture. Tests pass it states from new_state rather than
// calling start, because here the engine creates the loop.
class EngineBackgroundTaskTest : public BackgroundTaskLoopTest {
  protected:
    // Shuts the engine down while the clock, the instance and the log capture of the base fixture
    // still exist, since running tasks use them.
    void TearDown() override {
        if (engine) {
            std::move(*engine).shutdown();
        }
        BackgroundTaskLoopTest::TearDown();
    }

    std::optional<RazuvodEngine> engine{RazuvodEngine::create()};
};

TEST_F(EngineBackgroundTaskTest, KeepsTheLoopsSenderWhileItRuns) {
    auto key = engine->add_transcript_summarize(new_state({}, record), INSTANCE_KEY);
    ASSERT_TRUE(key);
    auto sender = engine->transcript_summarize_with_instance_key(INSTANCE_KEY);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->data().key, *key);
    EXPECT_EQ(sender->data().instance_key, INSTANCE_KEY);
    // A key under which no loop was added finds nothing, and neither does the right key asked of
    // another kind.
    EXPECT_FALSE(engine->transcript_summarize_with_instance_key(TranscriptInstanceKey{}));
    EXPECT_FALSE(engine->transcript_proofread_with_instance_key(INSTANCE_KEY));

    // An ended loop is not found, even before its entry is pruned.
    ASSERT_TRUE(finish(*sender));
    // The test holds no join handle for a loop owned by the engine, so it waits for the sender to
    // report that the loop has closed.
    rt::select_biased({sender->when_closed()});
    EXPECT_FALSE(engine->transcript_summarize_with_instance_key(INSTANCE_KEY));
}

// The limit is one live loop for each pair of kind and instance key, and it is lifted as soon as
// that loop has ended.
TEST_F(EngineBackgroundTaskTest, ASecondLiveLoopOfOneKindForOneInstanceIsRefused) {
    auto first = engine->add_transcript_summarize(new_state({}, record), INSTANCE_KEY);
    ASSERT_TRUE(first);
    auto second_record = std::make_shared<Observed<TaskRecord>>();
    auto second = engine->add_transcript_summarize(new_state({}, second_record), INSTANCE_KEY);
    ASSERT_FALSE(second);
    EXPECT_TRUE(root_is(second.error(), EngineError::Kind::TaskAlreadyStarted));
    // The refused attempt must leave the first loop registered under its own key.
    EXPECT_EQ(engine->transcript_summarize_with_instance_key(INSTANCE_KEY)->data().key, *first);
    // Another kind, or another instance, has a loop of its own.
    auto proofread_state = TranscriptBackgroundEventLoopState<TranscriptProofreadKey>::create(
                               instance.requests(), instance.postprocess_receiver(), clock)
                               .value();
    proofread_state.set_task_impl(std::make_unique<FakeTask<TranscriptProofreadKey>>(
        std::make_shared<Observed<TaskRecord>>(), TaskScript<TranscriptProofreadKey>{}));
    EXPECT_TRUE(engine->add_transcript_proofread(std::move(proofread_state), INSTANCE_KEY));
    // The state comes from the same fake instance as before; what makes this a separate loop is
    // the instance key passed to the add call.
    EXPECT_TRUE(engine->add_transcript_summarize(new_state({}, second_record),
                                                 TranscriptInstanceKey{KeyData{8, 1}}));

    // Once the first has ended, a new one takes its place.
    const auto sender = engine->transcript_summarize_with_instance_key(INSTANCE_KEY);
    ASSERT_TRUE(cancel_task(*sender));
    // The cancel call may return before the loop has ended, and until then the replacement would
    // be refused as a duplicate.
    rt::select_biased({sender->when_closed()});
    auto replacement = engine->add_transcript_summarize(new_state({}, record), INSTANCE_KEY);
    ASSERT_TRUE(replacement);
    EXPECT_EQ(engine->transcript_summarize_with_instance_key(INSTANCE_KEY)->data().key,
              *replacement);
}

// The error of the failed creation comes back from the add call, and a later lookup finds no
// half-made entry.
TEST_F(EngineBackgroundTaskTest, AStateWithoutATaskStoresNothing) {
    auto key = engine->add_transcript_translate(
        TranscriptBackgroundEventLoopState<TranscriptTranslateKey>::create(
            instance.requests(), instance.postprocess_receiver(), clock)
            .value(),
        INSTANCE_KEY);
    ASSERT_FALSE(key);
    EXPECT_TRUE(root_is(key.error(), EngineError::Kind::NotInitialized));
    EXPECT_FALSE(engine->transcript_translate_with_instance_key(INSTANCE_KEY));
}

TEST_F(EngineBackgroundTaskTest, ShutdownLetsEveryTaskRunItsFinalStep) {
    // Kept apart from the fixture's record, so one task running its final step twice cannot hide
    // that the other ran none.
    auto proofread_record = std::make_shared<Observed<TaskRecord>>();
    auto proofread_state = TranscriptBackgroundEventLoopState<TranscriptProofreadKey>::create(
                               instance.requests(), instance.postprocess_receiver(), clock)
                               .value();
    proofread_state.set_task_impl(std::make_unique<FakeTask<TranscriptProofreadKey>>(
        proofread_record, TaskScript<TranscriptProofreadKey>{}));
    ASSERT_TRUE(engine->add_transcript_proofread(std::move(proofread_state), INSTANCE_KEY));
    ASSERT_TRUE(engine->add_transcript_summarize(new_state({}, record), INSTANCE_KEY));

    // Both tasks wait for their timers; nothing else would end them.
    std::move(*engine).shutdown();
    // Leaves the optional empty, so TearDown does not shut the same engine down a second time.
    engine.reset();
    // Read without waiting, which holds only if shutdown returns after the tasks have ended.
    EXPECT_EQ(finals(), 1);
    EXPECT_EQ(proofread_record->read([](const TaskRecord& r) { return r.finals; }), 1);
}

}  // namespace
}  // namespace razuvod::engine
