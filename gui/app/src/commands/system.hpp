#pragma once

// The two system commands that end the application, and the orderly shutdown that the window
// shell also runs when its main loop ends.

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "runtime/clock.hpp"

namespace razuvod::app::commands {

// Shuts the engine down: empties the managed LLM sender and lease maps (a map that is not
// registered stops the process), takes the engine out of its slot, gives the micro-benchmarks
// up to 5 s on `clock`, then finishes and waits for every loop; errors on the way go to the
// engine's error collector, whose callback has them all before this returns. Commands arriving
// meanwhile find the slot empty at once. A shutdown already running is waited for, so the
// engine is finished once any call returns. True when this call found the engine.
bool shut_down_engine(const AppHandle& app, const rt::Clock& clock);

// The same shutdown on the real clock when the engine is still in its slot, after waiting for a
// shutdown already running; without an engine the managed state is not touched.
void shut_down_engine_left_running(const AppHandle& app);

namespace bodies {

// The orderly shutdown on the real clock; always succeeds.
CommandResult<Unit> finalize_system(AppHandle app_handle);
// Ends the process at once with status 0: no answer, no exit handlers, no static destructors.
[[noreturn]] void force_exit_system();

}  // namespace bodies

}  // namespace razuvod::app::commands
