// The capture-pipeline commands: their shape over scripted pipeline loops, then the commands
// themselves over the real engine and real pipeline loops without a capture stream.

#include "transcript_pipeline/pipeline_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "collected_errors.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "recording/engine_struct.hpp"
#include "runtime/channel.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "testing/ok.hpp"
#include "transcript_pipeline/reconnect_device.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using engine::TranscriptAudioPipelineEvent;
using engine::TranscriptAudioPipelineEventSender;
using test_support::ok;

// A pipeline loop that records each request and answers as its script says. Like a real one,
// it ends after a finish or a force cancel.
class ScriptedPipeline {
  public:
    // Succeed and Fail answer each void request, Fail with an error naming the pipeline. DropReply
    // records one such request and ends without answering. EndedBeforeRequest starts no loop at
    // all, so its queue is closed before anyone sends.
    enum class Script { Succeed, Fail, DropReply, EndedBeforeRequest };

    // Delegates so that one channel can be created and then split: its sender goes into the
    // member, its receiver into the loop's thread.
    ScriptedPipeline(std::uint32_t index, Script script)
        : ScriptedPipeline(index, script, rt::Channel<TranscriptAudioPipelineEvent>(500)) {}

    const TranscriptAudioPipelineEventSender& sender() const { return sender_; }

    // The requests received, once the loop has ended.
    std::vector<std::string> requests_after_end() {
        // Blocks until the loop returns. This object's own sender keeps the queue open, so call it
        // only after a request that ends the loop, such as a finish or a force cancel, or it waits
        // forever. Without a loop the list is empty.
        if (loop_) {
            (void)loop_->join();
        }
        std::lock_guard lock(record_->mutex);
        return record_->requests;
    }

  private:
    // Shared by the test and the loop's thread, so each access to the list takes the mutex.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> requests;
    };

    ScriptedPipeline(std::uint32_t index, Script script,
                     rt::Channel<TranscriptAudioPipelineEvent> queue)
        : sender_(std::move(queue.sender),
                  {engine::TranscriptAudioPipelineKey{engine::KeyData{index, 1}}}),
          name_("pipeline " + std::to_string(index)) {
        if (script == Script::EndedBeforeRequest) {
            return;  // the receiving end goes with `queue`
        }
        // The closure holds its own copies of the record pointer and the name instead of this, so
        // the thread does not depend on the members of the object that started it.
        loop_ = rt::spawn("scripted pipeline", [receiver = std::move(queue.receiver), script,
                                                record = record_, name = name_]() mutable {
            // Moved into a local so that the receiving end is destroyed when the loop returns.
            // From then on senders find the queue closed.
            auto queue_end = std::move(receiver);
            while (auto event = queue_end.recv()) {
                if (std::visit([&](auto& request) { return serve(request, script, *record, name); },
                               event->request)) {
                    return;
                }
            }
        });
    }

    // Answers one request; true when the loop ends.
    template <class Request>
    static bool serve(Request& request, Script script, Record& record, const std::string& name) {
        using Event = TranscriptAudioPipelineEvent;
        std::string text;
        if constexpr (std::is_same_v<Request, Event::Finish>) {
            text = "finish";
        } else if constexpr (std::is_same_v<Request, Event::ForceCancelTranscribe>) {
            text = "force cancel";
        } else if constexpr (std::is_same_v<Request, Event::SetAudioPreprocessingEnabled>) {
            text = request.enabled ? "preprocessing on" : "preprocessing off";
        } else {
            text = "other";
        }
        {
            // Recorded before any reply goes out, so a request is already on record once its
            // sender has the answer. The lock is released before replying.
            std::lock_guard lock(record.mutex);
            record.requests.push_back(text);
        }
        const bool ends = std::is_same_v<Request, Event::Finish> ||
                          std::is_same_v<Request, Event::ForceCancelTranscribe>;
        // Only requests whose answer is void can be served with a Result<void>. Others are
        // recorded as "other" and get no reply here.
        if constexpr (std::is_same_v<typename Request::Answer, void>) {
            switch (script) {
                case Script::DropReply:
                    // Ends the loop without sending, so the reply channel is dropped with the
                    // request and the asking side sees a lost reply.
                    return true;
                case Script::Fail:
                    (void)request.reply.send(fail(engine::EngineError::not_found(name)));
                    // A failure is only an answer. The loop goes on to the next request unless
                    // this one was a finish or a force cancel.
                    break;
                default:
                    (void)request.reply.send(Result<void>{});
            }
        }
        return ends;
    }

    TranscriptAudioPipelineEventSender sender_;
    std::string name_;
    // Created by its initializer, before the constructor body hands a copy to the thread.
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    std::optional<rt::JoinHandle<void>> loop_;
};

using Script = ScriptedPipeline::Script;

// The pipelines' senders, in list order.
std::vector<TranscriptAudioPipelineEventSender> senders(
    const std::vector<std::unique_ptr<ScriptedPipeline>>& pipelines) {
    std::vector<TranscriptAudioPipelineEventSender> list;
    for (const auto& pipeline : pipelines) {
        list.push_back(pipeline->sender());
    }
    return list;
}

std::vector<std::unique_ptr<ScriptedPipeline>> scripted(std::vector<Script> scripts) {
    std::vector<std::unique_ptr<ScriptedPipeline>> pipelines;
    // A pipeline's position in the list is also its index and its name, so an error from the
    // second one reads "pipeline 1".
    for (std::uint32_t index = 0; index < scripts.size(); ++index) {
        pipelines.push_back(std::make_unique<ScriptedPipeline>(index, scripts[index]));
    }
    return pipelines;
}

// Success becomes "ok" and an error its full text, including the trailing newline that the
// expected strings spell out.
std::string message(const Result<void>& result) {
    return result ? "ok" : result.error().to_string();
}

TEST(PipelineSteps, EveryPipelineIsAskedAndTheFirstErrorInListOrderIsTheAnswer) {
    // Two pipelines fail so that the order shows: the expected answer names pipeline 1, not
    // pipeline 2.
    const auto pipelines = scripted({Script::Succeed, Script::Fail, Script::Fail});
    const auto list = senders(pipelines);
    EXPECT_EQ(message(on_every_pipeline(list,
                                        [](const TranscriptAudioPipelineEventSender& p) {
                                            return set_preprocessing(p, false);
                                        })),
              "Not found: pipeline 1\n");
    // A finish ends the scripted loops, so their records are complete.
    EXPECT_EQ(message(on_every_pipeline(list, finish_capture)), "Not found: pipeline 1\n");
    // Pipeline 2 has both requests on record although pipeline 1 had failed before it, so an error
    // does not cut the round short.
    for (const auto& pipeline : pipelines) {
        EXPECT_EQ(pipeline->requests_after_end(),
                  (std::vector<std::string>{"preprocessing off", "finish"}));
    }
}

TEST(PipelineSteps, FinishingSkipsEndedLoopsAndIgnoresALostReply) {
    const auto pipelines =
        scripted({Script::EndedBeforeRequest, Script::DropReply, Script::Succeed});
    // For a finish, a closed queue and a lost reply both count as done: the pipeline has ended,
    // which is what was asked for. The overall answer is therefore "ok" even though only the last
    // loop replied.
    EXPECT_EQ(message(on_every_pipeline(senders(pipelines), finish_capture)), "ok");
    EXPECT_EQ(pipelines[0]->requests_after_end(), std::vector<std::string>{});
    EXPECT_EQ(pipelines[1]->requests_after_end(), std::vector<std::string>{"finish"});
    EXPECT_EQ(pipelines[2]->requests_after_end(), std::vector<std::string>{"finish"});
}

TEST(PipelineSteps, ForceCancelFailsForALoopEndedAfterTheListingButAsksTheOthers) {
    const auto pipelines = scripted({Script::Succeed, Script::EndedBeforeRequest, Script::Succeed});
    // Unlike a finish, a force cancel treats a closed queue as an error. The middle pipeline
    // supplies the answer, while the one after it is still asked.
    EXPECT_EQ(message(on_every_pipeline(senders(pipelines), force_cancel)),
              "Not available Pipeline\n");
    EXPECT_EQ(pipelines[0]->requests_after_end(), std::vector<std::string>{"force cancel"});
    EXPECT_EQ(pipelines[2]->requests_after_end(), std::vector<std::string>{"force cancel"});
}

// A pipeline without a capture stream, so its loop runs without a sound server.
engine::TranscriptAudioPipelineArgs pipeline_args(std::uint32_t device_id) {
    // The null device is what stands for the missing stream; the name and id only identify the
    // pipeline.
    auto pipeline = engine::AudioPipeline::new_self(
        "device", device_id,
        engine::AudioDevice{.name = "no stream", .spec = {}, .device = nullptr},
        engine::make_guarded<std::optional<std::vector<engine::GlossaryTerm>>>(), std::nullopt, {});
    return {.pipeline = ok(std::move(pipeline)),
            .transcriber_task_assigner = std::nullopt,
            .device_id = device_id};
}

class PipelineCommands : public ::testing::Test {
  protected:
    // Starts an instance loop with `count` pipeline loops; answers the pipelines' senders.
    std::vector<TranscriptAudioPipelineEventSender> start_pipelines(std::uint32_t count) {
        // The guard holds the engine slot until this method returns. It must be gone before a test
        // runs a command, since the commands go through the same slot.
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        const engine::TranscriptInstanceKey instance =
            ok(slot->add_transcript_instance(ok(engine::TranscriptInstance::new_in_memory())));
        for (std::uint32_t device = 0; device < count; ++device) {
            ok(slot->add_transcript_audio_pipeline(instance, pipeline_args(device)));
        }
        return slot->get_all_transcript_pipelines();
    }

    // A successful command has no value, so it is shown as "null"; an error is shown by its
    // message.
    static std::string outcome(const CommandResult<Unit>& result) {
        return result ? "null" : result.error().message();
    }

    std::vector<std::string> all_three() {
        // Elements of a braced list are evaluated from left to right, so preprocessing is set
        // first, then capture is stopped, then transcription is cancelled.
        return {outcome(transcript_pipeline_set_audio_preprocessing_enabled(true)),
                outcome(transcript_pipeline_stop_capture()),
                outcome(transcript_pipeline_force_cancel_transcribe())};
    }

    engine::testing::CollectedErrors engine_slot;
};

TEST_F(PipelineCommands, WithoutPipelinesNullWithoutAnEngineNotInitialized) {
    // With an engine but no pipelines there is nobody to ask, and that counts as success. Only the
    // missing engine below is an error.
    EXPECT_EQ(all_three(), (std::vector<std::string>{"null", "null", "null"}));
    std::move(*engine::RAZUVOD_ENGINE.take()).shutdown();
    const std::string missing = "Engine has not been initialized yet";
    EXPECT_EQ(all_three(), (std::vector<std::string>{missing, missing, missing}));
}

TEST_F(PipelineCommands, StopCaptureFinishesEveryPipeline) {
    const auto pipelines = start_pipelines(2);
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(outcome(transcript_pipeline_set_audio_preprocessing_enabled(false)), "null");

    EXPECT_EQ(outcome(transcript_pipeline_stop_capture()), "null");
    for (const auto& pipeline : pipelines) {
        // Waits until each loop's queue is closed, so the calls that follow meet loops that have
        // really ended. A force cancel on a listed but ended loop would fail, so its "null" shows
        // that they are no longer listed.
        rt::select_biased({pipeline.when_closed()});
    }
    // Ended loops are no longer listed.
    EXPECT_EQ(all_three(), (std::vector<std::string>{"null", "null", "null"}));
}

engine::AudioDevice named_device(std::string name,
                                 std::unique_ptr<engine::AudioStreamDevice> stream = nullptr) {
    return engine::AudioDevice{.name = std::move(name), .spec = {}, .device = std::move(stream)};
}

// Keeps the list's order, because the tests check where a device ends up and not only whether it
// is there.
std::vector<std::string> names(const std::vector<engine::AudioDevice>& devices) {
    std::vector<std::string> listed;
    for (const auto& device : devices) {
        listed.push_back(device.name);
    }
    return listed;
}

// A capture stream that only counts how often it was stopped.
class CountingStream final : public engine::AudioStreamDevice {
  public:
    // The counter is shared with the test, which can still read it after the stream has moved
    // along with its device.
    explicit CountingStream(std::shared_ptr<int> stops) : stops_(std::move(stops)) {}
    Result<void> capture(engine::AudioSender, engine::AudioErrorSender) override { return {}; }
    Result<void> stop_capture() override {
        ++*stops_;
        return {};
    }
    Result<void> restart_capture() override { return {}; }
    Result<void> pause_capture() override { return {}; }
    Result<std::pair<std::optional<engine::AudioSender>, std::optional<engine::AudioErrorSender>>>
    take_sender() override {
        return std::pair<std::optional<engine::AudioSender>,
                         std::optional<engine::AudioErrorSender>>{};
    }

  private:
    std::shared_ptr<int> stops_;
};

TEST(ReconnectDevice, APipelineThatDoesNotTakeTheDeviceGetsItPutBackWithItsStream) {
    // One pipeline answers with an error, the other cannot be reached at all. Both must lead to
    // the same recovery, with a different error text.
    const struct {
        Script script;
        std::string error;
    } cases[] = {{Script::Fail, "Not found: pipeline 0\n"},
                 {Script::EndedBeforeRequest, "Not available Pipeline\n"}};
    for (const auto& [script, error] : cases) {
        SCOPED_TRACE(error);
        const auto stops = std::make_shared<int>(0);
        std::vector<engine::AudioDevice> list;
        // Only this device carries a stream, so a stop counted later proves that the stream
        // returned together with its name.
        list.push_back(named_device("first", std::make_unique<CountingStream>(stops)));
        list.push_back(named_device("second"));
        list.push_back(named_device("third"));
        const auto pipelines = scripted({script});

        TakenReconnectDevice taken = ok(TakenReconnectDevice::take(list, 0));
        // The last device fills the gap instead of the rest moving up: taking index 0 from first,
        // second, third leaves third, second.
        EXPECT_EQ(names(list), (std::vector<std::string>{"third", "second"}));
        // Uses up the taken device. On failure it goes back into the list it came from, so that
        // list has to outlive it.
        EXPECT_EQ(message(std::move(taken).assign_to(pipelines[0]->sender())), error);
        // Putting back undoes the swap as well: "first" returns to index 0 and "third" to the end,
        // so indexes already shown to a user stay valid.
        EXPECT_EQ(names(list), (std::vector<std::string>{"first", "second", "third"}));
        // The device put back still drives the stream it was listed with.
        ASSERT_NE(list[0].device, nullptr);
        ok(list[0].device->stop_capture());
        EXPECT_EQ(*stops, 1);
    }
}

TEST_F(PipelineCommands, AssigningTakesTheDeviceOutOfTheReconnectList) {
    EngineState state;
    // Locks the state anew on each call, so it must not be used while a handle is held.
    const auto listed = [&] { return names(state.lock()->reconnect_candidates); };
    {
        // The surrounding block releases this lock before the command and listed() take it again.
        auto handle = state.lock();
        for (const char* name : {"first", "second", "third"}) {
            handle->reconnect_candidates.push_back(named_device(name));
        }
    }
    const TranscriptAudioPipelineKeyView pipeline =
        TranscriptAudioPipelineKeyView::from_key(start_pipelines(1).at(0).data().key);
    const std::vector<std::string> all{"first", "second", "third"};

    // Past the list: nothing taken.
    const CommandResult<Unit> past =
        transcript_pipeline_assign_new_device(state, pipeline, Usize{3});
    // Three devices have indexes 0 to 2, so 3 is the first one outside the list.
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().error().kind(), Error::Kind::OutOfRange);
    EXPECT_EQ(listed(), all);

    // A pipeline that is not open: the device goes back where it was.
    EXPECT_EQ(outcome(transcript_pipeline_assign_new_device(
                  state, {pipeline.idx, pipeline.version + 1}, Usize{0})),
              "Key not found");
    // The index was valid, so the device had been taken before the key with the wrong version was
    // refused. The full list in its old order shows that it was returned.
    EXPECT_EQ(listed(), all);

    EXPECT_EQ(outcome(transcript_pipeline_assign_new_device(state, pipeline, Usize{0})), "null");
    EXPECT_EQ(listed(), (std::vector<std::string>{"third", "second"}));

    // Without an engine the taken device is released.
    std::move(*engine::RAZUVOD_ENGINE.take()).shutdown();
    // Index 0 is "third" by now, after the earlier swap. With no engine the device is not put
    // back, unlike with an unknown key, which leaves only "second".
    EXPECT_EQ(outcome(transcript_pipeline_assign_new_device(state, pipeline, Usize{0})),
              "Engine has not been initialized yet");
    EXPECT_EQ(listed(), std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace razuvod::app::commands::bodies
