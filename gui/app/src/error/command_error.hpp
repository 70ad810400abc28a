#pragma once

#include <expected>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "error_stack/error_stack.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/fwd.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::app {

class CommandError;

// What every failing command answers: made only from an ErrorStack, by this function, which
// also logs the stack once (target "razuvod_lib::error", its debug text; error level when the
// crash-report filters allow a report, else warn) and, when they allow it, sends one crash
// report. Only the stack's top error decides the result:
//   - an EngineError: its Io and Internet become Io and Connection sharing the same foreign
//     error, its InternetConnection becomes InternetConnection, any other kind Engine;
//     the message is the EngineError's text;
//   - an application Error: a copy of it, with its text;
//   - anything else: Internal.
// Never fails; callable from any thread.
CommandError convert_error_stack_to_command_error(ErrorStack stack);

// The application error and the message of the error that was on top of the stack (the two
// differ for the engine's Internet, whose message wraps the HTTP error's text). Immutable;
// copies share the error.
class CommandError {
  public:
    const Error& error() const noexcept { return *error_; }
    const std::shared_ptr<const Error>& shared_error() const noexcept { return error_; }
    const std::string& message() const noexcept { return message_; }

    // The entry "razuvod_lib::error::CommandError" of the front-end's typed bindings.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

  private:
    friend CommandError convert_error_stack_to_command_error(ErrorStack stack);

    CommandError(std::shared_ptr<const Error> error, std::string message)
        : error_(std::move(error)), message_(std::move(message)) {}

    std::shared_ptr<const Error> error_;
    std::string message_;
};

// The answer of a fallible command.
template <class T>
using CommandResult = std::expected<T, CommandError>;

// One flat object: the error's "type" and "details" (where present), then "message".
void write_json(json::Writer& writer, const CommandError& error);
void to_json(json::Tree& tree, const CommandError& error);

}  // namespace razuvod::app
