#include "facade/razuvod_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/rag/rag_event.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"

namespace razuvod::engine {
namespace {

constexpr AIModelType SUMMARY_MODEL = AIModelType::LLMQwen3_4BInstruct2507;
constexpr AIModelType CHAT_MODEL = AIModelType::LLMGptOss20b;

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

class RazuvodEngineTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        engine.emplace(RazuvodEngine::create());
    }
    void TearDown() override {
        if (engine) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    std::vector<std::string> messages_starting_with(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const std::string& message : sink->messages()) {
            if (message.starts_with(prefix)) {
                found.push_back(message.substr(prefix.size()));
            }
        }
        return found;
    }

    std::optional<RazuvodEngine> engine;
};

TEST_F(RazuvodEngineTest, CreatesItsLoopsInOrderAndShutdownEndsEveryOne) {
    std::mutex mutex;
    std::vector<std::string> collected;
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

    EXPECT_EQ(messages_starting_with("Initialized singleton event loop "),
              (std::vector<std::string>{"SpeakerEmbedding", "Proofreading", "Transcriber", "RAG",
                                        "LLM", "GlossaryDatabase"}));
    // The service loops end one after another, the transcriber before the two loops whose
    // senders it holds. The glossary loop ends as soon as the engine lets go of it.
    std::vector<std::string> singletons = messages_starting_with("Singleton event loop ");
    EXPECT_EQ(std::erase(singletons, "GlossaryDatabase finished"), 1u);
    EXPECT_EQ(singletons,
              (std::vector<std::string>{"LLM finished", "RAG finished", "Transcriber finished",
                                        "Proofreading finished", "SpeakerEmbedding finished"}));
    std::vector<std::string> instances = messages_starting_with("Instance event loop ");
    std::sort(instances.begin(), instances.end());
    EXPECT_EQ(instances, (std::vector<std::string>{"TranscriptAudioPipeline device 2 finished",
                                                   "TranscriptInstance finished"}));
    // The collector task has ended and released the callback.
    EXPECT_EQ(callback_alive.use_count(), 1);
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
    std::thread shutting_down([&] {
        std::move(*engine).shutdown();
        ended.set_value();
    });
    // A bound for a hang, not a measure of speed.
    const bool in_time = ended.get_future().wait_for(30s) == std::future_status::ready;
    if (!in_time) {
        held.clear();  // lets a shutdown that counts senders end
    }
    shutting_down.join();
    engine.reset();
    ASSERT_TRUE(in_time) << "the shutdown waited for loops whose senders were held elsewhere";

    for (const Held& copy : held) {
        SCOPED_TRACE(copy.loop);
        EXPECT_TRUE(copy.is_closed());
        const Result<void> late = copy.finish();
        ASSERT_FALSE(late);
        EXPECT_TRUE(is_loop_gone(late.error())) << late.error().to_string();
    }
}

TEST_F(RazuvodEngineTest, AddLlmReplacesTheLoopOfTheSameKind) {
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});
    auto first = engine->llm_event_sender(SUMMARY_MODEL);
    ASSERT_TRUE(first);
    engine->add_llm(SUMMARY_MODEL, LLMConfig{});

    // The engine let go of the first loop: it ends with its last sender.
    first.reset();
    sink->wait_for("Singleton event loop LLM finished");
    auto second = engine->llm_event_sender(SUMMARY_MODEL);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->is_closed());
    EXPECT_FALSE(engine->llm_event_sender(CHAT_MODEL));
}

TEST_F(RazuvodEngineTest, ClosingAnInstanceMakesItsKeyStale) {
    auto key = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(key);
    EXPECT_EQ(engine->get_all_transcript_instance_keys(), std::vector{*key});

    ASSERT_TRUE(engine->close_transcript_instance(*key));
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
    ASSERT_TRUE(close(*sender));
    rt::select_biased({sender->when_closed()});

    EXPECT_FALSE(engine->transcript_instance(*old_key));
    EXPECT_TRUE(engine->get_all_transcript_instance_keys().empty());

    // The next instance reuses the slot under a new version; the old key stays stale.
    auto new_key = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(new_key);
    EXPECT_EQ(new_key->data.idx, old_key->data.idx);
    EXPECT_FALSE(engine->transcript_instance(*old_key));
    EXPECT_TRUE(engine->transcript_instance(*new_key));
}

TEST_F(RazuvodEngineTest, AudioPipelineNeedsALiveStoredInstance) {
    auto closed = engine->add_transcript_instance(in_memory_instance());
    ASSERT_TRUE(closed);
    ASSERT_TRUE(engine->close_transcript_instance(*closed));

    for (const TranscriptInstanceKey key : {*closed, TranscriptInstanceKey::null()}) {
        SCOPED_TRACE(key.debug_string());
        auto pipeline = engine->add_transcript_audio_pipeline(key, pipeline_args(0));
        ASSERT_FALSE(pipeline);
        EXPECT_TRUE(root_is(pipeline.error(), EngineError::Kind::TranscriptInstanceNotFound));
    }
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

}  // namespace
}  // namespace razuvod::engine
