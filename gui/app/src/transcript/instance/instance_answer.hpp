#pragma once

#include <source_location>
#include <type_traits>
#include <utility>

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "error/process_result.hpp"
#include "transcript/instance/instance_command.hpp"

namespace razuvod::app {

// A command's answer from one transcript instance: runs `request` with the instance's sender
// (with_transcript_instance) and turns a failure into the command's CommandError. A request
// that answers nothing answers null.
template <class Request>
auto answer_from_instance(engine::TranscriptInstanceKeyView key, EngineLockSpan span,
                          Request&& request, Location where = std::source_location::current()) {
    using Value =
        typename std::invoke_result_t<Request&,
                                      const engine::TranscriptInstanceEventSender&>::value_type;
    using Answer = std::conditional_t<std::is_void_v<Value>, commands::Unit, Value>;
    return process_result_async([&]() -> Result<Answer> {
        if constexpr (std::is_void_v<Value>) {
            RZ_TRY_AT(where, with_transcript_instance(key, span, request, where));
            return commands::Unit{};
        } else {
            return with_transcript_instance(key, span, request, where);
        }
    });
}

// answer_from_instance for the commands that send their requests once the engine is released.
template <class Request>
auto answer_from_released_instance(engine::TranscriptInstanceKeyView key, Request&& request,
                                   Location where = std::source_location::current()) {
    return answer_from_instance(key, EngineLockSpan::Released, std::forward<Request>(request),
                                where);
}

}  // namespace razuvod::app
