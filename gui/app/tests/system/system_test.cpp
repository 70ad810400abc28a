/*
 * Drives the shutdown of the engine through the command table and by direct calls, and watches it
 * from the log, the events sent to the page and the senders of the engine's loops. A test usually
 * stores an engine in the process-wide slot, sets up something that delays or breaks the shutdown,
 * and then calls finalize_system or shut_down_engine. Where timing matters, latches and a fake
 * clock fix the order of steps between the threads. The last tests cover the ends of the process
 * itself, which run in a child.
 */
#include "commands/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/command_error.hpp"
#include "events/engine_events.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "facade/razuvod_engine.hpp"
#include "host/headless_host.hpp"
#include "llm/llm_maps.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/blocking.hpp"
#include "runtime/clock.hpp"
#include "runtime/panic.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "testing/ok.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::commands {
namespace {

using namespace std::chrono_literals;
using app::testing::call;
using app::testing::CallRecorder;
using engine::RAZUVOD_ENGINE;
using engine::RazuvodEngine;
using log::testing::CapturedEvent;
using test_support::ok;

constexpr std::string_view WAITING = "Waiting for event loops to finish...";
// A command that returns nothing answers with JSON null.
const Answer SUCCESS{true, "null"};

// A headless host with the real command table and a page that records its events, on top of the
// log capture.
class FinalizeSystem : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        events::events().mount(host_.handle());
        // The shutdown looks for these maps in the host's state and ends the process if one is
        // missing.
        llm::manage_llm_maps(host_.state());
    }

    void TearDown() override {
        // Comes first: a stubborn benchmark's thread waits on this latch, and nothing else
        // releases it.
        release_benchmark_->count_down();
        // A test that already shut its engine down leaves the slot empty, and this is skipped.
        if (auto engine = RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // An engine whose collected errors reach the page as "engine-error-event", as the
    // application's error callback sends them; their texts are kept in `collected_`.
    RazuvodEngine new_engine() {
        RazuvodEngine engine = RazuvodEngine::create();
        // The callback holds its own share of collected_, so the use count falls back to one when
        // the engine lets go of the callback. The text is copied before the error is moved into
        // the event, and the mutex is released before the event is sent.
        engine.set_error_callback([app = host_.handle(), collected = collected_](ErrorStack error) {
            {
                std::lock_guard lock(collected->mutex);
                collected->texts.push_back(error.to_string());
            }
            (void)events::emit(app, events::EngineErrorEvent{
                                        convert_error_stack_to_command_error(std::move(error))});
        });
        return engine;
    }

    std::vector<std::string> collected_errors() const {
        std::lock_guard lock(collected_->mutex);
        return collected_->texts;
    }

    // The events at INFO and above, from the `from`-th event on.
    std::vector<CapturedEvent> notable_events(std::size_t from = 0) const {
        std::vector<CapturedEvent> notable;
        const auto all = events();
        // `from` counts events of every level, so it can be taken from events().size() before the
        // step under test.
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].level >= log::Level::Info) {
                notable.push_back(all[i]);
            }
        }
        return notable;
    }

    std::vector<std::string> page_errors() const {
        std::vector<std::string> errors;
        for (const EmittedEvent& event : page_->emitted()) {
            if (event.name == events::EngineErrorEvent::NAME) {
                errors.push_back(event.payload_json);
            }
        }
        return errors;
    }

    // A micro-benchmark that ignores the request to stop until the test ends.
    engine::MicrobenchStart stubborn_benchmark() {
        // The latch is shared, so the blocked thread does not depend on the fixture still being
        // there.
        return [release = release_benchmark_] {
            return rt::spawn_blocking([release] { release->wait(); });
        };
    }

    struct Collected {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Collected> collected_ = std::make_shared<Collected>();
    std::shared_ptr<RecordingEventSink> page_ = std::make_shared<RecordingEventSink>();
    // Takes page_, which must be declared before it.
    HeadlessHost host_{command_table(), page_};
    std::shared_ptr<std::latch> release_benchmark_ = std::make_shared<std::latch>(1);
};

TEST_F(FinalizeSystem, WithoutRecordingOnlyTheWaitIsLoggedAndASecondCallFindsNoEngine) {
    RAZUVOD_ENGINE.store(new_engine());
    // Leaves out what creating the engine may have logged.
    const std::size_t before = events().size();

    EXPECT_EQ(call(host_, "finalize_system"), SUCCESS);
    // The wait, and the two service loops that announce their own finish.
    const std::vector<CapturedEvent> shutdown_lines{
        {log::Level::Info, "razuvod_lib::system", std::string(WAITING)},
        {log::Level::Info, "razuvod_engine::engine::event_loop::proofreading",
         "Finishing Proofreading"},
        {log::Level::Info, "razuvod_engine::engine::event_loop::speaker_embedding",
         "Finishing SpeakerEngine"}};
    EXPECT_EQ(notable_events(before), shutdown_lines);
    // What every command that needs the engine finds from now on.
    EXPECT_FALSE(RAZUVOD_ENGINE.lock());

    EXPECT_EQ(call(host_, "finalize_system"), SUCCESS);
    // The second call succeeds without an engine and adds no line, not even the one about waiting.
    EXPECT_EQ(notable_events(before), shutdown_lines);
    EXPECT_TRUE(page_errors().empty());
}

TEST_F(FinalizeSystem, ABenchmarkStillRunningAfterFiveSecondsIsWarnedOnceAndTheShutdownGoesOn) {
    RazuvodEngine engine = new_engine();
    // The second benchmark has an empty handle, so there is nothing to wait for and only the first
    // can run into the limit.
    engine.start_microbenches({stubborn_benchmark(), [] { return rt::JoinHandle<void>(); }});
    RAZUVOD_ENGINE.store(std::move(engine));

    // The five seconds pass on this clock only when the test advances it.
    rt::FakeClock clock;
    auto shutting_down =
        rt::spawn("Shutdown", [&] { return shut_down_engine(host_.handle(), clock); });
    // The time may move only once the shutdown sleeps on the clock; advanced earlier, the five
    // seconds would be over before its wait began.
    clock.wait_for_sleepers(1);
    // A page's call meanwhile is answered only once the engine is finished, which releases
    // its error callback.
    std::atomic<bool> engine_finished_at_answer = false;
    CallRecorder page_call;
    host_.invoke("finalize_system", Payload::from_json(nlohmann::json::object()),
                 Resolver([&, inner = page_call.resolver()](Answer answer) mutable {
                     // A count of one means that only the fixture still holds the texts: the
                     // engine's callback, and its share with it, is gone.
                     engine_finished_at_answer = collected_.use_count() == 1;
                     inner.resolve(std::move(answer.json));
                 }));
    clock.advance(5s);
    EXPECT_TRUE(shutting_down.join().value());
    // By now the slot is empty, and the page's call gets the same answer as any call without an
    // engine.
    EXPECT_EQ(page_call.wait_for(1), std::vector<Answer>{SUCCESS});
    EXPECT_TRUE(engine_finished_at_answer);

    std::vector<std::string> benches;
    for (const auto& event : sink->events()) {
        if (event.level == log::Level::Warn) {
            EXPECT_EQ(event.message, "microbench did not finish within timeout");
            for (const auto& [key, value] : event.fields) {
                if (key == "bench") {
                    benches.push_back(value);
                }
            }
        }
    }
    // One entry, so the warning came once and only for the first benchmark.
    EXPECT_EQ(benches, std::vector<std::string>{"llm"});
    // This is the last line of a normal shutdown too, so the steps after the benchmarks were still
    // done.
    EXPECT_EQ(notable_events().back().message, "Finishing SpeakerEngine");
}

TEST_F(FinalizeSystem, AnInstanceThatFailsToCloseReachesThePageAndTheOthersStillClose) {
    RAZUVOD_ENGINE.store(new_engine());
    // Kept outside the engine, so the test can still ask about the loops after the engine is gone.
    std::vector<engine::TranscriptInstanceEventSender> instances;
    {
        // The guard ends with this block, since finalize_system has to take the engine out of the
        // slot.
        auto engine = RAZUVOD_ENGINE.lock();
        for (int i = 0; i < 3; ++i) {
            const auto key = ok(
                engine->add_transcript_instance(ok(engine::TranscriptInstance::new_in_memory())));
            instances.push_back(engine->transcript_instance(key).value());
        }
    }
    // The second instance's loop is held inside a request; it breaks, with the close request
    // queued or about to be, once the first instance has closed.
    std::latch entered(1);
    // execute() waits for the request's result, so it needs a thread of its own.
    std::thread breaking([&] {
        (void)engine::execute(instances[1], [&](engine::TranscriptInstance&) -> Result<void> {
            entered.count_down();
            // Holds the second loop until the shutdown has closed the first instance, so the break
            // falls into the middle of the shutdown.
            rt::select_biased({instances[0].when_closed()});
            throw std::runtime_error("instance broke");
        });
    });
    // Without this wait the shutdown could close the second instance before the request had
    // started.
    entered.wait();

    EXPECT_EQ(call(host_, "finalize_system"), SUCCESS);
    breaking.join();

    for (const auto& instance : instances) {
        // Holds for the broken instance as well as for the two that closed normally.
        EXPECT_TRUE(engine::is_finished(instance));
    }
    // Every error reached the page before the answer, the broken instance's among them.
    const std::vector<std::string> collected = collected_errors();
    // Read right after the answer without waiting, so an event sent late would make the counts
    // differ.
    EXPECT_EQ(page_errors().size(), collected.size());
    // Other errors may be collected beside this one, so only its presence is checked.
    EXPECT_TRUE(std::ranges::any_of(collected, [](const std::string& error) {
        return error.find("instance broke") != std::string::npos;
    })) << ::testing::PrintToString(collected);
}

// Holds its handling of a closed instance until released, as finishing a session in the history
// takes its time; it ends at its next notification once the test is over.
class SlowClosingObserver final : public engine::NotificationObserver {
  public:
    // Held by the test and the observer together, because the observer itself is handed over to
    // the notification center.
    struct Shared {
        // Counted down for each closed instance, so a test may close only one: a latch must not go
        // below zero.
        std::latch entered{1};
        std::atomic<bool> released = false;
        std::atomic<bool> handled = false;
        std::atomic<bool> over = false;

        void release() {
            // The value is stored before the notification; the other way round, the waiter could
            // wake, still read false and sleep on.
            released = true;
            released.notify_all();
        }
    };

    explicit SlowClosingObserver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Result<void> notify(const engine::NotificationType& notification) override {
        if (notification.get_if<engine::NotificationType::InstanceClosed>() != nullptr) {
            shared_->entered.count_down();
            // Returns at once if the release came first, so the order of the two threads does not
            // matter.
            shared_->released.wait(false);
            shared_->handled = true;
        }
        return {};
    }

    // Observers are added to the center through a static call and can outlast a test; this tells
    // the center when this one is done.
    bool is_closed() const override { return shared_->over; }

  private:
    std::shared_ptr<Shared> shared_;
};

TEST_F(FinalizeSystem, TheClosedInstancesNotificationsAreHandledBeforeTheShutdownReturns) {
    RAZUVOD_ENGINE.store(new_engine());
    {
        auto engine = RAZUVOD_ENGINE.lock();
        (void)ok(engine->add_transcript_instance(ok(engine::TranscriptInstance::new_in_memory())));
    }
    auto observer = std::make_shared<SlowClosingObserver::Shared>();
    engine::NotificationCenter::add_observer(std::make_unique<SlowClosingObserver>(observer));
    rt::FakeClock clock;

    auto shutting_down =
        rt::spawn("Shutdown", [&] { return shut_down_engine(host_.handle(), clock); });
    // From here on the observer is known to be inside its handling, and the shutdown cannot have
    // got past it.
    observer->entered.wait();
    // A while after the observer began, the shutdown is still waiting for it.
    const bool waited =
        rt::select_biased({shutting_down.when_finished(),
                           rt::when_reached(rt::real_clock(), rt::real_clock().now() + 300ms)}) ==
        1;
    observer->release();
    EXPECT_TRUE(shutting_down.join().value());
    // select_biased gives the index of what was ready: 1 is the 300 ms timer on the real clock, 0
    // the finished shutdown. The result is checked only after the release, so the observer is not
    // left blocked.
    EXPECT_TRUE(waited);
    // Set after the observer's wait, so the shutdown returned only once the handling was complete.
    EXPECT_TRUE(observer->handled);
    observer->over = true;
}

TEST_F(FinalizeSystem, TheApplicationsLlmSendersAndLeasesDoNotHoldTheShutdown) {
    constexpr auto MODEL = models::AIModelType::LLMQwen3_4BInstruct2507;
    // Counts the leases its assigners hold; it falls to zero only when the application's entry is
    // dropped.
    engine::TaskAssignerCounter leases;
    auto& senders = *host_.state().get<llm::LlmEventSenders>();
    auto& assigners = *host_.state().get<llm::LlmTaskAssigner>();
    {
        RazuvodEngine engine = new_engine();
        engine.add_llm(MODEL, engine::LLMConfig{});
        // A sender outside the engine, as the application keeps one for each model; the shutdown
        // has to drop it along with the lease below.
        senders.by_model.emplace(MODEL, engine.llm_event_sender(MODEL).value());
        assigners.by_model.emplace(MODEL, leases.assigner("application"));
        RAZUVOD_ENGINE.store(std::move(engine));
    }

    EXPECT_EQ(call(host_, "finalize_system"), SUCCESS);
    // The maps are emptied but stay in the host's state, which is why the references are still
    // good.
    EXPECT_TRUE(senders.by_model.empty());
    EXPECT_TRUE(assigners.by_model.empty());
    EXPECT_EQ(leases.current_count(), 0u);
}

TEST(FinalizeSystemWithoutLlmMaps, AMissingMapStopsTheProcess) {
    struct Case {
        bool leases_registered;
        const char* missing;
    };
    // With neither map registered the lease map is reported, so it is looked up first; the sender
    // map is reported only once the lease map is there.
    for (const Case& c : {Case{false, "taskAssigner"}, Case{true, "llmEventSender"}}) {
        HeadlessHost host(command_table());
        if (c.leases_registered) {
            host.state().manage(std::make_shared<llm::LlmTaskAssigner>());
        }
        // The statement runs in a child process, so its exit does not end the tests, and the text
        // is matched against the child's stderr.
        EXPECT_EXIT(shut_down_engine(host.handle(), rt::real_clock()),
                    ::testing::ExitedWithCode(rt::PANIC_EXIT_STATUS),
                    std::string("state not managed for field `") + c.missing + "`");
    }
}

TEST(ShutDownEngineLeftRunning, WithoutAnEngineTheManagedStateIsNotTouched) {
    HeadlessHost host(command_table());
    // This host has no LLM maps. Looking for them as shut_down_engine does would end the process,
    // so returning from the call is already part of the check.
    shut_down_engine_left_running(host.handle());
    EXPECT_EQ(host.state().get<llm::LlmTaskAssigner>(), nullptr);
}

TEST(ForceExitSystem, EndsTheProcessWithStatusZeroWithoutAnswerOrExitHandlers) {
    HeadlessHost host(command_table());
    // Each way out has its own status: 7 if exit handlers ran, 3 if the command returned without
    // an answer and 4 if it answered. Status 0 is left for a command that ends the process
    // directly.
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(7); });
            CallRecorder recorder;
            host.invoke("force_exit_system", Payload::from_json(nlohmann::json::object()),
                        recorder.resolver());
            std::_Exit(recorder.answers().empty() ? 3 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace razuvod::app::commands
