/*
 * Bridges an instance's state channel to user-interface events through a background task. The task
 * owns the app handle, the receiver and the key, so it needs nothing from the caller once it is
 * spawned.
 */
#include "engine/instance_state_forwarder.hpp"

#include <utility>

#include "engine/recording_log_target.hpp"
#include "engine/slot_key_view.hpp"
#include "error_stack/format.hpp"
#include "events/transcript_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {

rt::JoinHandle<void> spawn_instance_state_forwarder(AppHandle app,
                                                    engine::TranscriptInstanceStateReceiver state,
                                                    engine::TranscriptInstanceKey key) {
    return rt::spawn(
        "InstanceStateForwarder", [app = std::move(app), state = std::move(state), key]() mutable {
            // Waits for a change and turns false once the instance's loop has ended, which ends
            // the task. The state is read after the wait, so the event carries the newest value.
            while (state.changed()) {
                const events::TranscriptInstanceStateEvent event{
                    .instance_key = engine::TranscriptInstanceKeyView::from_key(key),
                    .state = state.get()};
                if (auto emitted = events::emit(app, event); !emitted) {
                    RZ_WARN(RECORDING_LOG_TARGET, "Failed to emit TranscriptInstanceStateEvent: {}",
                            emitted.error());
                }
            }
        });
}

}  // namespace razuvod::app
