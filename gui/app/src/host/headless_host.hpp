#pragma once

#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "commands/invocation.hpp"
#include "commands/managed_state.hpp"

namespace razuvod::app {

// The shell's command path without a window: it holds the managed values, delivers each call
// to the log plugin ("plugin:log|log") or to the command table, and rejects a call that
// neither takes with "Command {} not found". A window delivers its calls through the same
// path.
class HeadlessHost {
  public:
    explicit HeadlessHost(const commands::CommandTable& table);

    ManagedState& state() { return *state_; }

    // Delivers one call on the calling thread: an in-place command is answered before the
    // return, a task command later, from its task.
    void invoke(std::string name, Payload payload, Resolver resolver);

  private:
    const commands::CommandTable& table_;
    std::shared_ptr<ManagedState> state_;
};

}  // namespace razuvod::app
