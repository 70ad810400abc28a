/*
 * Records what the default output plays by running a PulseRecordStream on its monitor source. The
 * senders live in two shared slots that the stream delivers into, so a stream can be replaced
 * while the device keeps its senders. capture and restart_capture both go through record, which
 * swaps in the new stream after it has started. Pausing drops the stream alone; stopping empties
 * the slots as well. The listing at the end offers this device as the one loopback choice.
 */
#include "record/pulse/pulse_loopback_device.hpp"

#include "error/engine_error.hpp"
#include "error/platform_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/pulse/log_target.hpp"
#include "record/pulse/pulse_record_stream.hpp"

namespace razuvod::engine {
namespace {

// The monitor of whatever sink is the default when the stream starts.
constexpr const char* DEFAULT_MONITOR = "@DEFAULT_MONITOR@";

}  // namespace

// Fixed rather than read from the sink, since the monitor is looked up only when a stream starts;
// the server converts to this format.
AudioSpec PulseLoopbackStreamDevice::spec() {
    return AudioSpec{.channels = CHANNELS,
                     .sample_rate = SAMPLE_RATE,
                     .bits_per_sample = 32,
                     .sample_format = AudioFormat::F32};
}

PulseLoopbackStreamDevice::PulseLoopbackStreamDevice(PulseServer server)
    : server_(std::move(server)) {}

// Defined here because PulseRecordStream is only forward declared in the header, and destroying it
// needs the full type.
PulseLoopbackStreamDevice::~PulseLoopbackStreamDevice() {
    stream_.reset();
}

Result<void> PulseLoopbackStreamDevice::record(const AudioSenderSlot& audio,
                                               const ErrorSenderSlot& error) {
    PulseRecordRequest request{
        .server = server_,
        .source = DEFAULT_MONITOR,
        .spec = spec(),
        .kind = PulseCaptureKind::Loopback,
        .stream_error =
            [](int code) {
                return EngineError::start_stream(
                    PlatformErrorRecord{.domain = "PulseAudio", .code = code});
            },
    };
    // On failure stream_ is not touched, so an earlier stream goes on recording.
    auto started = PulseRecordStream::start(std::move(request), audio, error);
    if (!started) {
        RZ_ERROR(PULSE_LOG_TARGET, "Error starting stream: {:?}", started.error());
        return std::unexpected(std::move(started).error().add_caller());
    }
    RZ_DEBUG(PULSE_LOG_TARGET, "Stream started");
    // The previous stream, if any, ends only now that its successor runs.
    stream_ = std::move(*started);
    return {};
}

// Leaves the slots alone, which lets restart_capture deliver to the same senders after a pause.
void PulseLoopbackStreamDevice::release_stream() {
    if (!stream_)
        return;
    stream_.reset();
    RZ_DEBUG(PULSE_LOG_TARGET, "Capture stopped");
}

Result<void> PulseLoopbackStreamDevice::capture(AudioSender audio_sender,
                                                AudioErrorSender error_sender) {
    // Fresh slots are filled before the start because the stream may deliver as soon as it runs.
    auto audio = std::make_shared<SenderSlot<AudioSender>>();
    auto error = std::make_shared<SenderSlot<AudioErrorSender>>();
    audio->put(std::move(audio_sender));
    error->put(std::move(error_sender));
    RZ_TRY(record(audio, error));
    // A stream of an earlier capture still alive keeps the old slots, never the new senders.
    audio_ = std::move(audio);
    error_ = std::move(error);
    return {};
}

Result<void> PulseLoopbackStreamDevice::stop_capture() {
    release_stream();
    audio_->clear();
    error_->clear();
    return {};
}

// Reuses the installed slots, so the new stream serves the same receivers as the one it replaces.
Result<void> PulseLoopbackStreamDevice::restart_capture() {
    return add_caller(record(audio_, error_));
}

Result<void> PulseLoopbackStreamDevice::pause_capture() {
    release_stream();
    return {};
}

Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>>
PulseLoopbackStreamDevice::take_sender() {
    std::optional<AudioSender> audio = audio_->take();
    // With no audio sender the call ends before the error slot is touched.
    if (!audio)
        return fail(EngineError::unwrap_none("No sender found"));
    std::optional<AudioErrorSender> error = error_->take();
    if (!error)
        return fail(EngineError::unwrap_none("No error sender found"));
    return std::pair{std::move(audio), std::move(error)};
}

// Makes no connection: the single entry is listed even when the server is down, and the failure
// then shows when capture starts.
Result<std::vector<AudioDevice>> AudioDeviceFetcher::list_loopback_devices(const Server& server) {
    std::vector<AudioDevice> devices;
    devices.push_back(AudioDevice{
        .name = "Default speaker",
        .spec = PulseLoopbackStreamDevice::spec(),
        .device = std::make_unique<PulseLoopbackStreamDevice>(server),
        .is_default = true,
        .device_type = AudioDeviceType::Speaker,
    });
    return devices;
}

}  // namespace razuvod::engine
