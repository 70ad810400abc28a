#pragma once

// The texts and answers the generated wrappers share: what a failed decoding says, how a
// body's failure and a throwing body are answered.

#include <string>
#include <string_view>

#include "commands/command_row.hpp"
#include "commands/invocation.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands {

// "state not managed for field `{key}` on command `{command}`. …"
std::string state_not_managed(std::string_view key, std::string_view command);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

// Rejects with the error's JSON object.
void reject_with_error(Resolver& resolver, const CommandError& error);

// A body that threw `message`: the panic hook runs as for a task that panicked, then the call
// is rejected with Join, so it never stays pending.
void reject_panicked(Resolver& resolver, std::string_view command, std::string_view message);

}  // namespace razuvod::app::commands
