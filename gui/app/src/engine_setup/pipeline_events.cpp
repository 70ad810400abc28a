/*
 * Builds the two links that carry a pipeline's news to the front end as events. The disconnection
 * callback runs whenever the pipeline invokes it, while the status forwarder is a task of its own
 * that loops on a watch receiver. Neither gives the pipeline anything back: an emission that fails
 * is logged by the first and dropped by the second.
 */
#include "engine_setup/pipeline_events.hpp"

#include <utility>

#include "engine/slot_key_view.hpp"
#include "engine_setup/log_target.hpp"
#include "error_stack/format.hpp"
#include "events/device_connection_event.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::setup {

engine::DisconnectedCallback make_disconnection_report(AppHandle app,
                                                       engine::AudioDeviceInfo device,
                                                       engine::TranscriptAudioPipelineKey key,
                                                       std::size_t index) {
    // Everything is captured by value because the callback outlives this call. It may run
    // repeatedly, so the event gets a copy of the device instead of moving it out.
    return [app = std::move(app), device = std::move(device), key, index] {
        RZ_INFO(SETUP_LOG_TARGET, "Device disconnected: {}", index);
        const events::TranscriptDeviceConnectionEvent event{
            events::DeviceConnection{events::DeviceConnection::Disconnected{
                index, engine::TranscriptAudioPipelineKeyView::from_key(key), device}}};
        if (auto emitted = events::emit(app, event); !emitted) {
            RZ_WARN(SETUP_LOG_TARGET, "Failed to emit TranscriptDeviceConnectionEvent: {}",
                    emitted.error());
        }
    };
}

rt::JoinHandle<void> spawn_pipeline_status_forwarder(
    AppHandle app, rt::WatchReceiver<engine::AudioPipelineStatus> status) {
    return rt::spawn(
        "PipelineStatusForwarder", [app = std::move(app), status = std::move(status)]() mutable {
            // The body runs before the first wait, so the status already present is sent without
            // needing a change. Marking it seen before emitting means a change during the emission
            // makes changed() return at once.
            do {
                // A copy, so the pipeline's next publication never waits for this emission.
                const engine::AudioPipelineStatus current = status.get_and_mark_seen();
                (void)events::emit(app, events::TranscriptPipelineStatusEvent{current});
            } while (status.changed());
        });
}

}  // namespace razuvod::app::setup
