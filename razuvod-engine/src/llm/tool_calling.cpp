/*
 * Builds the checked values of tool calling, so that holding one of them means its rules were met.
 * A `create` takes its parts by value, tests them, and either moves them into a private
 * constructor or returns a ToolCallingError with the caller's `where`. ToolConfig::create and
 * ToolCall::create receive names and IDs that have already passed, so they test only how the parts
 * fit together.
 */
#include "llm/tool_calling.hpp"

#include <set>

#include "llm/tool_calling_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm {
namespace {

constexpr std::size_t MAX_CALL_ID_BYTES = 256;
constexpr std::size_t MAX_NAME_BYTES = 64;

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Bytes of multi-byte UTF-8 characters lie outside these ranges whether `char` is signed or not,
// so "é" fails at its first byte without decoding.
bool is_name_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The reason a name is refused, or empty.
std::string_view name_fault(std::string_view text) {
    // The reasons are string literals, so the returned view stays valid after `text` is moved
    // away, which ToolName::create relies on.
    if (text.empty()) {
        return "name must not be empty";
    }
    if (text.size() > MAX_NAME_BYTES) {
        return "name exceeds the maximum length";
    }
    for (const char c : text) {
        if (!is_name_byte(c)) {
            return "only ASCII letters, digits, `_`, and `-` are allowed";
        }
    }
    return {};
}

}  // namespace

Result<ToolCallId> ToolCallId::create(std::string text, Location where) {
    if (text.empty()) {
        return fail(ToolCallingError::invalid_call_id("ID must not be empty"), where);
    }
    if (text.size() > MAX_CALL_ID_BYTES) {
        return fail(ToolCallingError::invalid_call_id("ID exceeds the maximum length"), where);
    }
    // Code points are tested rather than bytes: U+0085 is stored as C2 85, while 85 also occurs
    // inside harmless characters. The decoded copy is dropped and the ID keeps its original bytes.
    for (const char32_t c : utf8::decode(text, utf8::IllFormed::MaximalSubpart)) {
        if (is_control(c)) {
            return fail(ToolCallingError::invalid_call_id("control characters are not allowed"),
                        where);
        }
    }
    return ToolCallId(std::move(text));
}

Result<ToolName> ToolName::create(std::string text, Location where) {
    if (const std::string_view fault = name_fault(text); !fault.empty()) {
        return fail(ToolCallingError::invalid_name(std::move(text), fault), where);
    }
    return ToolName(std::move(text));
}

Result<ToolName> ToolName::copy_of(std::string_view text, Location where) {
    return create(std::string(text), where);
}

const ToolName* ToolChoice::specific_name() const noexcept {
    const auto* specific = std::get_if<Specific>(&value);
    return specific != nullptr ? &specific->name : nullptr;
}

Result<ToolConfig> ToolConfig::create(std::vector<ToolDefinition> definitions, ToolChoice choice,
                                      Location where) {
    // Views into the strings of `definitions`, which must therefore not be moved or changed until
    // the last lookup below.
    std::set<std::string_view> names;
    for (const ToolDefinition& definition : definitions) {
        if (!names.insert(definition.name.str()).second) {
            return fail(ToolCallingError::invalid_configuration("tool names must be unique"),
                        where);
        }
    }
    // An empty list passes with None alone; with Specific it fails here, before the lookup of the
    // chosen name.
    if (definitions.empty() && !choice.is_none()) {
        return fail(ToolCallingError::invalid_configuration(
                        "at least one tool is required unless choice is `none`"),
                    where);
    }
    if (const ToolName* chosen = choice.specific_name();
        chosen != nullptr && !names.contains(chosen->str())) {
        return fail(ToolCallingError::invalid_configuration(
                        "the specifically selected tool is not defined"),
                    where);
    }
    return ToolConfig(std::move(definitions), std::move(choice));
}

Result<ToolCall> ToolCall::create(ToolCallId id, ToolName name, JsonValue arguments,
                                  Location where) {
    // Tested before the moves, since the error copies the name.
    if (!arguments.is_object()) {
        return fail(ToolCallingError::invalid_arguments(name.str()), where);
    }
    return ToolCall(std::move(id), std::move(name), std::move(arguments));
}

}  // namespace razuvod::engine::llm
