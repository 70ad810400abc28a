#pragma once

// The bodies of the message commands: sending a question and cancelling an answer's stream.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Raises the cancellation of the answer streamed under the key, or remembers it for a key not
// registered yet (an ended or unknown key among them); always succeeds.
CommandResult<Unit> rag_messages_cancel_stream(Text stream_key);

}  // namespace razuvod::app::commands::bodies
