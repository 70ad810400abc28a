// The transcriber forwarders: over a stand-in transcriber loop whose watches the test
// publishes, and over the real engine at shutdown.

#include "initialize_engine/forwarders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "facade/engine_slot.hpp"
#include "initialize_engine/engine.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/spawn.hpp"
#include "scripted_event_sink.hpp"
#include "services/transcriber_event.hpp"
#include "testing/ok.hpp"

namespace razuvod::app {
namespace {

using BackendStatus = engine::transcribe::TranscriberEvent;
using engine::TranscriberState;
using log::Level;
using log::testing::CapturedEvent;
using test_support::ok;

// A transcriber loop stand-in: answers the two watch requests with receivers of the watches
// the test publishes (from their first version, as the loop does), or drops them unanswered
// when told to. end() drops every publisher, as the ending loop does.
class FakeTranscriber {
  public:
    // What the loop answers; a false member makes it ignore that kind of request.
    struct Answers {
        bool event_watch = true;
        bool state_watch = true;
    };

    // Delegates instead of using a default argument, because the member initialisers of a nested
    // class cannot be used there before the enclosing class is complete.
    FakeTranscriber() : FakeTranscriber(Answers{}) {}
    explicit FakeTranscriber(Answers answers) : answers_(answers) {
        rt::Channel<engine::TranscriberEvent> queue(engine::EVENT_QUEUE_CAPACITY);
        sender_.emplace(std::move(queue.sender), engine::TranscriberEventData{*state_publisher});
        // The task uses `this`, so the object must neither move nor go away before the destructor
        // has joined the task.
        task_ =
            rt::spawn("FakeTranscriber", [this, requests = std::move(queue.receiver)]() mutable {
                while (auto event = requests.recv()) {
                    // The visitor picks the answer() for the request's type. An unanswered request
                    // is destroyed with `event` at the end of the pass, and its reply channel with
                    // it.
                    std::visit([this](auto& request) { answer(request); }, event->request);
                }
            });
    }
    ~FakeTranscriber() {
        // sender() hands out copies, so dropping the own sender need not end the loop; abort()
        // asks it to stop, and join() waits until it no longer touches the members.
        end();
        task_.abort();
        (void)task_.join();
    }

    engine::TranscriberEventSender sender() const { return *sender_; }

    // Neither publish() nor sender() may be called after end(), which empties the optionals they
    // dereference.
    void publish(BackendStatus status) { status_publisher->send(std::move(status)); }
    void publish(TranscriberState state) { state_publisher->send(state); }

    // Waits until the event watch's receiver has been handed out.
    void wait_for_event_receiver() { (void)event_receiver_given_.receiver.recv(); }

    void end() {
        sender_.reset();
        status_publisher.reset();
        state_publisher.reset();
    }

  private:
    template <class Request>
    void answer(Request& request) {
        if constexpr (std::is_same_v<Request, engine::TranscriberEvent::GetEventWatchReceiver>) {
            // The signal is sent after the reply, so wait_for_event_receiver() cannot return
            // before the receiver has been sent.
            if (answers_.event_watch) {
                (void)request.reply.send(statuses_.receiver);
                (void)event_receiver_given_.sender.send(true);
            }
        } else if constexpr (std::is_same_v<Request,
                                            engine::TranscriberEvent::GetStateWatchReceiver>) {
            if (answers_.state_watch) {
                (void)request.reply.send(states_.receiver);
            }
        }
    }

    Answers answers_;
    // Members are initialised in the order of declaration, so the watches must stay above the
    // publishers, which move the sending halves out of them. The receiving halves remain here to
    // be handed out.
    rt::Watch<BackendStatus> statuses_{BackendStatus::loading()};
    rt::Watch<TranscriberState> states_{TranscriberState{}};
    std::optional<rt::WatchSender<BackendStatus>> status_publisher{std::move(statuses_.sender)};
    std::optional<rt::WatchSender<TranscriberState>> state_publisher{std::move(states_.sender)};
    std::optional<engine::TranscriberEventSender> sender_;
    rt::UnboundedChannel<bool> event_receiver_given_;
    rt::JoinHandle<void> task_;
};

// The payload is a JSON string, quotes included: Ready becomes "Ready" in quotes.
EmittedEvent status_event(const char* status) {
    return {"transcriber-event", std::string("\"") + status + "\""};
}

// Some speech waiting: `count` segments, 2 s in all, one batch running.
TranscriberState waiting(std::size_t count) {
    return TranscriberState{.waiting_count = count,
                            .waiting_duration = std::chrono::seconds(2),
                            .is_transcribing = true};
}

// The JSON that the page receives for waiting(count), so the two functions must be changed
// together. For 3 it begins with "waitingCount":3, followed by the same 2 s and running batch.
EmittedEvent waiting_event(std::size_t count) {
    return {"transcriber-state-event",
            R"({"waitingCount":)" + std::to_string(count) +
                R"(,"waitingDuration":{"secs":2,"nanos":0},"isTranscribing":true})"};
}

class ForwardersTest : public log::testing::LogCaptureTest, protected testing::ScriptedApp {
  protected:
    // The event forwarder gets a sender and asks for its receiver itself, possibly after this
    // returns, hence wait_for_event_receiver() in the tests. The state receiver is fetched here,
    // before its forwarder starts.
    void start_both(FakeTranscriber& transcriber) {
        spawn_transcriber_event_forwarder(app, transcriber.sender(), tasks);
        spawn_transcriber_state_forwarder(
            app, ok(get_transcriber_state_receiver(transcriber.sender())), tasks);
    }

    // Holds the forwarders' handles. Joining them without a bound needs the publishers to be gone
    // first, so the tests call end() before join_all().
    BackgroundTasks tasks;
};

TEST_F(ForwardersTest, EachObservedStatusBecomesOneEvent) {
    FakeTranscriber transcriber;
    // Published before the forwarder holds its receiver: sent at once, as the first event.
    transcriber.publish(BackendStatus::ready());
    spawn_transcriber_event_forwarder(app, transcriber.sender(), tasks);
    EXPECT_EQ(page->next(), status_event("Ready"));

    const std::pair<BackendStatus, const char*> changes[] = {
        {BackendStatus::transcribing(), "Transcribing"},
        {BackendStatus::loading(), "Loading"},
        {BackendStatus::finished(), "Finished"},
        // The page learns only that it failed.
        {BackendStatus::error(ErrorStack::create(Error::other("model broken"))), "Error"},
        // The same value again is a change all the same.
        {BackendStatus::ready(), "Ready"},
        {BackendStatus::ready(), "Ready"},
    };
    // Each event is awaited before the next status is published; otherwise several statuses could
    // merge into one event.
    for (const auto& [status, name] : changes) {
        transcriber.publish(status);
        EXPECT_EQ(page->next(), status_event(name));
    }

    transcriber.end();
    tasks.join_all();
    // Checked after the join, when no forwarder is left that could still emit.
    EXPECT_TRUE(page->rest().empty());
    EXPECT_TRUE(events().empty()) << "the forwarder logs nothing on its way";
}

// A watch keeps only its newest value, so a slow page misses the statuses in between but still
// gets the last one.
TEST_F(ForwardersTest, StatusesPublishedDuringAnEmitMergeIntoTheLatest) {
    FakeTranscriber transcriber;
    spawn_transcriber_event_forwarder(app, transcriber.sender(), tasks);
    transcriber.wait_for_event_receiver();

    page->hold_next();
    transcriber.publish(BackendStatus::ready());
    // The forwarder is now stuck inside its emit, so the three statuses below are certain to be
    // published during it.
    EXPECT_EQ(page->wait_until_held(), status_event("Ready"));
    transcriber.publish(BackendStatus::transcribing());
    transcriber.publish(BackendStatus::ready());
    transcriber.publish(BackendStatus::finished());
    page->release();

    EXPECT_EQ(page->next(), status_event("Ready"));
    // Transcribing and the second Ready were overwritten while the emit was held, so Finished
    // comes next.
    EXPECT_EQ(page->next(), status_event("Finished"));
    transcriber.end();
    tasks.join_all();
    EXPECT_TRUE(page->rest().empty());
}

// If the forwarder kept the watch's value locked while emitting, the second publish would block,
// and release(), which this same thread calls later, would never be reached.
TEST_F(ForwardersTest, AStatePublishedDuringAnEmitDoesNotWaitForIt) {
    FakeTranscriber transcriber;
    // The receiver is already in hand before the forwarder starts, so no wait for it is needed
    // here.
    spawn_transcriber_state_forwarder(app, ok(get_transcriber_state_receiver(transcriber.sender())),
                                      tasks);

    page->hold_next();
    transcriber.publish(waiting(1));
    EXPECT_EQ(page->wait_until_held(), waiting_event(1));
    // Returns while the emit is still held: the forwarder emits a copy.
    transcriber.publish(waiting(2));
    page->release();

    EXPECT_EQ(page->next(), waiting_event(1));
    EXPECT_EQ(page->next(), waiting_event(2));
    transcriber.end();
    tasks.join_all();
    EXPECT_TRUE(page->rest().empty());
}

TEST_F(ForwardersTest, AFailedEmitIsAWarningAndTheForwardersGoOn) {
    FakeTranscriber transcriber;
    start_both(transcriber);
    transcriber.wait_for_event_receiver();

    // One refusal is meant for each forwarder. Waiting for each warning before going on makes sure
    // that the status uses up the first and the state the second.
    page->fail_next(2);
    transcriber.publish(BackendStatus::ready());
    sink->wait_for_start("Failed to emit TranscriberEvent: ");
    transcriber.publish(waiting(1));
    sink->wait_for_start("Failed to emit TranscriberStateEvent: ");

    transcriber.publish(BackendStatus::transcribing());
    EXPECT_EQ(page->next(), status_event("Transcribing"));
    transcriber.publish(waiting(2));
    EXPECT_EQ(page->next(), waiting_event(2));
    for (const CapturedEvent& event : events()) {
        EXPECT_EQ(event.level, Level::Warn);
        EXPECT_EQ(event.target, "razuvod_lib::initialize");
    }
    // Four values were published and two warnings logged, so the emits that succeed log nothing.
    EXPECT_EQ(events().size(), 2U);
}

TEST_F(ForwardersTest, WithoutTheStatusWatchOnlyTheStateIsForwarded) {
    FakeTranscriber transcriber({.event_watch = false});
    start_both(transcriber);
    // Once this line is there, the event forwarder has found that it gets no receiver, so the
    // status published next has nobody to forward it.
    sink->wait_for("Failed to get transcriber event watch receiver");

    transcriber.publish(BackendStatus::ready());
    transcriber.publish(waiting(3));
    // The state arrives as the first event although a status was published before it.
    EXPECT_EQ(page->next(), waiting_event(3));
    transcriber.end();
    tasks.join_all();
    EXPECT_TRUE(page->rest().empty());
    EXPECT_EQ(events(),
              (std::vector<CapturedEvent>{{Level::Error, "razuvod_lib::initialize",
                                           "Failed to get transcriber event watch receiver"}}));
}

TEST_F(ForwardersTest, AStateReceiverThatCannotBeHadFailsTheStep) {
    FakeTranscriber transcriber({.state_watch = false});
    // The call has to stay directly below this line, as its line number is expected in the error's
    // debug text.
    const auto line = __LINE__ + 1;
    auto receiver = get_transcriber_state_receiver(transcriber.sender());
    ASSERT_FALSE(receiver.has_value());
    EXPECT_NE(receiver.error().debug_string().find("forwarders_test.cpp:" + std::to_string(line)),
              std::string::npos)
        << receiver.error().debug_string();
}

TEST_F(ForwardersTest, OnTheRealEngineShutdownEndsBothForwarders) {
    {
        // The block ends the life of the test's own sender before the shutdown.
        engine::TranscriberEventSender transcriber = ok(initialize_engine(
            app, {[] { return rt::JoinHandle<void>{}; }, [] { return rt::JoinHandle<void>{}; }}));
        spawn_transcriber_event_forwarder(app, transcriber, tasks);
        // Published before the state receiver is requested, so the forwarder finds a value waiting
        // when it starts.
        transcriber.data().state_sender.send(waiting(1));
        spawn_transcriber_state_forwarder(
            app, ok(get_transcriber_state_receiver(std::move(transcriber))), tasks);
    }
    // Shows that the state forwarder is at work before the engine is shut down.
    EXPECT_EQ(page->next().name, "transcriber-state-event");

    // This fixture has no TearDown of its own to empty the slot, so the test takes the engine out
    // itself.
    auto engine = engine::RAZUVOD_ENGINE.take();
    ASSERT_TRUE(engine);
    std::move(*engine).shutdown();
    // Returning at all is the check: the wait has no bound, so a forwarder that outlived the
    // engine would hang the test here.
    tasks.join_all();
}

}  // namespace
}  // namespace razuvod::app
