/*
 * Offers the server's capture sources as microphones and records from a chosen one.
 * list_input_devices asks the server for its sources and builds one device for each that is not a
 * monitor. A device holds two sender slots for its whole life and at most one stream. capture
 * fills the slots and restart_capture reuses them, both through record, which ends the old stream
 * before starting the next.
 */
#include "record/pulse/pulse_microphone_device.hpp"

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/pulse/log_target.hpp"
#include "record/pulse/pulse_permissions.hpp"
#include "record/pulse/pulse_record_stream.hpp"
#include "record/pulse/pulse_sources.hpp"

namespace razuvod::engine {
PulseMicrophoneStreamDevice::PulseMicrophoneStreamDevice(PulseServer server, std::string source,
                                                         std::string name, AudioSpec spec,
                                                         bool is_default)
    : server_(std::move(server)),
      source_(std::move(source)),
      name_(std::move(name)),
      spec_(spec),
      is_default_(is_default) {}

// Lives here because deleting the stream needs PulseRecordStream's full type, which the header
// does not have.
PulseMicrophoneStreamDevice::~PulseMicrophoneStreamDevice() {
    stream_.reset();
}

Result<void> PulseMicrophoneStreamDevice::record() {
    // A running stream ends before its successor starts.
    stream_.reset();
    RZ_TRACE(PULSE_LOG_TARGET, "Starting capture of {} (default: {})", source_, is_default_);
    PulseRecordRequest request{
        .server = server_,
        .source = source_,
        .spec = spec_,
        .kind = PulseCaptureKind::Microphone,
        .stream_error =
            [name = name_](int /*code*/) {
                // The device's display name goes into the error in place of PulseAudio's code; the
                // lambda holds its own copy of it.
                return EngineError::failed_initializzation_core_audio(name);
            },
    };
    // If the start fails, stream_ stays empty, as the old stream is already gone; the filled slots
    // allow a later restart_capture.
    stream_ = RZ_TRY(PulseRecordStream::start(std::move(request), audio_, error_));
    return {};
}

Result<void> PulseMicrophoneStreamDevice::capture(AudioSender audio_sender,
                                                  AudioErrorSender error_sender) {
    // The senders go into the existing slots, so a stream still running from an earlier capture
    // shares them until record ends it.
    audio_->put(std::move(audio_sender));
    error_->put(std::move(error_sender));
    return add_caller(record());
}

Result<void> PulseMicrophoneStreamDevice::stop_capture() {
    // The stream ends before the slots are emptied, so no callback is left to find them empty.
    stream_.reset();
    audio_->clear();
    error_->clear();
    return {};
}

Result<void> PulseMicrophoneStreamDevice::restart_capture() {
    return add_caller(record());
}

Result<void> PulseMicrophoneStreamDevice::pause_capture() {
    stream_.reset();
    return {};
}

Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>>
PulseMicrophoneStreamDevice::take_sender() {
    // An empty slot comes back as an empty optional, not as an error. The stream itself is not
    // stopped here.
    auto audio = audio_->take();
    auto error = error_->take();
    return std::pair{std::move(audio), std::move(error)};
}

Result<std::vector<AudioDevice>> AudioDeviceFetcher::list_input_devices(const Server& server) {
    // Reaching the server is what access to the microphone means here.
    const auto connection = RZ_TRY(connect_checking_mic_permission(server));
    // This connection serves the listing alone; each stream opens its own later.
    const PulseServerDefaults defaults = RZ_TRY(pulse_server_defaults(*connection));
    const std::vector<PulseSourceInfo> sources = RZ_TRY(list_pulse_sources(*connection));

    std::vector<AudioDevice> devices;
    for (const PulseSourceInfo& source : sources) {
        // Monitors carry what a sink plays, so they are no microphones.
        if (source.is_monitor)
            continue;
        // Takes the source's own layout: a mono source at 44100 Hz gives chunks of 1 channel at
        // 44100 Hz. Equal channel counts also let the stream keep the source's channel order.
        const AudioSpec spec{.channels = source.channels,
                             .sample_rate = source.sample_rate,
                             .bits_per_sample = 32,
                             .sample_format = AudioFormat::F32};
        // When the server names no default, default_source is empty and no named source is marked.
        const bool is_default = source.name == defaults.default_source;
        std::string name = source.description.empty() ? source.name : source.description;
        devices.push_back(AudioDevice{
            .name = name,
            .spec = spec,
            .device = std::make_unique<PulseMicrophoneStreamDevice>(server, source.name, name, spec,
                                                                    is_default),
            .is_default = is_default,
            .device_type = AudioDeviceType::Microphone,
        });
    }
    return devices;
}

}  // namespace razuvod::engine
