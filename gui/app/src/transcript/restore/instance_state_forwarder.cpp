/*
 * Hands an instance's state changes to the front-end from a task that owns the app handle, the key
 * and the watch receiver. The task waits in changed() and sends one event per wake-up, until
 * changed() answers false and the task ends.
 */
#include "transcript/restore/instance_state_forwarder.hpp"

#include <utility>

#include "engine/slot_key_view.hpp"
#include "events/transcript_events.hpp"
#include "events/ui_event.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "transcript/history/log_target.hpp"

namespace razuvod::app::transcript {

void forward_instance_state_changes(const AppHandle& app, engine::TranscriptInstanceKey key,
                                    engine::TranscriptInstanceStateReceiver receiver) {
    const auto key_view = engine::TranscriptInstanceKeyView::from_key(key);
    while (receiver.changed()) {
        // Reading marks the state as seen, so the next changed() waits for a newer one instead of
        // reporting this one again.
        const events::TranscriptInstanceStateEvent event{.instance_key = key_view,
                                                         .state = receiver.get_and_mark_seen()};
        if (Result<void> emitted = events::emit(app, event); !emitted) {
            RZ_WARN(LOG_TARGET,
                    "Failed to emit TranscriptInstanceStateEvent for instance {}v{}: {}",
                    key_view.idx, key_view.version, emitted.error().debug_string());
        }
    }
}

void spawn_instance_state_forwarder(AppHandle app, engine::TranscriptInstanceKey key,
                                    engine::TranscriptInstanceStateReceiver receiver) {
    // Dropping the handle detaches the task: it ends with the instance's loop.
    rt::spawn("InstanceStateForwarder",
              [app = std::move(app), key, receiver = std::move(receiver)]() mutable {
                  // The receiver moves out of the capture, hence the mutable lambda, which is good
                  // for one run.
                  forward_instance_state_changes(app, key, std::move(receiver));
              });
}

}  // namespace razuvod::app::transcript
