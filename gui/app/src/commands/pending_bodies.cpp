/*
 * Turns a call to a command without a body of its own into a rejection: the message becomes an
 * error stack, then a CommandError, which is answered on the call's resolver.
 */
#include "commands/pending_bodies.hpp"

#include <fmt/format.h>

#include "commands/answers.hpp"
#include "error/command_error.hpp"
#include "error/error.hpp"
#include "error_stack/error_stack.hpp"

namespace razuvod::app::commands {

void reject_pending(Resolver& resolver, std::string_view command, Owner owner) {
    reject_with_error(resolver, convert_error_stack_to_command_error(
                                    ErrorStack::create(Error::feature_not_enabled(fmt::format(
                                        "{}: {} is not built yet", command, owner_name(owner))))));
}

}  // namespace razuvod::app::commands
