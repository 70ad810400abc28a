#include "services/pipeline/device_check.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "services/pipeline/format_adapter.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

std::optional<AudioDevice> take_device(Guarded<std::optional<AudioDevice>>& slot) {
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.value, std::nullopt);
}

void put_device(Guarded<std::optional<AudioDevice>>& slot, AudioDevice device) {
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(device);
}

using TakenSenders = std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>;

// Takes the senders out of the lost device's stream and stops it. A device without a stream
// has nothing to give or stop.
Result<TakenSenders> release_device(AudioDevice& device, std::size_t device_id) {
    if (!device.device) {
        return TakenSenders{};
    }
    TakenSenders senders = RZ_TRY(device.device->take_sender());
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Took sender and error sender: {}", device_id);
    RZ_TRY(device.device->stop_capture());
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Stopped capture: {}", device_id);
    return senders;
}

constexpr std::string_view REPORTED_CONTEXT = "shown to the user when it happened";

// The capture ends with a backend error: the user is told at once, before the device is
// stopped, whose own failure then comes after it and never in its place. The task ends with the
// error marked as shown, so that its supervisor ends the capture without showing it again.
Result<void> end_on_backend_error(AudioDevice& lost, std::size_t id, const std::string& message,
                                  DisconnectedCallbackSlot& callback) {
    ErrorStack error = ErrorStack::create(EngineError::transcription(
        fmt::format("Audio backend error on device '{}' (id {}): {}", lost.name, id, message)));
    RazuvodEngineErrorCollector::static_collect(error.clone());
    if (Result<TakenSenders> released = release_device(lost, id); !released) {
        RZ_ERROR(TRANSCRIBE_PIPELINE_MODULE,
                 "Audio device not stopped after a backend error: {} {}", id,
                 released.error().debug_string());
        RazuvodEngineErrorCollector::static_collect(std::move(released.error()));
    }
    callback.call();
    return std::unexpected(std::move(error).push_context(std::string(REPORTED_CONTEXT)));
}

}  // namespace

bool shown_when_it_happened(const ErrorStack& error) {
    const auto& contexts = error.contexts();
    return contexts && std::ranges::find(*contexts, REPORTED_CONTEXT) != contexts->end();
}

Result<void> run_audio_device_check(AudioDeviceCheck check) {
    const std::size_t id = check.device_id;
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline device check task started: {}", id);
    // Once a replacement's audio passes through a format adapter, the taken raw-chunk sender
    // converts whatever format arrives, so later replacements need no adapter of their own.
    bool adapting = false;
    // A replacement taken from its channel early, kept until a lost device needs it.
    std::optional<std::expected<std::optional<AudioDevice>, rt::TryRecvError>> queued;
    while (auto error = check.device_errors.recv()) {
        // A stop queues "no replacement" before it stops the device, whose stream then reports
        // its end: that is the capture ending as asked, not a device lost.
        if (!queued && std::holds_alternative<AudioStreamError::Disconnected>(error->value)) {
            if (auto peeked = check.new_devices.try_recv(); peeked || peeked.error().is_closed()) {
                queued = std::move(peeked);
            }
        }
        const bool stopped = queued && (!*queued || !**queued);
        RZ_LOG(stopped ? log::Level::Info : log::Level::Error, TRANSCRIBE_PIPELINE_MODULE,
               "Audio stream lost error: {} {}", id, debug_string(*error));
        std::optional<AudioDevice> lost = take_device(*check.device);
        if (!lost) {
            continue;
        }
        if (const auto* backend = std::get_if<AudioStreamError::BackendSpecific>(&error->value)) {
            return end_on_backend_error(*lost, id, backend->message, *check.callback);
        }
        auto [audio_sender, error_sender] = RZ_TRY(release_device(*lost, id));
        check.callback->call();
        if (!audio_sender || !error_sender) {
            continue;
        }

        // The replacement the stop or a reconnection queued, else the next one to come.
        std::optional<AudioDevice> next;
        if (queued) {
            next = *queued ? std::move(**queued) : std::nullopt;
            queued.reset();
        } else if (auto received = check.new_devices.recv()) {
            next = std::move(*received);
        }
        if (!next) {
            RZ_INFO(TRANSCRIBE_PIPELINE_MODULE,
                    "No more new audio devices. Audio device disconnected: {}", id);
            break;
        }
        AudioDevice replacement = std::move(*next);
        if (!replacement.device) {
            return fail(EngineError::no_device_found());
        }
        AudioSender sink = std::move(*audio_sender);
        if (!adapting && replacement.spec != check.capture_spec) {
            sink = adapt_to_format(std::move(sink), check.capture_spec);
            adapting = true;
        }
        RZ_TRY(replacement.device->capture(std::move(sink), std::move(*error_sender)));
        put_device(*check.device, std::move(replacement));
        RZ_INFO(TRANSCRIBE_PIPELINE_MODULE, "New audio device attached: {}", id);
    }
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline device check task finished: {}", id);
    return {};
}

PipelineTask AudioPipeline::spawn_audio_device_check_task(AudioDeviceCheck check) {
    return rt::spawn("audio device check", [check = std::move(check)]() mutable {
        return run_audio_device_check(std::move(check));
    });
}

}  // namespace razuvod::engine
