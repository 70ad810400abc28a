// An audio pipeline's construction, settings and capture state, on a fake device.
#include "services/pipeline/audio_pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "error/engine_error.hpp"
#include "fake_stream_device.hpp"
#include "log/testing/log_capture.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::constant_audio;
using testing::fake_device;
using testing::FakeStreamState;
using testing::MONO_16K;

AudioPipeline new_pipeline(AudioDevice device, const rt::Clock& clock = rt::real_clock()) {
    return AudioPipeline::new_self("Mic", 3, std::move(device),
                                   make_guarded<std::optional<std::vector<GlossaryTerm>>>(),
                                   std::nullopt, {}, clock)
        .value();
}

class AudioPipelineTest : public log::testing::LogCaptureTest {
  protected:
    std::shared_ptr<FakeStreamState> stream_;
    AudioPipeline pipeline_ = new_pipeline(
        fake_device("Mic", MONO_16K, AudioDeviceType::Microphone, stream_, /*is_default=*/true));
    rt::WatchReceiver<AudioPipelineStatus> status_ = pipeline_.status_receiver();

    // Loses the device with no replacement, as the device check does when the device goes
    // away and the capture is stopped: the slot is left empty.
    void lose_device() {
        rt::Channel<AudioSampleUnsized> raw(10);
        rt::Channel<AudioStreamError> errors(10);
        stream_->audio = std::move(raw.sender);
        stream_->errors = std::move(errors.sender);
        PipelineTask check = pipeline_.start_device_check(std::move(errors.receiver), MONO_16K);
        stream_->emit_error(AudioStreamError::disconnected());
        pipeline_.end_device_replacement();
        ASSERT_TRUE(check.join().value());
    }
};

TEST_F(AudioPipelineTest, NewPipelineReportsItsDeviceAndAnIdleStatus) {
    EXPECT_EQ(status_.get(), AudioPipelineStatus::initial("Mic", 3));
    EXPECT_EQ(pipeline_.get_audio_device_info().value(),
              (AudioDeviceInfo{
                  .name = "Mic", .is_default = true, .device_type = AudioDeviceType::Microphone}));
    EXPECT_FALSE(pipeline_.pipeline_cancellation_token().stop_requested());
}

TEST_F(AudioPipelineTest, PreprocessingSwitchResetsTheGateAndClearsTheFloor) {
    // Noise through the gate lifts its floor estimate above the starting -80 dB.
    rt::Channel<AudioWithGlobalTime> input(200);
    AudioChain<AudioWithGlobalTime> gated = pipeline_.noise_gate().chain(
        AudioChain<AudioWithGlobalTime>(std::move(input.receiver), 200));
    rt::Receiver<AudioWithGlobalTime> output = gated.take_receiver();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(input.sender.send(
            {constant_audio(MONO_16K, 0.1, i % 2 == 0 ? 0.05f : -0.05f), i * 100ms, i * 100ms}));
        ASSERT_TRUE(output.recv());
    }
    ASSERT_GT(pipeline_.noise_gate().noise_floor_db(), -70.0f);

    // A chunk stamped by the capture's inner loop writes the floor into the status.
    rt::Channel<AudioPipelineInnerCommand> commands(10);
    AudioPipeline::spawn_inner_event_loop(pipeline_.new_inner_state(AudioDeviceType::Microphone),
                                          std::move(commands.receiver));
    ASSERT_TRUE(stamp_audio(commands.sender, constant_audio(MONO_16K, 0.1, 0.5f)));
    ASSERT_TRUE(status_.get_and_mark_seen().noise_floor_db.has_value());

    ASSERT_TRUE(pipeline_.set_audio_preprocessing_enabled(true));
    EXPECT_FALSE(status_.has_changed()) << "the same value changes nothing";

    ASSERT_TRUE(pipeline_.set_audio_preprocessing_enabled(false));
    EXPECT_TRUE(status_.has_changed());
    EXPECT_EQ(status_.get_and_mark_seen().noise_floor_db, std::nullopt);
    EXPECT_EQ(status_.get().noise_floor_pos, std::nullopt);
    EXPECT_FLOAT_EQ(pipeline_.noise_gate().noise_floor_db(), -80.0f);

    // While off, chunks carry no floor; switched back on, the next chunk fills it again.
    ASSERT_TRUE(stamp_audio(commands.sender, constant_audio(MONO_16K, 0.1, 0.5f)));
    EXPECT_EQ(status_.get_and_mark_seen().noise_floor_db, std::nullopt);
    ASSERT_TRUE(pipeline_.set_audio_preprocessing_enabled(true));
    EXPECT_TRUE(status_.has_changed());
    ASSERT_TRUE(stamp_audio(commands.sender, constant_audio(MONO_16K, 0.1, 0.5f)));
    EXPECT_TRUE(status_.get().noise_floor_db.has_value());
}

TEST_F(AudioPipelineTest, PauseAndRestartDriveTheDeviceAndTheStatus) {
    ASSERT_TRUE(pipeline_.restart_capture());
    EXPECT_TRUE(status_.get().is_capturing);
    ASSERT_TRUE(pipeline_.pause_capture());
    EXPECT_FALSE(status_.get().is_capturing);
    EXPECT_EQ(stream_->recorded_calls(),
              (std::vector<std::string>{"restart_capture", "pause_capture"}));

    // A device error is returned and the status stays as it was.
    stream_->failing_operation = "restart_capture";
    EXPECT_FALSE(pipeline_.restart_capture());
    EXPECT_FALSE(status_.get().is_capturing);
}

TEST_F(AudioPipelineTest, LostDeviceLeavesAnEmptySlot) {
    lose_device();
    const auto info = pipeline_.get_audio_device_info();
    ASSERT_FALSE(info);
    EXPECT_TRUE(root_is(info.error(), EngineError::Kind::NoDeviceFound));
    // Pause and restart then only change the status.
    ASSERT_TRUE(pipeline_.restart_capture());
    EXPECT_TRUE(status_.get().is_capturing);
    ASSERT_TRUE(pipeline_.pause_capture());
    EXPECT_FALSE(status_.get().is_capturing);
}

TEST_F(AudioPipelineTest, StartWithoutTheTranscriberMakesNothing) {
    auto started = pipeline_.start_capture();
    ASSERT_FALSE(started);
    EXPECT_TRUE(root_is(started.error(), EngineError::Kind::TranscriberNotStarted));
    EXPECT_TRUE(stream_->recorded_calls().empty());
    EXPECT_FALSE(status_.get().is_capturing);
    // The recording channels are still the pipeline's.
    EXPECT_TRUE(pipeline_.take_record_senders());
}

TEST_F(AudioPipelineTest, ForceCancelIsIgnoredWhileCapturing) {
    rt::Channel<AudioStreamError> errors(10);
    PipelineTask check = pipeline_.start_device_check(std::move(errors.receiver), MONO_16K);
    const std::stop_source token = pipeline_.pipeline_cancellation_token();

    pipeline_.force_cancel_transcribe();
    EXPECT_FALSE(token.stop_requested());
    // The device check task logs from its own thread: the warning need not be the last event.
    EXPECT_THAT(events(),
                ::testing::Contains(log::testing::CapturedEvent{
                    log::Level::Warn, "razuvod_engine::transcribe::pipeline",
                    "force_cancel_transcribe called while capturing. This will do nothing."}));

    pipeline_.end_device_replacement();
    pipeline_.force_cancel_transcribe();
    EXPECT_TRUE(token.stop_requested());

    { auto closing = std::move(errors.sender); }  // the device-error channel closes
    EXPECT_TRUE(check.join().value());
}

}  // namespace
}  // namespace razuvod::engine
