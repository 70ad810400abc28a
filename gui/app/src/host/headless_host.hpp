#pragma once

#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/invocation.hpp"
#include "commands/managed_state.hpp"
#include "events/event_sink.hpp"
#include "events/recording_event_sink.hpp"

namespace razuvod::app {

// The shell's command path without a window: it holds the managed values, delivers each call
// to the log plugin ("plugin:log|log") or to the command table, and rejects a call that
// neither takes with "Command {} not found". A window delivers its calls through the same
// path. Its UI events go to `event_sink`, by default a RecordingEventSink.
class HeadlessHost {
  public:
    explicit HeadlessHost(
        const commands::CommandTable& table,
        std::shared_ptr<events::EventSink> event_sink = std::make_shared<RecordingEventSink>());

    ManagedState& state() { return *state_; }
    events::EventSink& event_sink() { return *event_sink_; }
    // The handle that commands and background tasks receive.
    AppHandle handle() const { return {state_, event_sink_}; }

    // Delivers one call on the calling thread: an in-place command is answered before the
    // return, a task command later, from its task.
    void invoke(std::string name, Payload payload, Resolver resolver);

  private:
    const commands::CommandTable& table_;
    std::shared_ptr<ManagedState> state_;
    std::shared_ptr<events::EventSink> event_sink_;
};

}  // namespace razuvod::app
