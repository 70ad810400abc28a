// The device check of a running capture: a lost device is taken out, stopped and reported; a
// replacement captures into the same channels, converted to the capture's format.
#include "services/pipeline/device_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "engine/error_collector.hpp"
#include "fake_stream_device.hpp"
#include "log/testing/log_capture.hpp"
#include "services/pipeline/audio_pipeline.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using log::testing::CapturedEvent;
using testing::constant_audio;
using testing::fake_device;
using testing::FakeStreamState;
using testing::float_spec;

constexpr std::string_view TARGET = "razuvod_engine::transcribe::pipeline";
const AudioSpec MONO_48K = float_spec(1, 48000);

// A capture of device "Mic A" (id 7, 48 kHz mono) whose device check runs: the raw-chunk
// channel as the chain would read it, and the handles the test drives.
class DeviceCheckTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        rt::Channel<AudioStreamError> errors(10);
        AudioDevice device = fake_device("Mic A", MONO_48K, AudioDeviceType::Microphone, first_);
        ASSERT_TRUE(device.device->capture(std::move(raw_.sender), std::move(errors.sender)));
        slot_->value = std::move(device);
        callback_->set([this] { ++callbacks_; });
        rt::Channel<std::optional<AudioDevice>> replacements(1);
        replacements_ = std::move(replacements.sender);
        task_ = AudioPipeline::spawn_audio_device_check_task(
            AudioDeviceCheck{.device_id = 7,
                             .device_errors = std::move(errors.receiver),
                             .device = slot_,
                             .callback = callback_,
                             .new_devices = std::move(replacements.receiver),
                             .capture_spec = MONO_48K});
    }

    std::optional<std::string> device_in_slot() {
        std::lock_guard lock(slot_->mutex);
        return slot_->value ? std::optional(slot_->value->name) : std::nullopt;
    }
    void expect_backend_error_shown_once(bool stop_fails);
    bool logged(log::Level level, const std::string& message) const {
        return std::ranges::count(events(), CapturedEvent{level, std::string(TARGET), message}) ==
               1;
    }

    rt::Channel<AudioSampleUnsized> raw_{10000};
    std::shared_ptr<FakeStreamState> first_;
    AudioDeviceSlot slot_ = make_guarded<std::optional<AudioDevice>>();
    SharedDisconnectedCallback callback_ = std::make_shared<DisconnectedCallbackSlot>();
    std::atomic<int> callbacks_ = 0;
    std::optional<ReplacementDeviceSender> replacements_;
    PipelineTask task_;
};

TEST_F(DeviceCheckTest, ReplacementCapturesIntoTheSameChannelAndTimeGoesOn) {
    // The chain's stamping, as the capture's inner loop does it on a live clock.
    rt::FakeClock clock;
    rt::Watch<AudioPipelineStatus> status(AudioPipelineStatus::initial("Mic A", 7));
    rt::Channel<AudioPipelineInnerCommand> commands(10);
    AudioPipeline::spawn_inner_event_loop(
        AudioPipelineInner(std::nullopt, nullptr, status.sender, std::make_shared<CapturedAudio>(),
                           AudioDeviceType::Microphone, clock),
        std::move(commands.receiver));
    const auto stamp_next = [&] {
        return stamp_audio(commands.sender, raw_.receiver.recv().value()).value();
    };

    first_->emit_audio(constant_audio(MONO_48K, 0.5, 0.1f));
    clock.advance(500ms);
    const AudioWithGlobalTime before = stamp_next();

    // A callback that installs another one must not deadlock the device check.
    callback_->set([this] {
        ++callbacks_;
        callback_->set([this] { ++callbacks_; });
    });
    first_->emit_error(AudioStreamError::disconnected());
    std::shared_ptr<FakeStreamState> second;
    ASSERT_TRUE(
        replacements_->send(fake_device("Mic B", MONO_48K, AudioDeviceType::Microphone, second)));
    second->wait_for_capture();

    clock.advance(2s);
    second->emit_audio(constant_audio(MONO_48K, 0.5, 0.1f));
    const AudioWithGlobalTime after = stamp_next();
    EXPECT_EQ(after.end - before.end, 500ms);
    EXPECT_EQ(after.global_end - before.global_end, 2s);

    // Stopping the replacement closes the device-error channel: the task ends.
    second->drop_senders();
    EXPECT_TRUE(task_.join().value());
    EXPECT_EQ(callbacks_, 1);
    EXPECT_EQ(device_in_slot(), "Mic B");
    EXPECT_EQ(first_->recorded_calls(),
              (std::vector<std::string>{"capture", "take_sender", "stop_capture"}));
    EXPECT_TRUE(logged(log::Level::Error, "Audio stream lost error: 7 Disconnected"));
    EXPECT_TRUE(logged(log::Level::Info, "New audio device attached: 7"));
    EXPECT_TRUE(logged(log::Level::Debug, "Audio pipeline device check task finished: 7"));
}

TEST_F(DeviceCheckTest, DisconnectionAfterTheCaptureStoppedEndsTheTask) {
    ASSERT_TRUE(replacements_->send(std::nullopt));  // what stopping the capture queues
    first_->emit_error(AudioStreamError::disconnected());
    EXPECT_TRUE(task_.join().value());
    EXPECT_EQ(callbacks_, 1);
    EXPECT_EQ(device_in_slot(), std::nullopt);
    EXPECT_FALSE(raw_.receiver.recv()) << "the raw-chunk channel closes: the chain winds down";
    EXPECT_TRUE(
        logged(log::Level::Info, "No more new audio devices. Audio device disconnected: 7"));
    // The stream's end after a stop is the capture ending as asked: no error in the log.
    EXPECT_TRUE(logged(log::Level::Info, "Audio stream lost error: 7 Disconnected"));
    EXPECT_FALSE(logged(log::Level::Error, "Audio stream lost error: 7 Disconnected"));
}

// A backend error is shown when it happens, before the device is stopped, and once: the task
// ends with it marked as shown, so its supervisor does not show it again. A device that then
// fails to stop reports that after it, never in its place.
void DeviceCheckTest::expect_backend_error_shown_once(bool stop_fails) {
    if (stop_fails) {
        first_->failing_operation = "stop_capture";
    }
    ErrorCollectorTask collector = start_error_collector();
    rt::Channel<ErrorStack> collected(10);
    collector.callback_slot->set([sender = collected.sender](ErrorStack error) mutable {
        (void)sender.send(std::move(error));
    });
    publish_error_collector(collector.collector);

    first_->emit_error(AudioStreamError::backend_specific("stream underflow"));
    const Result<void> result = task_.join().value();
    // The collector keeps its order: what the task reported comes before this marker.
    RazuvodEngineErrorCollector::static_collect(
        ErrorStack::create(EngineError::not_found("marker")));
    std::vector<ErrorStack> reported;
    for (;;) {
        ErrorStack error = collected.receiver.recv().value();
        if (root_is(error, EngineError::Kind::NotFound)) {
            break;
        }
        reported.push_back(std::move(error));
    }
    publish_error_collector(std::nullopt);

    const std::string text =
        "Transcription error: Audio backend error on device 'Mic A' (id 7): stream underflow";
    ASSERT_EQ(reported.size(), stop_fails ? 2u : 1u);
    EXPECT_EQ(root_engine_error(reported[0])->to_string(), text);
    if (stop_fails) {
        EXPECT_TRUE(root_is(reported[1], EngineError::Kind::Debug));
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(root_engine_error(result.error())->to_string(), text);
    EXPECT_TRUE(shown_when_it_happened(result.error()));
    EXPECT_EQ(callbacks_, 1);
    EXPECT_EQ(device_in_slot(), std::nullopt);
}

TEST_F(DeviceCheckTest, BackendErrorIsShownAtOnceAndEndsTheTaskMarkedAsShown) {
    expect_backend_error_shown_once(false);
}

TEST_F(DeviceCheckTest, BackendErrorIsShownBeforeTheFailureToStopTheDevice) {
    expect_backend_error_shown_once(true);
}

TEST_F(DeviceCheckTest, ReplacementOfAnotherRateIsConvertedToTheCaptureFormat) {
    first_->emit_error(AudioStreamError::disconnected());
    std::shared_ptr<FakeStreamState> second;
    ASSERT_TRUE(replacements_->send(fake_device("USB 44.1k stereo", float_spec(2, 44100),
                                                AudioDeviceType::Microphone, second)));
    second->wait_for_capture();
    second->emit_audio(constant_audio(float_spec(2, 44100), 0.5, 0.25f));

    const AudioSampleUnsized delivered = raw_.receiver.recv().value();
    EXPECT_EQ(delivered.spec(), MONO_48K);
    EXPECT_EQ(delivered.frame_count(), 24000u);
    EXPECT_EQ(delivered.duration().value(), 500ms);
    EXPECT_NEAR(delivered.samples()[0][12000], 0.25f, 1e-3);

    second->drop_senders();
    EXPECT_TRUE(task_.join().value());
    EXPECT_FALSE(raw_.receiver.recv()) << "the adapter ends with its device";
}

TEST_F(DeviceCheckTest, ErrorChannelClosingWithoutAnErrorEndsQuietly) {
    first_->drop_senders();
    EXPECT_TRUE(task_.join().value());
    EXPECT_EQ(callbacks_, 0);
    EXPECT_EQ(device_in_slot(), "Mic A");
}

TEST_F(DeviceCheckTest, FailingStopEndsTheTaskWithTheSlotEmpty) {
    first_->failing_operation = "stop_capture";
    first_->emit_error(AudioStreamError::disconnected());
    const Result<void> result = task_.join().value();
    ASSERT_FALSE(result);
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::Debug));
    EXPECT_FALSE(shown_when_it_happened(result.error()));
    EXPECT_EQ(callbacks_, 0);
    EXPECT_EQ(device_in_slot(), std::nullopt);
}

}  // namespace
}  // namespace razuvod::engine
