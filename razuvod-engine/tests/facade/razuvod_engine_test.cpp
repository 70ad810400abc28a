/*
 * Runs RazuvodEngine with its event loops and checks the order of their creation, their shutdown,
 * and the lookup of loops by model kind or key. The fixture makes an engine before each test and
 * shuts down the one still present afterwards. A shutdown consumes the engine, so a test that does
 * it itself resets the optional or fills it again. Many checks read the messages the loops log as
 * they start and finish, and EndlessGeneration takes the place of a model to keep an answer
 * running during a shutdown.
 */
#include "facade/razuvod_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error/engine_error.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

// The two kinds must differ: one test adds the first and expects no loop for the second.
constexpr AIModelType SUMMARY_MODEL = AIModelType::LLMQwen3_4BInstruct2507;
constexpr AIModelType CHAT_MODEL = AIModelType::LLMGptOss20b;

// Throws because the ASSERT macros work only in functions returning void; GoogleTest reports the
// exception as a failure of the running test.
TranscriptInstance in_memory_instance() {
    auto instance = TranscriptInstance::new_in_memory();
    if (!instance) {
        throw std::runtime_error(instance.error().to_string());
    }
    return std::move(*instance);
}

// A pipeline loop's arguments around a pipeline without a capture stream.
TranscriptAudioPipelineArgs pipeline_args(std::uint32_t device_id) {
    auto pipeline = AudioPipeline::new_self(
        "device", device_id, AudioDevice{.name = "no stream", .spec = {}, .device = nullptr},
        make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {});
    if (!pipeline) {
        throw std::runtime_error(pipeline.error().to_string());
    }
    return TranscriptAudioPipelineArgs{.pipeline = std::move(*pipeline),
                                       .transcriber_task_assigner = std::nullopt,
                                       .device_id = device_id};
}

using llm::StreamingChoice;

// A generation that goes on until its stream is dropped, or until the test ends it. A raceable
// stream gives one piece and then waits for more, ready only when it has one, as a worker's
// stream does; a pulled stream gives a piece at every call.
class EndlessGeneration {
  public:
    // The channel has room for one item, so this send does not wait for a reader. A pulled
    // generation sends nothing and uses the channel just to learn that one end has gone.
    explicit EndlessGeneration(bool raceable) : raceable_(raceable) {
        if (raceable_) {
            (void)feed_.sender.send(piece());
        }
    }

    static Result<StreamingChoice> piece() { return StreamingChoice{StreamingChoice::Text{"x"}}; }

    // The factory and the models it makes refer to this object, so it must outlive the engine that
    // was given the factory.
    LLMFacadeFactory factory() {
        return [this](llm::LlamaCppConfig, rt::WatchSender<llm::LLMState>,
                      std::string) -> Result<std::unique_ptr<llm::LLMImpl>> {
            return std::make_unique<Model>(*this);
        };
    }

    // Whether the loop has let go of the stream, which gives the generation up.
    bool dropped() const { return feed_.sender.is_closed(); }
    // Lets the stream end, as a generation reaching its end would.
    void end() { auto released = std::move(feed_.sender); }

  private:
    class Stream final : public llm::LLMStream<StreamingChoice> {
      public:
        Stream(bool raceable, rt::Receiver<Result<StreamingChoice>> feed)
            : raceable_(raceable), feed_(std::move(feed)) {}
        std::optional<Result<StreamingChoice>> next() override {
            if (raceable_) {
                // Blocks while the channel is empty and its sender alive; nothing comes out once
                // the sender has gone, and the stream ends.
                auto item = feed_.recv();
                return item ? std::optional(std::move(*item)) : std::nullopt;
            }
            // No item is ever sent in this mode, so try_recv fails either because the channel is
            // empty, which means go on, or because it is closed, which means the end.
            if (auto ended = feed_.try_recv(); !ended && ended.error().is_closed()) {
                return std::nullopt;
            }
            return piece();
        }
        // Having no source tells the loop that it cannot wait for this stream and has to call
        // next.
        std::optional<rt::Source> when_ready() const override {
            return raceable_ ? std::optional(feed_.when_readable()) : std::nullopt;
        }

      private:
        bool raceable_;
        rt::Receiver<Result<StreamingChoice>> feed_;
    };

    // Only streams are asked of it.
    class Model final : public llm::LLMImpl {
      public:
        explicit Model(EndlessGeneration& generation) : generation_(generation) {}
        Result<llm::ChoiceStream> stream_prompt(llm::CompletionRequest) override {
            // Moves the one receiver out, so a generation can serve a single prompt.
            return std::make_unique<Stream>(generation_.raceable_,
                                            std::move(generation_.feed_.receiver));
        }
        Result<llm::TextStream> translate_stream(Language, Language, std::string) override {
            return fail(EngineError::not_available("translation"));
        }
        Result<void> close() override { return {}; }
        Result<std::string> template_model_name() override { return std::string("endless"); }
        Result<std::uint64_t> max_context_length() override { return 4096; }
        Result<std::optional<std::uint64_t>> token_length(std::string_view) override {
            return std::nullopt;
        }
        Result<std::optional<std::uint64_t>> token_length_with_message(
            std::span<const llm::Message>, std::string_view, bool) override {
            return std::nullopt;
        }

      private:
        EndlessGeneration& generation_;
    };

    bool raceable_;
    // Each end reports to the other: losing the receiver makes dropped() true, and losing the
    // sender ends the stream.
    rt::Channel<Result<StreamingChoice>> feed_{1};
};

// Holds one engine per test on top of the log capture, whose `sink` the tests read.
class RazuvodEngineTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        // The capture starts first, so the messages logged while the engine is created are in the
        // sink.
        LogCaptureTest::SetUp();
        engine.emplace(RazuvodEngine::create());
    }
    void TearDown() override {
        // Empty when the test has already shut its engine down. The loops end before the capture
        // does, so their last messages are still logged into it.
        if (engine) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // Gives what follows the prefix in each matching message, in the order logged, so a test can
    // compare the order of events.
    std::vector<std::string> messages_starting_with(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& message : sink->messages()) {
            if (message.starts_with(prefix)) {
                found.push_back(message.substr(prefix.size()));
            }
        }
        return found;
    }

    // Optional because shutdown takes the engine by move: reset afterwards keeps TearDown from
    // shutting down a moved-from engine.
    std::optional<RazuvodEngine> engine;
};

TEST_F(RazuvodEngineTest, CreatesItsLoopsInOrderAndShutdownEndsEveryOne) {
    std::mutex mutex;
    std::vector<std::string> collected;
    // Captured by the callback below, so its use count falls back to 1 once every copy of that
    // callback is destroyed.
    auto callback_alive = std::make_shared<int>(0);
    engine->set_error_callback([&, callback_alive](ErrorStack error) {
        std::lock_guard lock(mutex);
        collected.push_back(error.to_string());
    });
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});
    auto glossary = GlossaryDatabase::new_file(":memory:");
    ASSERT_TRUE(glossary);
    engine->set_glossary_database(GlossaryDatabaseEventLoopState(std::move(*glossary)));
    auto instance = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(instance);
    ASSERT_TRUE(engine->add_transcript_audio_pipeline(*instance, pipeline_args(2)));

    std::move(*engine).shutdown();
    engine.reset();

    // The last two entries follow the order of the add_llm and set_glossary_database calls above.
    EXPECT_EQ(messages_starting_with("Initialized singleton event loop "),
              (std::vector<std::string>{"SpeakerEmbedding", "Proofreading", "Transcriber", "RAG",
                                        "LLM", "GlossaryDatabase"}));
    // The service loops end one after another, the transcriber before the two loops whose
    // senders it holds. The glossary loop ends as soon as the engine lets go of it.
    std::vector<std::string> singletons = messages_starting_with("Singleton event loop ");
    // Removes the glossary message and checks that there was exactly one. Its place among the
    // others is not fixed, and what remains keeps its order.
    EXPECT_EQ(std::erase(singletons, "GlossaryDatabase finished"), 1u);
    EXPECT_EQ(singletons,
              (std::vector<std::string>{"LLM finished", "RAG finished", "Transcriber finished",
                                        "Proofreading finished", "SpeakerEmbedding finished"}));
    std::vector<std::string> instances = messages_starting_with("Instance event loop ");
    // The two instance loops may end in either order, so the messages are sorted before the
    // comparison.
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ(instances, (std::vector<std::string>{"TranscriptAudioPipeline device 2 finished",
                                                   "TranscriptInstance finished"}));
    // The collector task has ended and released the callback.
    EXPECT_EQ(callback_alive.use_count(), 1);
    // Read without the mutex, as the callback that writes to it is gone by now.
    EXPECT_TRUE(collected.empty());
}

TEST_F(RazuvodEngineTest, ShutdownEndsTheServiceLoopsWhileCopiesOfTheirSendersAreHeld) {
    using namespace std::chrono_literals;
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});
    auto glossary = GlossaryDatabase::new_file(":memory:");
    ASSERT_TRUE(glossary);
    engine->set_glossary_database(GlossaryDatabaseEventLoopState(std::move(*glossary)));

    // Copies such as a command still running would hold.
    struct Held {
        std::string loop;
        std::function<bool()> is_closed;
        std::function<Result<void>()> finish;
    };
    // Both lambdas capture their own copy of the sender, so the loop has live senders outside the
    // engine until `held` is cleared or destroyed.
    auto hold = [](std::string loop, auto sender) {
        return Held{std::move(loop), [sender] { return sender.is_closed(); },
                    [sender] { return finish(sender); }};
    };
    std::vector<Held> held{
        hold("LLM", *engine->llm_event_sender(SUMMARY_MODEL)),
        hold("RAG", engine->rag()),
        hold("Transcriber", engine->transcriber()),
        hold("Proofreading", engine->proofreading()),
        hold("SpeakerEmbedding", engine->speaker_embedding()),
        hold("GlossaryDatabase", *engine->glossary_database()),
    };

    std::promise<void> ended;
    // Runs on its own thread so that the test can stop waiting for it; a direct call that hangs
    // would hang the test as well.
    std::thread shutting_down([&] {
        std::move(*engine).shutdown();
        ended.set_value();
    });
    // A bound for a hang, not a measure of speed.
    const bool in_time = ended.get_future().wait_for(30s) == std::future_status::ready;
    if (!in_time) {
        held.clear();  // lets a shutdown that counts senders end
    }
    // The thread uses `engine`, so it has to end before the reset, and before any assertion can
    // leave the test.
    shutting_down.join();
    engine.reset();
    ASSERT_TRUE(in_time) << "the shutdown waited for loops whose senders were held elsewhere";

    for (const Held& copy : held) {
        SCOPED_TRACE(copy.loop);
        EXPECT_TRUE(copy.is_closed());
        // A request sent after the end must come back as an error that says the loop is gone,
        // rather than wait for an answer.
        const Result<void> late = copy.finish();
        ASSERT_FALSE(late);
        EXPECT_TRUE(is_loop_gone(late.error())) << late.error().to_string();
    }
}

TEST_F(RazuvodEngineTest, ShutdownGivesUpAStreamedAnswerStillGeneratingAndEndsItsLoop) {
    using namespace std::chrono_literals;
    const test_support::TempDir dir;
    LLMConfig config;
    config.local().provider_config.model_path = dir.path() / "model.gguf";
    // EndlessGeneration does not read this file: its factory ignores the configuration it
    // receives.
    std::ofstream(config.local().provider_config.model_path) << "model";

    for (const bool raceable : {true, false}) {
        SCOPED_TRACE(raceable ? "raceable stream" : "pulled stream");
        // True in the first round, where the fixture's engine is still there; later rounds start
        // after the reset below.
        if (engine) {
            std::move(*engine).shutdown();
        }
        // Declared before the engine that uses it is made, and that engine is reset before this
        // goes out of scope.
        EndlessGeneration generation(raceable);
        engine.emplace(RazuvodEngine::create({.llm_facade_factory = generation.factory()}));
        engine->add_llm(CHAT_MODEL, config);

        auto [choices, received] = rt::Channel<Result<StreamingChoice>>(1);
        auto requester = rt::spawn("requester", [llm = *engine->llm_event_sender(CHAT_MODEL),
                                                 choices = std::move(choices)] {
            llm::CompletionRequest request;
            request.messages = {llm::Message::user("hello")};
            return stream_prompt(llm, std::move(request), choices);
        });
        // Waits for the first piece, so the generation is surely under way when the shutdown
        // starts.
        ASSERT_EQ(received.recv().value().value(), EndlessGeneration::piece().value());

        // The requester keeps reading, so a full channel never holds the loop.
        auto reader = rt::spawn("reader", [received = std::move(received)]() mutable {
            bool finished = false;
            // Runs until the sending side of the channel is gone. An item can hold an error, so it
            // is checked before its value is read, and one finish seen is remembered.
            while (auto item = received.recv()) {
                finished = finished || (*item && std::holds_alternative<StreamingChoice::Finished>(
                                                     (*item)->value));
            }
            return finished;
        });
        std::promise<void> ended;
        std::thread shutting_down([&] {
            std::move(*engine).shutdown();
            ended.set_value();
        });
        // A bound for a hang, not a measure of speed.
        const bool in_time = ended.get_future().wait_for(30s) == std::future_status::ready;
        // Read before end(), which both takes the sender away and would let the stream go even if
        // the shutdown had not done so.
        const bool dropped = generation.dropped();
        generation.end();  // lets a shutdown that waits for the generation end
        shutting_down.join();
        engine.reset();
        EXPECT_TRUE(in_time) << "the shutdown waited for the generation";
        EXPECT_TRUE(dropped);

        // The requester's stream ends without a finish, and its request succeeds.
        EXPECT_TRUE(requester.join().value());
        EXPECT_FALSE(reader.join().value());
    }
    // One message for each of the two rounds, so both kinds of stream were given up by the
    // shutdown and did not end by themselves.
    EXPECT_EQ(std::ranges::count(sink->messages(),
                                 "Streaming prompt given up as the engine shuts down"),
              2);
}

TEST_F(RazuvodEngineTest, AddLlmReplacesTheLoopOfTheSameKind) {
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});
    // This copy keeps the first loop alive after it is replaced, so the test decides when it ends.
    auto first = engine->llm_event_sender(SUMMARY_MODEL);
    ASSERT_TRUE(first);
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});

    // The engine let go of the first loop: it ends with its last sender.
    first.reset();
    // The message can come only from the first loop, since the engine still holds a sender of the
    // second.
    sink->wait_for("Singleton event loop LLM finished");
    auto second = engine->llm_event_sender(SUMMARY_MODEL);
    ASSERT_TRUE(second);
    // Shows that the lookup answers with the new loop and not with the one that has just ended.
    EXPECT_FALSE(second->is_closed());
    EXPECT_FALSE(engine->llm_event_sender(CHAT_MODEL));
}

TEST_F(RazuvodEngineTest, ClosingAnInstanceMakesItsKeyStale) {
    auto key = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(key);
    EXPECT_EQ(engine->get_all_transcript_instance_keys(), std::vector{*key});

    ASSERT_TRUE(engine->close_transcript_instance(*key));
    // The key is stale as soon as the close returns; no wait for the loop is needed. Closing again
    // is an ordinary NotFound error.
    EXPECT_FALSE(engine->transcript_instance(*key));
    auto again = engine->close_transcript_instance(*key);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Not found: Transcript instance\n");
    EXPECT_TRUE(root_is(again.error(), EngineError::Kind::NotFound));
}

TEST_F(RazuvodEngineTest, AnInstanceWhoseLoopEndedIsGoneBeforeAnyPruning) {
    auto old_key = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(old_key);
    auto sender = engine->transcript_instance(*old_key);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->data().key, *old_key);
    // Asks the loop directly, so the engine is not told that the instance is going away.
    ASSERT_TRUE(close(*sender));
    // The lookups below depend on the loop having ended, so the test waits for that first.
    rt::select_biased({sender->when_closed()});

    EXPECT_FALSE(engine->transcript_instance(*old_key));
    EXPECT_TRUE(engine->get_all_transcript_instance_keys().empty());

    // The next instance reuses the slot under a new version; the old key stays stale.
    auto new_key = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(new_key);
    // With the same index, the version alone keeps the old key from reaching the new instance.
    EXPECT_EQ(new_key->data.idx, old_key->data.idx);
    EXPECT_FALSE(engine->transcript_instance(*old_key));
    EXPECT_TRUE(engine->transcript_instance(*new_key));
}

TEST_F(RazuvodEngineTest, AudioPipelineNeedsALiveStoredInstance) {
    auto closed = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(closed);
    ASSERT_TRUE(engine->close_transcript_instance(*closed));

    // One key was valid once and the other never was; both must fail in the same way.
    for (const TranscriptInstanceKey key : {*closed, TranscriptInstanceKey::null()}) {
        SCOPED_TRACE(key.debug_string());
        auto pipeline = engine->add_transcript_audio_pipeline(key, pipeline_args(0));
        ASSERT_FALSE(pipeline);
        EXPECT_TRUE(root_is(pipeline.error(), EngineError::Kind::TranscriptInstanceNotFound));
    }
    // The refused pipelines must leave no entry behind.
    EXPECT_TRUE(engine->get_all_transcript_pipelines().empty());

    auto live = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(live);
    auto pipeline = engine->add_transcript_audio_pipeline(*live, pipeline_args(1));
    ASSERT_TRUE(pipeline);
    auto sender = engine->transcript_audio_pipeline(*pipeline);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->data().key, *pipeline);
    EXPECT_EQ(engine->get_all_transcript_pipelines().size(), 1u);
}

// A pipeline whose loop is already ending when the engine shuts down drops the shutdown's own
// finish request as it ends: it is finishing, which is what was asked, not an error.
TEST_F(RazuvodEngineTest, ShutdownReportsNoErrorForAPipelineAlreadyFinishing) {
    // Each round makes its own engine, so the fixture's is ended here and reset for TearDown.
    std::move(*engine).shutdown();
    engine.reset();
    // The request can reach the loop before, while or after it ends: each round tries again.
    constexpr int ROUNDS = 30;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // The callback shares ownership of the vector and its mutex, so they live as long as
        // either it or this round needs them.
        auto collected = std::make_shared<std::vector<std::string>>();
        auto mutex = std::make_shared<std::mutex>();
        RazuvodEngine finishing = RazuvodEngine::create();
        finishing.set_error_callback([collected, mutex](ErrorStack error) {
            std::lock_guard lock(*mutex);
            collected->push_back(error.to_string());
        });
        auto instance = finishing.add_transcript_instance(in_memory_instance());
        ASSERT_TRUE(instance);
        auto pipeline = finishing.add_transcript_audio_pipeline(*instance, pipeline_args(0));
        ASSERT_TRUE(pipeline);
        auto sender = finishing.transcript_audio_pipeline(*pipeline);
        ASSERT_TRUE(sender);
        // Ends the loop without an answer, as a capture that failed or was cancelled does.
        (void)force_cancel_transcribe(*sender);
        std::move(finishing).shutdown();
        std::lock_guard lock(*mutex);
        // Comparing with an empty vector prints the collected errors on a failure, which a check
        // of empty() would not.
        ASSERT_EQ(*collected, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace razuvod::engine
