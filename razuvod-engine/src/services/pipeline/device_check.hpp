#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_device.hpp"
#include "record/audio_stream_error.hpp"
#include "runtime/channel.hpp"
#include "services/pipeline/guarded.hpp"
#include "transcript_data/pipeline/disconnected_callback.hpp"

namespace razuvod::engine {

// The device slot a pipeline shares with its device-check task; empty while a lost device has
// no replacement.
using AudioDeviceSlot = SharedGuarded<std::optional<AudioDevice>>;

// The replacement-device channel of a running capture: a device, or the empty value that says
// no further device will come.
using ReplacementDeviceSender = rt::Sender<std::optional<AudioDevice>>;
using ReplacementDeviceReceiver = rt::Receiver<std::optional<AudioDevice>>;

// What the device-check task of a capture holds.
struct AudioDeviceCheck {
    // For the log lines and the error text.
    std::size_t device_id = 0;
    rt::Receiver<AudioStreamError> device_errors;
    // The pipeline's device slot and disconnected callback.
    AudioDeviceSlot device;
    SharedDisconnectedCallback callback;
    ReplacementDeviceReceiver new_devices;
    // The format the capture's chain was built for; a replacement device of another format is
    // converted to it.
    AudioSpec capture_spec;
};

// The body of the device-check task. On a device error it takes the device out of the slot,
// stops it and calls the callback. After a disconnection a replacement device captures into the
// lost one's senders, so the chain goes on unchanged; with no replacement the senders are
// dropped and the chain winds down. A backend error goes to the engine's error collector when
// it happens, before the device is stopped, and ends the task with the same error, Transcription
// "Audio backend error on device '{name}' (id {id}): {message}", marked as shown.
Result<void> run_audio_device_check(AudioDeviceCheck check);

// Whether a task's error was already shown to the user when it happened (a device's backend
// error): its supervisor ends the capture without showing it again.
bool shown_when_it_happened(const ErrorStack& error);

}  // namespace razuvod::engine
