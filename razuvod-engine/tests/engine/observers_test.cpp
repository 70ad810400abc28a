/*
 * Tests the observers that turn notifications into work for a background task: new text wakes the
 * task through a shared signal, the end of a recording asks its loop to finish, and a finished
 * audio pipeline is removed from its instance. Apart from the last test, notify is called
 * directly, with LoopStandIn receiving the loop's requests and FakeInstance serving and recording
 * fetches and removals. The last test runs a real event loop around a fake task and sends through
 * NotificationCenter.
 */
#include "engine/event_loop/task/transcript_background_observers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collected_errors.hpp"
#include "engine/event_loop/task/background_task.hpp"
#include "engine/notification_center/transcript_audio_pipeline_observer.hpp"
#include "error/engine_error.hpp"
#include "fake_background_task.hpp"
#include "fake_instance_loop.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeInstance;
using testing::InstanceRecord;
using testing::transcription_ending_at;

constexpr TranscriptInstanceKey OBSERVED_INSTANCE_KEY{KeyData{4, 1}};
// Differs from the key the observers are built with, so notifications that carry it must be
// ignored.
constexpr TranscriptInstanceKey OTHER_INSTANCE_KEY{KeyData{5, 1}};

NotificationType inserted(std::int64_t transcription_id,
                          TranscriptInstanceKey instance_key = OBSERVED_INSTANCE_KEY) {
    return NotificationType::TranscriptionInserted{transcription_id, instance_key};
}

NotificationType pipelines_ended(TranscriptInstanceKey instance_key = OBSERVED_INSTANCE_KEY) {
    return NotificationType::AudioPipelinesEnded{instance_key, std::nullopt};
}

// The receiving end of a background-task loop, held by the test in place of the loop.
template <class Key>
struct LoopStandIn {
    // Must stay declared before `sender`, whose initializer copies the mailbox's sender.
    rt::Mailbox<TranscriptBackgroundEvent> mailbox{EVENT_QUEUE_CAPACITY};
    TranscriptBackgroundEventSender<Key> sender{
        mailbox.sender, TranscriptBackgroundData<Key>{Key{}, OBSERVED_INSTANCE_KEY}};

    // The next request sent to the loop.
    TranscriptBackgroundEvent next_request() {
        // Blocks until a message arrives; std::get throws if it is not a background event.
        auto message = mailbox.receiver.recv(rt::Pick::Biased);
        return std::move(std::get<TranscriptBackgroundEvent>(message));
    }

    bool got_request() {
        // Does not wait, and takes the message it finds out of the mailbox. It is meant for use
        // after notify has returned, when a request would already be there.
        auto message = mailbox.receiver.try_recv(rt::Pick::Biased);
        return message && std::holds_alternative<TranscriptBackgroundEvent>(*message);
    }
};

class ObserversTest : public log::testing::LogCaptureTest {
  protected:
    // Builds a loop state only to take its shared data, whose wake signal the observers raise and
    // the test watches.
    ObserversTest() {
        // The shared data of a loop's state; the state itself is not needed.
        shared.emplace(TranscriptBackgroundEventLoopState<TranscriptSummarizeKey>::create(
                           instance.requests(), instance.postprocess_receiver(), clock)
                           .value()
                           .shared());
        wake.emplace(shared->wake_receiver);
    }

    // Whether the task was woken since the last look.
    bool woke() {
        // Read before the change is marked as seen, as the other order would lose it. Each call
        // thus reports only wakes since the previous call.
        const bool changed = wake->has_changed();
        wake->get_and_mark_seen();
        return changed;
    }

    std::vector<std::int64_t> fetched() {
        return instance.record->read([](const InstanceRecord& r) { return r.fetched; });
    }

    rt::FakeClock clock;
    // The end times come in pairs around a limit: 899.9 and 900.0 for a summary at 600 plus 300
    // seconds, 299.9 and 300.0 for one at 0, and 119.9 and 120.0 for the translation. Id 3 has no
    // end time.
    FakeInstance instance{OBSERVED_INSTANCE_KEY,
                          {{1, transcription_ending_at(1, 899.9)},
                           {2, transcription_ending_at(2, 900.0)},
                           {3, transcription_ending_at(3, std::nullopt)},
                           {4, transcription_ending_at(4, 299.9)},
                           {5, transcription_ending_at(5, 300.0)},
                           {6, transcription_ending_at(6, 120.0)},
                           {7, transcription_ending_at(7, 119.9)}}};
    // Declared after the clock and the instance, from which the constructor body creates it.
    std::optional<TranscriptBackgroundSharedData> shared;
    std::optional<SignalReceiver> wake;
};

TEST_F(ObserversTest, SummarizeWakesOnceNewTextReachesFiveMinutesPastTheLastSummary) {
    LoopStandIn<TranscriptSummarizeKey> loop;
    // The observer gets a copy that shares the value, so what the test sets later reaches it;
    // last_insert_time works the same way in the other direction.
    SharedValue<double> summarized_until(0.0);
    SharedValue<rt::Instant> last_insert_time(clock.now());
    TranscriptSummarizeObserver observer(loop.sender, *shared, summarized_until, last_insert_time);
    struct Case {
        double summarized_until;
        std::int64_t transcription_id;
        bool wakes;
    };
    // The limit is the last summary plus 300 seconds and is inclusive: 600.0 + 300 = 900.0 wakes
    // while 899.9 does not, and likewise 300.0 and 299.9 from 0.0.
    const std::vector<Case> cases = {
        {600.0, 1, false},  // ends at 899.9
        {600.0, 2, true},   // ends at 900.0
        {600.0, 3, false},  // no segments
        {0.0, 4, false},    // ends at 299.9
        {0.0, 5, true},     // ends at 300.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transcription_id);
        summarized_until.set(c.summarized_until);
        // Moves time before each notify, so the insert time checked below cannot be left over from
        // the case before. It must be updated even when the task is not woken.
        clock.advance(1s);
        ASSERT_TRUE(observer.notify(inserted(c.transcription_id)));
        // Also clears the signal for the next case.
        EXPECT_EQ(woke(), c.wakes);
        EXPECT_EQ(last_insert_time.get(), clock.now());
    }
}

TEST_F(ObserversTest, TranslateWakesFromThePointTranslatedSoFar) {
    LoopStandIn<TranscriptTranslateKey> loop;
    // The limit here is the translated point itself, with nothing added: an end at 120.0 wakes,
    // 119.9 does not, and a transcription without an end time does not either.
    TranscriptTranslateObserver observer(*shared, loop.sender, SharedValue<double>(120.0));
    struct Case {
        std::int64_t transcription_id;
        bool wakes;
    };
    for (const Case& c : std::vector<Case>{{6, true}, {7, false}, {3, false}}) {
        SCOPED_TRACE(c.transcription_id);
        ASSERT_TRUE(observer.notify(inserted(c.transcription_id)));
        EXPECT_EQ(woke(), c.wakes);
    }
}

TEST_F(ObserversTest, ProofreadWakesForEveryNewTranscriptionWithoutFetchingIt) {
    LoopStandIn<TranscriptProofreadKey> loop;
    TranscriptProofreadObserver observer(loop.sender, *shared);
    // Id 99 is not among the instance's transcriptions, so the wake has to come from the
    // notification alone.
    ASSERT_TRUE(observer.notify(inserted(99)));
    EXPECT_TRUE(woke());
    EXPECT_TRUE(fetched().empty());
}

TEST_F(ObserversTest, AnotherInstancesNotificationsChangeNothing) {
    LoopStandIn<TranscriptProofreadKey> proofread_loop;
    LoopStandIn<TranscriptSummarizeKey> summarize_loop;
    LoopStandIn<TranscriptTranslateKey> translate_loop;
    TranscriptProofreadObserver proofread(proofread_loop.sender, *shared);
    TranscriptSummarizeObserver summarize(summarize_loop.sender, *shared, SharedValue<double>(0.0),
                                          SharedValue<rt::Instant>(clock.now()));
    TranscriptTranslateObserver translate(*shared, translate_loop.sender, SharedValue<double>(0.0));
    for (NotificationObserver* observer :
         std::vector<NotificationObserver*>{&proofread, &summarize, &translate}) {
        // Id 5 ends at 300.0 and would wake both the summary and the translation from 0.0 if the
        // key matched, so silence here is due to the key.
        ASSERT_TRUE(observer->notify(inserted(5, OTHER_INSTANCE_KEY)));
        ASSERT_TRUE(observer->notify(pipelines_ended(OTHER_INSTANCE_KEY)));
        // Carries the observers' own key, but is a type they do not act on.
        ASSERT_TRUE(
            observer->notify(NotificationType::InstanceTasksCompleted{OBSERVED_INSTANCE_KEY}));
    }
    // One look covers the three observers, since they were all built on the same shared data.
    EXPECT_FALSE(woke());
    EXPECT_TRUE(fetched().empty());
    EXPECT_FALSE(proofread_loop.got_request());
    EXPECT_FALSE(summarize_loop.got_request());
    EXPECT_FALSE(translate_loop.got_request());
}

TEST_F(ObserversTest, ATranscriptionThatCannotBeFetchedFailsNotify) {
    LoopStandIn<TranscriptSummarizeKey> summarize_loop;
    LoopStandIn<TranscriptTranslateKey> translate_loop;
    TranscriptSummarizeObserver summarize(summarize_loop.sender, *shared, SharedValue<double>(0.0),
                                          SharedValue<rt::Instant>(clock.now()));
    TranscriptTranslateObserver translate(*shared, translate_loop.sender, SharedValue<double>(0.0));
    // The proofread observer is left out because it fetches nothing and so cannot fail this way.
    for (NotificationObserver* observer :
         std::vector<NotificationObserver*>{&summarize, &translate}) {
        // The instance has no id 404; the failed fetch must come back as the result of notify,
        // with NotFound at its root.
        auto notified = observer->notify(inserted(404));
        ASSERT_FALSE(notified);
        EXPECT_TRUE(root_is(notified.error(), EngineError::Kind::NotFound));
    }
}

TEST_F(ObserversTest, TheEndOfTheRecordingFinishesTheLoopWhateverItsState) {
    testing::CollectedErrors collected;
    enum class Loop { Answers, DropsTheRequest, HasEnded };
    for (const Loop state : {Loop::Answers, Loop::DropsTheRequest, Loop::HasEnded}) {
        SCOPED_TRACE(static_cast<int>(state));
        LoopStandIn<TranscriptProofreadKey> loop;
        if (state == Loop::HasEnded) {
            // Moved into a local that dies with this block, so the mailbox has lost its receiver
            // before the observer sends.
            auto ended = std::move(loop.mailbox.receiver);
        }
        TranscriptProofreadObserver observer(loop.sender, *shared);
        // Runs on its own thread because notify waits for the reply, which this thread gives or
        // drops.
        auto notifying = rt::spawn("Observer", [&] { return observer.notify(pipelines_ended()); });
        if (state != Loop::HasEnded) {
            // Lives only to the end of this block. In the DropsTheRequest case its destruction
            // takes the reply's sender along, and that is what releases the waiting observer.
            TranscriptBackgroundEvent request = loop.next_request();
            auto* finish = std::get_if<TranscriptBackgroundEvent::Finish>(&request.request);
            ASSERT_NE(finish, nullptr);
            if (state == Loop::Answers) {
                (void)finish->reply.send(Result<void>());
            }
        }
        // Each of the three states counts as success: an answer, a dropped reply and a loop that
        // is already gone.
        EXPECT_TRUE(notifying.join().value());
    }
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(ObserversTest, PipelineObserverRemovesEveryFinishedPipelineFromItsInstance) {
    TranscriptAudioPipelineObserver observer(instance.requests());
    const TranscriptAudioPipelineKey pipeline{KeyData{9, 1}};
    ASSERT_TRUE(observer.notify(NotificationType::AudioPipelineFinished{pipeline}));
    // Leaves the removals alone: the list below holds just the pipeline named in the notification
    // before.
    ASSERT_TRUE(observer.notify(pipelines_ended()));
    EXPECT_EQ(instance.record->read([](const InstanceRecord& r) { return r.removed; }),
              std::vector{pipeline});
    EXPECT_FALSE(observer.is_closed());

    instance.close();
    EXPECT_TRUE(observer.is_closed());
    // Once the instance is closed a removal is an error, unlike in the next test, where the
    // instance is still finishing.
    auto notified = observer.notify(NotificationType::AudioPipelineFinished{pipeline});
    ASSERT_FALSE(notified);
    EXPECT_TRUE(root_is(notified.error(), EngineError::Kind::NotAvailable));
}

// A pipeline that ends while its session's loop finishes: the loop drops the removal unanswered,
// its pipelines' senders going with it, which is no failure to report.
TEST_F(ObserversTest, PipelineObserverFindsNothingToRemoveFromAFinishingInstance) {
    FakeInstance finishing(OBSERVED_INSTANCE_KEY, {}, testing::Finishing::Held);
    TranscriptAudioPipelineObserver observer(finishing.requests());
    finishing.begin_closing();
    // Still open at this stage, so the check of is_closed alone would not keep a notification away
    // from the observer.
    EXPECT_FALSE(observer.is_closed());
    const TranscriptAudioPipelineKey pipeline{KeyData{9, 1}};
    const Result<void> notified =
        observer.notify(NotificationType::AudioPipelineFinished{pipeline});
    EXPECT_TRUE(notified) << notified.error().debug_string();
    // The success above does not mean a removal took place; the request was dropped.
    EXPECT_TRUE(finishing.record->read([](const InstanceRecord& r) { return r.removed; }).empty());
}

TEST_F(ObserversTest, ThroughTheBusNewTextWakesTheTaskAndTheRecordingsEndFinishesIt) {
    using Key = TranscriptProofreadKey;
    auto record = std::make_shared<testing::Observed<testing::TaskRecord>>();
    auto state = TranscriptBackgroundEventLoopState<Key>::create(
                     instance.requests(), instance.postprocess_receiver(), clock)
                     .value();
    // The task has to be set before the state is moved into the loop below. Its script builds the
    // real observer from the sender and the shared data passed to it.
    state.set_task_impl(std::make_unique<testing::FakeTask<Key>>(
        record,
        testing::TaskScript<Key>{.observer = [](const TranscriptBackgroundEventSender<Key>& sender,
                                                const TranscriptBackgroundSharedData& shared) {
            return std::make_unique<TranscriptProofreadObserver>(sender, shared);
        }}));
    auto started = BackgroundTaskEventLoop::create<TranscriptBackgroundEvent>(
        "TranscriptProofread", std::move(state),
        TranscriptBackgroundData<Key>{Key{}, OBSERVED_INSTANCE_KEY},
        RazuvodEngineErrorCollector(rt::Channel<ErrorStack>(1).sender));
    ASSERT_TRUE(started);

    // Goes through the process-wide center, to which the loop's observer must have been added by
    // the time create returned.
    NotificationCenter::spawn_notify(inserted(1));
    // Waits for the step caused by the new text before the end is sent; if both arrived together,
    // the number of steps checked below could differ.
    record->wait_until([](const testing::TaskRecord& r) { return r.steps == 1; });

    NotificationCenter::spawn_notify(pipelines_ended());
    // The loop ends because of the notification just sent, and after the join the counts can no
    // longer change.
    ASSERT_TRUE(started->loop.join());
    // One step came from the new text and a second before the loop ended, with the final step run
    // once.
    EXPECT_EQ(record->read([](const testing::TaskRecord& r) { return r.steps; }), 2);
    EXPECT_EQ(record->read([](const testing::TaskRecord& r) { return r.finals; }), 1);
}

}  // namespace
}  // namespace razuvod::engine
