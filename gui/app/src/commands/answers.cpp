/*
 * Builds the texts for calls whose parameters cannot be resolved and turns failures into
 * rejections. A body's own error is written as JSON and handed to the resolver; a thrown message
 * is first reported, then wrapped as a join error and sent down that same path.
 */
#include "commands/answers.hpp"

#include <fmt/format.h>

#include "error/error.hpp"
#include "error_stack/error_stack.hpp"
#include "json/writer.hpp"
#include "runtime/join_error.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::commands {

std::string state_not_managed(std::string_view key, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. Register the value with `manage` "
        "before using this command",
        key, command);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Takes the command before the key, as bytes_payload does, while the two functions above take the
// key first; all are string views, so swapped arguments still compile.
std::string missing_required_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command,
        key);
}

// The text is moved out only after write_json has returned, so the resolver gets the complete
// object.
void reject_with_error(Resolver& resolver, const CommandError& error) {
    std::string text;
    json::Writer writer(text);
    write_json(writer, error);
    resolver.reject(std::move(text));
}

// The report comes before the rejection, and both carry the same message under the command's name.
void reject_panicked(Resolver& resolver, std::string_view command, std::string_view message) {
    const std::string task(command);
    rt::report_panic(rt::PanicInfo{fmt::format("task \"{}\"", task), std::string(message)});
    const rt::JoinError joined = rt::JoinError::panicked(task, std::string(message));
    reject_with_error(resolver, convert_error_stack_to_command_error(
                                    ErrorStack::create(Error::join(joined.text()))));
}

}  // namespace razuvod::app::commands
