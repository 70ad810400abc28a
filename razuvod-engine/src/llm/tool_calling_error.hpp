#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

namespace razuvod::engine::llm {

// Why a tool-calling value or request was refused. Each reason is one of a fixed set of texts.
class ToolCallingError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t {
        InvalidName,           // "invalid tool name `{name}`: {reason}"
        InvalidCallId,         // "invalid tool call ID: {reason}"
        InvalidDefinition,     // "invalid definition for tool `{tool}`: {reason}"
        InvalidArguments,      // "arguments for tool `{tool}` must be a JSON object"
        InvalidConfiguration,  // "invalid tool configuration: {reason}"
        Unsupported,           // "tool calling is not supported yet: {reason}"
    };

    static ToolCallingError invalid_name(std::string name, std::string_view reason);
    static ToolCallingError invalid_call_id(std::string_view reason);
    static ToolCallingError invalid_definition(std::string tool, std::string_view reason);
    static ToolCallingError invalid_arguments(std::string tool);
    static ToolCallingError invalid_configuration(std::string_view reason);
    static ToolCallingError unsupported(std::string_view reason);

    Kind kind() const noexcept { return kind_; }
    // The rejected name, or the tool concerned; empty for the kinds without one.
    const std::string& subject() const noexcept { return subject_; }
    const std::string& reason() const noexcept { return reason_; }

    void write_text(std::string& out) const override;
    // InvalidName { name: "a b", reason: "…" }
    void write_debug(std::string& out) const override;

  private:
    ToolCallingError(Kind kind, std::string subject, std::string_view reason)
        : kind_(kind), subject_(std::move(subject)), reason_(reason) {}

    Kind kind_;
    std::string subject_;
    std::string reason_;
};

}  // namespace razuvod::engine::llm
