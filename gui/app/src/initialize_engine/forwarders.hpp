#pragma once

#include <source_location>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "initialize_engine/background_tasks.hpp"
#include "runtime/watch.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/front/transcriber_state.hpp"

namespace razuvod::app {

// The two tasks that follow the transcriber loop's watches and push every new value to the
// page: "transcriber-event" with the recogniser's status, "transcriber-state-event" with the
// backlog. Each forwards one event per change it wakes up for (changes made meanwhile merge
// into the latest value), never holds a watch while it emits, logs a failed emit as a WARN and
// goes on, and ends once the watch's writers are gone, that is once the transcriber loop has
// ended. Their handles go into `tasks`.

// Starts the "TranscriberEventForwarder" task. It asks `transcriber` for the status watch
// and then drops the sender, so it never keeps the loop from ending at shutdown. When the
// request fails it logs "Failed to get transcriber event watch receiver" at error level under
// "razuvod_lib::initialize" and ends; no "transcriber-event" is sent in this run.
void spawn_transcriber_event_forwarder(AppHandle app, engine::TranscriberEventSender transcriber,
                                       BackgroundTasks& tasks);

// Asks the transcriber loop for a receiver of its backlog watch, waiting for the reply, and
// drops the sender it was given.
Result<rt::WatchReceiver<engine::TranscriberState>> get_transcriber_state_receiver(
    engine::TranscriberEventSender transcriber, Location where = std::source_location::current());

// Starts the "TranscriberStateForwarder" task over `receiver`.
void spawn_transcriber_state_forwarder(AppHandle app,
                                       rt::WatchReceiver<engine::TranscriberState> receiver,
                                       BackgroundTasks& tasks);

}  // namespace razuvod::app
