#pragma once

#include "commands/app_handle.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key.hpp"

namespace razuvod::app::transcript {

// Sends "transcript-instance-state-event" with the instance's state after each change until
// the instance's loop drops the watch. Changes made before a read go out as one event with the
// latest state; a failed emission is logged and forwarding goes on.
void forward_instance_state_changes(const AppHandle& app, engine::TranscriptInstanceKey key,
                                    engine::TranscriptInstanceStateReceiver receiver);

// Runs forward_instance_state_changes as a detached task.
void spawn_instance_state_forwarder(AppHandle app, engine::TranscriptInstanceKey key,
                                    engine::TranscriptInstanceStateReceiver receiver);

}  // namespace razuvod::app::transcript
