#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"
#include "llm/json_value.hpp"

// The vocabulary of tool calling: the tools offered to a model, how it may use them, the calls
// it makes and the results fed back. Calls, configurations and results cross to the LLM worker
// as their JSON texts, and reading a value runs the same checks as constructing it.
namespace razuvod::engine::llm {

// The identifier of one tool call: 1 to 256 bytes, no control character (U+0000-U+001F,
// U+007F-U+009F); blanks and any other text are kept as given.
class ToolCallId {
  public:
    static Result<ToolCallId> create(std::string text,
                                     Location where = std::source_location::current());

    const std::string& str() const noexcept { return text_; }
    friend bool operator==(const ToolCallId&, const ToolCallId&) = default;

  private:
    explicit ToolCallId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A tool's name: 1 to 64 bytes of ASCII letters, digits, '_' and '-'; compared byte for byte.
class ToolName {
  public:
    static Result<ToolName> create(std::string text,
                                   Location where = std::source_location::current());
    // For parsers that hold the name in a larger text.
    static Result<ToolName> copy_of(std::string_view text,
                                    Location where = std::source_location::current());

    const std::string& str() const noexcept { return text_; }
    friend bool operator==(const ToolName&, const ToolName&) = default;

  private:
    explicit ToolName(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// One tool offered to the model. Only its JSON reader checks the description and the schema:
// in-process code builds definitions as plain records.
struct ToolDefinition {
    ToolName name;
    std::string description;
    // The JSON schema of the arguments; its root is an object schema.
    JsonValue input_schema;
    friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

// How the model may use the tools.
struct ToolChoice {
    // The model decides whether to call tools.
    struct Auto {
        friend bool operator==(Auto, Auto) = default;
    };
    // Tool calling is switched off; the configuration is carried but not used.
    struct None {
        friend bool operator==(None, None) = default;
    };
    // At least one call.
    struct Required {
        friend bool operator==(Required, Required) = default;
    };
    // A call of the named tool.
    struct Specific {
        ToolName name;
        friend bool operator==(const Specific&, const Specific&) = default;
    };

    std::variant<Auto, None, Required, Specific> value;

    bool is_none() const noexcept { return std::holds_alternative<None>(value); }
    // The chosen tool of a Specific choice, else null.
    const ToolName* specific_name() const noexcept;
    friend bool operator==(const ToolChoice&, const ToolChoice&) = default;
};

// The validated tool configuration of one request: unique names, definitions unless the choice
// is None, and a Specific choice that names one of them.
class ToolConfig {
  public:
    static Result<ToolConfig> create(std::vector<ToolDefinition> definitions, ToolChoice choice,
                                     Location where = std::source_location::current());

    const std::vector<ToolDefinition>& definitions() const noexcept { return definitions_; }
    const ToolChoice& choice() const noexcept { return choice_; }
    friend bool operator==(const ToolConfig&, const ToolConfig&) = default;

  private:
    ToolConfig(std::vector<ToolDefinition> definitions, ToolChoice choice)
        : definitions_(std::move(definitions)), choice_(std::move(choice)) {}

    std::vector<ToolDefinition> definitions_;
    ToolChoice choice_;
};

// One call made by the model; its arguments are a JSON object.
class ToolCall {
  public:
    static Result<ToolCall> create(ToolCallId id, ToolName name, JsonValue arguments,
                                   Location where = std::source_location::current());

    const ToolCallId& id() const noexcept { return id_; }
    const ToolName& name() const noexcept { return name_; }
    const JsonValue& arguments() const noexcept { return arguments_; }
    friend bool operator==(const ToolCall&, const ToolCall&) = default;

  private:
    ToolCall(ToolCallId id, ToolName name, JsonValue arguments)
        : id_(std::move(id)), name_(std::move(name)), arguments_(std::move(arguments)) {}

    ToolCallId id_;
    ToolName name_;
    JsonValue arguments_;
};

// The outcome of a tool call, fed back to the model.
struct ToolResult {
    // The call it answers.
    ToolCallId call_id;
    // The tool that ran.
    ToolName name;
    JsonValue content;
    // The tool failed and `content` describes the failure.
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// JSON forms: compact, members in the order of the fields above. Readers accept members in any
// order or the positional array form, ignore unknown members, refuse a missing or repeated one,
// and apply the checks of the constructors (and, for a definition, of its description and
// schema). ToolChoice is "auto", "none", "required" or {"specific": name}; {"auto": null} and
// the like are read too.
void write_json(json::Writer& writer, const ToolCallId& id);
void write_json(json::Writer& writer, const ToolName& name);
void write_json(json::Writer& writer, const ToolDefinition& definition);
void write_json(json::Writer& writer, const ToolChoice& choice);
void write_json(json::Writer& writer, const ToolConfig& config);
void write_json(json::Writer& writer, const ToolCall& call);
void write_json(json::Writer& writer, const ToolResult& result);
json::ReadResult<ToolCallId> read_json(const json::Tree& value, json::As<ToolCallId>);
json::ReadResult<ToolName> read_json(const json::Tree& value, json::As<ToolName>);
json::ReadResult<ToolDefinition> read_json(const json::Tree& value, json::As<ToolDefinition>);
json::ReadResult<ToolChoice> read_json(const json::Tree& value, json::As<ToolChoice>);
json::ReadResult<ToolConfig> read_json(const json::Tree& value, json::As<ToolConfig>);
json::ReadResult<ToolCall> read_json(const json::Tree& value, json::As<ToolCall>);
json::ReadResult<ToolResult> read_json(const json::Tree& value, json::As<ToolResult>);

// The compact JSON text of a tool record, as it crosses to the worker.
template <class T>
std::string to_json_text(const T& value);
// Reads a tool record from a whole text: anything but white space after the value, or a
// member given twice, fails the read.
template <class T>
Result<T> from_json_text(std::string_view text, Location where = std::source_location::current());

}  // namespace razuvod::engine::llm
