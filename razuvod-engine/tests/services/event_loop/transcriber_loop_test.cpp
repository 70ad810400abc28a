// The "Transcriber" loop over scripted recognisers (built by an injected factory), real
// transcriber fronts, and stand-ins for the speaker-embedding and proofreading loops.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/transcriber_loop.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;
using testing::FakeService;
using Kind = transcribe::TranscriberEvent::Kind;

// What the scripted recognisers did, shared by every recogniser the factory builds.
struct Script {
    // Held by the factory and by the recogniser's load, transcribe and unload while they touch the
    // fields below. The tests set fields before sending a request and read the counters after its
    // reply or after seeing the Finished status.
    std::mutex mutex;
    // The models the factory was asked to build, by variant index.
    std::vector<std::size_t> built;
    // When set, the factory returns a copy of this error in place of a recogniser; the model has
    // already been noted in `built` by then.
    std::optional<ErrorStack> build_failure;
    // Stays in force until a test resets it, so repeated loads fail with copies of the same error.
    std::optional<ErrorStack> load_failure;
    // One answer is taken from the front per transcription. Once the queue is empty, the
    // recogniser answers with the single segment "hello".
    std::deque<Result<TranscriptionResult>> answers;
    // Counts attempts, so a load that then fails is included.
    int loads = 0;
    int unloads = 0;
    int transcriptions = 0;
};

// The listener is called without a check, so it has to be installed before load. Status reaches
// the tests through it: the loop's front passes these events on to the watch that `status()`
// reads.
class ScriptedRecognizer final : public Transcriber {
  public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    Result<void> set_event_listener(EventListener listener) override {
        listener_ = std::move(listener);
        return {};
    }
    Result<void> load() override {
        // Loading is reported before the failure check, so a failed load leaves Loading as the
        // last status from this recogniser.
        listener_(transcribe::TranscriberEvent::loading());
        std::lock_guard lock(script_->mutex);
        ++script_->loads;
        if (script_->load_failure) {
            return std::unexpected(*script_->load_failure);
        }
        listener_(transcribe::TranscriberEvent::ready());
        return {};
    }
    // The audio is ignored. No event follows Transcribing, so that status remains after the batch
    // has been answered, and the first test relies on it.
    Result<TranscriptionResult> transcribe(TranscribeData) override {
        listener_(transcribe::TranscriberEvent::transcribing());
        std::lock_guard lock(script_->mutex);
        ++script_->transcriptions;
        if (script_->answers.empty()) {
            return TranscriptionResult{
                {TranscriptionSegment{"hello", std::nullopt, 0.0f, 1.0f}}, 0.9f, Language::English};
        }
        auto answer = std::move(script_->answers.front());
        script_->answers.pop_front();
        return answer;
    }
    Result<void> unload() override {
        {
            std::lock_guard lock(script_->mutex);
            ++script_->unloads;
        }
        // Reported after the count is raised and the lock released: a test that waits for Finished
        // can then read `unloads` and find this call included.
        listener_(transcribe::TranscriberEvent::finished());
        return {};
    }

  private:
    std::shared_ptr<Script> script_;
    EventListener listener_;
};

// What the stand-in speaker-embedding loop was asked, and whether it answers as a loop whose
// model file is not installed.
struct SpeakerScript {
    std::mutex mutex;
    bool model_missing = false;
    int asked = 0;
};

// The tests see this choice as index 2 in `built`, and the Cohere choice below as index 4.
TranscriberModel ort_model() {
    return TranscriberModel{TranscriberModel::Ort{OrtConfig{"e.onnx", "d.onnx", "j.onnx", "t"}}};
}
TranscriberModel cohere_model() {
    return TranscriberModel{TranscriberModel::OrtCohere{"e.onnx", "d.onnx", "t"}};
}

// Runs the real loop state on a real event loop, with only the recogniser and the two neighbouring
// services replaced. Tests talk to it through `sender` and observe it through replies,
// `status_watch` and the shared scripts.
class TranscriberLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // Creation yields two halves: the state, which moves into the loop, and the data, which
        // travels with the sender and gives access to the watches without a request to the loop.
        auto created = TranscriberEventLoopState::create(
            speaker.sender(), proofreading.sender(),
            [script =
                 script](const TranscriberModel& model) -> Result<std::unique_ptr<Transcriber>> {
                std::lock_guard lock(script->mutex);
                // Noted before the failure check, so `built` lists requested builds, not
                // successful ones.
                script->built.push_back(model.choice.index());
                if (script->build_failure) {
                    return std::unexpected(*script->build_failure);
                }
                return std::make_unique<ScriptedRecognizer>(script);
            });
        auto started = SingletonEventLoop::create<TranscriberEvent>(
            "Transcriber", std::move(created.state), RazuvodEngineErrorCollector(errors.sender),
            std::move(created.data));
        loop = std::move(started.loop);
        sender.emplace(std::move(started.sender));
        // Taken before any event is sent, so a test can also see the initial status, Loading.
        status_watch.emplace(get_event_watch_receiver(*sender).value());
    }
    void TearDown() override {
        // The queue closes with the last sender; the loop finishes its state and ends.
        sender.reset();
        // Some tests have already joined the loop themselves; a second join is expected to succeed
        // as well.
        EXPECT_TRUE(loop.join().has_value());
        LogCaptureTest::TearDown();
    }

    // One 2 s group (long enough to be transcribed) delivered to `outputs`.
    TranscriptionRequest request(std::stop_token cancel = {}) {
        TranscriptionRequest request;
        // 32000 samples at 16000 Hz on one channel give the 2 s, above the 1.2 s under which a
        // front skips a group.
        TranscriptAudioGroup group{
            .audio = AudioSampleUnsized::create({std::vector<float>(32000, 0.1f)},
                                                AudioSpec{1, 16000, 32, AudioFormat::F32})
                         .value()};
        request.audio_groups.push_back(std::move(group));
        request.output_senders = {outputs.sender};
        request.prompt_store = make_shared_prompt_store();
        request.language = "en";
        request.cancel_token = cancel;
        return request;
    }

    // Reads the latest value without waiting. It is only meaningful after a reply, or inside a
    // loop that waits on `changed()`.
    Kind status() const { return status_watch->get().kind(); }
    std::vector<std::size_t> built() {
        std::lock_guard lock(script->mutex);
        return script->built;
    }

    // The two scripts come before the services because members are initialised in declaration
    // order and the speaker handler copies `speaker_script`.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<SpeakerScript> speaker_script = std::make_shared<SpeakerScript>();
    // Counts each embedding request, then answers with either a file-not-found error or a fixed
    // vector of 256 values. The send result is dropped because the asker may have gone.
    FakeService<SpeakerEmbeddingEvent> speaker{
        [script = speaker_script](SpeakerEmbeddingEvent event) {
            if (auto* get = std::get_if<SpeakerEmbeddingEvent::GetEmbedding>(&event.request)) {
                std::lock_guard lock(script->mutex);
                ++script->asked;
                if (script->model_missing) {
                    static_cast<void>(get->reply.send(std::unexpected(ErrorStack::create(
                        IoError(std::make_error_code(std::errc::no_such_file_or_directory),
                                "speaker model not installed")))));
                } else {
                    static_cast<void>(get->reply.send(std::vector<float>(256, 0.5f)));
                }
            }
        }};
    // Echoes the text unchanged, so proofreading never alters what these tests compare.
    FakeService<ProofreadingEvent> proofreading{[](ProofreadingEvent event) {
        if (auto* proofread = std::get_if<ProofreadingEvent::ProofreadJa>(&event.request)) {
            static_cast<void>(proofread->reply.send(proofread->text));
        }
    }};
    rt::Channel<ErrorStack> errors{100};
    rt::Channel<std::vector<TranscriptionOutput>> outputs{64};
    SingletonEventLoop loop;
    std::optional<TranscriberEventSender> sender;
    std::optional<rt::WatchReceiver<transcribe::TranscriberEvent>> status_watch;
};

// Follows one front through its whole life: load, a repeated start, a batch, and the finish that
// unloads it and ends the loop.
TEST_F(TranscriberLoopTest, StartLoadsOnceAndKeepsServingTheLoadedModel) {
    EXPECT_EQ(status(), Kind::Loading);
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    ASSERT_TRUE(start(*sender).has_value());
    EXPECT_EQ(status(), Kind::Ready);
    // A start on a loaded front succeeds without loading again, which the single load counted
    // below confirms.
    ASSERT_TRUE(start(*sender).has_value());

    // A model chosen later is not loaded while a front is loaded.
    ASSERT_TRUE(set_transcriber_model(*sender, cohere_model()).has_value());
    ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());
    EXPECT_EQ(status(), Kind::Transcribing);
    // Only the first choice was built. Had the later choice replaced the loaded front, index 4
    // would follow.
    EXPECT_THAT(built(), ElementsAre(2));
    EXPECT_EQ(script->loads, 1);
    EXPECT_EQ(outputs.receiver.recv().value().at(0).texts.at(0).text, "hello");

    // Finish unloads the front before it replies, so status and count can be checked straight
    // away.
    ASSERT_TRUE(finish(*sender).has_value());
    EXPECT_EQ(status(), Kind::Finished);
    EXPECT_EQ(script->unloads, 1);
    // Once the loop has ended, requests are refused.
    ASSERT_TRUE(loop.join().has_value());
    const auto after = start(*sender);
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(root_is(after.error(), EngineError::Kind::NotAvailable));
}

TEST_F(TranscriberLoopTest, TranscribeStartsTheChosenModelFirst) {
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    // No start is sent: the batch itself has to build and load the chosen model before it can be
    // transcribed.
    const auto outputs_of_reply = transcribe_batch(*sender, request());
    ASSERT_TRUE(outputs_of_reply.has_value());
    EXPECT_THAT(built(), ElementsAre(2));
    EXPECT_EQ(outputs.receiver.recv().value().size(), 1u);
    // The flag is already cleared when the reply arrives, so a caller never finds a finished batch
    // still marked as running.
    const TranscriberState state = get_state_watch_receiver(*sender).value().get();
    EXPECT_FALSE(state.is_transcribing);
}

TEST_F(TranscriberLoopTest, SenderDataWritesTheBacklogTheLoopHandsOut) {
    // This receiver is taken before the change and the one further down after it. Both show the
    // new backlog, so they share one watch with the sender's data.
    const auto backlog = get_state_watch_receiver(*sender);
    ASSERT_TRUE(backlog.has_value());
    sender->data().state_sender.modify(
        [](TranscriberState& state) { state.add_waiting(3, std::chrono::seconds(2)); });
    EXPECT_EQ(backlog->get().waiting_count, 3u);
    EXPECT_EQ(get_state_watch_receiver(*sender).value().get().waiting_duration,
              std::chrono::seconds(2));
}

TEST_F(TranscriberLoopTest, FailedBatchIsReportedAndTheLoopGoesOn) {
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    // Only the first batch has a scripted answer; the second finds the queue empty and gets the
    // default "hello".
    script->answers.push_back(
        std::unexpected(ErrorStack::create(EngineError::transcription("boom"))));
    const auto failed = transcribe_batch(*sender, request());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::Transcription));

    // The same front serves the next batch.
    ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());
    // One load against two transcriptions shows that the failure neither unloaded nor rebuilt the
    // front.
    EXPECT_EQ(script->loads, 1);
    EXPECT_EQ(script->transcriptions, 2);
    bool reported = false;
    for (const auto& event : events()) {
        // Only the prefix is compared, since the rest of the message is the text of the error.
        reported = reported || (event.level == log::Level::Warn &&
                                event.message.starts_with("Transcription failed: "));
    }
    EXPECT_TRUE(reported);
}

TEST_F(TranscriberLoopTest, CancelledBatchKeepsTheFront) {
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    std::stop_source cancel;
    // Stopped before the request is sent, so the outcome does not depend on how far the loop has
    // got.
    cancel.request_stop();
    const auto cancelled = transcribe_batch(*sender, request(cancel.get_token()));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(root_is(cancelled.error(), EngineError::Kind::TranscriptionCancelled));
    ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());
    // A single load covers both batches, so the cancellation costs no reload.
    EXPECT_EQ(script->loads, 1);
}

// Each recording starts the loop; a speaker model found missing is looked for again then, and
// the batches between go on without it.
TEST_F(TranscriberLoopTest, EachStartLooksForAMissingSpeakerModelAgain) {
    speaker_script->model_missing = true;
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    // In each round the first batch asks for the embedding and fails to get it, and the second no
    // longer asks. The count is therefore 1 after the first round and 2 after the second, not 2
    // and 4.
    for (int recording = 1; recording <= 2; ++recording) {
        ASSERT_TRUE(start(*sender).has_value());
        ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());
        ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());
        std::lock_guard lock(speaker_script->mutex);
        EXPECT_EQ(speaker_script->asked, recording);
    }
    EXPECT_EQ(script->loads, 1);
    // Going on without speakers puts nothing on the error channel here.
    EXPECT_FALSE(errors.receiver.try_recv());
}

TEST_F(TranscriberLoopTest, TranscribeWithoutModelEndsTheLoop) {
    // No model was chosen. A batch in that state ends the loop after its error reply, whereas a
    // failed start, tested next, keeps the loop running.
    const auto failed = transcribe_batch(*sender, request());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::TranscriberNotStarted));
    // Returns although no finish was sent and the test still holds its sender, so the loop ended
    // by itself.
    ASSERT_TRUE(loop.join().has_value());
    const auto next = start(*sender);
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(root_is(next.error(), EngineError::Kind::NotAvailable));
    EXPECT_TRUE(built().empty());
}

TEST_F(TranscriberLoopTest, FailedStartKeepsTheLoopAndTheNextModelIsBuilt) {
    // Same error as for a batch without a model, but the requests below are still served.
    const auto no_model = start(*sender);
    ASSERT_FALSE(no_model.has_value());
    EXPECT_TRUE(root_is(no_model.error(), EngineError::Kind::TranscriberNotStarted));

    script->load_failure = ErrorStack::create(EngineError::transcription("bad model"));
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    const auto failed = start(*sender);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::Transcription));

    // Switching to another model after the failure loads it.
    script->load_failure.reset();
    ASSERT_TRUE(set_transcriber_model(*sender, cohere_model()).has_value());
    ASSERT_TRUE(start(*sender).has_value());
    // The model whose load failed is listed too, because the factory notes a model when building
    // it, before load runs.
    EXPECT_THAT(built(), ElementsAre(2, 4));
    EXPECT_EQ(status(), Kind::Ready);
}

TEST_F(TranscriberLoopTest, LastLeaseReleasedUnloadsAndTheNextStartSwitchesModels) {
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    // Holds the only lease, so resetting it below is what releases the last one.
    std::optional<TaskAssigner> lease = get_task_assigner(*sender).value();
    ASSERT_TRUE(start(*sender).has_value());
    ASSERT_TRUE(transcribe_batch(*sender, request()).has_value());

    // Releasing the last lease unloads the front; the loop keeps serving.
    lease.reset();
    // Releasing a lease brings no reply to wait for, so the test follows the status watch. Testing
    // the status first avoids waiting for a change that has already happened.
    while (status() != Kind::Finished) {
        ASSERT_TRUE(status_watch->changed().has_value());
    }
    EXPECT_EQ(script->unloads, 1);

    // With the old front unloaded, the new choice takes effect at the next start, unlike a choice
    // made while a front is loaded.
    ASSERT_TRUE(set_transcriber_model(*sender, cohere_model()).has_value());
    ASSERT_TRUE(start(*sender).has_value());
    EXPECT_THAT(built(), ElementsAre(2, 4));
    EXPECT_EQ(status(), Kind::Ready);
}

TEST_F(TranscriberLoopTest, LeaseOfAGoneCallerIsDroppedAtOnce) {
    ASSERT_TRUE(set_transcriber_model(*sender, ort_model()).has_value());
    ASSERT_TRUE(start(*sender).has_value());
    // The reply's receiving end is gone before the loop answers.
    auto reply = [] {
        rt::Oneshot<Result<TaskAssigner>> oneshot;
        return std::move(oneshot.sender);
    }();
    // The event is sent by hand because `get_task_assigner` would keep the receiving half and wait
    // for the lease.
    ASSERT_TRUE(sender
                    ->send(TranscriberEvent{TranscriberEvent::GetTaskAssigner{std::move(reply)}},
                           "Transcriber")
                    .has_value());
    // The lease cannot be delivered and is dropped, which counts as releasing the last one and
    // unloads the front.
    while (status() != Kind::Finished) {
        ASSERT_TRUE(status_watch->changed().has_value());
    }
    EXPECT_EQ(script->unloads, 1);
}

// None of the named files is created by the test, so success shows that building a recogniser does
// not need them.
TEST(TranscriberRecognizers, OnnxChoicesAreBuiltWithoutReadingFiles) {
    EXPECT_TRUE(build_recognizer(ort_model()).has_value());
    EXPECT_TRUE(build_recognizer(cohere_model()).has_value());
    EXPECT_TRUE(build_recognizer(TranscriberModel{TranscriberModel::OrtParakeet{"m.onnx", "t"}})
                    .has_value());
}

}  // namespace
}  // namespace razuvod::engine
