/*
 * Builds the tool-calling errors and renders each as a message or as a debug record. The factory
 * fixes which of subject and reason is filled and leaves the other empty, and both writers choose
 * by kind which of them to print. They append to `out` and keep what it already holds.
 */
#include "llm/tool_calling_error.hpp"

#include <fmt/format.h>

namespace razuvod::engine::llm {

ToolCallingError ToolCallingError::invalid_name(std::string name, std::string_view reason) {
    return {Kind::InvalidName, std::move(name), reason};
}

ToolCallingError ToolCallingError::invalid_call_id(std::string_view reason) {
    return {Kind::InvalidCallId, {}, reason};
}

ToolCallingError ToolCallingError::invalid_definition(std::string tool, std::string_view reason) {
    return {Kind::InvalidDefinition, std::move(tool), reason};
}

// Takes no reason, because the message for this kind is a fixed sentence around the tool name.
ToolCallingError ToolCallingError::invalid_arguments(std::string tool) {
    return {Kind::InvalidArguments, std::move(tool), {}};
}

ToolCallingError ToolCallingError::invalid_configuration(std::string_view reason) {
    return {Kind::InvalidConfiguration, {}, reason};
}

ToolCallingError ToolCallingError::unsupported(std::string_view reason) {
    return {Kind::Unsupported, {}, reason};
}

void ToolCallingError::write_text(std::string& out) const {
    // Lists each kind and has no default, so a compiler that warns about unhandled enumerators can
    // point here when a kind is added.
    switch (kind_) {
        case Kind::InvalidName:
            // The subject is passed as an argument, not as part of the format string, so braces in
            // a rejected name are printed as they are.
            fmt::format_to(std::back_inserter(out), "invalid tool name `{}`: {}", subject_,
                           reason_);
            return;
        case Kind::InvalidCallId:
            fmt::format_to(std::back_inserter(out), "invalid tool call ID: {}", reason_);
            return;
        case Kind::InvalidDefinition:
            fmt::format_to(std::back_inserter(out), "invalid definition for tool `{}`: {}",
                           subject_, reason_);
            return;
        case Kind::InvalidArguments:
            fmt::format_to(std::back_inserter(out), "arguments for tool `{}` must be a JSON object",
                           subject_);
            return;
        case Kind::InvalidConfiguration:
            fmt::format_to(std::back_inserter(out), "invalid tool configuration: {}", reason_);
            return;
        case Kind::Unsupported:
            fmt::format_to(std::back_inserter(out), "tool calling is not supported yet: {}",
                           reason_);
            return;
    }
}

void ToolCallingError::write_debug(std::string& out) const {
    // Indexed by the numeric value of Kind, so the order must match the enum: InvalidArguments is
    // 3 and finds the fourth name.
    constexpr std::string_view NAMES[] = {"InvalidName",          "InvalidCallId",
                                          "InvalidDefinition",    "InvalidArguments",
                                          "InvalidConfiguration", "Unsupported"};
    out += NAMES[static_cast<std::size_t>(kind_)];
    // The branches that break leave the record open after "reason: ", and the shared lines at the
    // end add the reason and the brace. InvalidArguments has no reason, so it closes its own
    // record and returns.
    switch (kind_) {
        case Kind::InvalidName:
            out += " { name: ";
            write_quoted(out, subject_);
            out += ", reason: ";
            break;
        case Kind::InvalidDefinition:
            out += " { tool: ";
            write_quoted(out, subject_);
            out += ", reason: ";
            break;
        case Kind::InvalidArguments:
            out += " { tool: ";
            write_quoted(out, subject_);
            out += " }";
            return;
        // Serves the kinds without a subject; a new kind that has one needs its own case, or its
        // subject would not be printed.
        default:
            out += " { reason: ";
            break;
    }
    write_quoted(out, reason_);
    out += " }";
}

}  // namespace razuvod::engine::llm
