#pragma once

#include "commands/app_handle.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::app {

// Starts the task that emits "transcript-instance-state-event" with the instance's key and its
// new run state after every change (changes during an emission merge into the latest), until
// the instance's loop has ended. A failed emission is logged and forwarding goes on. Dropping
// the handle leaves the task running.
rt::JoinHandle<void> spawn_instance_state_forwarder(AppHandle app,
                                                    engine::TranscriptInstanceStateReceiver state,
                                                    engine::TranscriptInstanceKey key);

}  // namespace razuvod::app
