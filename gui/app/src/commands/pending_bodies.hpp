#pragma once

// The one body of every row whose owner is not built yet (`pending` in command_list.def): the
// wrapper has decoded the arguments and skipped the managed values, which may not be
// registered yet. An owner's issue moves its rows out by giving each its own body (`wired`).

#include <string_view>

#include "commands/command_row.hpp"
#include "commands/invocation.hpp"

namespace razuvod::app::commands {

// Rejects with FeatureNotEnabled "{command}: {owner} is not built yet", made (and logged
// once, as a warning) by convert_error_stack_to_command_error.
void reject_pending(Resolver& resolver, std::string_view command, Owner owner);

}  // namespace razuvod::app::commands
